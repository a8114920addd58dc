// The three pages a signed-out user sees: login (with captcha and
// remember-me), registration (code by e-mail) and password reset.

import { api, session } from '../api.js';
import { go, setCleanup } from '../router.js';
import { el, field, failureText, toastOk, toastErr, botanical, oneAtATime } from '../ui.js';
import { dragBar } from '../win.js';

const AUTH = 'backend/api/auth.php';
const COOLDOWN_SECONDS = 60;

// A field of the kit whose label becomes the placeholder.
function boxField(label, { type = 'text', autocomplete } = {}) {
  const box = field(label, '', { type });
  box.classList.add('box-field');
  box.input.placeholder = label;
  if (autocomplete) box.input.setAttribute('autocomplete', autocomplete);
  return box;
}

function authShell(card) {
  return el('div', { class: 'auth-page' },
    dragBar({ height: 40, withControls: true }),
    botanical('branch', 'top:40px;left:6%;width:130px;height:150px;opacity:0.35'),
    botanical('sprout', 'bottom:48px;right:7%;width:120px;height:140px;opacity:0.3'),
    el('div', { class: 'auth-brand' },
      el('img', { class: 'auth-logo', src: './assets/logo-cap.png', alt: '澜序', width: 72, height: 72 }),
      el('div', { class: 'auth-word' }, '澜序'),
      el('div', { class: 'auth-latin' }, 'V E L M O R'),
      el('div', { class: 'auth-tagline' }, '静心为学 · 笃行致远')),
    card);
}

// 60 s on the button: disabled at once, then "59s" … "1s", then its label.
function cooldown(button, label, timers) {
  let left = COOLDOWN_SECONDS;
  button.disabled = true;
  const timer = setInterval(() => {
    left -= 1;
    if (left <= 0) {
      clearInterval(timer);
      timers.delete(timer);
      button.disabled = false;
      button.textContent = label;
    } else {
      button.textContent = `${left}s`;
    }
  }, 1000);
  timers.add(timer);
}

function refreshIcon() {
  return el('span', {
    class: 'cap-refresh-icon',
    'aria-hidden': 'true',
    html: '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><path d="M20 11a8 8 0 1 0-2.3 5.7"/><path d="M20 4v7h-7"/></svg>',
  });
}

function loginCard() {
  const user = boxField('用户名 / 手机号', { autocomplete: 'username' });
  const password = boxField('密码', { type: 'password', autocomplete: 'current-password' });
  const captcha = boxField('输入右侧字符');
  captcha.classList.add('cap-input');
  const picture = el('button', { class: 'cap-img', type: 'button', title: '点击刷新验证码' });
  const refresh = el('button', { class: 'cap-refresh', type: 'button', title: '刷新验证码', 'aria-label': '刷新验证码' }, refreshIcon());
  const remember = el('input', { type: 'checkbox', class: 'remember-box' });
  const submit = el('button', { class: 'btn primary block auth-submit', type: 'button' }, '登 录');

  let captchaSeq = 0;
  async function refreshCaptcha() {
    const mine = ++captchaSeq;
    try {
      const url = await api.dataUrl('backend/api/captcha.php', { r: String(Date.now()) });
      if (mine !== captchaSeq) return;
      picture.replaceChildren(el('img', { src: url, alt: '验证码' }));
    } catch (error) {
      if (mine !== captchaSeq) return;
      toastErr(`验证码获取失败：${failureText(error)}`);
      picture.replaceChildren(el('span', { class: 'cap-retry' }, '点击重试'));
    }
  }

  const doLogin = oneAtATime(async () => {
    const name = user.input.value.trim();
    submit.disabled = true;
    submit.textContent = '登 录 中 …';
    try {
      const env = await api.post(AUTH, {
        action: 'login',
        username: name,
        password: password.input.value,
        captcha: captcha.input.value.trim(),
        remember_me: remember.checked ? 'on' : '',
        platform: 'windows',
      });
      const cookies = env && env.data && env.data.cookies;
      if (cookies && typeof cookies === 'object' && !Array.isArray(cookies)) await api.saveCookies(cookies);
      const check = await api.get(AUTH, { action: 'check' });
      const signedIn = check && check.data && check.data.user;
      session.setUser(signedIn || { username: name, full_name: name, user_type: 'student' });
      toastOk('欢迎回来');
      go('dashboard');
    } catch (error) {
      toastErr(failureText(error) || '登录失败');
      refreshCaptcha();
      captcha.input.value = '';
      captcha.classList.remove('filled');
    } finally {
      submit.disabled = false;
      submit.textContent = '登 录';
    }
  });

  picture.addEventListener('click', refreshCaptcha);
  refresh.addEventListener('click', refreshCaptcha);
  submit.addEventListener('click', doLogin);
  for (const box of [password, captcha]) {
    box.input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.isComposing) { event.preventDefault(); doLogin(); }
    });
  }
  refreshCaptcha();

  return el('div', { class: 'auth-card login-card' },
    user, password,
    el('div', { class: 'cap-row' }, captcha, picture, refresh),
    el('label', { class: 'remember' }, remember, el('span', null, '记住我（30 天内自动登录）')),
    submit,
    el('div', { class: 'auth-foot' },
      '还没有账号？', el('a', { href: '#/register' }, '立即注册'),
      el('span', { class: 'faint' }, ' · '),
      el('a', { href: '#/forgot' }, '忘记密码')));
}

