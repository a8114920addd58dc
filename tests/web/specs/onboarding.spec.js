'use strict';
// The onboarding dialog after a restored sign-in: when it stays away, what
// it offers, skipping it and installing from it; and pictures of the market
// and the dialog.
const { test, expect } = require('../support/fixtures');
const { pagePlugin, servePlugins, installDirect } = require('../support/plugins');
const { openLogin, signIn, recordToasts, toastsOf, signInThroughHost, releaseHeld } = require('../support/flows');
const {
  UNREACHABLE, OFFLINE_BANNER, showMarket, dropDownloads, card, installedList, isActive, navTitles, cached,
  restoredStart,
} = require('../support/market');

// Each test signs in, installs packages and loads the page twice; on a
// loaded machine that takes a while.
test.describe.configure({ timeout: 180000 });

async function signInThenRestart(app) {
  await signInThroughHost(app);
  return restoredStart(app);
}

const onboarding = (page) => page.locator('.modal-mask .mk-onboard');
const runOnboarding = (page) => page.evaluate(async () => (await import('/js/pages/market.js')).maybeShowPluginOnboarding());

test('the onboarding stays away when answered, off line, or with nothing to offer', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  await installDirect(client, catalog, 'have-one', await pagePlugin('have-one'));
  const cases = [
    { label: 'answered before', marker: true, list: [{ key: 'new-one', version: '1.0.0' }], asks: false, after: true },
    { label: 'the service lists nothing', marker: null, list: [], asks: true, after: null },
    { label: 'a marker of another shape, nothing to offer', marker: 'yes',
      list: [{ key: 'have-one', version: '1.0.0' }, { key: 'teachers-only', version: '1.0.0', roles: ['teacher'] }], asks: true, after: true },
  ];
  await openLogin(app);
  await signIn(app);
  for (const c of cases) {
    await test.step(c.label, async () => {
      await client.host.call('save_local_cache', { key: 'plugin_onboarded', value: c.marker });
      catalog.list(c.list);
      const before = service.requestsTo('plugins.php').length;
      const page = await restoredStart(app);
      // A second run, then whatever the first one still asks is answered.
      await runOnboarding(page);
      await app.settle();
      await expect.poll(() => cached(client, 'plugin_onboarded')).toEqual(c.after);
      expect(service.requestsTo('plugins.php').length > before).toBe(c.asks);
      await expect(onboarding(page)).toHaveCount(0);
    });
  }
});

test('the onboarding offers what is visible and not installed; skipping it stores the answer', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  await installDirect(client, catalog, 'have-one', await pagePlugin('have-one'));
  catalog.list([
    catalog.publish('offer-a', await pagePlugin('offer-a'), { name: '甲', description: '第一个', icon: 'tree', file_size_text: '12 KB' }),
    { key: 'teachers-only', name: '教师', version: '1.0.0', roles: ['teacher'] },
    { key: 'have-one', name: '已有', version: '1.0.0' },
    // The market refuses a plugin for a newer client, so the offer leaves it out.
    { key: 'too-new', name: '太新', version: '1.0.0', min_client: '2.10' },
    catalog.publish('offer-b', await pagePlugin('offer-b'), { name: '乙', description: '第二个', file_size: 3072, min_client: '2.3.4' }),
  ]);
  const page = await signInThenRestart(app);
  await expect(onboarding(page)).toBeVisible();
  await expect(onboarding(page).locator('h3')).toHaveText('选择你要的功能');
  await expect(onboarding(page).locator('.mk-ob-name')).toHaveText(['甲', '乙']);
  await expect(onboarding(page).locator('.mk-ob-size')).toHaveText(['12 KB', '3.0 KB']);
  await expect(onboarding(page).locator('.modal-actions button')).toHaveText(['稍后再说', '安装所选（0）']);
  const start = onboarding(page).getByRole('button', { name: /安装所选/ });
  await expect(start).toBeDisabled();

  const boxes = onboarding(page).locator('input[type="checkbox"]');
  await boxes.nth(1).check();
  await expect(start).toHaveText('安装所选（1）');
  await expect(start).toBeEnabled();
  await expect(onboarding(page).locator('.mk-ob-row.on .mk-ob-name')).toHaveText(['乙']);
  await boxes.nth(0).check();
  await expect(start).toHaveText('安装所选（2）');
  await boxes.nth(0).uncheck();
  await boxes.nth(1).uncheck();
  await expect(start).toHaveText('安装所选（0）');
  await expect(start).toBeDisabled();

  // A click beside the dialog does not close it (a closing one would have
  // dropped "show" by now, while it fades).
  await page.mouse.click(8, 400);
  await app.settle();
  await expect(onboarding(page)).toBeVisible();
  await expect(page.locator('.modal-mask')).toHaveClass(/show/);

  await onboarding(page).getByRole('button', { name: '稍后再说' }).click();
  await expect(page.locator('.modal-mask')).toHaveCount(0);
  expect(await cached(client, 'plugin_onboarded')).toBe(true);
  expect(await installedList(client)).toEqual(['have-one@1.0.0']);
});

