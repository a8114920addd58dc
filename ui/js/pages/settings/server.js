// The server tab: the address of the exam service and the stored login.

import { api, session } from '../../api.js';
import { go } from '../../router.js';
import { el, field, toastOk, toastErr, confirmModal, failureText, oneAtATime } from '../../ui.js';
import { OFFICIAL_ORIGIN } from '../../build-info.js';
import { tabHead, fieldColumn } from './common.js';

export async function serverTab(panel) {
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
