'use strict';
// Plugin packages for the browser tests: zip files built with JSZip, and the
// fake service's download endpoint that serves them by catalog key.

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

// Adds "download_plugin.php?key=…" to a running fake service and returns
// publish(key, pkg) -> the catalog entry the market would hand the loader.
function servePlugins(service) {
  const packages = new Map();
  const route = service.route.bind(service);
  service.route = (record, answer, res) => {
    if (record.endpoint !== 'download_plugin.php') return route(record, answer, res);
    const pkg = packages.get(record.query.key);
    if (!pkg) return answer(404, { success: false, message: '插件不存在' });
    res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': pkg.bytes.length });
    return res.end(pkg.bytes);
  };
  return {
    publish(key, pkg) {
      packages.set(key, pkg);
      return { key, download_url: `backend/api/download_plugin.php?key=${encodeURIComponent(key)}`, sha256: pkg.sha256 };
    },
  };
}

// Installs a package through the real host commands, as the market does,
// before the page starts.
async function installDirect(client, catalog, key, pkg) {
  const entry = catalog.publish(key, pkg);
  const download = await client.host.call('plugin_download', { path: entry.download_url, sha256: entry.sha256 });
  return client.host.call('plugin_install', { tmpPath: download.path });
}

module.exports = { buildPlugin, servePlugins, installDirect };
