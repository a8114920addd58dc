// The update tab: the running version, the recommended release and the
// download and start of its installer.

import { api } from '../../api.js';
import { el, toastOk, toastErr, modal, banner, failureText } from '../../ui.js';
import {
  cmpVersion, recommendedRelease, releaseNotes, expectedSize, downloadPath, progressView,
} from '../../versions.js';
import { text, isPlainObject, tabHead } from './common.js';

const RELEASES = 'backend/api/client_releases.php';
const PROGRESS_EVENT = 'update-download-progress';

export function updateTab(panel) {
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
