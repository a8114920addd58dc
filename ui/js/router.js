// Maps the location hash ("#/" + route + optionally "/" + parameter) to a page
// renderer. Every page but the three sign-in pages needs a signed-in user;
// shell pages swap only the shell's content area, full-window pages take the
// whole of "#app". Plugins import this very module by the bare name "router".
// The router knows the shell only as the frame the boot module hands it
// (`useFrame`), so that it imports no page.

import { session } from './api.js';
import { el, clear, renderMathIn } from './ui.js';
import { knownRoutePlugin } from './plugin-state.js';
import { dragBar } from './win.js';

export const AUTH_PAGES = new Set(['login', 'register', 'forgot']);

const routes = new Map();       // name -> {renderer, shell: kind or null}
let current = { page: null, params: { param: '' } };
let cleanupHook = null;
// The element the latest render handed to its renderer. A page names its
// own element when it sets its clean-up hook, so that a render the user has
// already left cannot take the place of the hook of the page now shown.
let currentOwner = null;
let navCounter = 0;
let started = false;
// The hash the latest navigation was made for. Two changes of the hash in
// one turn (a click that navigates, then another before its event is
// handled) deliver two events that both find the final hash: that route is
// rendered once, so that a page that starts something on entry (a practice
// run, a paper fetch) does not start it twice.
let renderedHash = null;
// The frame around shell pages: `ensure(kind)` builds or finds the shell of
// that kind and returns its content area, `update(name)` marks the route.
let frame = null;

const LEAVE_CAP_MS = 550;

const STAGGER_GROUPS = [
  '.gd-page > *',
  '.gd-page-head, .gd-hero, .gd-me-hero',
  '.card, .gd-panel, .gd-task-card, .gd-team-card, .gd-story-card, .gd-mine-item, .gd-prop',
  '.page-head',
  '.toolbar-row, .gd-toolbar, .gd-tabs, .gd-tagbar',
  '.table, .gd-matrix-wrap, .gd-chat, .gd-form-section',
  '.stat, .gd-hero-stat, .gd-me-stat',
  '.empty, .loading, .banner',
];
const STAGGER_MAX = 13;

export function register(name, renderer, { shell = 'study', noShell = false } = {}) {
  routes.set(String(name), { renderer, shell: noShell ? null : (shell || 'study') });
}

export function useFrame({ ensure, update }) {
  frame = { ensure, update };
}

export function unregister(name) {
  routes.delete(String(name));
}

export function go(path) {
  location.hash = `#/${String(path ?? '').replace(/^#\/?/, '')}`;
}

export function currentRoute() {
  return { page: current.page, params: { ...current.params } };
}

// `owner`: the element the renderer was given. A hook from a render that a
// newer one has overtaken (its renderer finished after the user moved on)
// runs at once instead: it belongs to a page that is no longer shown, and
// it must neither replace the current page's hook nor leave its own page's
// timers running. Without `owner` the hook is taken as the current page's.
export function setCleanup(fn, owner) {
  if (owner !== undefined && owner !== null && !ownsCurrentRender(owner)) {
    if (typeof fn === 'function') runHook(fn);
    return;
  }
  cleanupHook = typeof fn === 'function' ? fn : null;
}

function ownsCurrentRender(owner) {
  return !!currentOwner && (owner === currentOwner || (owner instanceof Node && currentOwner.contains(owner)));
}

// A failing clean-up never blocks navigation, nor does a slow one.
function runHook(hook) {
  try {
    const pending = hook();
    if (pending && typeof pending.catch === 'function') pending.catch(() => {});
  } catch { /* ignored */ }
}

