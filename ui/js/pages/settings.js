// The settings page (route "settings"): six tabs for the account and the
// client's own configuration. Profile, avatar and password go to the exam
// service; the server address, the login cookies, the data location and the
// self-update go to backend commands. The appearance tab chooses the look and
// runs the theme market. The module also exports `cmpVersion`, which the boot
// sequence's update prompt uses.

import { api, session } from '../api.js';
import { go } from '../router.js';
import {
  el, clear, field, toastOk, toastErr, modal, confirmModal, banner, chip, failureText,
  oneAtATime, htmlToText, b64Text,
} from '../ui.js';
import { roleLabel, refreshShellAvatar, resolveAgainst, endSession } from './shell.js';
import { acceptToExtensions } from '../mobile.js';
import {
  THEME_KEY, validateTheme, applyTheme, applyBuiltIn, persistTheme, themeTemplate, safeValue,
} from '../theme.js';
import { OFFICIAL_ORIGIN } from '../build-info.js';

const USER_SETTINGS = 'backend/api/user_settings.php';
const UPLOAD_AVATAR = 'backend/api/upload_avatar.php';
const RELEASES = 'backend/api/client_releases.php';
const THEMES_API = 'backend/api/themes.php';
const UPDATE_TAB_KEY = 'velmor.update.openTab';
const THEME_VERSIONS_KEY = 'velmor.themeVersions';
const CATALOG_CACHE_KEY = 'theme_catalog_cache';
const PROGRESS_EVENT = 'update-download-progress';
// Release paths are resolved against this origin while no server address is
// known; only the path and query of the result are used.
const PLACEHOLDER_ORIGIN = 'http://server.invalid';
const MIB = 1024 * 1024;

// ---- Logic without a DOM --------------------------------------------------------

// 1 when version text a is newer than b, -1 when older, 0 when equal. Parts
// are compared as decimal numbers, so "2.2.10" is newer than "2.2.9"; a
// missing part counts 0, and so does a part that does not start with digits.
export function cmpVersion(a, b) {
  const parts = (v) => String(v ?? '').split('.').map((p) => {
    const digits = /^\d+/.exec(p);
    return digits ? parseInt(digits[0], 10) : 0;
  });
  const pa = parts(a), pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0, y = pb[i] ?? 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

// A service field shown as text: numbers and texts as they are, anything
// else (missing, objects) as nothing.
function text(v) {
  return typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v)) ? String(v) : '';
}

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function isTrueFlag(value) {
  return value === true || (typeof value === 'number' && value !== 0 && !Number.isNaN(value));
}

// The first recommended Windows release of a release-list envelope, or null.
export function recommendedRelease(env) {
  const data = env && isPlainObject(env.data) ? env.data : {};
  const releases = Array.isArray(data.releases) ? data.releases : [];
  return releases.find((r) => isPlainObject(r) && r.platform === 'windows' && isTrueFlag(r.is_recommended)) || null;
}

// The non-blank lines of a release's notes, trimmed.
export function releaseNotes(notes) {
  return (typeof notes === 'string' ? notes : '').split(/\r?\n/).map((line) => line.trim()).filter(Boolean);
}

// The size the host compares the download with: a non-negative safe integer,
// given as a number or as a text of digits; anything else compares nothing.
export function expectedSize(fileSize) {
  let n = NaN;
  if (typeof fileSize === 'number') n = fileSize;
  else if (typeof fileSize === 'string' && /^[0-9]+$/.test(fileSize)) n = Number(fileSize);
  return Number.isSafeInteger(n) && n >= 0 ? n : null;
}

// The installer's path and query below the server address: the release's
// address resolved against the server address, so that "../backend/api/x"
// becomes "/backend/api/x". The host puts the server address in front again.
export function downloadPath(downloadUrl, baseUrl) {
  const raw = typeof downloadUrl === 'string' ? downloadUrl : '';
  const resolved = resolveAgainst(baseUrl || PLACEHOLDER_ORIGIN, raw);
  if (!resolved) return raw;
  const url = new URL(resolved);
  return `${url.pathname}${url.search}`;
}

// Progress as the bar shows it, or null for a payload without a positive
// total (the bar then stays where it is).
export function progressView(payload) {
  const received = payload ? payload.received : undefined;
  const total = payload ? payload.total : undefined;
  if (typeof total !== 'number' || !Number.isFinite(total) || total <= 0) return null;
  if (typeof received !== 'number' || !Number.isFinite(received) || received < 0) return null;
  return {
    width: `${Math.min(100, (received / total) * 100).toFixed(1)}%`,
    text: `下载中 ${(received / MIB).toFixed(1)} / ${(total / MIB).toFixed(1)} MB`,
  };
}

// The user record of a user-info envelope: `user`, else `data.user`, else
// `data`; anything that is no object counts as an empty record.
function userOf(env) {
  const data = env ? env.data : undefined;
  const candidate = (env && env.user) || (isPlainObject(data) && data.user) || data;
  return isPlainObject(candidate) ? candidate : {};
}

// ---- Page -------------------------------------------------------------------------

