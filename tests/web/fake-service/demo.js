'use strict';
// What the fake service offers in scripts/demo beyond a fresh service: the
// plugins of demo-plugins/, each a folder of the files a plugin author
// writes (manifest.json, the entry module, its style sheet), zipped when the
// service starts and listed in the catalog, so that a newcomer can try the
// plugin market and what a plugin adds (the practice records, and from
// there the redo of wrong answers).

const fs = require('node:fs');
const path = require('node:path');
const { buildPlugin, servePlugins } = require('../support/plugins');

const PLUGINS_DIR = path.join(__dirname, 'demo-plugins');

// The catalog's own fields of each demo plugin (the rest comes from its
// manifest and its package).
const LISTING = {
  'study-records': { icon: 'history', description: '刷题记录一览：继续进行中的刷题，或只重刷一次刷题里做错的题目。' },
};

function filesOf(dir, prefix = '') {
  const files = {};
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) Object.assign(files, filesOf(path.join(dir, entry.name), rel));
    else files[rel] = fs.readFileSync(path.join(dir, entry.name), 'utf8');
  }
  return files;
}

// Puts every demo plugin up for download and lists them in the catalog.
async function offerDemoPlugins(service) {
  const catalog = servePlugins(service);
  const entries = [];
  for (const name of fs.readdirSync(PLUGINS_DIR).sort()) {
    const files = filesOf(path.join(PLUGINS_DIR, name));
    const manifest = JSON.parse(files['manifest.json']);
    const pkg = await buildPlugin({ id: manifest.id, files });
    entries.push(catalog.publish(manifest.id, pkg, {
      name: manifest.name, version: manifest.version, file_size: pkg.bytes.length, ...LISTING[manifest.id],
    }));
  }
  catalog.list(entries);
  return entries;
}

module.exports = { offerDemoPlugins };
