// The persistent frame around signed-in pages: the icon rail (logo, user,
// menu, footer), the top bar (title, window buttons, offline tag) and the one
// scrolling content area. A shell is built once per kind and kept; moving
// between pages of the same kind only swaps the content area.

import { api, session, resolveAgainst } from '../api.js';
import { go, currentRoute } from '../router.js';
import { el, svgEl, clear } from '../ui.js';
import { windowControls } from '../win.js';
import { pluginMenuEntries, pluginFooterButtons, getShellKind } from '../plugin-state.js';
import { readSessionCache, writeSessionCache } from '../sign-out.js';
import { storeLocal } from '../local-store.js';

// Plugins import this module by the bare name "shell"; what moved below it
// stays reachable here.
export { readSessionCache, clearSessionCache, endSession } from '../sign-out.js';
export { resolveAgainst } from '../api.js';

const PLUGIN_GROUP_KEY = 'velmor.sidebar.plugins';
const OFFLINE_POLL_MS = 3000;
// The web-view engine the client runs on, named in the rail's footer.
const FRAMEWORK_NAME = 'WebKitGTK';

const ROLE_LABELS = { student: '学生', teacher: '教师', admin: '管理员', vip: 'VIP' };

const CORE_ICONS = {
  dashboard: [
    ['rect', { x: 4, y: 4, width: 7, height: 7, rx: 2 }],
    ['rect', { x: 13, y: 4, width: 7, height: 7, rx: 2 }],
    ['rect', { x: 4, y: 13, width: 7, height: 7, rx: 2 }],
    ['rect', { x: 13, y: 13, width: 7, height: 7, rx: 2 }],
  ],
  exams: [
    ['rect', { x: 5, y: 3, width: 14, height: 18, rx: 2 }],
    ['path', { d: 'M8.5 8h7M8.5 12h7M8.5 16h4.5' }],
  ],
  mybank: [
    ['path', { d: 'M5 5.5A2.5 2.5 0 0 1 7.5 3H19v15H7.5A2.5 2.5 0 0 0 5 20.5z' }],
    ['path', { d: 'M5 20.5A2.5 2.5 0 0 1 7.5 18H19v3H7.5' }],
    ['path', { d: 'M9 7.5h6M9 11h6' }],
  ],
  market: [
    ['path', { d: 'M5 8h14l-1.2 12.5H6.2z' }],
    ['path', { d: 'M9 10V7a3 3 0 0 1 6 0v3' }],
  ],
  settings: [
    ['circle', { cx: 12, cy: 12, r: 3 }],
    ['path', { d: 'M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8' }],
    ['circle', { cx: 12, cy: 12, r: 6.5 }],
  ],
};

function coreIcon(name) {
  return svgEl('svg', {
    viewBox: '0 0 24 24', width: 20, height: 20, fill: 'none', stroke: 'currentColor',
    'stroke-width': 1.4, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
  }, (CORE_ICONS[name] || []).map(([tag, attrs]) => svgEl(tag, attrs)));
}

// ---- Local storage ----------------------------------------------------------

function storage() {
  try { return window.localStorage; } catch { return null; }
}

function pluginGroupOpen() {
  try { return storage().getItem(PLUGIN_GROUP_KEY) === '1'; } catch { return false; }
}

function storePluginGroupOpen(open) {
  // Not stored, it is kept for this run only.
  storeLocal(PLUGIN_GROUP_KEY, open ? '1' : '0');
}

// ---- Shell state ------------------------------------------------------------

let state = null;
let offlineTimer = null;
let runningVersion = null;
const versionReady = api.getConfig()
  .then((config) => { runningVersion = config && config.version ? String(config.version) : ''; })
  .catch(() => { runningVersion = ''; });

export function roleLabel(user) {
  const type = user ? user.user_type : undefined;
  return Object.prototype.hasOwnProperty.call(ROLE_LABELS, type) ? ROLE_LABELS[type] : '学生';
}

export function composeMenu() {
  const plugins = pluginMenuEntries().map((p) => ({ page: p.page, title: p.title, iconSvg: p.iconSvg }));
  return [
    { page: 'dashboard', title: '控制面板', icon: 'dashboard' },
    { page: 'exams', title: '真题市场', icon: 'exams' },
    { page: 'mybank', title: '我的题库', icon: 'mybank' },
    ...plugins,
    { page: 'market', title: '插件市场', icon: 'market' },
    { page: 'settings', title: '个人设置', icon: 'settings' },
  ];
}