const TABS = [
  { key: 'profile', label: '基本资料', build: profileTab },
  { key: 'appearance', label: '外观', build: appearanceTab },
  { key: 'password', label: '修改密码', build: passwordTab },
  { key: 'server', label: '服务器', build: serverTab },
  { key: 'storage', label: '存储', build: storageTab },
  { key: 'update', label: '更新', build: updateTab },
];

function takeOpenTabFlag() {
  try {
    const wanted = sessionStorage.getItem(UPDATE_TAB_KEY) === '1';
    sessionStorage.removeItem(UPDATE_TAB_KEY);
    return wanted;
  } catch {
    return false;
  }
}

export function renderSettings(container) {
  const start = takeOpenTabFlag() ? 'update' : 'profile';
  const panel = el('div', { class: 'card settings-panel' });
  // Each showing of a tab gets its own number, so that a tab which checks
  // can tell whether the panel still shows it.
  let showing = 0;
  const buttons = TABS.map((tab) => el('button', {
    class: 'nav-item settings-tab', type: 'button', 'data-tab': tab.key, onclick: () => show(tab.key),
  }, tab.label));
  function show(key) {
    const tab = TABS.find((t) => t.key === key) || TABS[0];
    for (const button of buttons) button.classList.toggle('active', button.dataset.tab === tab.key);
    showing += 1;
    const mine = showing;
    panel.dataset.tab = tab.key;
    clear(panel);
    const ctx = { container, show, stillShown: () => showing === mine };
    // A tab that fails unexpectedly says so in its panel instead of leaving
    // it half built.
    const failed = (error) => { if (showing === mine) panel.appendChild(banner('error', failureText(error))); };
    try {
      Promise.resolve(tab.build(panel, ctx)).catch(failed);
    } catch (error) {
      failed(error);
    }
  }
  clear(container).appendChild(el('div', { class: 'settings' },
    el('div', { class: 'settings-tabs' }, buttons),
    panel));
  show(start);
}

function tabHead(title, lead) {
  return el('div', { class: 'settings-head' }, el('h2', null, title), lead ? el('p', { class: 'settings-lead' }, lead) : null);
}

function fieldColumn(...children) {
  return el('div', { class: 'settings-fields' }, children);
}

// Empties a field made by the kit's `field` and lets its label drop back.
function emptyField(wrap) {
  wrap.input.value = '';
  wrap.classList.remove('filled');
}

// ---- Profile ------------------------------------------------------------------------

async function profileTab(panel, ctx) {
  panel.appendChild(tabHead('基本资料', '头像与个人信息'));
  let user = {};
  let failure = null;
  try {
    user = userOf(await api.get(USER_SETTINGS, { action: 'get_user_info' }));
  } catch (error) {
    failure = failureText(error);
  }
  if (!ctx.stillShown()) return;
  let baseUrl = '';
  try {
    const config = await api.getConfig();
    baseUrl = config && typeof config.base_url === 'string' ? config.base_url : '';
  } catch { /* pictures then have no address */ }
  if (!ctx.stillShown()) return;

  if (failure !== null) panel.appendChild(banner('error', failure));
  const fullName = text(user.full_name);
  const username = text(user.username);
  const avatarUrl = text(user.avatar) ? resolveAgainst(baseUrl, user.avatar) : '';
  const letter = el('div', { class: 'profile-avatar profile-letter' }, (fullName || username || '?').charAt(0) || '?');
  let avatar = letter;
  if (avatarUrl) {
    avatar = el('img', { class: 'profile-avatar', alt: '', src: avatarUrl });
    avatar.addEventListener('error', () => avatar.replaceWith(letter));
  }

  const picker = el('input', { type: 'file', accept: 'image/*', hidden: true, class: 'avatar-input' });
  picker.addEventListener('change', () => {
    const picked = picker.files && picker.files.length > 0;
    picker.value = '';
    if (picked) changeAvatar(ctx.container);
  });
  const nameField = field('真实姓名', fullName);
  const emailField = field('邮箱', text(user.email));
  emailField.input.readOnly = true;
  const save = oneAtATime(async () => {
    try {
      await api.postJSON(USER_SETTINGS, { full_name: nameField.input.value.trim() }, { action: 'update_info' });
      toastOk('资料已保存');
    } catch (error) {
      toastErr(failureText(error));
    }
  });

  panel.append(
    el('div', { class: 'profile-row' },
      avatar,
      el('button', { class: 'btn sm', type: 'button', onclick: () => picker.click() }, '更换头像'),
      picker,
      el('div', { class: 'profile-who' },
        el('div', { class: 'profile-name' }, fullName || username),
        el('div', { class: 'profile-meta' }, `${username} · ${roleLabel(user)}`))),
    fieldColumn(nameField, emailField,
      el('div', { class: 'settings-actions' }, el('button', { class: 'btn primary', type: 'button', onclick: save }, '保存资料'))),
    el('div', { class: 'settings-sep' }),
    el('div', { class: 'settings-actions' },
      el('button', { class: 'btn danger', type: 'button', onclick: signOut }, '退出登录')));
}