// The longest run of leading segments that names a registered route wins;
// the rest is the parameter. Without a match the whole text is the name.
export function parseHash(hash, isRegistered = (name) => routes.has(name)) {
  const text = String(hash ?? '').replace(/^#\/?/, '');
  const segments = text.split('/');
  for (let i = segments.length; i >= 1; i--) {
    const name = segments.slice(0, i).join('/');
    if (isRegistered(name)) return { name, param: segments.slice(i).join('/') };
  }
  return { name: text, param: '' };
}

function prefersReducedMotion() {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function errorCard(error) {
  const message = error && typeof error === 'object' && error.message !== undefined ? error.message : error;
  return el('div', { class: 'card route-error' },
    el('p', { class: 'route-error-text' }, `⚠ ${String(message)}`),
    el('button', { class: 'btn', type: 'button', onclick: () => location.reload() }, '重新加载'));
}

function markStagger(root) {
  if (prefersReducedMotion()) return;
  const picked = [];
  const seen = new Set();
  for (const selector of STAGGER_GROUPS) {
    for (const node of root.querySelectorAll(selector)) {
      if (seen.has(node)) continue;
      seen.add(node);
      picked.push(node);
    }
  }
  picked.slice(0, STAGGER_MAX).forEach((node, index) => {
    node.classList.add('wa-child');
    node.style.setProperty('--wa-d', `${Math.min(0.09 * index, 0.36).toFixed(2)}s`);
  });
}

function waitForLeave(node) {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      node.removeEventListener('animationend', onEnd);
      resolve();
    };
    const onEnd = (event) => { if (event.target === node) done(); };
    const timer = setTimeout(done, LEAVE_CAP_MS);
    node.addEventListener('animationend', onEnd);
  });
}

function moveWash(name) {
  const wash = document.querySelector('#__shell .wa-wash, #__guild_shell .wa-wash');
  if (!wash) return;
  wash.classList.remove('pos-0', 'pos-2', 'pos-3');
  void wash.offsetWidth; // a style recalculation, so the wash moves even to the same place
  let pos = 'pos-0';
  if (name.startsWith('guild/')) pos = 'pos-2';
  else if (name === 'history' || name === 'wrongbook' || name === 'knowledge') pos = 'pos-3';
  wash.classList.add(pos);
}

function showUnknown(app, name) {
  clear(app);
  const plugin = knownRoutePlugin(name);
  const body = plugin
    ? [
      el('div', { class: 'route-missing-title' }, `「${plugin}」属于功能插件，尚未安装`),
      el('div', { class: 'route-missing-hint' }, '到插件市场安装后即可使用'),
      el('button', { class: 'btn primary', type: 'button', onclick: () => go('market') }, '前往插件市场'),
    ]
    : [el('div', { class: 'route-missing-title' }, `页面不存在：${name}`)];
  // Without a shell this page has no title bar: the drag bar keeps the
  // frameless window movable and closable.
  app.appendChild(el('div', { class: 'page-enter' }, dragBar(), el('div', { class: 'route-missing' }, body)));
}

async function render() {
  renderedHash = location.hash;
  const { name, param } = parseHash(renderedHash);
  const signedIn = !!session.user;
  if (!AUTH_PAGES.has(name) && !signedIn) { location.hash = '#/login'; return; }
  if (AUTH_PAGES.has(name) && signedIn) { location.hash = '#/dashboard'; return; }

  const hook = cleanupHook;
  cleanupHook = null;
  currentOwner = null;
  if (hook) runHook(hook);

  current = { page: name, params: { param } };
  const app = document.getElementById('app');
  const route = routes.get(name);
  if (!route) { showUnknown(app, name); return; }

  if (route.shell === null || AUTH_PAGES.has(name) || !frame) {
    clear(app);
    const container = el('div', { class: 'page-enter' });
    currentOwner = container;
    app.appendChild(container);
    try {
      await route.renderer(container, param);
    } catch (error) {
      container.replaceChildren(dragBar(), errorCard(error));
    }
    window.scrollTo(0, 0);
    return;
  }

  const content = frame.ensure(route.shell);
  const mine = ++navCounter;
  frame.update(name);
  moveWash(name);

  const outgoing = content.lastElementChild;
  if (outgoing) {
    outgoing.classList.add('page-wa-leave');
    await waitForLeave(outgoing);
  }
  if (mine !== navCounter) return;

  const page = el('div');
  currentOwner = page;
  try {
    await route.renderer(page, param);
  } catch (error) {
    page.replaceChildren(errorCard(error));
  }
  renderMathIn(page);
  if (mine !== navCounter) return;

  clear(content);
  page.classList.add('page-wa-enter');
  markStagger(page);
  content.appendChild(page);
  content.scrollTop = 0;
}

export function startRouter() {
  if (started) return;
  started = true;
  window.addEventListener('hashchange', () => {
    if (location.hash !== renderedHash) render();
  });
  const hash = location.hash;
  if (!hash || hash === '#') history.replaceState(history.state, '', '#/login');
  render();
}

export function rerender() {
  return render();
}