// The name the rail shows for a user record, and its first character for
// the letter avatars of the rail and of the profile tab.
function nameOf(user) {
  return user.full_name || user.username || '—';
}

export function avatarLetter(user) {
  return String(user.full_name || user.username || '?').charAt(0) || '?';
}

function balanceText(value) {
  return typeof value === 'number' && Number.isFinite(value) ? `余额 ¥${value.toFixed(2)}` : '余额 ¥ —';
}

function fillVersion(node, suffix) {
  const show = () => { node.textContent = `v${runningVersion || ''} · ${suffix}`; };
  show();
  if (runningVersion === null) versionReady.then(show);
}

function navButton(entry, items) {
  const icon = entry.icon
    ? el('span', { class: 'nav-icon' }, coreIcon(entry.icon))
    : entry.iconSvg ? el('span', { class: 'nav-icon', html: entry.iconSvg }) : null;
  const button = el('button', { class: 'nav-item', type: 'button', onclick: () => go(entry.page) },
    icon, el('span', { class: 'nav-label' }, entry.title));
  items.push({ el: button, route: entry.page, title: entry.title });
  return button;
}

// The rail's menu scrolls in its own box, without a scroll bar. When it is
// taller than that box (a low window, several plugins) the rail carries
// "more-above" / "more-below", which fade the cut edge and point at the
// entries beyond it, so that they show as there to be reached.
function watchRailOverflow(rail, scroller, menu) {
  const update = () => {
    const top = scroller.scrollTop;
    rail.classList.toggle('more-above', top > 1);
    rail.classList.toggle('more-below', top + scroller.clientHeight < scroller.scrollHeight - 1);
  };
  scroller.addEventListener('scroll', update, { passive: true });
  if (typeof ResizeObserver === 'function') {
    // The box changes with the window, the menu when the plugin group opens
    // or closes.
    const observer = new ResizeObserver(update);
    observer.observe(scroller);
    observer.observe(menu);
  }
  update();
}

function buildStudy(app) {
  const cache = readSessionCache();
  const user = session.user || {};
  const items = [];

  const avatarImg = el('img', { class: 'nu-avatar', alt: '' });
  const letter = el('span', { class: 'nu-avatar nu-letter' }, avatarLetter(user));
  avatarImg.addEventListener('error', () => { avatarImg.hidden = true; letter.hidden = false; });
  if (cache.avatarUrl) { avatarImg.src = String(cache.avatarUrl); letter.hidden = true; } else { avatarImg.hidden = true; }
  const balance = el('div', { class: 'nu-bal' }, balanceText(cache.balance));
  const name = el('div', { class: 'nu-name' }, nameOf(user));

  const menu = el('div', { class: 'nav-group' });
  let pluginWrap = null;
  for (const entry of composeMenu()) {
    if (entry.page === 'market') menu.appendChild(el('div', { class: 'nav-sep' }, '扩展'));
    if (!entry.icon && entry.iconSvg) {
      if (!pluginWrap) {
        const open = pluginGroupOpen();
        const arrow = el('span', { class: open ? 'nav-arrow' : 'nav-arrow closed' }, '▾');
        const group = el('div', { class: 'nav-plugin-group' });
        pluginWrap = el('div', { class: open ? 'nav-plugin-wrap' : 'nav-plugin-wrap closed' },
          el('div', { class: 'nav-plugin-clip' }, group));
        pluginWrap.group = group;
        const toggle = el('button', { class: 'nav-sep nav-sep-toggle', type: 'button', 'aria-expanded': String(open) },
          arrow, el('span', null, '插件'));
        toggle.addEventListener('click', () => {
          const nowOpen = pluginWrap.classList.contains('closed');
          storePluginGroupOpen(nowOpen);
          pluginWrap.classList.toggle('closed', !nowOpen);
          arrow.classList.toggle('closed', !nowOpen);
          toggle.setAttribute('aria-expanded', String(nowOpen));
        });
        menu.append(toggle, pluginWrap);
      }
      pluginWrap.group.appendChild(navButton(entry, items));
    } else {
      menu.appendChild(navButton(entry, items));
    }
  }

  const version = el('div', { class: 'footer-ver' });
  fillVersion(version, FRAMEWORK_NAME);
  const footer = el('div', { class: 'footer' }, version,
    pluginFooterButtons().map((b) => el('button', {
      class: 'btn sm block footer-btn', type: 'button', onclick: () => go(b.route),
    }, b.title)));

  const scroller = el('div', { class: 'nav-scroll' },
    el('div', { class: 'brand', 'data-drag-region': '' },
      el('img', { class: 'brand-logo', src: './assets/logo-cap.png', alt: '澜序', draggable: 'false' })),
    el('div', { class: 'nav-user' },
      avatarImg, letter,
      name,
      el('div', { class: 'nu-meta' }, `${user.username || ''} · ${roleLabel(user)}`),
      balance),
    menu);
  const rail = el('nav', { class: 'sidebar' }, scroller, footer);
  watchRailOverflow(rail, scroller, menu);

  const title = el('div', { class: 'title', 'data-drag-region': '' });
  const offline = el('span', { class: 'offline', hidden: true }, '● 离线');
  const content = el('div', { class: 'content', id: '__content' });
  const main = el('div', { class: 'main' },
    el('div', { class: 'wa-wash pos-0', 'aria-hidden': 'true' }),
    el('div', { class: 'topbar', 'data-drag-region': '' },
      title,
      el('div', { class: 'topbar-right' }, offline, windowControls())),
    content);

  const tabbar = el('nav', { class: 'phone-tabbar' },
    composeMenu().filter((e) => e.icon && e.page !== 'market').map((entry) =>
      el('button', { class: 'tab-item', type: 'button', onclick: () => go(entry.page) },
        coreIcon(entry.icon), el('span', null, entry.title))));

  const root = el('div', { class: 'shell', id: '__shell' }, rail, main, tabbar);
  clear(app).appendChild(root);
  state = { kind: 'study', root, title, offline, items, balance, avatarImg, letter, name, content };
  updateShell(currentRoute().page);
  startOfflinePoll();
  refreshShellBalance();
  refreshShellAvatar();
  return content;
}