// The web view does not reveal the path of a file picked in its own
// chooser, so the native dialog asks once more; its path is the one sent.
async function changeAvatar(container) {
  let picked;
  try {
    picked = await window.velmorHost.dialog.open({
      directory: false, multiple: false, filters: [{ name: '图片', extensions: acceptToExtensions('image/*') }],
    });
  } catch {
    return;
  }
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (typeof path !== 'string' || !path) return;
  try {
    const env = await api.upload(UPLOAD_AVATAR, 'avatar', path, {});
    const data = env ? env.data : undefined;
    const avatarPath = isPlainObject(data) ? data.avatar_path : undefined;
    if (typeof avatarPath !== 'string' || !avatarPath) {
      // A refusal says why; any other answer lacks the path.
      throw new Error(env && env.success === false && text(env.message) ? text(env.message) : '上传响应缺少 avatar_path');
    }
    await api.postJSON(USER_SETTINGS, { avatar_path: avatarPath }, { action: 'update_avatar' });
    toastOk('头像已更新');
    refreshShellAvatar();
    renderSettings(container);
  } catch (error) {
    toastErr(`头像上传：${failureText(error)}`);
  }
}

function signOut() {
  confirmModal('退出登录', '确定退出当前账号吗？', endSession, '退出登录', 'danger');
}

// ---- Password ---------------------------------------------------------------------

function passwordTab(panel) {
  const current = field('当前密码', '', { type: 'password' });
  const next = field('新密码（至少 6 位）', '', { type: 'password' });
  const again = field('确认新密码', '', { type: 'password' });
  const submit = oneAtATime(async () => {
    if (next.input.value !== again.input.value) {
      toastErr('两次输入的新密码不一致');
      return;
    }
    try {
      await api.postJSON(USER_SETTINGS, { old_password: current.input.value, new_password: next.input.value },
        { action: 'change_password' });
      toastOk('密码已修改');
      for (const wrap of [current, next, again]) emptyField(wrap);
    } catch (error) {
      toastErr(failureText(error));
    }
  });
  panel.append(tabHead('修改密码'),
    fieldColumn(current, next, again,
      el('div', { class: 'settings-actions' }, el('button', { class: 'btn primary', type: 'button', onclick: submit }, '修改密码'))));
}

// ---- Server -------------------------------------------------------------------------

async function serverTab(panel) {
  panel.appendChild(tabHead('服务器', `默认连接官方服务器，可更换私人地址。（官方地址：${OFFICIAL_ORIGIN}）`));
  const address = field('服务器地址', '');
  const save = oneAtATime(async () => {
    try {
      await api.setBaseUrl(address.input.value.trim());
    } catch (error) {
      toastErr(failureText(error));
      return;
    }
    toastOk('已保存，即将返回登录页');
    try { await api.clearCookies(); } catch { /* nothing stored to clear */ }
    session.clear();
    go('login');
  });
  const forget = () => confirmModal('清除本地会话', '将清除本机保存的登录凭据（不影响服务器数据）。', async () => {
    await api.clearCookies();
    toastOk('已清除');
  }, '清除', 'danger');
  panel.appendChild(fieldColumn(address,
    el('div', { class: 'settings-actions' },
      el('button', { class: 'btn primary', type: 'button', onclick: save }, '保存并重新登录'),
      el('button', { class: 'btn danger', type: 'button', onclick: forget }, '清除登录凭据'))));
  try {
    const config = await api.getConfig();
    address.input.value = config && typeof config.base_url === 'string' ? config.base_url : '';
    address.classList.toggle('filled', address.input.value !== '');
  } catch { /* the field stays empty */ }
}

// ---- Storage -------------------------------------------------------------------------

function storageTab(panel) {
  const area = el('div', { class: 'storage-area' });
  panel.append(tabHead('数据存储', '客户端数据（登录会话、缓存试卷、刷题进度、知识树缓存）的保存位置'), area);
  return loadStorage(area);
}

async function loadStorage(area) {
  let info;
  try {
    info = await api.getDataLocation();
  } catch (error) {
    area.replaceChildren(banner('error', `读取存储位置失败：${failureText(error)}`));
    return;
  }
  const where = isPlainObject(info) ? info : {};
  const kind = where.portable === true ? chip('便携模式', 'mint')
    : where.custom === true ? chip('自定义位置', 'sky') : chip('系统默认');
  const actions = where.portable === true
    ? el('p', { class: 'storage-note' }, '数据固定存于程序所在目录的 data 文件夹（随程序移动，便携使用）')
    : el('div', { class: 'settings-actions' },
      el('button', { class: 'btn', type: 'button', onclick: () => changeLocation(area) }, '更改位置…'),
      where.custom === true
        ? el('button', { class: 'btn', type: 'button', onclick: () => restoreDefault(area, text(where.default)) }, '恢复默认')
        : null);
  area.replaceChildren(
    el('div', { class: 'storage-card' },
      el('div', { class: 'storage-label' }, '当前位置'),
      el('div', { class: 'storage-row' }, el('div', { class: 'storage-path' }, text(where.current)), kind),
      actions),
    banner('info', '便携模式：在程序所在目录新建名为 data 的文件夹后重启客户端。'));
}

