'use strict';
// The settings page against the fake service and the real command bodies:
// the start tab, the profile with the avatar change (the page's own file
// chooser, then the scripted native dialog), sign-out, the password, the
// server address and the login cookies, and the data location with a real
// migration.
const fs = require('node:fs');
const path = require('node:path');
const { test, expect: baseExpect } = require('../support/fixtures');
const { openAsUser, releaseHeld } = require('../support/flows');
const { avatarPng } = require('../fake-service/png');

// Each test is a long flow through the real host and the fake service; on a
// loaded machine every round trip is slow, so the waits are longer.
const expect = baseExpect.configure({ timeout: 20000 });
test.describe.configure({ timeout: 180000 });

const toasts = (page) => page.locator('#toasts .toast');
const panel = (page) => page.locator('.settings-panel');
const dialog = (page, title) => page.locator('.modal').filter({ has: page.locator('h3', { hasText: title }) });
// The input of the kit's field with this label.
const input = (scope, label) => scope.locator('.field').filter({ has: scope.page().getByText(label, { exact: true }) }).locator('input');

async function openSettings(app, tab) {
  const page = await openAsUser(app);
  await page.locator('.sidebar').getByRole('button', { name: '个人设置' }).click();
  await expect(page.locator('.settings-tab.active')).toBeVisible();
  if (tab) await page.locator(`.settings-tab[data-tab="${tab}"]`).click();
  return page;
}

// Resolves once the page has received the answer to a service request that
// `matches` picks and has done with what that answer set off.
function answerDelivered(app, matches) {
  const host = app.client.host;
  const send = host.send.bind(host);
  return new Promise((resolve) => {
    host.send = (message, options) => {
      const pending = send(message, options);
      if (message.cmd === 'api_request' && matches(message.args.req)) {
        pending.then(() => app.settle()).then(resolve);
      }
      return pending;
    };
  });
}