const GUILD_DEFAULTS = {
  brand: { logo: '⚔ 冒险公会', name: '冒险者公会', meta: '接任务 · 交朋友 · 共同成长' },
  fallbackTitle: '冒险公会',
};

function isNavEntry(entry) {
  return !!entry && typeof entry === 'object' && typeof entry.page === 'string' && entry.page !== '';
}

function buildGuild(app, kind) {
  const desc = getShellKind(kind) || {};
  const brand = { ...GUILD_DEFAULTS.brand, ...(desc.brand || {}) };
  // An entry without a route of its own is skipped, as a plugin route
  // without a renderer is; one bad entry never costs the whole shell.
  const nav = Array.isArray(desc.nav) ? desc.nav.filter(isNavEntry) : [];
  const icons = desc.icons && typeof desc.icons === 'object' ? desc.icons : {};
  const items = [];
  const menu = el('div', { class: 'nav-group' }, nav.map((entry) => {
    const markup = icons[entry.icon];
    const button = el('button', { class: 'nav-item', type: 'button', onclick: () => go(entry.page) },
      typeof markup === 'string' ? el('span', { class: 'nav-icon', html: markup }) : null,
      el('span', { class: 'nav-label' }, entry.title));
    items.push({ el: button, route: entry.page, title: entry.title });
    return button;
  }));
  const version = el('div', { class: 'footer-ver' });
  fillVersion(version, '澜序');
  const scroller = el('div', { class: 'nav-scroll' },
    el('div', { class: 'brand', 'data-drag-region': '' },
      el('div', { class: 'guild-logo', 'data-drag-region': '' }, brand.logo),
      el('div', { class: 'guild-tagline', 'data-drag-region': '' }, '知 行 渐 进')),
    el('div', { class: 'guild-brand' },
      el('div', { class: 'guild-name' }, brand.name),
      el('div', { class: 'guild-meta' }, brand.meta)),
    menu);
  const rail = el('nav', { class: 'sidebar guild-sidebar' }, scroller,
    el('div', { class: 'footer' },
      el('button', { class: 'btn sm block footer-btn', type: 'button', onclick: () => go('dashboard') }, '← 返回学习'),
      version));
  watchRailOverflow(rail, scroller, menu);
  const title = el('div', { class: 'title', 'data-drag-region': '' });
  const content = el('div', { class: 'content', id: '__content' });
  const main = el('div', { class: 'main' },
    el('div', { class: 'wa-wash pos-0', 'aria-hidden': 'true' }),
    el('div', { class: 'topbar', 'data-drag-region': '' }, title,
      el('div', { class: 'topbar-right' }, windowControls())),
    content);
  const root = el('div', { class: 'shell guild-shell', id: '__guild_shell' }, rail, main);
  clear(app).appendChild(root);
  state = {
    kind, root, title, offline: null, items, content,
    subRoutes: Array.isArray(desc.subRoutes) ? desc.subRoutes : [],
    nav,
    fallbackTitle: desc.fallbackTitle || GUILD_DEFAULTS.fallbackTitle,
  };
  updateShell(currentRoute().page);
  return content;
}

