// The profile tab: the avatar, the name and e-mail, and signing out.

import { api, resolveAgainst } from '../../api.js';
import { el, field, toastOk, toastErr, confirmModal, banner, failureText, oneAtATime } from '../../ui.js';
import { roleLabel, avatarLetter, refreshShellAvatar, setShellName, endSession } from '../shell.js';
import { acceptToExtensions } from '../../mobile.js';
import { text, isPlainObject, userOf, tabHead, fieldColumn } from './common.js';

const USER_SETTINGS = 'backend/api/user_settings.php';
const UPLOAD_AVATAR = 'backend/api/upload_avatar.php';

export async function profileTab(panel, ctx) {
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
  const letter = el('div', { class: 'profile-avatar profile-letter' }, avatarLetter({ full_name: fullName, username }));
  let avatar = letter;
  if (avatarUrl) {
    avatar = el('img', { class: 'profile-avatar', alt: '', src: avatarUrl });
    avatar.addEventListener('error', () => avatar.replaceWith(letter));
  }

  const picker = el('input', { type: 'file', accept: 'image/*', hidden: true, class: 'avatar-input' });
  picker.addEventListener('change', () => {
    const picked = picker.files && picker.files.length > 0;
    picker.value = '';
    if (picked) changeAvatar(ctx);
  });
  const nameField = field('真实姓名', fullName);
  const emailField = field('邮箱', text(user.email));
  emailField.input.readOnly = true;
  const shownName = el('div', { class: 'profile-name' }, fullName || username);
  const save = oneAtATime(async () => {
    const saved = nameField.input.value.trim();
    try {
      await api.postJSON(USER_SETTINGS, { full_name: saved }, { action: 'update_info' });
      toastOk('资料已保存');
      // The saved name shows at once, here and in the rail.
      shownName.textContent = saved || username;
      letter.textContent = avatarLetter({ full_name: saved, username });
      setShellName(saved);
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
        shownName,
        el('div', { class: 'profile-meta' }, `${username} · ${roleLabel(user)}`))),
    fieldColumn(nameField, emailField,
      el('div', { class: 'settings-actions' }, el('button', { class: 'btn primary', type: 'button', onclick: save }, '保存资料'))),
    el('div', { class: 'settings-sep' }),
    el('div', { class: 'settings-actions' },
      el('button', { class: 'btn danger', type: 'button', onclick: signOut }, '退出登录')));
}

// The web view does not reveal the path of a file picked in its own
// chooser, so the native dialog asks once more; its path is the one sent.
async function changeAvatar(ctx) {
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
    ctx.renderAgain();
  } catch (error) {
    toastErr(`头像上传：${failureText(error)}`);
  }
}

function signOut() {
  confirmModal('退出登录', '确定退出当前账号吗？', endSession, '退出登录', 'danger');
}