function codeRow(box, label, send) {
  const button = el('button', { class: 'btn sm code-btn', type: 'button' }, label);
  button.addEventListener('click', () => send(button));
  return { row: el('div', { class: 'code-row' }, box, button), button };
}

function registerCard(timers) {
  const username = boxField('用户名', { autocomplete: 'username' });
  const email = boxField('邮箱', { type: 'email', autocomplete: 'email' });
  const fullName = boxField('真实姓名（可选）');
  const password = boxField('密码（至少 6 位）', { type: 'password', autocomplete: 'new-password' });
  const confirm = boxField('确认密码', { type: 'password', autocomplete: 'new-password' });
  const code = boxField('邮箱验证码');

  const sendCode = oneAtATime(async (button) => {
    if (button.disabled) return;
    const address = email.input.value.trim();
    if (!address.includes('@')) { toastErr('请先填写正确的邮箱'); return; }
    try {
      const env = await api.post(AUTH, { action: 'send_verification_code', email: address });
      toastOk((env && env.message) || '验证码已发送至邮箱');
      cooldown(button, '发送验证码', timers);
    } catch (error) {
      toastErr(failureText(error));
    }
  });
  const { row } = codeRow(code, '发送验证码', sendCode);

  const submit = el('button', { class: 'btn primary block auth-submit', type: 'button' }, '注 册');
  submit.addEventListener('click', oneAtATime(async () => {
    if (password.input.value !== confirm.input.value) { toastErr('两次输入的密码不一致'); return; }
    submit.disabled = true;
    try {
      const env = await api.post(AUTH, {
        action: 'register',
        username: username.input.value.trim(),
        email: email.input.value.trim(),
        full_name: fullName.input.value.trim(),
        password: password.input.value,
        confirm_password: confirm.input.value,
        verification_code: code.input.value.trim(),
      });
      toastOk((env && env.message) || '注册成功，请登录');
      go('login');
    } catch (error) {
      toastErr(failureText(error));
    } finally {
      submit.disabled = false;
    }
  }));

  return el('div', { class: 'auth-card register-card' },
    username, email, fullName, password, confirm, row, submit,
    el('div', { class: 'auth-foot' }, '已有账号？', el('a', { href: '#/login' }, '直接登录')));
}

function forgotCard(timers) {
  const email = boxField('注册邮箱', { type: 'email', autocomplete: 'email' });
  const code = boxField('重置码');
  const password = boxField('新密码（至少 6 位）', { type: 'password', autocomplete: 'new-password' });
  const confirm = boxField('确认新密码', { type: 'password', autocomplete: 'new-password' });

  const sendCode = oneAtATime(async (button) => {
    if (button.disabled) return;
    try {
      const env = await api.post(AUTH, { action: 'send_reset_code', email: email.input.value.trim() });
      toastOk((env && env.message) || '重置码已发送');
      cooldown(button, '发送重置码', timers);
    } catch (error) {
      toastErr(failureText(error));
    }
  });
  const { row } = codeRow(code, '发送重置码', sendCode);

  const submit = el('button', { class: 'btn primary block auth-submit', type: 'button' }, '重置密码');
  submit.addEventListener('click', oneAtATime(async () => {
    if (password.input.value !== confirm.input.value) { toastErr('两次输入的密码不一致'); return; }
    submit.disabled = true;
    try {
      const env = await api.post(AUTH, {
        action: 'reset_password',
        email: email.input.value.trim(),
        reset_code: code.input.value.trim(),
        new_password: password.input.value,
        confirm_password: confirm.input.value,
      });
      toastOk((env && env.message) || '密码已重置，请用新密码登录');
      go('login');
    } catch (error) {
      toastErr(failureText(error));
    } finally {
      submit.disabled = false;
    }
  }));

  return el('div', { class: 'auth-card forgot-card' },
    email, row, password, confirm, submit,
    el('div', { class: 'auth-foot' }, el('a', { href: '#/login' }, '返回登录')));
}

export function renderAuth(container, mode) {
  const timers = new Set();
  setCleanup(() => { for (const timer of timers) clearInterval(timer); timers.clear(); }, container);
  let card;
  if (mode === 'register') card = registerCard(timers);
  else if (mode === 'forgot') card = forgotCard(timers);
  else card = loginCard();
  container.appendChild(authShell(card));
}
