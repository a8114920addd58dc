// Theme runtime (version 2.1): the two built-in looks and user theme packages,
// which override design tokens, may add a style sheet and may ask for
// decorations. The host keeps the packages and checks them by its own rules;
// the rules here are the page's, and a package must pass both.

import { api } from './api.js';
import { cssIsOneValue, cssLoadsOnlyData } from './css-scan.js';
import { storeLocal } from './local-store.js';

export const THEME_KEY = 'velmor.theme';

export const ALLOWED_TOKENS = Object.freeze([
  '--sky', '--rice', '--mint', '--pink', '--powder',
  '--text', '--text-2', '--text-3', '--border', '--faint-bg',
  '--ok', '--warn', '--danger', '--info',
  '--sky-t', '--mint-t', '--pink-t', '--powder-t', '--warn-t', '--danger-t', '--ok-t',
  '--r-card', '--r-lg', '--r-md', '--r-full',
  '--hairline', '--hairline-soft',
  '--shadow-hover', '--ease', '--dur', '--wa-ease', '--wa-shu',
  '--sp-1', '--sp-2', '--sp-3', '--sp-4', '--sp-5', '--sp-6', '--sp-7',
  '--fs-hero', '--fs-h1', '--fs-h2', '--fs-h3', '--fs-body', '--fs-small', '--fs-tiny', '--font',
]);
const ALLOWED = new Set(ALLOWED_TOKENS);

// Decorations a package may declare, each a module loaded on first use.
const DECOR = ['petals', 'snow'];
const DECOR_MODULES = {
  petals: () => import('./decor-petals.js'),
  snow: () => import('./decor-snow.js'),
};

const TOKENS_STYLE_ID = 'custom-theme';
const CSS_STYLE_ID = 'custom-theme-css';
const MAX_VALUE = 64;
const MAX_CSS = 3 * 1024 * 1024;
const MAX_DECOR = 8;
const MAX_MESSAGES = 6;

const M = {
  notObject: '主题包不是 JSON 对象',
  format: '缺少 format: "velmor-theme" 标识',
  version: '不支持的版本（当前仅支持 1）',
  id: 'id 需为 2-40 位小写字母/数字/连字符',
  name: 'name 需为 1-24 个字符',
  mode: 'mode 需为 "light" 或 "dark"',
  tokens: 'tokens 需为非空对象',
  tokenKey: (k) => `不支持的令牌：${k}（不在白名单）`,
  tokenValue: (k) => `令牌 ${k} 的值不合法（≤64 字符，禁止标签/URL/函数）`,
  swatches: 'swatches 需为合法颜色值数组',
  css: 'css 字段不合法（≤3MB，禁止 @import 与脚本向量，url( 仅允许 data:）',
  decor: `decor 需为装饰列表（最多 8 项，可选：${DECOR.join('/')}）`,
};