test.describe('settings page', () => {
  test('tabs in order; the boot prompt opens the update tab once', async ({ app }) => {
    const page = await openSettings(app);
    await expect(page.locator('.settings-tab')).toHaveText(['基本资料', '外观', '修改密码', '服务器', '存储', '更新']);
    await expect(page.locator('.settings-tab.active')).toHaveText('基本资料');
    await expect(panel(page).locator('h2')).toHaveText('基本资料');

    await page.locator('.sidebar').getByRole('button', { name: '控制面板' }).click();
    await expect(page.locator('.dash-root')).toBeVisible();
    await page.evaluate(() => sessionStorage.setItem('velmor.update.openTab', '1'));
    await page.locator('.sidebar').getByRole('button', { name: '个人设置' }).click();
    await expect(page.locator('.settings-tab.active')).toHaveText('更新');
    await expect(panel(page).locator('h2')).toHaveText('更新');
    expect(await page.evaluate(() => sessionStorage.getItem('velmor.update.openTab'))).toBeNull();

    await page.locator('.sidebar').getByRole('button', { name: '控制面板' }).click();
    await expect(page.locator('.dash-root')).toBeVisible();
    await page.locator('.sidebar').getByRole('button', { name: '个人设置' }).click();
    await expect(page.locator('.settings-tab.active')).toHaveText('基本资料');
  });

  test('profile: the record, saving the name, a failed record, a late answer dropped', async ({ app, service }) => {
    const page = await openSettings(app);
    const p = panel(page);
    await expect(p.locator('img.profile-avatar')).toHaveAttribute('src', `${service.url}/uploads/avatars/1.png`);
    await expect(p.locator('.profile-name')).toHaveText('林 知行');
    await expect(p.locator('.profile-meta')).toHaveText('demo · 学生');
    const name = input(p, '真实姓名');
    const email = input(p, '邮箱');
    await expect(name).toHaveValue('林 知行');
    await expect(email).toHaveValue('demo@example.com');
    await expect(email).toHaveAttribute('readonly', '');

    await name.fill('  林 新名  ');
    await p.getByRole('button', { name: '保存资料' }).click();
    await expect(toasts(page).filter({ hasText: '资料已保存' })).toBeVisible();
    const saved = service.requestsTo('user_settings.php', 'update_info');
    expect(saved.map((r) => [r.method, r.bodyKind, r.body])).toEqual([['POST', 'json', { full_name: '林 新名' }]]);
    expect(service.user('demo').full_name).toBe('林 新名');

    // A refused save shows the service's word.
    await name.fill('   ');
    await p.getByRole('button', { name: '保存资料' }).click();
    await expect(toasts(page).filter({ hasText: '姓名不能为空' })).toBeVisible();

    // A failed record: the banner above empty values.
    service.override('user_settings.php', { action: 'get_user_info', status: 500, body: { success: false, message: '服务繁忙' }, times: 1 });
    await page.locator('.settings-tab[data-tab="password"]').click();
    await page.locator('.settings-tab[data-tab="profile"]').click();
    await expect(p.locator('.banner.error')).toHaveText('服务繁忙');
    await expect(p.locator('.profile-letter')).toHaveText('?');
    await expect(input(p, '真实姓名')).toHaveValue('');

    // The user moves on while the record is on its way: its answer is dropped.
    service.override('user_settings.php', { action: 'get_user_info', held: true, times: 1 });
    const delivered = answerDelivered(app, (req) => req.params.action === 'get_user_info');
    await page.locator('.settings-tab[data-tab="password"]').click();
    await page.locator('.settings-tab[data-tab="profile"]').click();
    await page.locator('.settings-tab[data-tab="password"]').click();
    await releaseHeld(service);
    await delivered;
    await expect(p.locator('h2')).toHaveText('修改密码');
    expect(await p.locator('.profile-row, .banner').count()).toBe(0);
  });

  test('profile: the saved name shows at once beside both avatars, and in a shell built later', async ({ app, service }) => {
    // Without a picture both avatars show the name's first character.
    service.user('demo').avatar = '';
    const page = await openSettings(app);
    const p = panel(page);
    const rail = page.locator('.sidebar .nav-user');
    await expect(rail.locator('.nu-name')).toHaveText('林 知行');
    await expect(rail.locator('.nu-letter')).toBeVisible();
    await input(p, '真实姓名').fill(' 周 新名 ');
    await p.getByRole('button', { name: '保存资料' }).click();
    await expect(toasts(page).filter({ hasText: '资料已保存' })).toBeVisible();
    expect(service.user('demo').full_name).toBe('周 新名');
    await expect(p.locator('.profile-name')).toHaveText('周 新名');
    await expect(p.locator('.profile-letter')).toHaveText('周');
    await expect(rail.locator('.nu-name')).toHaveText('周 新名');
    await expect(rail.locator('.nu-letter')).toHaveText('周');

    // A page without the shell, then the dashboard: the new shell has it too.
    await page.evaluate(() => { location.hash = '#/nowhere'; });
    await expect(page.locator('#__shell')).toHaveCount(0);
    await page.evaluate(() => { location.hash = '#/dashboard'; });
    await expect(page.locator('.sidebar .nav-user .nu-name')).toHaveText('周 新名');
  });

  test('avatar: the page chooser, then the native dialog, whose file is uploaded', async ({ app, service, client }) => {
    const page = await openSettings(app);
    const face = path.join(client.home.root, 'face.png');
    const faceBytes = avatarPng([200, 120, 90]);
    fs.writeFileSync(face, faceBytes);
    const decoy = path.join(client.home.root, 'decoy.png');
    fs.writeFileSync(decoy, avatarPng([10, 10, 10]));

    // Cancelling the native dialog ends the flow without a word.
    await client.host.scriptDialog([null]);
    let chooser = page.waitForEvent('filechooser');
    await panel(page).getByRole('button', { name: '更换头像' }).click();
    await (await chooser).setFiles(decoy);
    await expect.poll(() => client.host.sentOps('dialog.open').length).toBe(1);
    expect(client.host.sentOps('dialog.open')[0].options).toEqual({
      directory: false, multiple: false, filters: [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'] }],
    });

    await client.host.scriptDialog([face]);
    chooser = page.waitForEvent('filechooser');
    await panel(page).getByRole('button', { name: '更换头像' }).click();
    expect((await chooser).isMultiple()).toBe(false);
    await (await chooser).setFiles(decoy);
    await expect(toasts(page).filter({ hasText: '头像已更新' })).toBeVisible();
    await expect(toasts(page).filter({ hasText: '头像上传' })).toHaveCount(0);

    const uploads = service.requestsTo('upload_avatar.php');
    expect(uploads).toHaveLength(1);
    expect(Object.keys(uploads[0].files)).toEqual(['avatar']);
    expect(uploads[0].body).toEqual({});
    expect(uploads[0].files.avatar.filename).toBe('face.png');
    expect(Buffer.compare(uploads[0].files.avatar.bytes, faceBytes)).toBe(0);
    const stored = 'uploads/avatars/1-1.png';
    expect(service.requestsTo('user_settings.php', 'update_avatar').map((r) => r.body)).toEqual([{ avatar_path: stored }]);

    // The profile is drawn afresh and the rail follows, both with the new picture.
    const picture = `${service.url}/${stored}`;
    await expect(panel(page).locator('img.profile-avatar')).toHaveAttribute('src', picture);
    await expect(page.locator('.sidebar img.nu-avatar')).toHaveAttribute('src', picture);
    await expect.poll(() => panel(page).locator('img.profile-avatar').evaluate((img) => img.complete && img.naturalWidth))
      .toBeGreaterThan(0);
  });

  test('avatar: answers without a picture path and refused uploads', async ({ app, service, client }) => {
    const page = await openSettings(app);
    const face = path.join(client.home.root, 'face.png');
    fs.writeFileSync(face, avatarPng());
    const cases = [
      [{ status: 200, body: { success: true, data: {} } }, '头像上传：上传响应缺少 avatar_path'],
      [{ status: 200, body: { success: true, data: { avatar_path: 7 } } }, '头像上传：上传响应缺少 avatar_path'],
      [{ status: 200, body: { success: true, avatar_path: 'uploads/x.png' } }, '头像上传：上传响应缺少 avatar_path'],
      [{ status: 200, body: { success: false, message: '图片过大' } }, '头像上传：图片过大'],
      [{ status: 413, body: '<html>too large</html>', contentType: 'text/html' }, '头像上传：响应解析失败'],
    ];
    for (const [n, [reply, message]] of cases.entries()) {
      // The service keeps one override per endpoint: each case waits for its
      // own upload and its own toast before the next replaces it, and the
      // toasts of earlier cases (several read alike) are gone first.
      await page.evaluate(() => document.getElementById('toasts').replaceChildren());
      service.override('upload_avatar.php', { ...reply, times: 1 });
      await client.host.scriptDialog([face]);
      const chooser = page.waitForEvent('filechooser');
      await panel(page).getByRole('button', { name: '更换头像' }).click();
      await (await chooser).setFiles(face);
      await expect.poll(() => service.requestsTo('upload_avatar.php').length, message).toBe(n + 1);
      await expect(toasts(page).filter({ hasText: message }), message).toBeVisible();
    }
    await app.settle();
    expect(service.requestsTo('user_settings.php', 'update_avatar')).toHaveLength(0);
    expect(service.user('demo').avatar).toBe('uploads/avatars/1.png');
  });

  test('sign-out ends the session on both sides and lands on sign-in', async ({ app, service, client }) => {
    const page = await openSettings(app);
    expect(fs.existsSync(client.dataFile('cookies.json'))).toBe(true);
    await panel(page).getByRole('button', { name: '退出登录' }).click();
    const ask = dialog(page, '退出登录');
    await expect(ask.locator('p')).toHaveText('确定退出当前账号吗？');
    await expect(ask.locator('.modal-actions button')).toHaveText(['取消', '退出登录']);
    await ask.getByRole('button', { name: '退出登录' }).click();
    await expect(page.locator('.login-card')).toBeVisible();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/login');
    expect(service.requestsTo('auth.php').filter((r) => r.method === 'DELETE')).toHaveLength(1);
    expect(fs.existsSync(client.dataFile('cookies.json'))).toBe(false);
    expect(await page.evaluate(() => localStorage.getItem('velmor.session.cache'))).toBeNull();
    // The service's session is gone too: the router sends a guarded page back.
    await page.evaluate(() => { location.hash = '#/settings'; });
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/login');
  });

  test('password: a mismatch sends nothing; refusals and success', async ({ app, service }) => {
    const page = await openSettings(app, 'password');
    const p = panel(page);
    await expect(p.locator('h2')).toHaveText('修改密码');
    const [current, next, again] = ['当前密码', '新密码（至少 6 位）', '确认新密码'].map((label) => input(p, label));
    for (const box of [current, next, again]) await expect(box).toHaveAttribute('type', 'password');

    await current.fill('demo1234');
    await next.fill('newpass1');
    await again.fill('newpass2');
    await p.getByRole('button', { name: '修改密码' }).click();
    await expect(toasts(page).filter({ hasText: '两次输入的新密码不一致' })).toBeVisible();
    await app.settle();
    expect(service.requestsTo('user_settings.php', 'change_password')).toHaveLength(0);

    await current.fill('wrong');
    await again.fill('newpass1');
    await p.getByRole('button', { name: '修改密码' }).click();
    await expect(toasts(page).filter({ hasText: '当前密码错误' })).toBeVisible();
    await expect(current).toHaveValue('wrong');

    // The page leaves the length rule to the service.
    await current.fill('demo1234');
    await next.fill('abc');
    await again.fill('abc');
    await p.getByRole('button', { name: '修改密码' }).click();
    await expect(toasts(page).filter({ hasText: '新密码至少 6 位' })).toBeVisible();

    await next.fill('newpass1');
    await again.fill('newpass1');
    await p.getByRole('button', { name: '修改密码' }).click();
    await expect(toasts(page).filter({ hasText: '密码已修改' })).toBeVisible();
    for (const box of [current, next, again]) await expect(box).toHaveValue('');
    expect(service.user('demo').password).toBe('newpass1');
    expect(service.requestsTo('user_settings.php', 'change_password').at(-1).body)
      .toEqual({ old_password: 'demo1234', new_password: 'newpass1' });
  });

  test('server: the address, clearing the login cookies, an empty address lands on sign-in', async ({ app, client }) => {
    const page = await openSettings(app, 'server');
    const p = panel(page);
    await expect(p.locator('.settings-lead')).toHaveText('默认连接官方服务器，可更换私人地址。（官方地址：https://exam.velmor.example）');
    const address = input(p, '服务器地址');
    await expect(address).toHaveValue(client.service.url);

    await p.getByRole('button', { name: '清除登录凭据' }).click();
    const ask = dialog(page, '清除本地会话');
    await expect(ask.locator('p')).toHaveText('将清除本机保存的登录凭据（不影响服务器数据）。');
    await ask.getByRole('button', { name: '清除' }).click();
    await expect(toasts(page).filter({ hasText: '已清除' })).toBeVisible();
    expect(fs.existsSync(client.dataFile('cookies.json'))).toBe(false);
    // Only the stored file goes: this run stays signed in.
    await expect(page.locator('#__shell')).toBeVisible();

    await address.fill('   ');
    await p.getByRole('button', { name: '保存并重新登录' }).click();
    await expect(toasts(page).filter({ hasText: '已保存，即将返回登录页' })).toBeVisible();
    await expect(page.locator('.login-card')).toBeVisible();
    expect(await page.evaluate(() => location.hash)).toBe('#/login');
    expect(JSON.parse(fs.readFileSync(client.dataFile('config.json'), 'utf8'))).toEqual({ base_url: 'https://exam.velmor.example' });
    expect(await client.host.call('get_config')).toMatchObject({ base_url: 'https://exam.velmor.example' });
  });

  test('storage: a real migration, a refusal word for word, back to the default', async ({ app, client }) => {
    const page = await openSettings(app, 'storage');
    const p = panel(page);
    await expect(p.locator('h2')).toHaveText('数据存储');
    await expect(p.locator('.storage-path')).toHaveText(client.home.dataDir);
    await expect(p.locator('.storage-row .chip')).toHaveText('系统默认');
    await expect(p.locator('.storage-card button')).toHaveText(['更改位置…']);
    await expect(p.locator('.banner.info')).toHaveText('便携模式：在程序所在目录新建名为 data 的文件夹后重启客户端。');

    // A cancelled folder dialog asks nothing.
    await client.host.scriptDialog([null]);
    await p.getByRole('button', { name: '更改位置…' }).click();
    await expect.poll(() => client.host.sentOps('dialog.open').length).toBe(1);
    expect(client.host.sentOps('dialog.open')[0].options).toEqual({ directory: true, multiple: false, filters: [] });
    // The dialog's answer has come back and the page has done with it.
    await app.settle();
    expect(await page.locator('.modal').count()).toBe(0);

    // A folder that holds something is refused by the host.
    const full = path.join(client.home.root, 'full');
    fs.mkdirSync(full);
    fs.writeFileSync(path.join(full, 'notes.txt'), 'mine');
    await client.host.scriptDialog([full]);
    await p.getByRole('button', { name: '更改位置…' }).click();
    const ask = dialog(page, '迁移存储位置');
    await expect(ask.locator('p')).toHaveText(`将把全部客户端数据迁移到：${full}原位置的数据将被移除（登录凭据加密不变，仍仅限本机本账户可用）。确定继续？`);
    await expect(ask.locator('p br')).toHaveCount(2);
    await ask.getByRole('button', { name: '迁移' }).click();
    await expect(toasts(page).filter({ hasText: '迁移失败：目标目录不为空，为避免覆盖已有数据已中止' })).toBeVisible();
    expect(fs.readdirSync(full)).toEqual(['notes.txt']);

    const target = path.join(client.home.root, 'moved data');
    fs.mkdirSync(target);
    await client.host.scriptDialog([target]);
    await p.getByRole('button', { name: '更改位置…' }).click();
    await dialog(page, '迁移存储位置').getByRole('button', { name: '迁移' }).click();
    await expect(toasts(page).filter({ hasText: `存储位置已更新：${target}` })).toBeVisible();
    await expect(p.locator('.storage-path')).toHaveText(target);
    await expect(p.locator('.storage-row .chip')).toHaveText('自定义位置');
    await expect(p.locator('.storage-card button')).toHaveText(['更改位置…', '恢复默认']);
    expect(fs.existsSync(path.join(target, 'config.json'))).toBe(true);
    expect(fs.existsSync(path.join(target, 'cookies.json'))).toBe(true);
    expect(fs.readdirSync(client.home.dataDir)).toEqual(['location.json']);

    await p.getByRole('button', { name: '恢复默认' }).click();
    const back = dialog(page, '恢复默认存储位置');
    // The default folder as the host resolves it here, not the Windows one.
    await expect(back.locator('p')).toHaveText(`将把数据迁回系统默认位置（${client.home.dataDir}）。确定继续？`);
    await back.getByRole('button', { name: '恢复' }).click();
    await expect(toasts(page).filter({ hasText: '已恢复默认位置' })).toBeVisible();
    await expect(p.locator('.storage-path')).toHaveText(client.home.dataDir);
    await expect(p.locator('.storage-row .chip')).toHaveText('系统默认');
    expect(fs.existsSync(client.dataFile('config.json'))).toBe(true);
    expect(fs.readdirSync(target)).toEqual([]);
  });

  test('screens of the profile, password, server and storage tabs', async ({ app }) => {
    const page = await openSettings(app);
    await expect(panel(page).locator('img.profile-avatar')).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    await app.withoutToasts();
    await page.screenshot({ path: app.screenshotPath('settings-profile.png') });
    for (const [tab, ready] of [['password', 'input'], ['server', 'input'], ['storage', '.storage-card']]) {
      await page.locator(`.settings-tab[data-tab="${tab}"]`).click();
      await expect(panel(page).locator(ready).first()).toBeVisible();
      if (tab === 'server') await expect(input(panel(page), '服务器地址')).not.toHaveValue('');
      await page.screenshot({ path: app.screenshotPath(`settings-${tab}.png`) });
    }
  });
});
