'use strict';
// The update tab of the settings page: the release check, the download of
// the installer by the real updater from the fake service with its progress
// events, and the launch of what was downloaded.
const fs = require('node:fs');
const path = require('node:path');
const { test, expect: baseExpect } = require('../support/fixtures');
const { openLogin, signIn } = require('../support/flows');
const { release } = require('../fake-service/areas/settings');

// Each test is a long flow through the real host and the fake service; on a
// loaded machine every round trip is slow, so the waits are longer.
const expect = baseExpect.configure({ timeout: 20000 });
test.describe.configure({ timeout: 180000 });

const toasts = (page) => page.locator('#toasts .toast');
const panel = (page) => page.locator('.settings-panel');
const ready = (page) => page.locator('.modal').filter({ has: page.locator('h3', { hasText: '安装包已就绪' }) });
const MIB = 1024 * 1024;

async function openUpdateTab(app) {
  await openLogin(app);
  await signIn(app);
  const page = app.page;
  await page.evaluate(() => sessionStorage.setItem('velmor.update.openTab', '1'));
  await page.locator('.sidebar').getByRole('button', { name: '个人设置' }).click();
  await expect(page.locator('.settings-tab.active')).toHaveText('更新');
  return page;
}

function installer(service, id, body, extra = {}) {
  service.state.installers[id] = { body: Buffer.isBuffer(body) ? body : Buffer.from(body), ...extra };
}

function pattern(size) {
  const body = Buffer.alloc(size);
  for (let i = 0; i < size; i++) body[i] = (i * 31) & 0xff;
  return body;
}

