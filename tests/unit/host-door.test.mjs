// api.js is the page's one door to the host's commands. Other modules reach
// the bridge only for what is not a command (dialogs, events, the window's
// and the application's operations); the plugin host alone calls its four
// plugin commands through the bridge itself. Checked over the sources of
// ui/js, comments left out.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readTree, stripComments } from './ui-sources.mjs';

const PLUGIN_COMMANDS = ['plugin_download', 'plugin_install', 'plugin_list_installed', 'plugin_uninstall'];
const BRIDGE_SERVICES = ['app', 'dialog', 'events', 'win'];

const sorted = (names) => [...new Set(names)].sort();

// Commands a module calls by name: `.call('snake_name'` on whatever holds
// the bridge.
export function commandCalls(source) {
  return sorted([...stripComments(source).matchAll(/\.call\(\s*['"]([a-z][a-z0-9_]*)['"]/g)].map((m) => m[1]));
}

// Members of the bridge a module names: `velmorHost.dialog`, ...
export function bridgeMembers(source) {
  return sorted([...stripComments(source).matchAll(/velmorHost\s*\??\.\s*([A-Za-z_$][\w$]*)/g)].map((m) => m[1]));
}

// The faults of one module.
export function doorFaults(file, source) {
  if (file === 'api.js') return [];
  const loader = file === 'plugin-loader.js';
  const commands = loader ? PLUGIN_COMMANDS : [];
  const members = loader ? [...BRIDGE_SERVICES, 'assetUrl', 'call'] : BRIDGE_SERVICES;
  const out = [];
  for (const name of commandCalls(source)) {
    if (!commands.includes(name)) out.push(`${file} calls the command ${name} past api.js`);
  }
  for (const member of bridgeMembers(source)) {
    if (!members.includes(member)) out.push(`${file} uses velmorHost.${member} past api.js`);
  }
  return out;
}

test('only api.js calls commands, but for the plugin host\'s own four', () => {
  const files = readTree();
  // The sources were read at all.
  assert.deepEqual(commandCalls(files['plugin-loader.js']), PLUGIN_COMMANDS);
  assert.deepEqual(Object.entries(files).flatMap(([file, source]) => doorFaults(file, source)), []);
});

test('the check catches what it is there for', () => {
  const cases = [
    // [file, source, faults expected]
    ['pages/a.js', "const v = await window.velmorHost.app.version(); window.velmorHost.dialog.open({});", []],
    ['pages/a.js', "await window.velmorHost.call('load_draft', { examId: 1 });",
      ['pages/a.js calls the command load_draft past api.js', 'pages/a.js uses velmorHost.call past api.js']],
    ['pages/a.js', "const host = window.velmorHost; await host.call(\"save_local_cache\", {});",
      ['pages/a.js calls the command save_local_cache past api.js']],
    ['pages/a.js', "// window.velmorHost.call('load_draft')\nObject.prototype.hasOwnProperty.call(o, 'k');", []],
    ['plugin-loader.js', "await globalThis.velmorHost.call('plugin_install', {}); velmorHost.assetUrl(p);", []],
    ['plugin-loader.js', "await bridge().call('plugin_install', {}); await host.call('read_file_text', {});",
      ['plugin-loader.js calls the command read_file_text past api.js']],
    ['ui.js', 'globalThis.velmorHost.assetUrl(p);', ['ui.js uses velmorHost.assetUrl past api.js']],
    ['api.js', "host.call('api_request', {}); window.velmorHost.call('x');", []],
  ];
  for (const [file, source, expected] of cases) assert.deepEqual(doorFaults(file, source), expected, source);
});