test('the onboarding installs the chosen plugins one after another; a failure does not stop the rest', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  const good = await pagePlugin('good-one', { name: '甲' });
  catalog.list([
    catalog.publish('bad-one', await pagePlugin('bad-one', { name: '乙' }), { name: '乙', sha256: '0'.repeat(64) }),
    catalog.publish('good-one', good, { name: '甲' }),
    catalog.publish('later-one', await pagePlugin('later-one'), { name: '丙' }),
  ]);
  await recordToasts(app.page);
  const page = await signInThenRestart(app);
  await expect(onboarding(page)).toBeVisible();
  const boxes = onboarding(page).locator('input[type="checkbox"]');
  await boxes.nth(0).check();
  await boxes.nth(1).check();

  // The first download stays on its way while the running count is looked at.
  service.override('download_plugin.php', { held: true, times: 1 });
  await onboarding(page).getByRole('button', { name: '安装所选（2）' }).click();
  await expect(onboarding(page).locator('.btn.primary')).toHaveText('安装中 1/2…');
  await expect(onboarding(page).locator('.modal-actions button')).toHaveText(['稍后再说', '安装中 1/2…']);
  for (const button of await onboarding(page).locator('.modal-actions button').all()) await expect(button).toBeDisabled();
  for (const box of await boxes.all()) await expect(box).toBeDisabled();
  await releaseHeld(service);

  await expect(page.locator('.modal-mask')).toHaveCount(0);
  await expect.poll(() => toastsOf(page)).toEqual(expect.arrayContaining([
    '「乙」安装失败：下载失败：插件包校验失败（SHA-256 不匹配），请重试',
    '已安装 1 个插件，入口已加入侧栏',
  ]));
  expect(await cached(client, 'plugin_onboarded')).toBe(true);
  expect(await installedList(client)).toEqual(['good-one@1.0.0']);
  expect(await isActive(page, 'good-one')).toBe(true);
  await expect.poll(() => navTitles(page)).toContain('甲');
  // The install order is the list's; the failing one was asked for first.
  expect(service.requestsTo('download_plugin.php').map((r) => r.query.key)).toEqual(['bad-one', 'good-one']);
});

// ---- Pictures ----------------------------------------------------------------------------