test.describe('update tab', () => {
  test('the check: no Windows release, already the latest, a newer release, a failure', async ({ app, service }) => {
    const page = await openUpdateTab(app);
    const p = panel(page);
    await expect(p.locator('.update-current')).toHaveText('当前版本 v2.3.4');
    await expect(p.locator('.update-status')).toHaveText('✓ 已是最新版本 v2.3.4');
    await expect(p.locator('.update-latest')).toHaveCSS('color', await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--ok)';
      document.body.appendChild(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return colour;
    }));

    const cases = [
      ['none at all', [], '服务器暂无 Windows 安装包'],
      ['not a list', { 0: release(2, '9.0.0') }, '服务器暂无 Windows 安装包'],
      ['other platforms and unrecommended ones', [release(2, '9.0.0', { platform: 'android' }),
        release(3, '9.0.0', { is_recommended: 0 }), release(4, '9.0.0', { is_recommended: '1' }),
        release(5, '9.0.0', { is_recommended: false }), null, 'x'], '服务器暂无 Windows 安装包'],
      ['older', [release(2, '2.3.3')], '✓ 已是最新版本 v2.3.4'],
      ['a junk version counts as old', [release(2, 'latest')], '✓ 已是最新版本 v2.3.4'],
    ];
    for (const [name, releases, shown] of cases) {
      service.state.releases = releases;
      await p.getByRole('button', { name: '检查更新' }).click();
      await expect(p.locator('.update-result'), name).toHaveText(shown);
      await expect(p.getByRole('button', { name: '检查更新' }), name).toBeEnabled();
    }

    // 2.3.10 is newer than 2.3.4; the first recommended Windows release counts.
    service.state.releases = [release(2, '2.3.1', { platform: 'mac' }), release(3, '2.3.10', { is_recommended: true,
      title: '春季版', notes: '  新增主题市场 \r\n\r\n修复下载进度\n', file_size_text: '12.5 MB', requirements: 'Windows 10 及以上' }),
    release(4, '2.4.0')];
    await p.getByRole('button', { name: '检查更新' }).click();
    const card = p.locator('.release-card');
    await expect(card.locator('.release-version')).toHaveText('v2.3.10');
    await expect(card.locator('.release-title')).toHaveText('春季版');
    await expect(card.locator('.release-notes li')).toHaveText(['新增主题市场', '修复下载进度']);
    await expect(card.locator('.release-facts')).toHaveText('12.5 MB · Windows 10 及以上');
    await expect(card.locator('.update-progress')).toBeHidden();
    await expect(card.getByRole('button', { name: '下载并安装 v2.3.10' })).toBeEnabled();

    service.state.releases = [release(2, '2.4.0', { requirements: '' , file_size_text: '8 MB' })];
    await p.getByRole('button', { name: '检查更新' }).click();
    await expect(p.locator('.release-facts')).toHaveText('8 MB');

    service.override('client_releases.php', { status: 502, body: '<html>bad gateway</html>', contentType: 'text/html', times: 1 });
    await p.getByRole('button', { name: '检查更新' }).click();
    await expect(p.locator('.update-result .banner.error')).toHaveText('检查更新失败：请求失败（HTTP 502）');
    await expect(p.getByRole('button', { name: '检查更新' })).toBeEnabled();
  });

  test('a download with a declared length shows its progress, then the installer dialog', async ({ app, service, client }) => {
    const body = pattern(3 * MIB);
    installer(service, 3, body, { pauseAfter: 1.5 * MIB });
    service.state.releases = [release(3, '2.5.0', { file_size: body.length, file_size_text: '3.0 MB' })];
    const page = await openUpdateTab(app);
    const card = panel(page).locator('.release-card');
    await card.getByRole('button', { name: '下载并安装 v2.5.0' }).click();

    // Half of it has arrived and the answer waits.
    await expect(card.locator('.update-progress-text')).toHaveText('下载中 1.5 / 3.0 MB');
    await expect(card.locator('.update-fill')).toHaveAttribute('style', /width: 50%/);
    await expect(card.getByRole('button', { name: '下载并安装 v2.5.0' })).toBeDisabled();
    const [download] = client.host.sentCommands('update_download');
    expect(download.args).toEqual({ path: '/backend/api/download_client.php?id=3', expectedSize: body.length });
    await app.withoutToasts();
    await page.screenshot({ path: app.screenshotPath('settings-update.png') });

    service.state.pausedDownloads.forEach((resume) => resume());
    const dialog = ready(page);
    await expect(dialog.locator('p')).toHaveText(['v2.5.0 下载完成。运行安装程序时应用会自动退出，', '按安装向导完成后重新打开客户端即可。']);
    await expect(dialog.locator('.modal-actions button')).toHaveText(['取消', '稍后', '运行安装程序']);
    await expect(card.locator('.update-progress')).toBeHidden();
    await expect.poll(() => client.host.events.filter((e) => e.event === 'update-download-progress').at(-1)?.payload)
      .toEqual({ received: body.length, total: body.length });
    await dialog.getByRole('button', { name: '稍后' }).click();
    await expect(dialog).toHaveCount(0);
    // After a success the button stays off until the tab is shown again.
    await expect(card.getByRole('button', { name: '下载并安装 v2.5.0' })).toBeDisabled();
    const installers = fs.readdirSync(client.home.tmp).filter((f) => /^velmor_update_\d+_\d+\.exe$/.test(f));
    expect(installers).toHaveLength(1);
    expect(Buffer.compare(fs.readFileSync(path.join(client.home.tmp, installers[0])), body)).toBe(0);

    await page.locator('.settings-tab[data-tab="profile"]').click();
    await page.locator('.settings-tab[data-tab="update"]').click();
    await expect(panel(page).getByRole('button', { name: '下载并安装 v2.5.0' })).toBeEnabled();
  });

  test('without a declared length the bar stays at 0 until the download ends', async ({ app, service, client }) => {
    installer(service, 3, pattern(600 * 1024), { chunked: true, pauseAfter: 300 * 1024 });
    service.state.releases = [release(3, '2.5.0')];
    const page = await openUpdateTab(app);
    const card = panel(page).locator('.release-card');
    await card.getByRole('button', { name: '下载并安装 v2.5.0' }).click();
    await expect.poll(() => service.state.pausedDownloads.length).toBe(1);
    await expect(card.locator('.update-progress')).toBeVisible();
    await expect(card.locator('.update-progress-text')).toHaveText('准备下载…');
    await expect(card.locator('.update-fill')).toHaveAttribute('style', /width: 0%/);
    // A file size of 0 compares nothing.
    expect(client.host.sentCommands('update_download')[0].args.expectedSize).toBe(0);
    // Payloads without a positive total leave the bar alone.
    for (const payload of [{ received: 10, total: 0 }, { received: 10 }, { received: 10, total: '100' }, null]) {
      await app.pushHostEvent('update-download-progress', payload);
    }
    await expect(card.locator('.update-progress-text')).toHaveText('准备下载…');
    service.state.pausedDownloads.forEach((resume) => resume());
    await expect(ready(page)).toBeVisible();
    expect(client.host.eventCount('update-download-progress')).toBe(0);
  });

  test('a size mismatch and a refused download are shown after the prefix word for word', async ({ app, service }) => {
    installer(service, 3, pattern(1000));
    service.state.releases = [release(3, '2.5.0', { file_size: '1001' })];
    const page = await openUpdateTab(app);
    const card = panel(page).locator('.release-card');
    const button = card.getByRole('button', { name: '下载并安装 v2.5.0' });
    await button.click();
    await expect(toasts(page).filter({ hasText: '下载失败：安装包大小不符（期望 1001 字节，实际 1000），请重试' })).toBeVisible();
    await expect(button).toBeEnabled();
    await expect(card.locator('.update-progress')).toBeHidden();

    delete service.state.installers[3];
    await button.click();
    await expect(toasts(page).filter({ hasText: '下载失败：下载失败（HTTP 404）' })).toBeVisible();
    await expect(button).toBeEnabled();
  });

  test('a script installer starts and the client ends', async ({ app, service, client }) => {
    const marker = path.join(client.home.root, 'installer-ran');
    const script = `#!/bin/sh\necho ran > '${marker}'\n`;
    installer(service, 3, script);
    service.state.releases = [release(3, '2.5.0', { file_size: Buffer.byteLength(script) })];
    const page = await openUpdateTab(app);
    await panel(page).getByRole('button', { name: '下载并安装 v2.5.0' }).click();
    await ready(page).getByRole('button', { name: '运行安装程序' }).click();
    await expect(toasts(page).filter({ hasText: '正在退出并启动安装程序…' })).toBeVisible();
    await expect.poll(() => client.host.exited, { timeout: 10000 }).toBe(0);
    await expect.poll(() => fs.existsSync(marker) && fs.readFileSync(marker, 'utf8')).toBe('ran\n');
  });

  test('an installer this system cannot start leaves the client running', async ({ app, service, client }) => {
    installer(service, 3, Buffer.from('MZ\x90\x00 not a program for this system'));
    service.state.releases = [release(3, '2.5.0')];
    const page = await openUpdateTab(app);
    const button = panel(page).getByRole('button', { name: '下载并安装 v2.5.0' });
    await button.click();
    const dialog = ready(page);
    await dialog.getByRole('button', { name: '运行安装程序' }).click();
    await expect(toasts(page).filter({ hasText: /^启动安装程序失败：.+/ })).toBeVisible();
    await expect(dialog).toBeVisible();
    await expect(button).toBeEnabled();
    await expect(toasts(page).filter({ hasText: '正在退出并启动安装程序…' })).toHaveCount(0);
    // The host refused the start, and an exit is only ever scheduled after
    // an installer has started; it answers as before.
    const runs = client.host.replies.filter((r) => r.message.cmd === 'update_run_installer');
    expect(runs).toHaveLength(1);
    expect(runs[0].ok).toBe(false);
    expect(await client.host.call('is_offline')).toBe(false);
    expect(client.host.exited).toBeNull();
  });
});
