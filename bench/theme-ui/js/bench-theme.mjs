// What a theme package's style sheet costs the page in the client's own
// engine. Each sheet is applied twice, every time as a text the engine has
// not seen: by the engine alone (the text put into the package's style
// element, as applyTheme did before the checks bounded the nesting), and,
// when both checks let it through, as the client applies a chosen package
// at every start (the host's import first, then restoreTheme: list_themes,
// the page's check, applyTheme). Each time one style resolution of the page
// and the next frame follow. Nothing is asserted; the figures go to the
// host as a "SMOKE" report.
import { applyBuiltIn, persistTheme, restoreTheme, validateTheme, THEME_KEY } from './theme.js';
import { MAX_NESTING } from './css-scan.js';

const host = window.velmorHost;
// Room is left for the comment that makes each text new (see fresh()).
const MAX_CSS = 3 * 1024 * 1024 - 16;
const STYLE_ID = 'custom-theme-css';

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

// A page of the client's own kind to resolve style for: cards, buttons,
// chips and a table, some 2,000 elements under the client's style sheets.
function buildPage() {
  const app = document.getElementById('app');
  const grid = document.createElement('div');
  grid.className = 'grid';
  for (let i = 0; i < 120; i += 1) {
    const card = document.createElement('div');
    card.className = 'card';
    const title = document.createElement('div');
    title.className = 'card-title';
    title.textContent = `试卷 ${i + 1}`;
    const chips = document.createElement('div');
    for (let k = 0; k < 4; k += 1) {
      const chip = document.createElement('span');
      chip.className = 'chip';
      chip.textContent = `标签 ${k}`;
      chips.append(chip);
    }
    const text = document.createElement('p');
    text.textContent = '选择底色或导入主题包，即时生效。'.repeat(3);
    const button = document.createElement('button');
    button.className = 'btn';
    button.textContent = '开始';
    card.append(title, chips, text, button);
    grid.append(card);
  }
  const table = document.createElement('table');
  table.className = 'table';
  for (let r = 0; r < 60; r += 1) {
    const row = table.insertRow();
    for (let c = 0; c < 5; c += 1) row.insertCell().textContent = `${r}.${c}`;
  }
  app.replaceChildren(grid, table);
}

// One opening and its closing of each kind a sheet can nest with.
const KINDS = {
  parentheses: ['(', ')'],
  functions: ['a(', ')'],
  brackets: ['[', ']'],
  blocks: ['{', '}'],
};

// A rule whose value nests `depth` levels in all, the rule's own block
// counted: prefix and suffix around (depth - 1) openings and closings.
function nest(depth, [open, close], prefix = 'body{color:', suffix = '}', closed = true) {
  const inner = depth - 1;
  return prefix + open.repeat(inner) + (closed ? close.repeat(inner) : '') + suffix;
}

// As many nests of `depth` levels as fit into the size limit, inside one
// rule or each in a rule of its own.
function widest(depth, oneRule) {
  if (oneRule) {
    const group = '('.repeat(depth - 1) + ')'.repeat(depth - 1);
    const count = Math.floor((MAX_CSS - 'body{color:}'.length) / group.length);
    return `body{color:${group.repeat(count)}}`;
  }
  const rule = nest(depth, KINDS.parentheses, 'a{color:', '}');
  return rule.repeat(Math.floor(MAX_CSS / rule.length));
}

// What the size limit alone lets through: ordinary rules up to 3 MiB.
function flat() {
  const rules = [];
  let size = 0;
  for (let i = 0; size < MAX_CSS - 100; i += 1) {
    const rule = `.c${i}{color:#${(i * 2654435761 >>> 8).toString(16).padStart(6, '0').slice(0, 6)};margin:${i % 9}px}`;
    rules.push(rule);
    size += rule.length;
  }
  return rules.join('');
}

const PLAIN = ':root{--sky:#6a8caf}.card{border-radius:14px;box-shadow:0 1px 2px rgba(0,0,0,.06)}'
  + '.btn:hover{filter:brightness(1.05)}@media (max-width:900px){.grid{gap:8px}}';

