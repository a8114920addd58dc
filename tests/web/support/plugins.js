'use strict';
// Plugin packages for the browser tests: zip files built with JSZip, put up
// for download at the fake service ("download_plugin.php?key=…") and listed
// in its catalog ("plugins.php").

const crypto = require('node:crypto');
const JSZip = require('jszip');

// files: path -> text. The manifest is written from `manifest` unless the
// files already hold one.
async function buildPlugin({ id, name = id, version = '1.0.0', entry = 'index.js', css, files = {}, manifest = {} }) {
  const zip = new JSZip();
  const full = { format: 'velmor-plugin', id, name, version, entry, ...(css ? { css } : {}), ...manifest };
  if (!('manifest.json' in files)) zip.file('manifest.json', JSON.stringify(full, null, 2));
  for (const [path, text] of Object.entries(files)) zip.file(path, text);
  const bytes = await zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
  return { bytes, sha256: crypto.createHash('sha256').update(bytes).digest('hex'), manifest: full };
}

// A plugin with one page, `id`, and a menu entry titled with its name; the
// page shows "<name> v<version>", so a test can tell which version runs.
function pagePlugin(id, { name = id, version = '1.0.0' } = {}) {
  const label = `${name} v${version}`;
  return buildPlugin({
    id,
    name,
    version,
    files: {
      'index.js': `import { el } from 'ui';
export default {
  routes: [{
    name: ${JSON.stringify(id)},
    menu: { title: ${JSON.stringify(name)}, icon: '<svg viewBox="0 0 24 24"><circle cx="12" cy="12" r="6"/></svg>' },
    render(root) { root.appendChild(el('p', { class: 'plugin-page' }, ${JSON.stringify(label)})); },
  }],
};
`,
    },
  });
}

// The packages and catalog of a running fake service.
function servePlugins(service) {
  const state = service.state;
  return {
    // Puts a package up under `key` and returns the catalog entry that
    // names it, with `fields` added.
    publish(key, pkg, fields = {}) {
      state.pluginPackages.set(key, pkg);
      return {
        key,
        download_url: `backend/api/download_plugin.php?key=${encodeURIComponent(key)}`,
        sha256: pkg.sha256,
        ...fields,
      };
    },
    // The catalog "plugins.php" lists from now on, in this order.
    list(entries) {
      state.plugins = entries;
    },
  };
}

// Installs a package through the real host commands, as the market does,
// before the page starts.
async function installDirect(client, catalog, key, pkg) {
  const entry = catalog.publish(key, pkg);
  const download = await client.host.call('plugin_download', { path: entry.download_url, sha256: entry.sha256 });
  return client.host.call('plugin_install', { tmpPath: download.path, expectedId: key });
}

module.exports = { buildPlugin, pagePlugin, servePlugins, installDirect };
