'use strict';
// Sign-in pages against the fake service and the real session commands:
// captcha, remember-me cookies that survive a restart, registration and
// reset with the code cool-down, and actions that run once at a time.
const fs = require('node:fs');
const { test, expect } = require('../support/fixtures');
const { openLogin, signIn, pauseClockAhead, releaseHeld } = require('../support/flows');

const toasts = (page) => page.locator('#toasts .toast');

async function fillLogin(page, service, { username = 'demo', password = 'demo1234', captcha } = {}) {
  await page.getByPlaceholder('用户名 / 手机号').fill(username);
  await page.getByPlaceholder('密码', { exact: true }).fill(password);
  await page.getByPlaceholder('输入右侧字符').fill(captcha ?? service.lastCaptcha);
}

test.describe('login', () => {
  test('sign in with captcha and remember-me; the next start restores the session', async ({ app, service, client }) => {
    const page = await openLogin(app);
    await signIn(app, { remember: true });
    await expect(toasts(page).filter({ hasText: '欢迎回来' }).first()).toBeVisible();

    const login = service.requestsTo('auth.php', 'login');
    expect(login).toHaveLength(1);
    expect(login[0].bodyKind).toBe('form');
    expect(login[0].body).toMatchObject({ username: 'demo', password: 'demo1234', remember_me: 'on', platform: 'windows' });
    expect(login[0].body.captcha).toBe(service.lastCaptcha);

    // The host keeps the cookies the service handed over, protected on disk.
    const stored = await client.host.call('load_cookies');
    expect(Object.keys(stored).sort()).toEqual(['PHPSESSID', 'remember_token']);
    const file = fs.readFileSync(client.dataFile('cookies.json'), 'utf8');
    expect(file).not.toContain(stored.remember_token);

    // A new start on the same machine: the session check passes with the restored cookie.
    await client.restart();
    await app.reopen('#/login');
    await expect(page.locator('#__shell')).toBeVisible();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/dashboard');
    await expect(toasts(page).filter({ hasText: '欢迎回来，林 知行' })).toBeVisible();

    // With the service's sessions gone, the remembered login signs in again.
    service.sessions.clear();
    await client.restart();
    await app.reopen('#/login');
    await expect(page.locator('#__shell')).toBeVisible();
    expect(service.requestsTo('auth.php', 'auto_login').at(-1).cookies.remember_token).toBe(stored.remember_token);
  });

  test('without remember-me the field is sent empty and a restart without a session shows login', async ({ app, service, client }) => {
    await openLogin(app);
    await signIn(app);
    expect(service.requestsTo('auth.php', 'login')[0].body.remember_me).toBe('');
    service.sessions.clear();
    await client.restart();
    await app.reopen('#/dashboard');
    await expect(app.page.locator('.login-card')).toBeVisible();
    await expect.poll(() => app.page.evaluate(() => location.hash)).toBe('#/login');
  });

  test('Enter logs in from the password box but not from the user-name box', async ({ app, service }) => {
    const page = await openLogin(app);
    await fillLogin(page, service);
    await page.getByPlaceholder('用户名 / 手机号').press('Enter');
    await app.settle();
    expect(service.requestsTo('auth.php', 'login')).toHaveLength(0);
    await page.getByPlaceholder('密码', { exact: true }).press('Enter');
    await expect(page.locator('#__shell')).toBeVisible();
  });

  test('a second click or Enter while the login runs sends nothing', async ({ app, service }) => {
    const page = await openLogin(app);
    await fillLogin(page, service);
    service.override('auth.php', { action: 'login', held: true, times: 1 });
    const button = page.getByRole('button', { name: '登 录' });
    await button.click();
    await expect(page.getByRole('button', { name: '登 录 中 …' })).toBeDisabled();
    await page.getByRole('button', { name: '登 录 中 …' }).click({ force: true });
    await page.getByPlaceholder('输入右侧字符').press('Enter');
    await page.getByPlaceholder('密码', { exact: true }).press('Enter');
    await releaseHeld(service);
    await expect(page.locator('#__shell')).toBeVisible();
    await app.settle();
    expect(service.requestsTo('auth.php', 'login')).toHaveLength(1);
  });

  test('a failed login shows the message, renews the captcha and empties only its box', async ({ app, service }) => {
    const page = await openLogin(app);
    const firstPicture = await page.locator('.cap-img img').getAttribute('src');
    await fillLogin(page, service, { password: 'wrong-password' });
    await page.getByRole('button', { name: '登 录' }).click();
    await expect(toasts(page).filter({ hasText: '用户名或密码错误' })).toBeVisible();
    await expect.poll(() => page.locator('.cap-img img').getAttribute('src')).not.toBe(firstPicture);
    await expect(page.getByPlaceholder('输入右侧字符')).toHaveValue('');
    await expect(page.locator('.cap-input')).not.toHaveClass(/filled/);
    await expect(page.getByPlaceholder('用户名 / 手机号')).toHaveValue('demo');
    await expect(page.getByPlaceholder('密码', { exact: true })).toHaveValue('wrong-password');
    await expect(page.getByRole('button', { name: '登 录' })).toBeEnabled();
    // The password never shows in a toast.
    expect(await toasts(page).allTextContents()).not.toContain('wrong-password');
  });

  test('an answer without cookies, and a check without a user, still sign in', async ({ app, service, client }) => {
    const page = await openLogin(app);
    service.loginReturnsCookies = false;
    service.override('auth.php', { action: 'check', status: 200, body: { success: true, data: {} }, times: 1 });
    await fillLogin(page, service, { username: ' demo ' });
    await page.getByRole('button', { name: '登 录' }).click();
    await expect(page.locator('#__shell')).toBeVisible();
    await app.settle();
    expect(client.host.sentCommands('save_cookies')).toHaveLength(0);
    const user = await page.evaluate(async () => (await import('/js/api.js')).session.user);
    expect(user).toEqual({ username: 'demo', full_name: 'demo', user_type: 'student' });
    await expect(page.locator('.nu-name')).toHaveText('demo');
  });

  test('a captcha that cannot be fetched says so and offers a retry', async ({ app, service }) => {
    const page = await openLogin(app);
    await client_offline(app);
    await page.getByRole('button', { name: '刷新验证码' }).click();
    // The host's words for a refused connection, its HTTP library's detail in brackets.
    await expect(toasts(page).filter({ hasText: /^验证码获取失败：无法连接到服务器（.+）$/ })).toBeVisible();
    await expect(page.locator('.cap-img .cap-retry')).toHaveText('点击重试');
    await app.client.host.call('set_base_url', { baseUrl: service.url });
    await page.locator('.cap-img').click();
    await expect(page.locator('.cap-img img')).toBeVisible();
  });
});

