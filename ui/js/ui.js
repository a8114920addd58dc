// The UI kit: DOM helpers, feedback (toasts, modals, boxes) and formatting.
// Every text handed to these helpers is inserted as text; only the "html"
// attribute of `el` takes mark-up, and only for mark-up the client or a
// plugin wrote itself (icons).

import { endSession } from './sign-out.js';
import { renderTexIn } from './tex.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

function appendChildren(node, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) appendChildren(node, child);
    else if (child instanceof Node) node.appendChild(child);
    else node.appendChild(document.createTextNode(String(child)));
  }
}

function setAttribute(node, key, value) {
  if (value === null || value === undefined || value === false) return;
  node.setAttribute(key, value === true ? '' : String(value));
}

export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (key === 'class') {
      if (value !== null && value !== undefined && value !== false) node.className = String(value);
    } else if (key === 'html') {
      if (value !== null && value !== undefined) node.innerHTML = String(value);
    } else if (key.startsWith('on') && typeof value === 'function') {
      node.addEventListener(key.slice(2).toLowerCase(), value);
    } else {
      setAttribute(node, key, value);
    }
  }
  appendChildren(node, children);
  return node;
}

export function svgEl(tag, attrs, ...children) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    // No mark-up and no listeners here: an "on..." key would otherwise
    // become an inline script attribute.
    if (key === 'html' || key.startsWith('on')) continue;
    if (key === 'class') setAttribute(node, 'class', value);
    else setAttribute(node, key, value);
  }
  appendChildren(node, children);
  return node;
}

export function clear(node) {
  while (node && node.firstChild) node.removeChild(node.firstChild);
  return node;
}

export function field(label, value, { type = 'text', textarea = false, oninput } = {}) {
  const control = textarea ? el('textarea') : el('input', { type });
  control.value = value === null || value === undefined ? '' : String(value);
  const wrap = el('div', { class: 'field' }, control, el('label', null, label));
  const sync = () => wrap.classList.toggle('filled', control.value !== '');
  control.addEventListener('input', () => {
    sync();
    if (typeof oninput === 'function') oninput(control.value);
  });
  control.addEventListener('blur', sync);
  sync();
  wrap.input = control;
  return wrap;
}

export function autoGrow(ta, maxHeightPx = null) {
  const fit = () => {
    const cap = maxHeightPx ?? Math.round(window.innerHeight * 0.4);
    ta.style.height = 'auto';
    const full = ta.scrollHeight;
    ta.style.height = `${Math.min(full, cap)}px`;
    ta.style.overflowY = full > cap ? 'auto' : 'hidden';
  };
  ta.addEventListener('input', fit);
  requestAnimationFrame(fit);
  return () => ta.removeEventListener('input', fit);
}

export function scrollIntoViewOnFocus(node, delay = 320) {
  node.addEventListener('focus', () => {
    setTimeout(() => {
      if (document.activeElement === node) node.scrollIntoView({ behavior: 'smooth', block: 'center' });
    }, delay);
  });
}

const BOTANICAL_STROKES = {
  branch: [
    ['path', { d: 'M60 138 C58 110 64 82 58 54 C55 38 60 22 66 8' }],
    ['path', { d: 'M59 96 C46 88 36 84 24 86' }],
    ['path', { d: 'M60 70 C72 62 84 60 96 62' }],
    ['circle', { cx: 22, cy: 86, r: 4 }],
    ['circle', { cx: 98, cy: 62, r: 4 }],
  ],
  leaf: [
    ['path', { d: 'M24 120 C20 76 48 34 100 18 C104 66 76 108 24 120 Z' }],
    ['path', { d: 'M24 120 C46 92 70 58 100 18' }],
  ],
  sprout: [
    ['path', { d: 'M60 138 C60 116 60 96 62 74' }],
    ['path', { d: 'M61 92 C48 92 32 82 28 64 C44 62 58 74 61 92 Z' }],
    ['path', { d: 'M62 80 C72 70 88 62 100 66 C94 82 78 86 62 80 Z' }],
  ],
};