async function changeLocation(area) {
  let picked;
  try {
    picked = await window.velmorHost.dialog.open({ directory: true, multiple: false });
  } catch (error) {
    toastErr(`打开文件夹选择器失败：${failureText(error)}`);
    return;
  }
  const folder = Array.isArray(picked) ? picked[0] : picked;
  if (typeof folder !== 'string' || !folder) return;
  confirmModal('迁移存储位置',
    ['将把全部客户端数据迁移到：', el('br'), folder, el('br'),
      '原位置的数据将被移除（登录凭据加密不变，仍仅限本机本账户可用）。确定继续？'],
    async () => {
      try {
        const result = await api.setDataLocation(folder);
        toastOk(`存储位置已更新：${(result && text(result.current)) || folder}`);
        loadStorage(area);
      } catch (error) {
        toastErr(`迁移失败：${failureText(error)}`);
      }
    }, '迁移');
}

// defaultFolder: the default folder as the host resolves it on this system.
function restoreDefault(area, defaultFolder) {
  confirmModal('恢复默认存储位置', `将把数据迁回系统默认位置（${defaultFolder}）。确定继续？`, async () => {
    try {
      await api.setDataLocation(null);
      toastOk('已恢复默认位置');
      loadStorage(area);
    } catch (error) {
      toastErr(`恢复失败：${failureText(error)}`);
    }
  }, '恢复');
}

// ---- Update ----------------------------------------------------------------------------

function updateTab(panel) {
  const versionLine = el('div', { class: 'update-current' }, '当前版本 v…');
  const button = el('button', { class: 'btn primary', type: 'button' }, '检查更新');
  const result = el('div', { class: 'update-result' });
  panel.append(tabHead('更新', '检查并安装客户端新版本。安装时应用会自动退出，安装完成后请重新打开。'),
    versionLine, el('div', { class: 'settings-actions' }, button), result);
  const config = api.getConfig().then((c) => (isPlainObject(c) ? c : {}), () => ({}));
  const running = config.then((c) => (typeof c.version === 'string' && c.version ? c.version : '?'));
  running.then((version) => { versionLine.textContent = `当前版本 v${version}`; });

  const check = async () => {
    button.disabled = true;
    result.replaceChildren(el('div', { class: 'update-status' }, '正在检查更新…'));
    try {
      const env = await api.get(RELEASES, { action: 'list' });
      const latest = recommendedRelease(env);
      const version = await running;
      if (!latest) {
        result.replaceChildren(el('div', { class: 'update-status' }, '服务器暂无 Windows 安装包'));
      } else if (cmpVersion(latest.version, version) <= 0) {
        result.replaceChildren(el('div', { class: 'update-status update-latest' }, `✓ 已是最新版本 v${version}`));
      } else {
        const { base_url: baseUrl } = await config;
        result.replaceChildren(releaseCard(latest, typeof baseUrl === 'string' ? baseUrl : ''));
      }
    } catch (error) {
      result.replaceChildren(banner('error', `检查更新失败：${failureText(error)}`));
    } finally {
      button.disabled = false;
    }
  };
  button.addEventListener('click', check);
  check();
}

function releaseCard(latest, baseUrl) {
  const version = text(latest.version);
  const notes = releaseNotes(latest.notes);
  const requirements = text(latest.requirements);
  const fill = el('div', { class: 'update-fill' });
  const progressText = el('div', { class: 'update-progress-text' });
  const progress = el('div', { class: 'update-progress', hidden: true }, el('div', { class: 'update-track' }, fill), progressText);
  const button = el('button', { class: 'btn primary', type: 'button' }, `下载并安装 v${version}`);
  button.addEventListener('click', () => downloadFlow(latest, baseUrl, { button, progress, fill, progressText }));
  return el('div', { class: 'release-card' },
    el('div', { class: 'release-head' },
      el('span', { class: 'release-version' }, `v${version}`),
      el('span', { class: 'release-title' }, text(latest.title))),
    notes.length ? el('ul', { class: 'release-notes' }, notes.map((n) => el('li', null, n))) : null,
    el('div', { class: 'release-facts' }, `${text(latest.file_size_text)}${requirements ? ` · ${requirements}` : ''}`),
    progress,
    el('div', { class: 'settings-actions' }, button));
}

