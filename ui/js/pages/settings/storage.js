// The storage tab: where the client keeps its data, and moving it.

import { api } from '../../api.js';
import { el, toastOk, toastErr, confirmModal, banner, chip, failureText } from '../../ui.js';
import { text, isPlainObject, tabHead } from './common.js';

export function storageTab(panel) {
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

// A folder as the dialogs show it: it may break after a separator ("/", or
// "\" on a system that writes paths so) that ends a name, and nowhere else,
// so that no line ends inside a name, on the root or on the bracket before
// the folder.
function folderText(folder) {
  const parts = String(folder).split(/(?<=[^\\/][\\/]+)(?=[^\\/])/);
  return el('span', null, parts.map((part, i) => [i > 0 ? el('wbr') : null, el('span', { class: 'storage-path-part' }, part)]));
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
    ['将把全部客户端数据迁移到：', el('br'), folderText(folder), el('br'),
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
  confirmModal('恢复默认存储位置', ['将把数据迁回系统默认位置（', folderText(defaultFolder), '）。确定继续？'], async () => {
    try {
      await api.setDataLocation(null);
      toastOk('已恢复默认位置');
      loadStorage(area);
    } catch (error) {
      toastErr(`恢复失败：${failureText(error)}`);
    }
  }, '恢复');
}