export function ensureShell(kind = 'study') {
  const wanted = kind === 'guild' ? 'guild' : 'study';
  const id = wanted === 'guild' ? '__guild_shell' : '__shell';
  const existing = document.getElementById(id);
  if (existing && state && state.kind === wanted && state.root === existing) {
    updateShell(currentRoute().page);
    return state.content;
  }
  const app = document.getElementById('app');
  return wanted === 'guild' ? buildGuild(app, wanted) : buildStudy(app);
}

export function invalidateShell() {
  for (const id of ['__shell', '__guild_shell']) {
    const node = document.getElementById(id);
    if (node) node.remove();
  }
  state = null;
}

export function animateTitle() {
  if (!state) return;
  state.title.classList.remove('swap');
  void state.title.offsetWidth;
  state.title.classList.add('swap');
}

export function updateShell(name, titleAnim = true) {
  if (!state) return;
  const route = String(name ?? '');
  let active = route;
  let text;
  if (state.kind === 'study') {
    const item = state.items.find((i) => i.route === route);
    text = item ? item.title : '';
  } else {
    const sub = state.subRoutes.find((s) => s && typeof s.prefix === 'string'
      && (s.prefix === route || route.startsWith(`${s.prefix}/`)));
    if (sub) active = sub.page;
    const entry = state.nav.find((n) => n.page === active);
    text = entry && entry.title ? entry.title : state.fallbackTitle;
  }
  for (const item of state.items) item.el.classList.toggle('active', item.route === active);
  if (state.title.textContent !== text) {
    state.title.textContent = text;
    if (titleAnim) animateTitle();
  }
}

export function setShellBalance(bal) {
  if (typeof bal !== 'number' || !Number.isFinite(bal)) return;
  writeSessionCache({ balance: bal });
  if (state && state.balance) state.balance.textContent = balanceText(bal);
}

export function setShellAvatar(url) {
  if (!url) return;
  writeSessionCache({ avatarUrl: String(url) });
  if (state && state.avatarImg) {
    state.avatarImg.src = String(url);
    state.avatarImg.hidden = false;
    state.letter.hidden = true;
  }
}

// The signed-in user's name has changed on the service: the user record
// keeps it for shells built later, and the study shell shows it at once.
export function setShellName(fullName) {
  if (!session.user) return;
  session.setUser({ ...session.user, full_name: String(fullName ?? '') });
  if (state && state.kind === 'study') {
    state.name.textContent = nameOf(session.user);
    state.letter.textContent = avatarLetter(session.user);
  }
}

export async function refreshShellBalance() {
  if (!state || state.kind !== 'study') return;
  try {
    const env = await api.get('backend/api/purchase.php', { action: 'get_balance' });
    const data = env && env.data;
    const value = data && typeof data === 'object' && data.balance !== undefined ? data.balance : env.balance;
    if (typeof value === 'number' && Number.isFinite(value)) setShellBalance(value);
    else if (state && state.balance) state.balance.textContent = balanceText(null);
  } catch { /* keep what is shown */ }
}

export async function refreshShellAvatar() {
  if (!state || state.kind !== 'study') return;
  try {
    const env = await api.get('backend/api/user_settings.php', { action: 'get_user_info' });
    const info = env.user || (env.data && env.data.user) || env.data;
    if (!info || typeof info !== 'object' || !info.avatar) return;
    const config = await api.getConfig();
    const url = resolveAgainst(config && config.base_url, info.avatar);
    if (url) setShellAvatar(url);
  } catch { /* keep what is shown */ }
}

export function setOfflineVisible(visible) {
  if (state && state.offline) state.offline.hidden = !visible;
}

function startOfflinePoll() {
  if (offlineTimer !== null) return;
  offlineTimer = setInterval(() => {
    api.isOffline().then((offline) => setOfflineVisible(offline === true), () => {});
  }, OFFLINE_POLL_MS);
}