export async function downloadFlow(latest, baseUrl, { button, progress, fill, progressText }) {
  const version = text(latest.version);
  button.disabled = true;
  fill.style.width = '0%';
  progressText.textContent = '准备下载…';
  progress.hidden = false;
  // One listener for exactly this download.
  let unlisten = null;
  try {
    unlisten = await window.velmorHost.events.on(PROGRESS_EVENT, (event) => {
      const view = progressView(event ? event.payload : null);
      if (!view) return;
      fill.style.width = view.width;
      progressText.textContent = view.text;
    });
  } catch {
    unlisten = null; // the download runs without progress
  }
  const stopListening = () => {
    if (typeof unlisten === 'function') {
      try { Promise.resolve(unlisten()).catch(() => {}); } catch { /* the listener goes with the page */ }
    }
    unlisten = null;
  };
  let result;
  try {
    result = await api.downloadUpdate(downloadPath(latest.download_url, baseUrl), expectedSize(latest.file_size));
  } catch (error) {
    stopListening();
    progress.hidden = true;
    toastErr(`下载失败：${failureText(error)}`);
    button.disabled = false;
    return;
  }
  stopListening();
  progressText.textContent = '下载完成';
  progress.hidden = true;
  modal({
    title: '安装包已就绪',
    body: el('div', { class: 'installer-ready' },
      el('p', null, `v${version} 下载完成。运行安装程序时应用会自动退出，`),
      el('p', { class: 'installer-hint' }, '按安装向导完成后重新打开客户端即可。')),
    actions: [
      { label: '稍后', onClick: () => {} },
      {
        label: '运行安装程序',
        kind: 'primary',
        onClick: async () => {
          try {
            await api.runUpdateInstaller(result && result.path);
          } catch (error) {
            button.disabled = false;
            throw error;
          }
          toastOk('正在退出并启动安装程序…');
        },
      },
    ],
  });
}

// ---- Appearance ------------------------------------------------------------------------

export const THEMES = [
  { id: 'light', name: '日系清新 · 浅色', swatches: ['#fafaf8', '#64b5f6', '#98d8c8', '#ffb7c5'] },
  { id: 'dark', name: '日系清新 · 深色', swatches: ['#1c1f26', '#64b5f6', '#7fc4b2', '#e5a3b1'] },
];
const DEFAULT_SWATCHES = ['var(--rice)', 'var(--sky)', 'var(--mint)', 'var(--pink)'];
const INCOMPLETE_PACKAGE = '下载的主题包内容不完整';

function currentChoice() {
  try {
    const saved = localStorage.getItem(THEME_KEY);
    return saved === null ? 'light' : saved;
  } catch {
    return 'light';
  }
}

// The colours a card shows: the first `count` swatches, each one only when it
// is a safe value that is a colour and nothing else (so it can neither fetch
// nor close the gradient it sits in); otherwise the default colour of its
// place. Without swatches, the four default colours.
export function swatchColours(swatches, count = 4) {
  const list = Array.isArray(swatches) ? swatches.slice(0, count) : [];
  if (!list.length) return DEFAULT_SWATCHES.slice(0, count);
  return list.map((v, i) => (safeValue(v) && CSS.supports('color', v) ? v : DEFAULT_SWATCHES[i % DEFAULT_SWATCHES.length]));
}

function dots(colours, cls) {
  return el('div', { class: cls }, colours.map((colour) => {
    const dot = el('span', { class: 'swatch-dot' });
    dot.style.backgroundColor = colour;
    return dot;
  }));
}

// Recorded market versions: package id -> the catalog version downloaded.
export function readThemeVersions() {
  const map = Object.create(null);
  try {
    const parsed = JSON.parse(localStorage.getItem(THEME_VERSIONS_KEY));
    if (isPlainObject(parsed)) {
      for (const [id, version] of Object.entries(parsed)) if (typeof version === 'string') map[id] = version;
    }
  } catch { /* nothing recorded */ }
  return map;
}

function recordThemeVersion(id, version) {
  if (typeof version !== 'string' && !(typeof version === 'number' && Number.isFinite(version))) return;
  try {
    const map = readThemeVersions();
    map[id] = String(version);
    localStorage.setItem(THEME_VERSIONS_KEY, JSON.stringify(map));
  } catch { /* the version is not recorded */ }
}

async function storedThemes() {
  try {
    const list = await api.listThemes();
    return Array.isArray(list) ? list.filter(isPlainObject) : [];
  } catch {
    return [];
  }
}

// The states of a catalog entry as its card and preview show them.
export function entryState(entry, installedIds, choice, versions) {
  const installed = installedIds.has(entry.key);
  const inUse = choice === `custom:${entry.key}`;
  const recorded = Object.prototype.hasOwnProperty.call(versions, entry.key) ? versions[entry.key] : undefined;
  const updatable = installed && recorded !== undefined && cmpVersion(recorded, entry.version) < 0;
  return { installed, inUse, updatable };
}

// Catalog entries worth showing: objects with a text key.
export function catalogEntries(list) {
  return Array.isArray(list) ? list.filter((e) => isPlainObject(e) && typeof e.key === 'string' && e.key !== '') : [];
}

export function categoryNames(list) {
  return Array.isArray(list) ? [...new Set(list.filter((c) => typeof c === 'string' && c !== ''))] : [];
}

function lookCard({ name, colours, badge, badgeKind = '', inUse = false, onPick }) {
  return el('button', { class: inUse ? 'look-card in-use' : 'look-card', type: 'button', onclick: onPick },
    dots(colours, 'look-dots'),
    el('div', { class: 'look-name' }, name),
    badge ? el('div', { class: `look-badge ${badgeKind}`.trim() }, badge) : null);
}

