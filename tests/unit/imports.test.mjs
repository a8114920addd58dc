// The floors of the front end, checked over the import statements of ui/js:
// the kit (everything outside pages/ but main.js) imports neither the frame
// (pages/shell.js) nor a page nor the boot module; the frame imports no page;
// no page imports another page (a page may be one file or a folder of its
// own: pages/settings.js and pages/settings/ are one page); no module is on a
// circle of imports. Dynamic imports with a literal address count as well.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { readTree, stripComments } from './ui-sources.mjs';

const UI = path.resolve('ui');

// ---- Reading the graph -------------------------------------------------------

// The addresses a module names: `import … from 'x'`, `import 'x'`,
// `export … from 'x'` and `import('x')`.
export function specifiers(source) {
  const text = stripComments(source);
  const found = [];
  const patterns = [
    /(?:^|;)\s*import\s+(?:[\w*\s{},$]+?\s+from\s+)?['"]([^'"]+)['"]/gm,
    /(?:^|;)\s*export\s+(?:\*|\{[^}]*\}|\*\s+as\s+\w+)\s*from\s*['"]([^'"]+)['"]/gm,
    /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g,
  ];
  for (const pattern of patterns) {
    for (const match of text.matchAll(pattern)) found.push(match[1]);
  }
  return found;
}

