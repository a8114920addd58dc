// The plugin market: the service's catalog of plugins with install, update
// and uninstall, and the one-time onboarding dialog that offers the same
// plugins after a restored sign-in. Whether a plugin is installed is purely
// local (the registry of active plugins); the service supplies only the
// catalog and the package downloads.

import { api, session } from '../api.js';
import { go, rerender, setCleanup } from '../router.js';
import { el, svgEl, banner, emptyBox, confirmModal, maskedDialog, toastOk, toastErr } from '../ui.js';
import { getActivePlugins, isPluginActive } from '../plugin-state.js';
import { installPlugin, uninstallPlugin, errMsg } from '../plugin-loader.js';
import { cmpVersion, catalogEntries } from '../versions.js';

const PLUGINS = 'backend/api/plugins.php';
const CATALOG_CACHE = 'plugin_catalog_cache';
const ONBOARDED = 'plugin_onboarded';
const FALLBACK_CLIENT_VERSION = '2.3.2';

const PROGRESS_STEP_MS = 160;
const PROGRESS_CAP = 92;
const REDRAW_DELAY_MS = 260;

const OFFLINE_TEXT = '当前离线，仅显示缓存的目录；已安装插件可正常使用，安装/更新需要联网。';
const UNINSTALL_TEXT = '卸载后侧栏入口与功能页面将被移除；账号内的服务端数据（成绩/错题/手札等）不受影响，随时可重新安装。';
const ONBOARDING_HINT = '澜序客户端采用插件化设计，核心只保留四个板块。勾选需要的功能插件，安装后即可在侧栏使用；之后随时可以在「插件市场」里安装或卸载。';

const TABS = [['all', '全部'], ['installed', '已安装'], ['available', '未安装']];
const TINTS = ['sky', 'mint', 'powder', 'warn', 'pink'];

// Kept for the module's life: the tab survives re-renders and visits.
let selectedTab = 'all';
let versionOnce = null;

// ---- Catalog entries ------------------------------------------------------------