// Points the host at a closed port, so that every request fails at once.
async function client_offline(app) {
  await app.client.host.call('set_base_url', { baseUrl: 'http://127.0.0.1:9' });
}

// Boots with Playwright's clock in place of the page's timers and waits until
// the session restore has settled on the login page.
async function openWithClock(app, service) {
  const page = app.page;
  await page.clock.install();
  await pauseClockAhead(page);
  await app.open('#/login');
  await expect.poll(() => service.requestsTo('auth.php', 'auto_login').length).toBe(1);
  await expect(page.locator('.login-card')).toBeVisible();
  await page.clock.runFor(500);
  return page;
}

test.describe('registration and reset', () => {
  test('registration checks the e-mail and passwords on the page, then signs up', async ({ app, service }) => {
    const page = await openLogin(app);
    await page.getByRole('link', { name: '立即注册' }).click();
    await expect(page.locator('.register-card')).toBeVisible();

    await page.getByPlaceholder('邮箱', { exact: true }).fill('no-at-sign');
    await page.getByRole('button', { name: '发送验证码' }).click();
    await expect(toasts(page).filter({ hasText: '请先填写正确的邮箱' })).toBeVisible();
    await app.settle();
    expect(service.requestsTo('auth.php', 'send_verification_code')).toHaveLength(0);

    await page.getByPlaceholder('用户名', { exact: true }).fill('newbie');
    await page.getByPlaceholder('邮箱', { exact: true }).fill(' new@example.com ');
    await page.getByPlaceholder('真实姓名（可选）').fill('新 同学');
    await page.getByPlaceholder('密码（至少 6 位）').fill('secret1');
    await page.getByPlaceholder('确认密码').fill('secret2');
    await page.getByRole('button', { name: '注 册' }).click();
    await expect(toasts(page).filter({ hasText: '两次输入的密码不一致' })).toBeVisible();
    await app.settle();
    expect(service.requestsTo('auth.php', 'register')).toHaveLength(0);

    await page.getByRole('button', { name: '发送验证码' }).click();
    await expect(toasts(page).filter({ hasText: '验证码已发送，请查收邮件' })).toBeVisible();
    expect(service.requestsTo('auth.php', 'send_verification_code')[0].body).toEqual({ action: 'send_verification_code', email: 'new@example.com' });

    await page.getByPlaceholder('确认密码').fill('secret1');
    const code = service.codes.get('register:new@example.com');
    await page.getByPlaceholder('邮箱验证码').fill(` ${code} `);
    await page.getByRole('button', { name: '注 册' }).click();
    await expect(toasts(page).filter({ hasText: '注册成功，请登录' })).toBeVisible();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/login');
    expect(service.requestsTo('auth.php', 'register')[0].body).toEqual({
      action: 'register', username: 'newbie', email: 'new@example.com', full_name: '新 同学',
      password: 'secret1', confirm_password: 'secret1', verification_code: code,
    });
    expect(service.user('newbie')).toMatchObject({ email: 'new@example.com', full_name: '新 同学' });
  });

  test('a code button counts down 60 seconds and ignores clicks while sending', async ({ app, service }) => {
    const page = await openWithClock(app, service);
    await page.getByRole('link', { name: '立即注册' }).click();
    await expect(page.locator('.register-card')).toBeVisible();
    await page.getByPlaceholder('邮箱', { exact: true }).fill('new@example.com');
    service.override('auth.php', { action: 'send_verification_code', held: true, times: 1 });
    const button = page.locator('.code-btn');
    await button.click();
    // The further clicks land while the code is being sent: they may not
    // send again. The countdown disables the button once it has gone.
    await button.click({ force: true });
    await button.click({ force: true });
    await releaseHeld(service);
    await expect(button).toBeDisabled();
    await expect(toasts(page).filter({ hasText: '验证码已发送' })).toBeVisible();
    await app.settle();
    expect(service.requestsTo('auth.php', 'send_verification_code')).toHaveLength(1);
    await expect(button).toHaveText('发送验证码');
    await page.clock.runFor(1000);
    await expect(button).toHaveText('59s');
    await page.clock.runFor(58000);
    await expect(button).toHaveText('1s');
    await expect(button).toBeDisabled();
    await page.clock.runFor(1000);
    await expect(button).toHaveText('发送验证码');
    await expect(button).toBeEnabled();
  });

  test('reset sends any e-mail to the service and resets the password', async ({ app, service }) => {
    const page = await openWithClock(app, service);
    await page.getByRole('link', { name: '忘记密码' }).click();
    await expect(page.locator('.forgot-card')).toBeVisible();
    await page.getByPlaceholder('注册邮箱').fill('no-at-sign');
    await page.getByRole('button', { name: '发送重置码' }).click();
    await expect(toasts(page).filter({ hasText: '邮箱格式不正确' })).toBeVisible();
    expect(service.requestsTo('auth.php', 'send_reset_code')).toHaveLength(1);
    await expect(page.getByRole('button', { name: '发送重置码' })).toBeEnabled();

    await page.getByPlaceholder('注册邮箱').fill('demo@example.com');
    await page.getByRole('button', { name: '发送重置码' }).click();
    await expect(toasts(page).filter({ hasText: '重置码已发送，请查收邮件' })).toBeVisible();
    await expect(page.locator('.code-btn')).toBeDisabled();
    await page.clock.runFor(1000);
    await expect(page.locator('.code-btn')).toHaveText('59s');
    const countDown = await page.locator('.code-btn').elementHandle();

    await page.getByPlaceholder('重置码').fill(service.codes.get('reset:demo@example.com'));
    await page.getByPlaceholder('新密码（至少 6 位）').fill('changed1');
    await page.getByPlaceholder('确认新密码').fill('changed2');
    await page.getByRole('button', { name: '重置密码' }).click();
    await expect(toasts(page).filter({ hasText: '两次输入的密码不一致' })).toBeVisible();
    await app.settle();
    expect(service.requestsTo('auth.php', 'reset_password')).toHaveLength(0);
    await page.getByPlaceholder('确认新密码').fill('changed1');
    await page.getByRole('button', { name: '重置密码' }).click();
    await expect(toasts(page).filter({ hasText: '密码已重置' })).toBeVisible();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/login');
    expect(service.user('demo').password).toBe('changed1');
    // Leaving the page stopped the count-down timer with it: the button it
    // counted on, gone with the page, counts no further.
    await page.clock.runFor(60000);
    expect(await countDown.evaluate((button) => [button.isConnected, button.textContent])).toEqual([false, '59s']);
  });
});