// A token value or a swatch: short text that cannot leave its declaration,
// fetch anything or run script. The appearance tab applies the same rule to
// colours it shows from packages and the theme market.
export function safeValue(v) {
  if (typeof v !== 'string') return false;
  if (!v.trim() || v.length > MAX_VALUE) return false;
  if (/[{}<]/.test(v)) return false;
  if (/(?:url|expression)\s*\(/i.test(v)) return false;
  if (/(?:javascript|behavior)\s*:/i.test(v)) return false;
  // The searches above read the text as it is written; the engine decodes
  // escapes, drops comments and ends the declaration at a ";".
  return cssIsOneValue(v);
}

const BANNED_CSS = ['@import', 'javascript:', 'expression(', 'behavior:', '<script'];

// The package's extra style sheet: no imports, no script vectors, and
// nothing loaded but data: addresses (pictures and fonts travel inside the
// sheet).
function safeCss(css) {
  if (typeof css !== 'string') return false;
  if (!css.trim() || css.length > MAX_CSS) return false;
  const lower = css.toLowerCase();
  if (BANNED_CSS.some((s) => lower.includes(s))) return false;
  let from = 0;
  for (;;) {
    const at = lower.indexOf('url(', from);
    if (at < 0) break;
    let k = at + 4;
    while (k < lower.length && (/\s/.test(lower[k]) || lower[k] === '"' || lower[k] === "'")) k += 1;
    if (!lower.startsWith('data:', k)) return false;
    from = k;
  }
  // The search above reads the text as it is written; the engine reads it
  // with escapes decoded and comments dropped, and takes addresses from more
  // than url(.
  return cssLoadsOnlyData(css);
}

function textForm(v) {
  return v === null || v === undefined ? '' : String(v);
}

export function validateTheme(t) {
  if (t === null || typeof t !== 'object') return [M.notObject];
  const out = [];
  if (t.format !== 'velmor-theme') out.push(M.format);
  if (t.version !== 1) out.push(M.version);
  if (!/^[a-z0-9-]{2,40}$/.test(textForm(t.id))) out.push(M.id);
  const name = textForm(t.name);
  if (!name.trim() || name.length > 24) out.push(M.name);
  if (t.mode !== 'light' && t.mode !== 'dark') out.push(M.mode);
  const tokens = t.tokens;
  if (!tokens || typeof tokens !== 'object' || Array.isArray(tokens) || Object.keys(tokens).length === 0) {
    out.push(M.tokens);
  } else {
    for (const k of Object.keys(tokens)) {
      if (!ALLOWED.has(k)) out.push(M.tokenKey(k));
      else if (!safeValue(tokens[k])) out.push(M.tokenValue(k));
    }
  }
  if (t.swatches !== undefined && t.swatches !== null &&
      !(Array.isArray(t.swatches) && t.swatches.every(safeValue))) out.push(M.swatches);
  if (t.css !== undefined && t.css !== null && !safeCss(t.css)) out.push(M.css);
  if (t.decor !== undefined && t.decor !== null &&
      !(Array.isArray(t.decor) && t.decor.length <= MAX_DECOR && t.decor.every((d) => DECOR.includes(d)))) {
    out.push(M.decor);
  }
  return [...new Set(out)].slice(0, MAX_MESSAGES);
}

function tokensToCss(tokens) {
  const src = tokens && typeof tokens === 'object' ? tokens : {};
  // Checked once more, as the sheet is: a value that would leave its
  // declaration or load from outside is never written.
  const decls = Object.keys(src).filter((k) => ALLOWED.has(k) && safeValue(src[k])).map((k) => `${k}:${src[k]}`);
  return `:root{${decls.join(';')}}`;
}

function styleElement(id) {
  let node = document.getElementById(id);
  if (!node) {
    node = document.createElement('style');
    node.id = id;
    document.head.appendChild(node);
  }
  return node;
}

// Decoration name -> promise of its loaded module, for every decoration that
// is running or starting. Recorded before the load finishes so that a
// repeated name or a second synchronisation never loads one twice.
const running = new Map();

function syncDecor(decor) {
  const wanted = Array.isArray(decor)
    ? decor.filter((name) => Object.prototype.hasOwnProperty.call(DECOR_MODULES, name))
    : [];
  for (const [name, pending] of [...running]) {
    if (wanted.includes(name)) continue;
    running.delete(name);
    pending.then((mod) => { try { mod.stop(); } catch (_) { /* a decoration never breaks the theme */ } }, () => {});
  }
  for (const name of wanted) {
    if (running.has(name)) continue;
    const pending = DECOR_MODULES[name]();
    running.set(name, pending);
    pending.then(
      (mod) => { try { mod.start(); } catch (_) { /* skipped silently */ } },
      () => { if (running.get(name) === pending) running.delete(name); },
    );
  }
}

export function applyTheme(t) {
  document.documentElement.setAttribute('data-theme', t.mode === 'dark' ? 'dark' : '');
  styleElement(TOKENS_STYLE_ID).textContent = tokensToCss(t.tokens);
  // Checked once more: a sheet that fails the rule is never injected.
  styleElement(CSS_STYLE_ID).textContent = typeof t.css === 'string' && safeCss(t.css) ? t.css : '';
  syncDecor(t.decor);
}

export function applyBuiltIn(id) {
  document.documentElement.setAttribute('data-theme', id === 'dark' ? 'dark' : '');
  document.getElementById(TOKENS_STYLE_ID)?.remove();
  document.getElementById(CSS_STYLE_ID)?.remove();
  syncDecor(null);
}

export function persistTheme(choice) {
  // Not stored, the choice lasts until the page is reloaded.
  storeLocal(THEME_KEY, String(choice));
}

function dropSavedChoice() {
  try { localStorage.removeItem(THEME_KEY); } catch (_) { /* nothing stored to drop */ }
  applyBuiltIn('light');
}

export async function restoreTheme() {
  try {
    let saved = null;
    try { saved = localStorage.getItem(THEME_KEY); } catch (_) { saved = null; }
    const choice = saved === null ? 'light' : saved;
    if (choice === 'dark') { applyBuiltIn('dark'); return; }
    if (!choice.startsWith('custom:')) { applyBuiltIn('light'); return; }
    const id = choice.slice('custom:'.length);
    let list;
    try {
      list = await api.listThemes();
    } catch (_) {
      dropSavedChoice();
      return;
    }
    const pkg = Array.isArray(list) ? list.find((p) => p && p.id === id) : undefined;
    if (!pkg || validateTheme(pkg).length > 0) { dropSavedChoice(); return; }
    applyTheme(pkg);
  } catch (_) {
    // Restoring a look never stops the start.
  }
}

export function themeTemplate() {
  return JSON.stringify({
    format: 'velmor-theme',
    version: 1,
    id: 'my-theme',
    name: '我的主题',
    author: '',
    mode: 'light',
    swatches: ['#fafaf8', '#64b5f6', '#98d8c8', '#ffb7c5'],
    tokens: {},
    css: '/* 可选附加样式表：装饰层，可引用 var() 令牌；内嵌图片字体请用 data URI */',
    decor: [],
    _说明: 'tokens 中列出要覆盖的令牌即可（其余沿用默认）。可用令牌见 ALLOWED_TOKENS：色板 --sky/--rice/--mint/--pink/--powder；文字 --text/--text-2/--text-3/--border/--faint-bg；语义 --ok/--warn/--danger/--info 及其 -t 浅底；圆角 --r-*；发丝边框 --hairline*；动效 --dur/--ease；间距 --sp-*；字号 --fs-*；字体 --font。css 为可选附加样式表（装饰层）：在令牌之后注入，可用 var() 引用令牌，内嵌图片/字体用 data: URI（url( 仅允许 data:），禁止 @import 与脚本向量。decor 为可选装饰声明（客户端内置的交互装饰），可选 "petals"（樱花瓣飘落+鼠标风场）与 "snow"（高度场细雪+卡片积雪+鼠标推雪，右下角 ❄ 可调参数）。mode 为 dark 时请提供全套深色值。文件后缀建议 .vtheme（导入时也接受 .json）。',
  }, null, 2);
}
