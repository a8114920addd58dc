// The password tab.

import { api } from '../../api.js';
import { el, field, toastOk, toastErr, failureText, oneAtATime } from '../../ui.js';
import { tabHead, fieldColumn, emptyField } from './common.js';

const USER_SETTINGS = 'backend/api/user_settings.php';

export function passwordTab(panel) {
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
