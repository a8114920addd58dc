// The bridge's operations are listed once, in src/framework/bridge/operations.txt:
// the page script offers exactly those, and the host's router, which the
// client and the test transport both run, handles exactly those (and refuses
// any other name). No other C++ source of src/ spells one of them: a second
// spelling would be a second routing, which is how the two programs once
// came to answer differently.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../', import.meta.url));
const read = (path) => readFileSync(join(root, path), 'utf8');

const ROUTER = 'src/host/bridge.cpp';

export function listed(text) {
  return text.split('\n').map((line) => line.trim()).filter((line) => line && !line.startsWith('#'));
}

const matches = (text, pattern) => [...text.matchAll(pattern)].map((match) => match[1]);
const sorted = (names) => [...new Set(names)].sort();

// Names as each source spells them: the page script asks with op: '...' or
// ask('...'); the router compares op == "..." or has a row {"name", ...} in
// its table.
const OP_NAME = String.raw`(?:win|dialog|app)\.[A-Za-z]+|emit|emitTo|version`;
export function pageScriptOperations(text) {
  return sorted([...matches(text, /\bop:\s*'([^']+)'/g), ...matches(text, /\bask\('([^']+)'\)/g)]);
}
export function handledOperations(text) {
  return sorted([
    ...matches(text, /\bop\s*==\s*"([^"]+)"/g),
    ...matches(text, new RegExp(String.raw`\{"(${OP_NAME})",`, 'g')),
  ]);
}
// The listed names that a C++ text spells as a string literal in its code;
// lines of comment may name them (the devhost describes its lines so).
export function spelledOperations(text, names) {
  const code = text.split('\n').filter((line) => !line.trim().startsWith('//')).join('\n');
  return sorted(names.filter((name) => code.includes(`"${name}"`)));
}

function cppSources(dir) {
  const found = [];
  for (const entry of readdirSync(join(root, dir), { withFileTypes: true })) {
    const path = `${dir}/${entry.name}`;
    if (entry.isDirectory()) found.push(...cppSources(path));
    else if (/\.(?:cpp|hpp|h)$/.test(entry.name)) found.push(path);
  }
  return found;
}

const list = sorted(listed(read('src/framework/bridge/operations.txt')));

test('the list holds each name once, in the form the bridge reads', () => {
  const names = listed(read('src/framework/bridge/operations.txt'));
  assert.equal(new Set(names).size, names.length);
  for (const name of names) assert.match(name, new RegExp(`^(?:${OP_NAME})$`));
});

for (const [source, extract] of [
  ['src/framework/bridge/velmor-host.js', pageScriptOperations],
  [ROUTER, handledOperations],
]) {
  test(`${source} offers exactly the listed operations`, () => {
    const found = extract(read(source));
    assert.deepEqual(found, list, `${source}: not listed ${JSON.stringify(found.filter((n) => !list.includes(n)))}, ` +
      `missing ${JSON.stringify(list.filter((n) => !found.includes(n)))}`);
  });
}

test('no C++ source of src/ but the router spells an operation', () => {
  // "version" is also the name of a member of the records the host reads
  // and writes (the server configuration, plugin manifests): for it only
  // the two programs that carry the bridge, the framework and the devhost,
  // are searched.
  const carriers = /^src\/(?:framework|devhost)\//;
  const sources = cppSources('src').filter((path) => path !== ROUTER);
  assert.ok(sources.some((path) => path.startsWith('src/framework/')) && sources.includes('src/devhost/main.cpp'),
    `the search sees the framework and the devhost (${sources.length} sources)`);
  const spelled = {};
  for (const path of sources) {
    const names = list.filter((name) => name !== 'version' || carriers.test(path));
    const found = spelledOperations(read(path), names);
    if (found.length) spelled[relative('.', path)] = found;
  }
  assert.deepEqual(spelled, {});
});

test('the extraction sees an extra name on either side', () => {
  assert.deepEqual(pageScriptOperations(`ask('win.hide'); request({ op: 'dialog.open' })`), ['dialog.open', 'win.hide']);
  assert.deepEqual(handledOperations(`if (op == "win.hide") {} {"app.exit", [](App&) {}}`), ['app.exit', 'win.hide']);
  assert.deepEqual(spelledOperations(`answers = {{"win.size", 1}}; // "emit"\n  // "win.close"`,
    ['emit', 'win.size', 'win.close']), ['emit', 'win.size']);
});