function importMap() {
  const html = fs.readFileSync(path.join(UI, 'index.html'), 'utf8');
  const block = /<script type="importmap">([\s\S]*?)<\/script>/.exec(html);
  assert.ok(block, 'index.html has an import map');
  const map = {};
  for (const [name, address] of Object.entries(JSON.parse(block[1]).imports)) {
    map[name] = path.posix.normalize(address.replace(/^\.\/js\//, ''));
  }
  return map;
}

// Module path (relative to ui/js, with "/") -> the module paths it imports.
export function buildGraph(files, bare = {}) {
  const graph = new Map();
  for (const [file, source] of Object.entries(files)) {
    const targets = new Set();
    for (const spec of specifiers(source)) {
      let target = null;
      if (spec.startsWith('./') || spec.startsWith('../')) target = path.posix.normalize(path.posix.join(path.posix.dirname(file), spec));
      else if (Object.prototype.hasOwnProperty.call(bare, spec)) target = bare[spec];
      if (target !== null && !target.startsWith('../')) targets.add(target);
    }
    graph.set(file, targets);
  }
  return graph;
}

// ---- The rules ----------------------------------------------------------------

// 'main', 'frame', 'page' or 'kit', and for a page the page it belongs to.
export function floorOf(file) {
  if (file === 'main.js') return { floor: 'main', rank: 3 };
  if (file === 'pages/shell.js') return { floor: 'frame', rank: 1 };
  if (file.startsWith('pages/')) return { floor: 'page', rank: 2, page: file.slice(6).split('/')[0].replace(/\.js$/, '') };
  return { floor: 'kit', rank: 0 };
}

function forbidden(from, to) {
  const a = floorOf(from);
  const b = floorOf(to);
  if (b.rank > a.rank) return `the ${a.floor} module ${from} imports the ${b.floor} module ${to}`;
  if (a.floor === 'page' && b.floor === 'page' && a.page !== b.page) return `the page ${from} imports the page ${to}`;
  return null;
}

// Every circle of imports, each as the list of its modules (strongly
// connected parts of more than one module, and modules importing themselves).
export function circles(graph) {
  let index = 0;
  const stack = [];
  const info = new Map();
  const found = [];
  const visit = (node) => {
    info.set(node, { index, low: index, onStack: true });
    index += 1;
    stack.push(node);
    for (const next of graph.get(node) || []) {
      if (!graph.has(next)) continue;
      if (!info.has(next)) {
        visit(next);
        info.get(node).low = Math.min(info.get(node).low, info.get(next).low);
      } else if (info.get(next).onStack) {
        info.get(node).low = Math.min(info.get(node).low, info.get(next).index);
      }
    }
    if (info.get(node).low === info.get(node).index) {
      const part = [];
      let member;
      do {
        member = stack.pop();
        info.get(member).onStack = false;
        part.push(member);
      } while (member !== node);
      if (part.length > 1 || (graph.get(node) || new Set()).has(node)) found.push(part.sort());
    }
  };
  for (const node of [...graph.keys()].sort()) if (!info.has(node)) visit(node);
  return found;
}

// The faults of a graph: each forbidden import, and each circle.
export function faults(graph) {
  const out = [];
  for (const [from, targets] of graph) {
    for (const to of targets) {
      const why = forbidden(from, to);
      if (why) out.push(why);
    }
  }
  for (const part of circles(graph)) out.push(`a circle of imports: ${part.join(', ')}`);
  return out;
}

// ---- The front end as it is ---------------------------------------------------

test('the front end keeps its floors and has no circle of imports', () => {
  const graph = buildGraph(readTree(), importMap());
  // The graph was read at all.
  assert.ok(graph.get('main.js').has('router.js') && graph.get('pages/shell.js').has('ui.js'), 'imports read');
  assert.deepEqual(faults(graph), []);
});

test('the bare names of the import map name modules that exist', () => {
  const files = readTree();
  for (const [name, target] of Object.entries(importMap())) assert.ok(files[target] !== undefined, `${name} -> ${target}`);
});

// ---- The check itself, on small made-up trees ----------------------------------

test('the reader finds every form of import and skips comments', () => {
  const source = [
    "import { a } from './a.js';",
    "import b, { c as d } from '../b.js';",
    'import {',
    '  e,',
    "} from \"./e.js\";",
    "import './side.js';",
    "import * as ns from 'ui';",
    "export { f } from './f.js';",
    "export * from './g.js';",
    "const h = () => import('./h.js');",
    "// import { x } from './commented.js';",
    "/* import('./blocked.js') */",
    "const url = 'import(variable)'; import(url);",
  ].join('\n');
  assert.deepEqual(specifiers(source).sort(),
    ['./e.js', '../b.js', './a.js', './f.js', './g.js', './h.js', './side.js', 'ui'].sort());
});

test('the rules catch what they are there for', () => {
  const bare = { shell: 'pages/shell.js' };
  const cases = [
    // [files, faults expected]
    [{ 'main.js': "import './pages/a.js'; import './pages/shell.js';", 'pages/a.js': "import '../ui.js';", 'pages/shell.js': "import '../ui.js';", 'ui.js': '' }, []],
    [{ 'pages/a.js': "import './b.js';", 'pages/b.js': '' }, ['the page pages/a.js imports the page pages/b.js']],
    [{ 'pages/a.js': "import './a/part.js';", 'pages/a/part.js': "import '../../ui.js';", 'ui.js': '' }, []],
    [{ 'pages/a/part.js': "import '../b/part.js';", 'pages/b/part.js': '' }, ['the page pages/a/part.js imports the page pages/b/part.js']],
    [{ 'router.js': "import { x } from './pages/shell.js';", 'pages/shell.js': '' }, ['the kit module router.js imports the frame module pages/shell.js']],
    [{ 'ui.js': "const s = () => import('shell');", 'pages/shell.js': '' }, ['the kit module ui.js imports the frame module pages/shell.js']],
    [{ 'api.js': "import './pages/a.js';", 'pages/a.js': '' }, ['the kit module api.js imports the page module pages/a.js']],
    [{ 'pages/shell.js': "import './a.js';", 'pages/a.js': '' }, ['the frame module pages/shell.js imports the page module pages/a.js']],
    [{ 'pages/a.js': "import '../main.js';", 'main.js': '' }, ['the page module pages/a.js imports the main module main.js']],
    [{ 'a.js': "import './b.js';", 'b.js': "import './c.js';", 'c.js': "import './a.js';" }, ['a circle of imports: a.js, b.js, c.js']],
    [{ 'a.js': "import './a.js';" }, ['a circle of imports: a.js']],
  ];
  for (const [files, expected] of cases) {
    assert.deepEqual(faults(buildGraph(files, bare)), expected, JSON.stringify(files));
  }
});