function appearanceTab(panel, ctx) {
  const showAgain = () => ctx.show('appearance');
  const choice = currentChoice();
  const builtIn = el('div', { class: 'look-grid' }, THEMES.map((t) => el('div', { class: 'look-item' }, lookCard({
    name: t.name,
    colours: t.swatches,
    badge: choice === t.id ? '当前使用' : null,
    inUse: choice === t.id,
    onPick: () => {
      applyBuiltIn(t.id);
      persistTheme(t.id);
      toastOk(`已切换：${t.name}`);
      showAgain();
    },
  }))));
  const imported = el('div', { class: 'look-imported' });
  const marketZone = el('div', { class: 'tm-zone' });
  const market = {
    catalog: null, categories: [], offline: false, mode: 'all', category: '', installed: new Set(), baseUrl: null,
  };
  const importButton = el('button', { class: 'btn sm', type: 'button', onclick: oneAtATime(() => importFromFile(showAgain)) }, '📥 导入主题');
  const exportButton = el('button', { class: 'btn sm', type: 'button', onclick: oneAtATime(exportTemplate) }, '📤 导出主题模板');
  const refresh = el('button', { class: 'btn sm', type: 'button', onclick: () => renderMarket(marketZone, market, true, showAgain) }, '🔄 刷新');
  panel.append(
    tabHead('外观', '选择底色或导入主题包，即时生效'),
    builtIn,
    el('div', { class: 'look-section' }, el('h3', null, '已导入主题'), el('div', { class: 'look-section-actions' }, importButton, exportButton)),
    imported,
    el('div', { class: 'look-section' }, el('h3', null, '主题包市场'), el('div', { class: 'look-section-actions' }, refresh)),
    marketZone);
  fillImported(imported, choice, showAgain);
  renderMarket(marketZone, market, false, showAgain);
}

async function fillImported(zone, choice, showAgain) {
  const list = await storedThemes();
  if (!list.length) {
    zone.replaceChildren(el('div', { class: 'look-empty' }, '还没有导入主题。选择 .json 主题包（可先「导出主题模板」了解格式）'));
    return;
  }
  zone.replaceChildren(el('div', { class: 'look-grid' }, list.map((pkg) => {
    const errs = validateTheme(pkg);
    const valid = errs.length === 0;
    const name = text(pkg.name);
    const inUse = valid && choice === `custom:${pkg.id}`;
    const card = lookCard({
      name: `${name}${pkg.mode === 'dark' ? ' · 深色' : ''}`,
      colours: swatchColours(pkg.swatches),
      badge: inUse ? '当前使用' : valid ? null : '校验失败',
      badgeKind: valid ? '' : 'invalid',
      inUse,
      onPick: () => {
        if (!valid) {
          toastErr(`主题包校验失败：${errs[0]}`);
          return;
        }
        applyTheme(pkg);
        persistTheme(`custom:${pkg.id}`);
        toastOk(`已切换：${name}`);
        showAgain();
      },
    });
    const remove = el('button', { class: 'look-del', type: 'button', title: '删除此主题', 'aria-label': '删除此主题' }, '×');
    remove.addEventListener('click', () => confirmModal('删除主题', `确定删除主题「${name}」吗？（不影响其他数据）`, async () => {
      await api.deleteTheme(text(pkg.id));
      if (currentChoice() === `custom:${pkg.id}`) {
        try { localStorage.removeItem(THEME_KEY); } catch { /* nothing stored to drop */ }
        applyBuiltIn('light');
      }
      toastOk('已删除');
      showAgain();
    }, '删除', 'danger'));
    return el('div', { class: 'look-item' }, card, remove);
  })));
}

async function importFromFile(showAgain) {
  let picked;
  try {
    picked = await window.velmorHost.dialog.open({
      directory: false, multiple: false, filters: [{ name: '澜序主题包', extensions: ['vtheme', 'json'] }],
    });
  } catch (error) {
    toastErr(`打开文件选择器失败：${failureText(error)}`);
    return;
  }
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (typeof path !== 'string' || !path) return;
  let theme;
  try {
    theme = await api.importTheme(path);
  } catch (error) {
    toastErr(`导入失败：${failureText(error)}`);
    return;
  }
  const errs = validateTheme(theme);
  if (errs.length) {
    // The host stored it by its own rules; the page refuses it, so it goes
    // again and never shows in the list.
    if (isPlainObject(theme) && typeof theme.id === 'string') {
      try { await api.deleteTheme(theme.id); } catch { /* nothing stored */ }
    }
    toastErr(`主题包校验失败：${errs[0]}`);
    return;
  }
  toastOk(`已导入：${theme.name}`);
  showAgain();
}

async function exportTemplate() {
  try {
    await api.exportFile('我的主题.vtheme', b64Text(themeTemplate()), '澜序主题包', ['vtheme']);
    toastOk('模板已导出，按说明填好后即可导入');
  } catch (error) {
    toastErr(`导出失败：${failureText(error)}`);
  }
}

// ---- Theme market ------------------------------------------------------------------------

