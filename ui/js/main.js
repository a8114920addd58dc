// Boot of the main page. The main window loads hidden behind the splash
// window and paints the same picture as its boot layer; once the session
// question is settled (at the latest after BOOT_MAX_MS, never before
// BOOT_MIN_MS) "app-ready" asks the host to show this window in place of the
// splash, and the layer fades once the window is on screen, so the user sees
// one continuous picture.

import { api, session } from './api.js';
import { startRouter, register, useFrame, go, currentRoute, rerender } from './router.js';
import { el, modal, toastOk } from './ui.js';
import { isAndroid } from './mobile.js';
import { initEdgeBack } from './edgeBack.js';
import { renderAuth } from './pages/auth.js';
import { renderDashboard } from './pages/dashboard.js';
import { renderTake } from './pages/take.js';
import { renderExams } from './pages/exams.js';
import { renderMybank } from './pages/mybank.js';
import { renderMockExam } from './pages/mock.js';
import { renderPractice } from './pages/practice.js';
import { renderSettings } from './pages/settings.js';
import { cmpVersion, recommendedRelease, releaseNotes } from './versions.js';
import { restoreTheme } from './theme.js';
import { storeLocal } from './local-store.js';
import { activateAll, onRegistryChange } from './plugin-loader.js';
import { ensureShell, updateShell, invalidateShell } from './pages/shell.js';
import { renderMarket, maybeShowPluginOnboarding } from './pages/market.js';

const BOOT_MAX_MS = 4000;
const FADE_REMOVE_MS = 600;
const UPDATE_DELAY_MS = 8000;
const UPDATE_INTERVAL_MS = 86400000;
const UPDATE_CHECK_KEY = 'velmor.update.checkAt';
const UPDATE_TAB_KEY = 'velmor.update.openTab';
const AUTH = 'backend/api/auth.php';

// ---- Fatal banner and the hand-over to the host ------------------------------

function showFatal(msg) {
  let bannerEl = document.getElementById('__fatal');
  if (!bannerEl) {
    bannerEl = document.createElement('div');
    bannerEl.id = '__fatal';
    bannerEl.setAttribute('role', 'alert');
    bannerEl.style.cssText = 'position:fixed;top:0;left:0;right:0;z-index:999999;background:#ffe;'
      + 'border-bottom:2px solid #c73e4d;color:#c73e4d;padding:10px 18px;font-size:14px;';
    (document.body || document.documentElement).appendChild(bannerEl);
  }
  bannerEl.textContent = `⚠ ${msg}`;
  markAppReady();
}

window.addEventListener('error', (ev) => {
  showFatal(`${ev.message} (${ev.filename}:${ev.lineno})`);
});
window.addEventListener('unhandledrejection', (ev) => {
  const reason = ev.reason;
  const message = reason && typeof reason === 'object' && reason.message ? reason.message : reason;
  showFatal(message || '未处理的异步错误');
});

const bootStart = performance.now();
const BOOT_MIN_MS = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches ? 300 : 2600;

// Runs fn at once in a page on screen; in a hidden one (the main window
// waiting behind the splash when "app-ready" goes out) once it has shown and
// drawn a frame there. A fade started while hidden would be over, unseen, by
// the time the window shows, and the picture would cut from the splash
// straight to the page. A hidden page draws no frames, so the two frames are
// counted from the moment it shows.
function onceOnScreen(fn) {
  if (document.visibilityState !== 'hidden') {
    fn();
    return;
  }
  const shown = () => {
    if (document.visibilityState === 'hidden') return;
    document.removeEventListener('visibilitychange', shown);
    requestAnimationFrame(() => requestAnimationFrame(fn));
  };
  document.addEventListener('visibilitychange', shown);
}

let readyRun = false;
function markAppReady() {
  if (readyRun) return;
  readyRun = true;
  const wait = Math.max(0, BOOT_MIN_MS - (performance.now() - bootStart));
  setTimeout(() => {
    // Behind the splash the layer's drawing has not run (a hidden page draws
    // nothing); it takes over from the splash's last picture instead.
    const hidden = document.getElementById('boot-splash');
    if (hidden && document.visibilityState === 'hidden') hidden.classList.add('boot-settled');
    try {
      Promise.resolve(window.velmorHost.events.emit('app-ready')).catch(() => {});
    } catch { /* the host shows the window on its own after a while */ }
    onceOnScreen(() => {
      const layer = document.getElementById('boot-splash');
      if (layer) {
        layer.classList.add('boot-fade');
        setTimeout(() => layer.remove(), FADE_REMOVE_MS);
      }
    });
  }, wait);
}

setTimeout(markAppReady, BOOT_MAX_MS);

// ---- First run: where the data lives ------------------------------------------