export function botanical(variant = 'branch', style = 'top:24px;right:32px;width:120px;height:140px') {
  const strokes = BOTANICAL_STROKES[variant] || BOTANICAL_STROKES.branch;
  return svgEl('svg', { class: 'botanical', viewBox: '0 0 120 140', style, 'aria-hidden': 'true' },
    strokes.map(([tag, attrs]) => svgEl(tag, attrs)));
}

// ---- Feedback ---------------------------------------------------------------

export function toast(msg, kind = 'info') {
  const root = document.getElementById('toasts') || document.body;
  const node = el('div', { class: `toast ${kind}`, role: 'status' }, msg === null || msg === undefined ? '' : String(msg));
  root.appendChild(node);
  setTimeout(() => {
    node.classList.add('out');
    setTimeout(() => node.remove(), 520);
  }, 3200);
  return node;
}

export const toastOk = (msg) => toast(msg, 'ok');
export const toastErr = (msg) => toast(msg, 'error');

// The text of a failure, the one rule of the front end: a rejection string
// as it is, an error's message, the string form of anything else, and
// nothing for null or undefined (which carry no text a user could read).
export function failureText(error) {
  if (error === null || error === undefined) return '';
  if (typeof error === 'string') return error;
  const { message } = error;
  return message === null || message === undefined ? String(error) : String(message);
}

// Runs `task` unless the previous run is still going: a second click or
// Enter while a request is on its way sends nothing.
export function oneAtATime(task) {
  let running = false;
  return async (...args) => {
    if (running) return;
    running = true;
    try { await task(...args); } finally { running = false; }
  };
}

// ---- Keyboard focus in dialogs -------------------------------------------------

// The dialogs open now, the newest last. While one is open the keyboard
// stays in the newest: Tab and Shift+Tab go round its controls, and a focus
// that lands outside it (a click on the mask, a page behind that focuses one
// of its own fields) is brought back.
const openDialogs = [];

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex], [contenteditable="true"]';

function focusablesIn(dialog) {
  return [...dialog.querySelectorAll(FOCUSABLE)].filter((node) => !node.disabled
    && node.getAttribute('tabindex') !== '-1'
    && !(node.tagName === 'INPUT' && node.type === 'hidden')
    && node.getClientRects().length > 0);
}

function topDialog() {
  return openDialogs.length ? openDialogs[openDialogs.length - 1] : null;
}