async function loadCatalog(market) {
  try {
    const env = await api.get(THEMES_API, { action: 'list' });
    const data = env && isPlainObject(env.data) ? env.data : {};
    const themes = catalogEntries(data.themes);
    const categories = categoryNames(data.categories);
    if (themes.length) api.saveLocalCache(CATALOG_CACHE_KEY, { themes, categories }).catch(() => {});
    Object.assign(market, { catalog: themes, categories, offline: false });
  } catch {
    let cached = null;
    try { cached = await api.loadLocalCache(CATALOG_CACHE_KEY); } catch { cached = null; }
    const value = isPlainObject(cached) ? cached : {};
    Object.assign(market, { catalog: catalogEntries(value.themes), categories: categoryNames(value.categories), offline: true });
  }
}

async function renderMarket(zone, market, force, showAgain) {
  zone.replaceChildren(el('div', { class: 'tm-note' }, '目录加载中…'));
  if (force || market.catalog === null) await loadCatalog(market);
  if (market.baseUrl === null) {
    try {
      const config = await api.getConfig();
      market.baseUrl = config && typeof config.base_url === 'string' ? config.base_url : '';
    } catch {
      market.baseUrl = '';
    }
  }
  market.installed = new Set((await storedThemes()).map((p) => p.id));
  if (!market.catalog.length) {
    zone.replaceChildren(el('div', { class: 'tm-note' }, market.offline ? '当前离线，且暂无缓存的市场目录' : '市场上还没有上架的主题包'));
    return;
  }
  const rerender = () => renderMarket(zone, market, false, showAgain);
  const tab = (label, active, onClick) =>
    el('button', { class: active ? 'tm-tab active' : 'tm-tab', type: 'button', onclick: onClick }, label);
  const toolbar = el('div', { class: 'tm-toolbar' },
    [['all', '全部'], ['light', '浅色'], ['dark', '深色']].map(([mode, label]) =>
      tab(label, market.mode === mode, () => { market.mode = mode; rerender(); })),
    market.categories.length ? [
      el('span', { class: 'tm-sep' }),
      tab('全部分类', market.category === '', () => { market.category = ''; rerender(); }),
      market.categories.map((c) => tab(c, market.category === c, () => {
        market.category = market.category === c ? '' : c;
        rerender();
      })),
    ] : null);
  const shown = market.catalog.filter((t) => (market.mode === 'all' || t.mode === market.mode)
    && (!market.category || t.category === market.category));
  if (!shown.length) {
    zone.replaceChildren(toolbar, el('div', { class: 'tm-note' }, '该筛选条件下暂无主题包'));
    return;
  }
  const choice = currentChoice();
  const versions = readThemeVersions();
  const grid = el('div', { class: 'tm-grid' }, shown.map((t) =>
    marketCard(t, market, entryState(t, market.installed, choice, versions), showAgain)));
  if (market.offline) {
    zone.replaceChildren(toolbar, el('div', { class: 'tm-offline' }, '当前离线，仅显示缓存的市场目录；下载应用需要联网'), grid);
  } else {
    zone.replaceChildren(toolbar, grid);
  }
}

// A preview picture's address: the server address without a trailing "/",
// "/" and the path; nothing without a server address.
function previewUrl(baseUrl, path) {
  if (!baseUrl || typeof path !== 'string' || !path) return '';
  return `${baseUrl.replace(/\/+$/, '')}/${path}`;
}

function previewImages(t) {
  return Array.isArray(t.preview_images) ? t.preview_images.filter((p) => typeof p === 'string' && p !== '') : [];
}

function coverGradient(colours) {
  const stops = colours.length > 1 ? colours : [colours[0], colours[0]];
  return `linear-gradient(135deg, ${stops.join(', ')})`;
}

function factsLine(t) {
  const author = text(t.author);
  const count = text(t.download_count) || '0';
  return `v${text(t.version)} · ${text(t.file_size_text)}${author ? ` · ${author}` : ''} · ${count} 次下载`;
}

function marketCard(t, market, state, showAgain) {
  const cover = el('div', { class: 'tm-cover' });
  cover.style.backgroundImage = coverGradient(swatchColours(t.swatches));
  const first = previewUrl(market.baseUrl, previewImages(t)[0]);
  if (first) {
    const picture = el('img', { class: 'tm-cover-img', alt: '' });
    picture.addEventListener('error', () => { picture.hidden = true; });
    picture.src = first;
    cover.appendChild(picture);
  }
  cover.appendChild(el('span', { class: 'tm-mode' }, t.mode === 'dark' ? '深色' : '浅色'));
  const badge = state.inUse ? ['使用中', '']
    : state.updatable ? ['可更新', 'update'] : state.installed ? ['已安装', 'installed'] : null;
  if (badge) cover.appendChild(el('span', { class: `tm-state ${badge[1]}`.trim() }, badge[0]));
  const category = text(t.category);
  return el('button', { class: 'tm-card', type: 'button', onclick: () => openPreview(t, market, state, showAgain) },
    cover,
    el('div', { class: 'tm-body' },
      el('div', { class: 'tm-name' }, text(t.name) || t.key),
      el('div', { class: 'tm-facts' }, factsLine(t)),
      el('div', { class: 'tm-tags' }, category ? el('span', { class: 'tm-tag' }, category) : null, el('span', { class: 'tm-tag' }, t.key)),
      el('div', { class: 'tm-desc' }, htmlToText(text(t.description)))));
}