async function firstRunCheck() {
  let info;
  try { info = await api.getDataLocation(); } catch { return; }
  if (!info || info.firstRun !== true) return;
  // The default folder as the host resolves it on this system.
  const folder = typeof info.default === 'string' ? info.default : '';
  modal({
    title: '初始化 · 数据存储位置',
    body: el('div', { class: 'first-run' },
      el('p', null, '选择客户端数据（登录会话、试卷缓存、刷题进度）的保存位置。'),
      el('p', null, `默认保存于系统 ${folder} 目录，适合大多数用户；自定义路径适合把数据集中到指定的磁盘或文件夹。之后可随时在「个人设置 → 存储」中更改。`)),
    actions: [
      {
        label: '自定义路径…',
        onClick: async () => {
          const picked = await window.velmorHost.dialog.open({ directory: true, multiple: false });
          const folder = Array.isArray(picked) ? picked[0] : picked;
          if (!folder) throw new Error('未选择文件夹，请重试');
          await api.setDataLocation(folder);
        },
      },
      { label: '使用默认（推荐）', kind: 'primary', onClick: () => api.setDataLocation(null) },
    ],
  });
}

// ---- Session restore ------------------------------------------------------

function isAuthHash(hash) {
  const h = String(hash || '');
  return h === '' || h === '#' || h === '#/'
    || h.startsWith('#/login') || h.startsWith('#/register') || h.startsWith('#/forgot');
}

async function askUser(action) {
  try {
    const env = await api.get(AUTH, { action });
    const data = env ? env.data : null;
    const user = data && typeof data === 'object' && data.user ? data.user : data;
    return user && typeof user === 'object' && (user.id || user.username) ? user : null;
  } catch {
    return null;
  }
}

async function restoreSession(initialHash) {
  let user = await askUser('check');
  // Someone signed in on the login page while the check was on its way:
  // that session is the one that counts, whatever the check found. A
  // remembered login of another account must not replace it either.
  if (!user && !session.user) user = await askUser('auto_login');
  if (session.user) {
    markAppReady();
    return;
  }
  if (!user) {
    session.clear();
    if (isAuthHash(location.hash)) go('login');
    markAppReady();
    return;
  }
  session.setUser(user);
  toastOk(`欢迎回来，${user.full_name || user.username}`);
  if (isAuthHash(location.hash)) go(isAuthHash(initialHash) ? 'dashboard' : initialHash.replace(/^#\/?/, ''));
  markAppReady();
  Promise.resolve().then(maybeShowPluginOnboarding).catch(() => {});
  setTimeout(maybeCheckForUpdate, UPDATE_DELAY_MS);
}

// ---- Daily update check ---------------------------------------------------

async function maybeCheckForUpdate() {
  try {
    const last = Number(localStorage.getItem(UPDATE_CHECK_KEY)) || 0;
    const now = Date.now();
    if (now - last < UPDATE_INTERVAL_MS) return;
    if (!storeLocal(UPDATE_CHECK_KEY, String(now))) return;
    const latest = recommendedRelease(await api.get('backend/api/client_releases.php', { action: 'list' }));
    if (!latest) return;
    const config = await api.getConfig();
    const running = (config && config.version) || '0';
    if (cmpVersion(latest.version, running) <= 0) return;
    const notes = releaseNotes(latest.notes).slice(0, 4);
    modal({
      title: `发现新版本 v${latest.version}`,
      body: el('div', { class: 'update-prompt' },
        notes.length ? el('ul', { class: 'update-notes' }, notes.map((n) => el('li', null, n))) : null,
        el('p', null, '可在「个人设置 → 更新」中下载安装。')),
      actions: [
        { label: '稍后再说', onClick: () => {} },
        {
          label: '前往更新',
          kind: 'primary',
          onClick: () => {
            try { sessionStorage.setItem(UPDATE_TAB_KEY, '1'); } catch { /* the settings page opens on its first tab */ }
            // Already on the settings page the hash does not change, so the
            // page is drawn again to read the flag.
            if (currentRoute().page === 'settings') rerender();
            else go('settings');
          },
        },
      ],
    });
  } catch {
    // A failed check waits for the next day like a successful one.
  }
}

// ---- Boot -------------------------------------------------------------------

restoreTheme();

useFrame({ ensure: ensureShell, update: updateShell });
onRegistryChange(invalidateShell);

register('login', (c) => renderAuth(c, 'login'), { noShell: true });
register('register', (c) => renderAuth(c, 'register'), { noShell: true });
register('forgot', (c) => renderAuth(c, 'forgot'), { noShell: true });
register('dashboard', (c) => renderDashboard(c), { shell: 'study' });
register('exams', (c) => renderExams(c), { shell: 'study' });
register('mybank', (c) => renderMybank(c), { shell: 'study' });
register('market', (c) => renderMarket(c), { shell: 'study' });
register('settings', (c) => renderSettings(c), { shell: 'study' });
register('take', (c, param) => renderTake(c, param), { noShell: true });
register('mock', (c, p) => renderMockExam(c, p), { noShell: true });
register('practice', (c, param) => renderPractice(c, param), { noShell: true });

const INITIAL_HASH = location.hash;

try {
  await activateAll();
} catch { /* plugin activation reports its own failures */ }

startRouter();
if (isAndroid()) initEdgeBack();

firstRunCheck();
restoreSession(INITIAL_HASH);