const SHOWCASE = [
  { key: 'study-records', name: '学习记录', icon: 'history', version: '1.2.0', file_size_text: '86 KB',
    description: '考试记录、错题本与复盘，按科目和时间整理。' },
  { key: 'knowledge-tree', name: '知识树', icon: 'tree', version: '1.10.0', file_size: 312000,
    description: '把题目挂到知识点上，逐层展开查看掌握情况。' },
  { key: 'offline-bank', name: '本地题库', icon: 'offline', version: '0.9.1', file_size: 2400000,
    description: '把题库存到本机，没有网络时也能刷题。' },
  { key: 'teaching-tools', name: '教学工具', icon: 'bank', version: '2.0.0', roles: ['teacher', 'admin'], file_size: 128000,
    description: '组卷、上传与批量导入题目，给班级布置练习。' },
  { key: 'guild', name: '冒险公会', icon: 'hall', version: '3.0.0', min_client: '9.0', file_size: 4200000,
    description: '组队接任务、写故事，和同学一起闯关。' },
  { key: 'mystery', name: '小工具', icon: 'puzzle', version: '0.1.0', file_size: 20480,
    description: '一个图标不在目录里的插件，显示默认图标。' },
];

test('pictures of the market and the onboarding', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  await installDirect(client, catalog, 'study-records', await pagePlugin('study-records', { name: '学习记录', version: '1.2.0' }));
  await installDirect(client, catalog, 'knowledge-tree', await pagePlugin('knowledge-tree', { name: '知识树', version: '1.9.2' }));
  const entries = [];
  for (const s of SHOWCASE) entries.push(catalog.publish(s.key, await pagePlugin(s.key, { name: s.name, version: s.version }), s));
  catalog.list(entries);
  service.user('demo').user_type = 'teacher';
  // No toast in the way, the fonts loaded, the pointer off the cards, and
  // two frames drawn so that the last changes of style have landed.
  const settle = async () => {
    await page.mouse.move(640, 810);
    await page.evaluate(async () => {
      await document.fonts.ready;
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    });
  };
  const quiet = async () => {
    await app.withoutToasts();
    await settle();
  };
  // The market as drawn: the boot layer gone, every card in place (they
  // are added one after another), the avatar loaded.
  const drawn = async () => {
    await expect(page.locator('#boot-splash')).toHaveCount(0);
    await expect(page.locator('.mk-page .mk-card')).toHaveCount(SHOWCASE.length);
    await expect.poll(() => page.locator('#__shell img.nu-avatar').evaluate((img) => img.complete && img.naturalWidth > 0)).toBe(true);
  };

  await openLogin(app);
  const page = await showMarket(await signIn(app));
  await drawn();
  await quiet();
  await page.screenshot({ path: app.screenshotPath('plugin-market.png') });

  service.override('download_plugin.php', { hang: true });
  await card(page, 'offline-bank').getByRole('button', { name: '安装' }).click();
  await expect.poll(() => card(page, 'offline-bank').locator('.mk-progress-fill').evaluate((n) => n.style.width)).toBe('92%');
  await settle();
  await page.screenshot({ path: app.screenshotPath('plugin-market-installing.png') });
  dropDownloads(service);
  await expect(card(page, 'offline-bank').locator('.mk-actions button')).toHaveText(['安装']);
  service.clearOverride('download_plugin.php');

  await client.host.call('set_base_url', { baseUrl: UNREACHABLE });
  await showMarket(page);
  await expect(page.locator('.mk-page .banner')).toHaveText(OFFLINE_BANNER);
  await drawn();
  await quiet();
  await page.screenshot({ path: app.screenshotPath('plugin-market-offline.png') });
  await client.host.call('set_base_url', { baseUrl: service.url });

  await restoredStart(app, '#/market');
  await expect(onboarding(page)).toBeVisible();
  await onboarding(page).locator('input[type="checkbox"]').nth(1).check();
  await drawn();
  await settle();
  await page.screenshot({ path: app.screenshotPath('onboarding.png') });
  await onboarding(page).getByRole('button', { name: '稍后再说' }).click();
  await expect(page.locator('.modal-mask')).toHaveCount(0);

  await page.addInitScript(() => { try { localStorage.setItem('velmor.theme', 'dark'); } catch { /* other origins */ } });
  await restoredStart(app, '#/market');
  await expect(page.locator('.mk-page')).toHaveCount(1);
  await drawn();
  await quiet();
  await page.screenshot({ path: app.screenshotPath('plugin-market-dark.png') });
});