function onDialogKey(event) {
  const top = topDialog();
  if (!top || event.key !== 'Tab' || event.defaultPrevented) return;
  const controls = focusablesIn(top);
  const active = document.activeElement;
  const inside = top.contains(active);
  if (!controls.length) {
    event.preventDefault();
    top.focus({ preventScroll: true });
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  // From the dialog itself (where the focus starts) Shift+Tab goes round to
  // the last control; Tab goes on to the first by itself.
  if (event.shiftKey && (!inside || active === first || active === top)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault();
    first.focus();
  }
}

function onDialogFocus(event) {
  const top = topDialog();
  if (!top || top.contains(event.target)) return;
  // A toast or another dialog's mask never holds the focus; anything else
  // outside the newest dialog gives it back.
  top.focus({ preventScroll: true });
}

let dialogListeners = false;

function trapFocus(dialog) {
  if (!dialogListeners && typeof document !== 'undefined') {
    dialogListeners = true;
    document.addEventListener('keydown', onDialogKey, true);
    document.addEventListener('focusin', onDialogFocus, true);
  }
  const before = document.activeElement;
  openDialogs.push(dialog);
  if (!dialog.hasAttribute('tabindex')) dialog.setAttribute('tabindex', '-1');
  // The focus starts on the dialog itself, not on one of its buttons: Enter
  // then confirms nothing that the user has not chosen.
  dialog.focus({ preventScroll: true });
  return () => {
    const at = openDialogs.indexOf(dialog);
    if (at >= 0) openDialogs.splice(at, 1);
    const next = topDialog();
    if (next) {
      if (!next.contains(document.activeElement)) next.focus({ preventScroll: true });
    } else if (dialog.contains(document.activeElement) || document.activeElement === document.body) {
      // Back to where the user was before, when that is still there.
      if (before && before !== document.body && before.isConnected && typeof before.focus === 'function') before.focus({ preventScroll: true });
      else if (document.activeElement && dialog.contains(document.activeElement)) document.activeElement.blur();
    }
  };
}

// Puts a dialog on the kit's mask in "#modal-root" and shows it on the next
// frame; close() fades it out and removes it. Neither Escape nor a click
// outside closes it. Dialogs that need other buttons than modal() gives
// build their own content and share this frame. `onClose` runs once when the
// dialog closes, whichever way. While it is open the keyboard stays in it,
// and a tooltip of the page behind goes.
export function maskedDialog(dialog, { onClose } = {}) {
  const root = document.getElementById('modal-root') || document.body;
  let closed = false;
  const mask = el('div', { class: 'modal-mask' }, dialog);
  let release = null;
  const close = () => {
    if (closed) return;
    closed = true;
    mask.classList.remove('show');
    setTimeout(() => mask.remove(), 520);
    if (release) release();
    if (typeof onClose === 'function') {
      try { onClose(); } catch { /* a failing listener never keeps a dialog open */ }
    }
  };
  dialogCloser.set(mask, close);
  root.appendChild(mask);
  release = trapFocus(dialog);
  pointerCovered();
  requestAnimationFrame(() => { if (!closed) mask.classList.add('show'); });
  return { mask, close, isClosed: () => closed };
}

// The close of each open dialog by its mask, for what inside it has to
// close it (an error box that leads to the sign-in page).
const dialogCloser = new WeakMap();

function closeDialogAround(node) {
  const mask = node && typeof node.closest === 'function' ? node.closest('.modal-mask') : null;
  const close = mask ? dialogCloser.get(mask) : null;
  if (close) close();
}

export function modal({ title, body, actions = [], wide = false, onClose } = {}) {
  let busy = false;
  let frame = null;
  const close = () => frame.close();
  const buttons = [el('button', { class: 'btn', type: 'button', onclick: close }, '取消')];
  for (const action of actions) {
    const button = el('button', { class: `btn ${action.kind || ''}`.trim(), type: 'button', disabled: !!action.disabled }, action.label);
    // One run at a time: a second click (or Enter on the focused button)
    // while the action is still running is ignored.
    button.addEventListener('click', async () => {
      if (busy || frame.isClosed()) return;
      busy = true;
      frame.mask.classList.add('busy');
      try {
        if (typeof action.onClick === 'function') await action.onClick();
        close();
      } catch (error) {
        toastErr(failureText(error));
      } finally {
        busy = false;
        frame.mask.classList.remove('busy');
      }
    });
    buttons.push(button);
  }
  const content = body instanceof Node ? body : el('div', { class: 'modal-text' }, body === null || body === undefined ? '' : String(body));
  const dialog = el('div', { class: wide ? 'modal wide' : 'modal', role: 'dialog', 'aria-modal': 'true' },
    el('h3', null, title === null || title === undefined ? '' : String(title)),
    content,
    el('div', { class: 'modal-actions' }, buttons));
  frame = maskedDialog(dialog, { onClose });
  return { close, isOpen: () => !frame.isClosed() };
}

export function confirmModal(title, message, onOk, okLabel = '确定', kind = 'primary') {
  return modal({ title, body: el('p', null, message), actions: [{ label: okLabel, kind, onClick: onOk }] });
}

export function loadingBox(text = '正在加载…') {
  return el('div', { class: 'loading' }, el('div', { class: 'dots' }, el('i'), el('i'), el('i')), el('div', null, text));
}

// The loading picture: a child reading on a chair. The caller's text goes in
// as text.
export function loadingScene(text = '加载中') {
  const box = (cls, ...kids) => el('div', { class: cls }, ...kids);
  return box('load-scene',
    box('ls-card',
      box('ls-art',
        box('ls-chair-shadow'),
        box('ls-chair', box('ls-chair-back'), box('ls-chair-seat'), box('ls-chair-leg l'), box('ls-chair-leg r')),
        box('ls-person',
          box('ls-head', box('ls-hair'), box('ls-eye l'), box('ls-eye r'), box('ls-cheek l'), box('ls-cheek r')),
          box('ls-neck'),
          box('ls-body'),
          box('ls-arm l'), box('ls-arm r'),
          box('ls-leg l'), box('ls-leg r'),
          box('ls-book', box('ls-page l'), box('ls-page r'))))),
    box('ls-dots', el('i'), el('i'), el('i')),
    box('ls-text', text));
}

// `msg` is a text or the failure itself. A failure of a lost session (the
// service answered 401) cannot be mended by a retry, so its box also leads
// to the sign-in page (signing out on this machine first).
export function errorBox(msg, onRetry, { onBack, backLabel = '返回' } = {}) {
  const text = msg === null || msg === undefined ? '未知错误（详见开发者控制台）' : failureText(msg);
  const signedOut = !!msg && typeof msg === 'object' && msg.unauthorized === true;
  return el('div', { class: 'card error-box' },
    el('p', { class: 'error-text' }, `⚠ ${text}`),
    el('div', { class: 'error-actions' },
      el('button', { class: 'btn', type: 'button', onclick: () => onRetry && onRetry() }, '↻ 重试'),
      signedOut && el('button', {
        class: 'btn primary',
        type: 'button',
        // A box inside a dialog closes it first: its mask would cover the
        // sign-in page.
        onclick: (event) => { closeDialogAround(event.currentTarget); endSession(); },
      }, '重新登录'),
      typeof onBack === 'function' && el('button', { class: 'btn ghost', type: 'button', onclick: () => onBack() }, backLabel)));
}

export function emptyBox(text, hint = '') {
  return el('div', { class: 'empty' }, el('div', null, text), hint ? el('div', { class: 'hint' }, hint) : null);
}

export function banner(kind, text) {
  return el('div', { class: `banner ${kind}` }, text);
}

export function chip(text, tone = '') {
  return el('span', { class: tone ? `chip ${tone}` : 'chip' }, text);
}

// The page numbers a pager shows: 1, the last, and the current one with its
// neighbours, ascending, with "…" where two are more than 1 apart.
export function pagerItems(page, totalPages) {
  const wanted = [1, totalPages, page - 1, page, page + 1].filter((n) => n >= 1 && n <= totalPages);
  const pages = [...new Set(wanted)].sort((a, b) => a - b);
  const items = [];
  pages.forEach((n, i) => {
    if (i > 0 && n - pages[i - 1] > 1) items.push('…');
    items.push(n);
  });
  return items;
}

export function pager({ page, totalPages, onGo }) {
  if (!(totalPages > 1)) return null;
  const go = (n) => { if (n !== page && typeof onGo === 'function') onGo(n); };
  const button = (label, target, { disabled = false, cur = false } = {}) =>
    el('button', { class: cur ? 'cur' : null, type: 'button', disabled, onclick: () => { if (!disabled) go(target); } }, label);
  return el('div', { class: 'pager' },
    button('«', page - 1, { disabled: page <= 1 }),
    pagerItems(page, totalPages).map((item) => (item === '…'
      ? el('span', { class: 'gap' }, '…')
      : button(String(item), item, { cur: item === page }))),
    button('»', page + 1, { disabled: page >= totalPages }));
}

// ---- Formatting and text -------------------------------------------------------

// A service id that may become part of a route: a positive safe integer,
// sent as a number or as a text of digits; otherwise null.
export function routeId(v) {
  let n = NaN;
  if (typeof v === 'number') n = v;
  else if (typeof v === 'string' && /^[0-9]+$/.test(v)) n = Number(v);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

// A score with at most one decimal. It rounds the number as it is written
// (82.35 gives 82.4, half away from zero), not its binary value, which lies
// a little below 82.35 and would give 82.3.
export function fmtScore(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return 0;
  if (Number.isInteger(n)) return n;
  const a = Math.abs(n);
  const tenfold = /e/i.test(String(a)) ? a * 10 : Number(`${a}e1`);
  return ((Math.sign(n) * Math.round(tenfold)) / 10).toFixed(1);
}

export function fmtHms(totalSec) {
  const s = Math.max(0, Math.floor(Number(totalSec) || 0));
  const two = (n) => String(n).padStart(2, '0');
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = s % 60;
  return h > 0 ? `${two(h)}:${two(m)}:${two(sec)}` : `${two(m)}:${two(sec)}`;
}

// A moment (milliseconds or a Date) in UTC as "YYYY-MM-DD HH:MM:SS", the
// form stored times take on this machine.
export function utcStamp(when = Date.now()) {
  return new Date(when).toISOString().slice(0, 19).replace('T', ' ');
}

export function fmtDate(str) {
  if (str === null || str === undefined || str === '') return '—';
  return String(str).replace('T', ' ').slice(0, 16);
}

export function htmlToText(s) {
  if (s === null || s === undefined || s === '') return '';
  return String(s)
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/p\s*>/gi, '\n')
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;/g, ' ')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&')
    .trim();
}