// A text field of the service: a string as it is, a finite number as its
// digits; anything else counts as absent.
function textOf(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

// The usable entries of a catalog, in the service's order: objects with a
// text `key`. Anything that is not a list gives none.
function displayName(item) {
  return textOf(item.name) || item.key;
}

function rolesOf(item) {
  return Array.isArray(item.roles) ? item.roles : [];
}

// An entry without roles is for everyone; otherwise for the user types it
// lists ("student" for a user without one).
function isVisibleTo(item, user) {
  const roles = rolesOf(item);
  if (!roles.length) return true;
  const type = user && user.user_type ? user.user_type : 'student';
  return roles.includes(type);
}

function meetsClient(item, clientVersion) {
  const min = textOf(item.min_client);
  return !min || cmpVersion(clientVersion, min) >= 0;
}

function positiveSize(value) {
  let n = NaN;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string' && /^\s*\d+(\.\d+)?\s*$/.test(value)) n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : null;
}

function sizeText(item) {
  if (typeof item.file_size_text === 'string' && item.file_size_text !== '') return item.file_size_text;
  const bytes = positiveSize(item.file_size);
  if (bytes === null) return '—';
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// The buttons of a card, decided in this order: a client that is too old,
// then the host being offline, then installed or not.
function cardButtons({ installed, updatable, meets, offline, minClient }) {
  if (!meets) return [{ label: `需客户端 v${minClient}+`, disabled: true }];
  if (offline) {
    const label = installed && updatable ? '离线不可更新' : installed ? '已安装' : '离线不可安装';
    return [{ label, disabled: true }];
  }
  if (!installed) return [{ label: '安装', kind: 'primary', action: 'install' }];
  const buttons = [];
  if (updatable) buttons.push({ label: '更新', kind: 'primary', action: 'update' });
  buttons.push({ label: '卸载', kind: 'uninstall', action: 'uninstall' });
  return buttons;
}

// The catalog from the service, or the last non-empty one stored on this
// machine, marked offline. An empty answer counts like a failed one.
async function fetchCatalog() {
  let list = [];
  try {
    const env = await api.get(PLUGINS, { action: 'list' });
    const data = env && env.data && typeof env.data === 'object' ? env.data : {};
    list = catalogEntries(data.plugins);
  } catch {
    list = [];
  }
  if (list.length) {
    api.saveLocalCache(CATALOG_CACHE, list).catch(() => {});
    return { list, offline: false };
  }
  let cached = null;
  try { cached = await api.loadLocalCache(CATALOG_CACHE); } catch { cached = null; }
  return { list: catalogEntries(cached), offline: true };
}

function clientVersion() {
  if (!versionOnce) {
    versionOnce = (async () => {
      try {
        const version = await window.velmorHost.app.version();
        return typeof version === 'string' && version.trim() ? version : FALLBACK_CLIENT_VERSION;
      } catch {
        return FALLBACK_CLIENT_VERSION;
      }
    })();
  }
  return versionOnce;
}

async function hostOffline() {
  try { return (await api.isOffline()) === true; } catch { return false; }
}

// The address without "#/" and without anything from "?".
function currentPath() {
  return location.hash.replace(/^#\/?/, '').split('?')[0];
}

// ---- Icons ----------------------------------------------------------------------

const ICONS = {
  history: [
    ['circle', { cx: 12, cy: 12, r: 8 }],
    ['path', { d: 'M12 7.5V12l3 2' }],
  ],
  tree: [
    ['circle', { cx: 12, cy: 5, r: 2 }],
    ['circle', { cx: 6.5, cy: 12.5, r: 2 }],
    ['circle', { cx: 17.5, cy: 12.5, r: 2 }],
    ['circle', { cx: 6.5, cy: 19.5, r: 2 }],
    ['path', { d: 'M10.8 6.6 7.7 10.9M13.2 6.6l3.1 4.3M6.5 14.5v3' }],
  ],
  offline: [
    ['rect', { x: 4, y: 3.5, width: 9, height: 17, rx: 2 }],
    ['path', { d: 'M7.5 17.5h2' }],
    ['path', { d: 'M16 9.5a3.5 3.5 0 0 1 0 5' }],
    ['path', { d: 'M18.5 7.5a6.5 6.5 0 0 1 0 9' }],
  ],
  bank: [
    ['path', { d: 'M3.5 9 12 4l8.5 5z' }],
    ['path', { d: 'M6 11v6M10 11v6M14 11v6M18 11v6' }],
    ['path', { d: 'M3 20h18' }],
  ],
  hall: [
    ['path', { d: 'M4 11 12 4l8 7v9H4z' }],
    ['path', { d: 'M10 20v-5h4v5' }],
  ],
  fallback: [
    ['path', { d: 'M7 5h3.2a1.8 1.8 0 1 1 3.6 0H17v3.2a1.8 1.8 0 1 1 0 3.6V15H7z' }],
    ['path', { d: 'M5 19.5h14' }],
  ],
};

function iconBox(item, position, small = false) {
  const shapes = Object.prototype.hasOwnProperty.call(ICONS, item.icon) ? ICONS[item.icon] : ICONS.fallback;
  const svg = svgEl('svg', {
    viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': 1.4,
    'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
  }, shapes.map(([tag, attrs]) => svgEl(tag, attrs)));
  const tint = TINTS[position % TINTS.length];
  return el('div', { class: `mk-icon mk-tint-${tint}${small ? ' small' : ''}` }, svg);
}

// ---- Page -----------------------------------------------------------------------

function headLine(activeCount, visibleCount) {
  return `已安装 ${activeCount}${visibleCount ? ` / ${visibleCount}` : ''} · 按需安装，不用不装`;
}

function tabRow() {
  return el('div', { class: 'mk-tabs', role: 'tablist' }, TABS.map(([tab, label]) => el('button', {
    class: tab === selectedTab ? 'mk-tab active' : 'mk-tab',
    type: 'button',
    role: 'tab',
    'aria-selected': tab === selectedTab ? 'true' : 'false',
    onclick: () => { selectedTab = tab; rerender(); },
  }, label)));
}

function inTab(item, active) {
  if (selectedTab === 'installed') return active.has(item.key);
  if (selectedTab === 'available') return !active.has(item.key);
  return true;
}

const wait = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// Install or update from a card. The download is one command without
// progress events, so the bar only shows that something is happening.
async function runInstall(card, item, label, timers) {
  for (const button of card.buttons) button.disabled = true;
  card.buttons[0].textContent = `${label}中…`;
  card.progress.hidden = false;
  let pct = 0;
  card.fill.style.width = '0%';
  const timer = setInterval(() => {
    pct = Math.min(PROGRESS_CAP, pct + 9 + Math.random() * 14);
    card.fill.style.width = `${pct}%`;
    if (pct >= PROGRESS_CAP) clearInterval(timer);
  }, PROGRESS_STEP_MS);
  timers.add(timer);
  try {
    await installPlugin(item);
    clearInterval(timer);
    card.fill.style.width = '100%';
    const done = label === '更新' ? '已更新到' : '已安装';
    toastOk(`「${displayName(item)}」${done} v${textOf(item.version)}`);
    await wait(REDRAW_DELAY_MS);
  } catch (e) {
    clearInterval(timer);
    card.progress.hidden = true;
    toastErr(errMsg(e) || `${label}失败`);
  }
  rerender();
}

function askUninstall(item) {
  const name = displayName(item);
  confirmModal(`卸载「${name}」`, UNINSTALL_TEXT, async () => {
    try {
      await uninstallPlugin(item.key);
    } catch (e) {
      toastErr(errMsg(e) || '卸载失败');
      rerender();
      return;
    }
    toastOk(`「${name}」已卸载`);
    if (currentPath().startsWith('guild/') && item.key === 'guild') go('market');
    else rerender();
  }, '卸载', 'danger');
}

async function buildCard(item, position, context) {
  const record = context.active.get(item.key);
  const installed = !!record;
  const installedVersion = installed ? textOf(record.manifest && record.manifest.version) : '';
  const catalogVersion = textOf(item.version);
  const updatable = installed && cmpVersion(catalogVersion, installedVersion) > 0;
  const meets = meetsClient(item, context.clientVersion);
  const offline = await hostOffline();

  const shownVersion = installed && !updatable ? installedVersion : catalogVersion;
  const tags = [
    rolesOf(item).length ? el('span', { class: 'mk-tag role' }, '教师专用') : null,
    el('span', { class: 'mk-tag' }, item.key),
    updatable ? el('span', { class: 'mk-tag update' }, `可更新 → v${catalogVersion}`) : null,
  ];
  const fill = el('div', { class: 'mk-progress-fill' });
  const progress = el('div', { class: 'mk-progress', hidden: true }, fill);
  const specs = cardButtons({ installed, updatable, meets, offline, minClient: textOf(item.min_client) });
  const card = { fill, progress, buttons: [] };
  card.buttons = specs.map((spec) => el('button', {
    class: spec.kind === 'uninstall' ? 'btn sm mk-uninstall' : `btn sm${spec.kind ? ` ${spec.kind}` : ''}`,
    type: 'button',
    disabled: !!spec.disabled,
    onclick: () => {
      if (spec.action === 'uninstall') askUninstall(item);
      else if (spec.action) runInstall(card, item, spec.label, context.timers);
    },
  }, spec.label));

  return el('div', { class: installed ? 'card mk-card installed' : 'card mk-card', 'data-key': item.key },
    el('div', { class: 'mk-card-head' },
      iconBox(item, position),
      el('div', { class: 'mk-card-title' },
        el('div', { class: 'mk-name' }, displayName(item)),
        el('div', { class: 'mk-version' }, `v${shownVersion || '—'} · ${sizeText(item)}`))),
    el('div', { class: 'mk-desc' }, textOf(item.description)),
    el('div', { class: 'mk-tags' }, tags),
    el('div', { class: 'mk-foot' },
      installed ? el('span', { class: 'mk-state' }, `✓ 已安装 v${installedVersion}`) : null,
      progress,
      el('div', { class: 'mk-actions' }, card.buttons)));
}

export async function renderMarket(container) {
  const records = getActivePlugins();
  const active = new Map(records.map((r) => [String(r.manifest && r.manifest.id), r]));
  const catalog = await fetchCatalog();
  const visible = catalog.list.filter((item) => isVisibleTo(item, session.user));
  const context = { active, clientVersion: await clientVersion(), timers: new Set() };
  setCleanup(() => { for (const timer of context.timers) clearInterval(timer); }, container);

  const page = el('div', { class: 'mk-page' },
    el('div', { class: 'page-head' },
      el('div', null,
        el('h1', { class: 'mk-title' }, '插件市场'),
        el('div', { class: 'sub' }, headLine(records.length, visible.length)))),
    catalog.offline ? banner('warn', OFFLINE_TEXT) : null,
    tabRow());
  const grid = el('div', { class: 'mk-grid' });
  page.appendChild(grid);
  container.appendChild(page);

  const list = visible.filter((item) => inTab(item, active));
  if (!list.length) {
    grid.appendChild(emptyBox(catalog.offline ? '离线且暂无缓存目录' : '这里空空如也'));
    return;
  }
  // One card after another: each waits for its own offline question.
  for (let i = 0; i < list.length; i++) grid.appendChild(await buildCard(list[i], i, context));
}

// ---- Onboarding -----------------------------------------------------------------

function markOnboarded() {
  return api.saveLocalCache(ONBOARDED, true).catch(() => {});
}

function showOnboarding(offer) {
  const later = el('button', { class: 'btn', type: 'button' }, '稍后再说');
  const start = el('button', { class: 'btn primary', type: 'button', disabled: true }, '安装所选（0）');
  const boxes = [];
  const rows = offer.map((item, i) => {
    const box = el('input', { type: 'checkbox' });
    boxes.push(box);
    const row = el('label', { class: 'mk-ob-row' },
      box,
      iconBox(item, i, true),
      el('div', { class: 'mk-ob-text' },
        el('div', { class: 'mk-ob-name' }, displayName(item)),
        el('div', { class: 'mk-ob-desc' }, textOf(item.description))),
      el('span', { class: 'mk-ob-size' }, sizeText(item)));
    box.addEventListener('change', () => {
      row.classList.toggle('on', box.checked);
      const n = boxes.filter((b) => b.checked).length;
      start.textContent = `安装所选（${n}）`;
      start.disabled = n === 0;
    });
    return row;
  });
  const dialog = el('div', { class: 'modal mk-onboard', role: 'dialog', 'aria-modal': 'true' },
    el('h3', null, '选择你要的功能'),
    el('p', { class: 'mk-ob-hint' }, ONBOARDING_HINT),
    el('div', { class: 'mk-ob-list' }, rows),
    el('div', { class: 'modal-actions' }, later, start));
  const { close } = maskedDialog(dialog);

  later.addEventListener('click', async () => {
    later.disabled = true;
    start.disabled = true;
    await markOnboarded();
    close();
  });
  start.addEventListener('click', async () => {
    const chosen = offer.filter((_, i) => boxes[i].checked);
    if (!chosen.length) return;
    later.disabled = true;
    start.disabled = true;
    for (const box of boxes) box.disabled = true;
    let ok = 0;
    for (let i = 0; i < chosen.length; i++) {
      start.textContent = `安装中 ${i + 1}/${chosen.length}…`;
      try {
        await installPlugin(chosen[i]);
        ok++;
      } catch (e) {
        toastErr(`「${displayName(chosen[i])}」安装失败：${errMsg(e)}`);
      }
    }
    await markOnboarded();
    close();
    if (ok > 0) {
      toastOk(`已安装 ${ok} 个插件，入口已加入侧栏`);
      rerender();
    }
  });
}

// Offers the catalog's plugins once after a restored sign-in, until the
// user has answered or nothing is left to offer. Never rejects.
export async function maybeShowPluginOnboarding() {
  try {
    const host = window.velmorHost;
    if (!host || typeof host.call !== 'function') return;
    if ((await api.loadLocalCache(ONBOARDED)) === true) return;
    const catalog = await fetchCatalog();
    // Offline: the next start asks again.
    if (catalog.offline) return;
    // A plugin that needs a newer client is left out, as its card in the
    // market allows no install either.
    const client = await clientVersion();
    const offer = catalog.list.filter((item) => isVisibleTo(item, session.user) && !isPluginActive(item.key)
      && meetsClient(item, client));
    if (!offer.length) {
      await markOnboarded();
      return;
    }
    showOnboarding(offer);
  } catch {
    // The onboarding never gets in the way of the start.
  }
}