function carousel(urls) {
  const box = el('div', { class: 'tm-carousel' });
  if (!urls.length) return box;
  let index = 0;
  const picture = el('img', { class: 'tm-slide', alt: '' });
  picture.addEventListener('error', () => { picture.hidden = true; });
  const dotRow = el('div', { class: 'tm-dots' }, urls.map(() => el('span', { class: 'tm-dot' })));
  const showSlide = (i) => {
    index = (i + urls.length) % urls.length;
    picture.hidden = false;
    picture.src = urls[index];
    [...dotRow.children].forEach((dot, k) => dot.classList.toggle('current', k === index));
  };
  box.appendChild(picture);
  if (urls.length > 1) {
    box.append(
      el('button', { class: 'tm-step prev', type: 'button', 'aria-label': '上一张', onclick: () => showSlide(index - 1) }, '‹'),
      el('button', { class: 'tm-step next', type: 'button', 'aria-label': '下一张', onclick: () => showSlide(index + 1) }, '›'));
  }
  showSlide(0);
  return urls.length > 1 ? el('div', { class: 'tm-carousel-wrap' }, box, dotRow) : box;
}

function openPreview(t, market, state, showAgain) {
  const urls = market.baseUrl ? previewImages(t).map((p) => previewUrl(market.baseUrl, p)) : [];
  const author = text(t.author);
  const description = htmlToText(text(t.description));
  const body = el('div', { class: 'tm-preview' },
    carousel(urls),
    el('p', { class: 'tm-preview-desc' }, description || '（暂无介绍）'),
    el('div', { class: 'tm-preview-facts' },
      el('span', null, `版本 v${text(t.version)}`),
      el('span', null, t.mode === 'dark' ? '深色模式' : '浅色模式'),
      author ? el('span', null, `作者 ${author}`) : null,
      text(t.file_size_text) ? el('span', null, text(t.file_size_text)) : null,
      el('span', null, `${text(t.download_count) || '0'} 次下载`)),
    dots(swatchColours(t.swatches, 6), 'tm-preview-dots'),
    state.inUse && !state.updatable ? el('div', { class: 'tm-in-use' }, '✓ 当前正在使用此主题') : null);
  // Offline the page refuses every download itself, updates included.
  const download = () => {
    if (market.offline) throw new Error('当前离线，请联网后再下载主题包');
    return downloadAndApply(t, showAgain);
  };
  const actions = [];
  if (state.updatable) {
    actions.push({ label: `更新并应用（v${text(t.version)}）`, kind: 'primary', onClick: download });
    if (!state.inUse) actions.push({ label: '仍用已装版本', onClick: () => applyStored(t) });
  } else if (state.inUse) {
    // Nothing to do: the look is already the one in use.
  } else if (state.installed) {
    actions.push({ label: '应用此主题', kind: 'primary', onClick: () => applyStored(t) });
  } else {
    actions.push({
      label: market.offline ? '离线，无法下载' : '下载并应用',
      kind: 'primary',
      onClick: download,
    });
  }
  modal({ title: text(t.name) || t.key, body, actions, wide: true });
}

async function applyStored(t) {
  const pkg = (await storedThemes()).find((p) => p.id === t.key);
  if (!pkg) throw new Error('本地未找到该主题包，请重新下载');
  const errs = validateTheme(pkg);
  if (errs.length) throw new Error(`主题包校验失败：${errs[0]}`);
  applyTheme(pkg);
  persistTheme(`custom:${t.key}`);
  toastOk(`已切换：${text(t.name) || text(pkg.name)}`);
}

// The package document at the entry's address: the bare document, no
// envelope. An answer that is not a JSON object is no package.
async function fetchThemeDocument(path) {
  if (typeof path !== 'string' || !path) throw new Error(INCOMPLETE_PACKAGE);
  try {
    return await api.get(path);
  } catch (error) {
    const ok = error && typeof error.status === 'number' && error.status >= 200 && error.status < 300;
    if (ok && error.message === '响应解析失败') throw new Error(INCOMPLETE_PACKAGE);
    throw error;
  }
}

async function downloadAndApply(t, showAgain) {
  const doc = await fetchThemeDocument(t.download_url);
  if (!isPlainObject(doc) || doc.format !== 'velmor-theme' || doc.id !== t.key) throw new Error(INCOMPLETE_PACKAGE);
  const errs = validateTheme(doc);
  if (errs.length) throw new Error(`主题包校验失败：${errs[0]}`);
  // The host never overwrites a package, so the older copy goes first; it is
  // kept here and put back should the host refuse the new one.
  const older = (await storedThemes()).find((p) => p.id === doc.id) || null;
  try { await api.deleteTheme(doc.id); } catch { /* there may be no older copy */ }
  try {
    await api.importThemeText(JSON.stringify(doc));
  } catch (error) {
    if (older) {
      try { await api.importThemeText(JSON.stringify(older)); } catch { /* the refusal is what the user sees */ }
    }
    throw error;
  }
  recordThemeVersion(doc.id, t.version);
  applyTheme(doc);
  persistTheme(`custom:${doc.id}`);
  toastOk(`已应用主题：${doc.name}`);
  showAgain();
}