function cases(plan) {
  const d = MAX_NESTING;
  const list = [
    { name: 'plain sheet', css: PLAIN },
    { name: 'ordinary rules, 3 MiB', css: flat() },
    ...Object.entries(KINDS).map(([kind, pair]) => ({ name: `${kind}, ${d} levels`, css: nest(d, pair) })),
    { name: `unclosed parentheses, ${d} levels`, css: nest(d, KINDS.parentheses, 'body{color:', '', false) },
    { name: `in a custom property, ${d} levels`, css: nest(d, KINDS.parentheses, ':root{--x:') },
    { name: `functions in background-image, ${d} levels`, css: nest(d, KINDS.functions, 'body{background-image:') },
    { name: `${d} levels, 3 MiB in one rule`, css: widest(d, true) },
    { name: `${d} levels, 3 MiB of rules`, css: widest(d, false) },
  ];
  for (const depth of plan.depths ?? []) {
    list.push({ name: `${depth} levels, 3 MiB in one rule`, css: widest(depth, true) });
  }
  for (const levels of plan.levels ?? []) {
    list.push({ name: `body{color:(…)} with ${levels} × ( and )`, css: `body{color:${'('.repeat(levels)}${')'.repeat(levels)}}` });
  }
  return list;
}

function pkg(css) {
  return { format: 'velmor-theme', version: 1, id: 'bench-deep', name: 'bench', mode: 'light', tokens: { '--sky': '#6a8caf' }, css };
}

// The style resolution after an apply, then the next frame.
async function timed(apply) {
  await nextFrame();
  const start = performance.now();
  await apply();
  const applied = performance.now();
  getComputedStyle(document.body).color;
  void document.body.offsetHeight;
  const resolved = performance.now();
  await nextFrame();
  const framed = performance.now();
  return {
    applyMs: applied - start, styleMs: resolved - applied, frameMs: framed - resolved, totalMs: framed - start,
  };
}

async function cleanUp(id) {
  applyBuiltIn('light');
  localStorage.removeItem(THEME_KEY);
  if (id) await host.call('delete_theme', { id }).catch(() => {});
  await nextFrame();
}

// Every measured text is new to the engine, so that nothing parsed before
// is reused: the sheet ends in a comment with a number of its own.
let serial = 0;
const fresh = (css) => `${css}/*${(serial += 1)}*/`;

async function measure({ name, css }) {
  const result = { name, bytes: new TextEncoder().encode(css).length };
  // The engine alone: the text put into the package's style element, as
  // applyTheme did before the checks refused deep sheets.
  const direct = fresh(css);
  result.engine = await timed(() => {
    let node = document.getElementById(STYLE_ID);
    if (!node) {
      node = document.createElement('style');
      node.id = STYLE_ID;
      document.head.append(node);
    }
    node.textContent = direct;
  });
  await cleanUp(null);

  // The client: the host's import and the page's check, then the start with
  // the package chosen.
  const theme = pkg(fresh(css));
  let started = performance.now();
  result.pageErrors = validateTheme(theme);
  result.pageCheckMs = performance.now() - started;
  started = performance.now();
  result.hostError = await host.call('import_theme_text', { text: JSON.stringify(theme) }).then(() => null, (e) => e);
  result.hostCheckMs = performance.now() - started;
  if (result.hostError === null && result.pageErrors.length === 0) {
    result.client = await timed(async () => {
      persistTheme(`custom:${theme.id}`);
      await restoreTheme();
    });
    result.applied = document.getElementById(STYLE_ID)?.textContent === theme.css;
  }
  await cleanUp(result.hostError === null ? theme.id : null);
  return result;
}

async function main() {
  const plan = JSON.parse((await host.call('bench_plan')) ?? '{}');
  buildPage();
  await nextFrame();
  await measure({ name: 'warm-up', css: PLAIN });
  const results = [];
  for (const c of cases(plan)) {
    results.push(await measure(c));
  }
  await host.call('smoke_report', { step: 'results', bound: MAX_NESTING, cores: navigator.hardwareConcurrency, results });
  await host.call('smoke_wait', { name: 'close' });
  await host.win.close();
}

main().catch((error) => host.call('smoke_report', { step: 'error', error: String(error?.stack ?? error) }));