export function escapeHtml(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

const MATH_DELIMITERS = Object.freeze([
  Object.freeze({ left: '$$', right: '$$', display: true }),
  Object.freeze({ left: '$', right: '$', display: false }),
]);

// `delimiters` lists the TeX delimiter pairs to look for, as KaTeX's
// auto-render takes them ({left, right, display}); "$$" and "$" by default.
// Each formula is rendered within a bound on its work (tex.js).
export function renderMathIn(root, delimiters = MATH_DELIMITERS) {
  renderTexIn(root, Array.isArray(delimiters) ? delimiters : MATH_DELIMITERS);
}

export function b64Text(str) {
  const bytes = new TextEncoder().encode(String(str ?? ''));
  const CHUNK = 32768;
  let binary = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

// ---- Nodes leaving the document ------------------------------------------------

// One observer of the whole document for whoever has to know that nodes
// left it (tooltips, window buttons): each watcher gets every batch of
// changes.
const removalWatchers = new Set();

export function watchRemovals(watcher) {
  if (typeof document === 'undefined' || typeof MutationObserver !== 'function') return;
  if (!removalWatchers.size) {
    new MutationObserver((records) => {
      for (const watch of removalWatchers) watch(records);
    }).observe(document.documentElement, { childList: true, subtree: true });
  }
  removalWatchers.add(watcher);
}

// ---- Tooltips ---------------------------------------------------------------

// The web view shows an element's title as a tooltip of its own, and it
// looks again at what lies under the pointer only when the pointer moves or
// when a box under it scrolls. So when a page swap or a redraw removes the
// element under a still pointer, its tooltip would stay on screen over what
// took its place. Once that element has left the document, an invisible box
// over the whole window scrolls by a pixel and back: the web view then looks
// again, and its tooltip follows what is under the pointer now. This can go
// once WebKitGTK looks at the pointer again after a layout change by itself.
let underPointer = null;
let hoverProbe = null;

function recheckPointer() {
  if (!hoverProbe || !hoverProbe.isConnected) {
    hoverProbe = document.createElement('div');
    hoverProbe.id = 'velmor-hover-probe';
    hoverProbe.setAttribute('aria-hidden', 'true');
    hoverProbe.style.cssText = 'position:fixed;inset:0;overflow:hidden;pointer-events:none;z-index:-2';
    hoverProbe.appendChild(document.createElement('div')).style.cssText = 'height:200%';
    document.body.appendChild(hoverProbe);
  }
  hoverProbe.scrollTop = 1;
  hoverProbe.scrollTop = 0;
}

// A dialog has opened over the element under the pointer: the web view is
// made to look again, and that element's tooltip goes with it.
function pointerCovered() {
  if (!underPointer || !document.body) return;
  recheckPointer();
}

function watchTooltips() {
  if (typeof document === 'undefined') return;
  document.addEventListener('mouseover', (event) => { underPointer = event.target; }, { capture: true, passive: true });
  document.addEventListener('mouseout', (event) => { if (!event.relatedTarget) underPointer = null; }, { capture: true, passive: true });
  watchRemovals(() => {
    if (!underPointer || underPointer.isConnected) return;
    underPointer = null;
    if (document.body) recheckPointer();
  });
}

watchTooltips();
