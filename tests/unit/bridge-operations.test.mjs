// The bridge's operations are listed once, in src/framework/bridge/operations.txt:
// the page script offers exactly those, and the framework's bridge and the
// test transport handle exactly those (both also refuse any other name
// through the header generated from the list).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const read = (path) => readFileSync(new URL(`../../${path}`, import.meta.url), 'utf8');

export function listed(text) {
  return text.split('\n').map((line) => line.trim()).filter((line) => line && !line.startsWith('#'));
}

const matches = (text, pattern) => [...text.matchAll(pattern)].map((match) => match[1]);
const sorted = (names) => [...new Set(names)].sort();

// Names as each source spells them: the page script asks with op: '...' or
// ask('...'); the C++ handlers compare op == "..." or answer from a table of
// {"name", ...} entries.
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

const list = sorted(listed(read('src/framework/bridge/operations.txt')));

test('the list holds each name once, in the form the bridge reads', () => {
  const names = listed(read('src/framework/bridge/operations.txt'));
  assert.equal(new Set(names).size, names.length);
  for (const name of names) assert.match(name, new RegExp(`^(?:${OP_NAME})$`));
});

for (const [source, extract, extra] of [
  ['src/framework/bridge/velmor-host.js', pageScriptOperations, []],
  ['src/framework/bridge.cpp', handledOperations, []],
  // The test transport's own operation, which scripts the dialogs' answers.
  ['src/devhost/main.cpp', handledOperations, ['script.dialog']],
]) {
  test(`${source} offers exactly the listed operations`, () => {
    const found = extract(read(source)).filter((name) => !extra.includes(name));
    assert.deepEqual(found, list, `${source}: not listed ${JSON.stringify(found.filter((n) => !list.includes(n)))}, ` +
      `missing ${JSON.stringify(list.filter((n) => !found.includes(n)))}`);
  });
}

test('the extraction sees an extra name on either side', () => {
  assert.deepEqual(pageScriptOperations(`ask('win.hide'); request({ op: 'dialog.open' })`), ['dialog.open', 'win.hide']);
  assert.deepEqual(handledOperations(`if (op == "win.hide") {} {"app.exit", [](App&) {}}`), ['app.exit', 'win.hide']);
});
