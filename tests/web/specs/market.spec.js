'use strict';
// The plugin market and the onboarding dialog: the catalog of the fake
// service (online, empty, failing, cached), what each card shows and
// offers, and installs, updates and removals through the real host
// commands, with the packages the service hands out.
const { test, expect } = require('../support/fixtures');
const { pagePlugin, servePlugins, installDirect } = require('../support/plugins');
const { openLogin, signIn, recordToasts, toastsOf } = require('../support/flows');

// Each test signs in, installs packages and often loads the page twice.
test.describe.configure({ timeout: 180000 });

// A loopback port nothing listens on: requests there fail at once and the
// host marks itself offline.
const UNREACHABLE = 'http://127.0.0.1:9';
const OFFLINE_BANNER = '当前离线，仅显示缓存的目录；已安装插件可正常使用，安装/更新需要联网。';

// Shows the market afresh (a re-render when it is on view already) and
// waits until the new page is in place.
async function showMarket(page) {
  await page.evaluate(async () => {
    document.querySelectorAll('.mk-page').forEach((n) => n.classList.add('stale'));
    const router = await import('/js/router.js');
    if (location.hash === '#/market') router.rerender();
    else router.go('market');
  });
  await expect(page.locator('.mk-page:not(.stale)')).toHaveCount(1);
  return page;
}

// Ends the downloads held open: their connections drop, and a retry of the
// HTTP client is refused too.
function dropDownloads(service) {
  service.override('download_plugin.php', { status: 503, body: 'busy' });
  service.releaseHanging();
}

const go = (page, route) => page.evaluate(async (r) => (await import('/js/router.js')).go(r), route);

// Every card as a row: disabled buttons in parentheses.
const cardsOf = (page) => page.evaluate(() => [...document.querySelectorAll('.mk-page .mk-card')].map((c) => ({
  key: c.dataset.key,
  name: c.querySelector('.mk-name').textContent,
  version: c.querySelector('.mk-version').textContent,
  tags: [...c.querySelectorAll('.mk-tag')].map((t) => t.textContent),
  state: c.querySelector('.mk-state') ? c.querySelector('.mk-state').textContent : null,
  buttons: [...c.querySelectorAll('.mk-actions button')].map((b) => (b.disabled ? `(${b.textContent})` : b.textContent)),
})));

const marketView = (page) => page.evaluate(() => ({
  sub: document.querySelector('.mk-page .page-head .sub')?.textContent ?? null,
  banner: document.querySelector('.mk-page .banner')?.textContent ?? null,
  empty: document.querySelector('.mk-page .mk-grid .empty')?.textContent ?? null,
  keys: [...document.querySelectorAll('.mk-page .mk-card')].map((c) => c.dataset.key),
  tab: document.querySelector('.mk-tab.active')?.textContent ?? null,
}));

const card = (page, key) => page.locator(`.mk-card[data-key="${key}"]`);
const installedList = async (client) => (await client.host.call('plugin_list_installed')).map((m) => `${m.id}@${m.version}`).sort();
const isActive = (page, id) => page.evaluate(async (pid) => (await import('/js/plugin-state.js')).isPluginActive(pid), id);
const navTitles = async (page) => (await page.locator('#__shell .nav-item').allTextContents()).map((t) => t.trim());
const cached = (client, key) => client.host.call('load_local_cache', { key });

// ---- What the cards show and offer ---------------------------------------------------

// One row per catalog entry: the version installed before the page starts
// (none: not installed), the entry's own fields, and what its card shows.
// `online` and `offline` are the buttons with the host on line and off;
// `student: false` entries have no card for a student.
const ROWS = [
  { key: 'fresh-one', name: '新插件', entry: { version: '1.0.0', file_size: 2048 },
    version: 'v1.0.0 · 2.0 KB', online: ['安装'], offline: ['(离线不可安装)'] },
  { key: 'same-one', installed: '1.0.0', entry: { version: '1.0', file_size_text: '约 1 MB', file_size: 9 },
    version: 'v1.0.0 · 约 1 MB', state: '✓ 已安装 v1.0.0', online: ['卸载'], offline: ['(已安装)'] },
  { key: 'newer-one', installed: '1.9.2', entry: { version: '1.10.0', file_size: 1048576 },
    version: 'v1.10.0 · 1.0 MB', update: 'v1.10.0', state: '✓ 已安装 v1.9.2', online: ['更新', '卸载'], offline: ['(离线不可更新)'] },
  { key: 'older-one', installed: '2.0.0', entry: { version: '1.5.0', file_size: 1048575 },
    version: 'v2.0.0 · 1024.0 KB', state: '✓ 已安装 v2.0.0', online: ['卸载'], offline: ['(已安装)'] },
  { key: 'needs-newer', installed: '1.0.0', entry: { version: '2.0.0', min_client: '2.10', file_size: '4096' },
    version: 'v2.0.0 · 4.0 KB', update: 'v2.0.0', state: '✓ 已安装 v1.0.0', online: ['(需客户端 v2.10+)'], offline: ['(需客户端 v2.10+)'] },
  { key: 'far-future', entry: { version: '1.0.0', min_client: '3', file_size: 0 },
    version: 'v1.0.0 · —', online: ['(需客户端 v3+)'], offline: ['(需客户端 v3+)'] },
  { key: 'this-client', entry: { version: '1.0.0', min_client: '2.3.4', file_size: 'big' },
    version: 'v1.0.0 · —', online: ['安装'], offline: ['(离线不可安装)'] },
  { key: 'teachers-only', entry: { version: '1.0.0', roles: ['teacher', 'admin'] }, student: false, role: true,
    version: 'v1.0.0 · —', online: ['安装'], offline: ['(离线不可安装)'] },
  { key: 'empty-roles', entry: { version: '1.0.0', roles: [] },
    version: 'v1.0.0 · —', online: ['安装'], offline: ['(离线不可安装)'] },
  { key: 'roles-as-text', entry: { version: '1.0.0', roles: 'teacher' },
    version: 'v1.0.0 · —', online: ['安装'], offline: ['(离线不可安装)'] },
  { key: 'junk-version', installed: '1.0.0', entry: { version: { major: 2 }, min_client: ['9'] },
    version: 'v1.0.0 · —', state: '✓ 已安装 v1.0.0', online: ['卸载'], offline: ['(已安装)'] },
  { key: 'no-version', entry: {}, version: 'v— · —', online: ['安装'], offline: ['(离线不可安装)'] },
];
const UNUSABLE = [null, '一段文字', ['list'], { name: '没有 key' }, { key: 7, name: '数字 key' }, { key: '' }];

const VIEWS = [
  { name: 'a student on line', userType: 'student', offline: false },
  { name: 'a student off line', userType: 'student', offline: true },
  { name: 'a teacher on line', userType: 'teacher', offline: false },
];

for (const view of VIEWS) {
  test(`cards and buttons for ${view.name}`, async ({ app, client, service }) => {
    const catalog = servePlugins(service);
    for (const row of ROWS.filter((r) => r.installed)) {
      await installDirect(client, catalog, row.key, await pagePlugin(row.key, { version: row.installed }));
    }
    // Installed, but no longer in the catalog: counted, without a card.
    await installDirect(client, catalog, 'gone-one', await pagePlugin('gone-one'));
    catalog.list([...UNUSABLE, ...ROWS.map((r) => ({ key: r.key, ...(r.name ? { name: r.name } : {}), ...r.entry }))]);
    service.user('demo').user_type = view.userType;

    await openLogin(app);
    const page = await signIn(app);
    await showMarket(page);
    if (view.offline) {
      await client.host.call('set_base_url', { baseUrl: UNREACHABLE });
      await showMarket(page);
    }

    const shown = ROWS.filter((r) => view.userType === 'teacher' || r.student !== false);
    expect(await marketView(page)).toMatchObject({
      sub: `已安装 6 / ${shown.length} · 按需安装，不用不装`,
      banner: view.offline ? OFFLINE_BANNER : null,
      tab: '全部',
    });
    expect(await cardsOf(page)).toEqual(shown.map((r) => ({
      key: r.key,
      name: r.name || r.key,
      version: r.version,
      tags: [...(r.role ? ['教师专用'] : []), r.key, ...(r.update ? [`可更新 → ${r.update}`] : [])],
      state: r.state || null,
      buttons: view.offline ? r.offline : r.online,
    })));
  });
}

test('the tabs filter the cards and stay chosen across visits', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  await installDirect(client, catalog, 'tab-in', await pagePlugin('tab-in'));
  catalog.list([{ key: 'tab-in', version: '1.0.0' }, { key: 'tab-out', version: '1.0.0' }]);
  await openLogin(app);
  const page = await showMarket(await signIn(app));
  expect(await marketView(page)).toMatchObject({ tab: '全部', keys: ['tab-in', 'tab-out'] });

  await page.getByRole('tab', { name: '已安装' }).click();
  await expect.poll(() => marketView(page)).toMatchObject({ tab: '已安装', keys: ['tab-in'] });
  await go(page, 'dashboard');
  await expect(page.locator('.mk-page')).toHaveCount(0);
  await showMarket(page);
  expect(await marketView(page)).toMatchObject({ tab: '已安装', keys: ['tab-in'] });

  await page.getByRole('tab', { name: '未安装' }).click();
  await expect.poll(() => marketView(page)).toMatchObject({ tab: '未安装', keys: ['tab-out'] });
  catalog.list([{ key: 'tab-in', version: '1.0.0' }]);
  await showMarket(page);
  expect(await marketView(page)).toMatchObject({ tab: '未安装', keys: [], empty: '这里空空如也', banner: null });
});

// ---- The catalog -------------------------------------------------------------------------

const A = { key: 'cat-a', name: '甲', version: '1.0.0' };
const B = { key: 'cat-b', name: '乙', version: '1.0.0' };

// What "plugins.php" answers (`list` for data.plugins, or `answer` in
// place of the whole reply), what the cache held before, and what the
// market shows; `stored` is the cache afterwards.
const CATALOGS = [
  { label: 'on line', list: [A, B], cache: null, offline: false, keys: ['cat-a', 'cat-b'], stored: [A, B] },
  { label: 'on line with unusable entries', list: [...UNUSABLE, A], cache: [B], offline: false, keys: ['cat-a'], stored: [A] },
  { label: 'empty, with a cache', list: [], cache: [B], offline: true, keys: ['cat-b'], stored: [B] },
  { label: 'empty, without a cache', list: [], cache: null, offline: true, empty: '离线且暂无缓存目录', stored: null },
  { label: 'without plugins', answer: { status: 200, body: { success: true, data: {} } }, cache: [B], offline: true, keys: ['cat-b'], stored: [B] },
  { label: 'plugins not a list', answer: { status: 200, body: { success: true, data: { plugins: { 'cat-a': A } } } },
    cache: [B], offline: true, keys: ['cat-b'], stored: [B] },
  { label: 'data not an object', answer: { status: 200, body: { success: true, data: 'none' } }, cache: [B], offline: true, keys: ['cat-b'], stored: [B] },
  { label: 'failing', answer: { status: 500, body: 'down' }, cache: [A], offline: true, keys: ['cat-a'], stored: [A] },
  { label: 'refused', answer: { status: 200, body: { success: false, message: '维护中' } }, cache: [A], offline: true, keys: ['cat-a'], stored: [A] },
  { label: 'failing, without a cache', answer: { status: 500, body: 'down' }, cache: null, offline: true, empty: '离线且暂无缓存目录', stored: null },
  { label: 'a cache of another shape', list: [], cache: { plugins: [A] }, offline: true, empty: '离线且暂无缓存目录', stored: { plugins: [A] } },
  { label: 'a cache with unusable entries', list: [], cache: [...UNUSABLE, B], offline: true, keys: ['cat-b'], stored: [...UNUSABLE, B] },
  { label: 'unreachable', unreachable: true, cache: [A], offline: true, keys: ['cat-a'], stored: [A] },
];

test('the catalog on line, empty, failing, with and without a cache', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  await openLogin(app);
  const page = await signIn(app);
  for (const c of CATALOGS) {
    await test.step(c.label, async () => {
      await client.host.call('save_local_cache', { key: 'plugin_catalog_cache', value: c.cache });
      if (c.answer) service.override('plugins.php', c.answer);
      else service.clearOverride('plugins.php');
      if (c.list) catalog.list(c.list);
      await client.host.call('set_base_url', { baseUrl: c.unreachable ? UNREACHABLE : service.url });
      await showMarket(page);
      expect(await marketView(page)).toMatchObject({
        banner: c.offline ? OFFLINE_BANNER : null,
        keys: c.keys || [],
        empty: c.empty || null,
      });
      // Storing the catalog is not waited for.
      await expect.poll(() => cached(client, 'plugin_catalog_cache')).toEqual(c.stored);
    });
  }
});

// ---- Install, update, uninstall ---------------------------------------------------------

test('install, update and uninstall from the cards', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  const v1 = await pagePlugin('notes-one', { name: '笔记', version: '1.0.0' });
  catalog.list([catalog.publish('notes-one', v1, { name: '笔记', version: '1.0.0', icon: 'history' })]);
  await recordToasts(app.page);
  await openLogin(app);
  const page = await showMarket(await signIn(app));

  // A download that does not end: the button says so and the bar stops at
  // 92 %; when the connection drops (and the HTTP client's retry is
  // refused) the install fails and the card is as before.
  service.override('download_plugin.php', { hang: true });
  await card(page, 'notes-one').getByRole('button', { name: '安装' }).click();
  await expect(card(page, 'notes-one').locator('.mk-actions button')).toHaveText(['安装中…']);
  await expect(card(page, 'notes-one').locator('.mk-actions button').first()).toBeDisabled();
  await expect(card(page, 'notes-one').locator('.mk-progress')).toBeVisible();
  await expect.poll(() => card(page, 'notes-one').locator('.mk-progress-fill').evaluate((n) => n.style.width)).toBe('92%');
  dropDownloads(service);
  await expect.poll(async () => (await toastsOf(page)).filter((t) => t.startsWith('下载失败：下载失败')).length).toBe(1);
  service.clearOverride('download_plugin.php');
  await expect(card(page, 'notes-one').locator('.mk-actions button')).toHaveText(['安装']);
  await expect(card(page, 'notes-one').locator('.mk-progress')).toBeHidden();
  expect(await installedList(client)).toEqual([]);

  await card(page, 'notes-one').getByRole('button', { name: '安装' }).click();
  await expect.poll(() => toastsOf(page)).toContain('「笔记」已安装 v1.0.0');
  await expect(card(page, 'notes-one').locator('.mk-state')).toHaveText('✓ 已安装 v1.0.0');
  await expect(card(page, 'notes-one').locator('.mk-actions button')).toHaveText(['卸载']);
  expect(await navTitles(page)).toContain('笔记');
  expect(await installedList(client)).toEqual(['notes-one@1.0.0']);
  await expect(page.locator('.mk-page .page-head .sub')).toHaveText('已安装 1 / 1 · 按需安装，不用不装');

  const v2 = await pagePlugin('notes-one', { name: '笔记', version: '1.1.0' });
  catalog.list([catalog.publish('notes-one', v2, { name: '笔记', version: '1.1.0', icon: 'history' })]);
  await showMarket(page);
  await expect(card(page, 'notes-one').locator('.mk-tag.update')).toHaveText('可更新 → v1.1.0');
  await card(page, 'notes-one').getByRole('button', { name: '更新' }).click();
  await expect.poll(() => toastsOf(page)).toContain('「笔记」已更新到 v1.1.0');
  await expect(card(page, 'notes-one').locator('.mk-state')).toHaveText('✓ 已安装 v1.1.0');
  expect(await installedList(client)).toEqual(['notes-one@1.1.0']);

  // The confirmation can be cancelled; confirmed, the plugin goes.
  await card(page, 'notes-one').getByRole('button', { name: '卸载' }).click();
  const dialog = page.locator('.modal-mask.show .modal');
  await expect(dialog.locator('h3')).toHaveText('卸载「笔记」');
  await expect(dialog.locator('p')).toHaveText('卸载后侧栏入口与功能页面将被移除；账号内的服务端数据（成绩/错题/手札等）不受影响，随时可重新安装。');
  await dialog.getByRole('button', { name: '取消' }).click();
  await expect(page.locator('.modal-mask')).toHaveCount(0);
  expect(await installedList(client)).toEqual(['notes-one@1.1.0']);

  await card(page, 'notes-one').getByRole('button', { name: '卸载' }).click();
  await dialog.locator('.btn.danger').click();
  await expect.poll(() => toastsOf(page)).toContain('「笔记」已卸载');
  await expect(card(page, 'notes-one').locator('.mk-actions button')).toHaveText(['安装']);
  await expect(card(page, 'notes-one').locator('.mk-state')).toHaveCount(0);
  expect(await installedList(client)).toEqual([]);
  expect(await navTitles(page)).not.toContain('笔记');
  expect(await isActive(page, 'notes-one')).toBe(false);
});

test('a failed update keeps the installed version active', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  await installDirect(client, catalog, 'keep-one', await pagePlugin('keep-one', { name: '保留', version: '1.0.0' }));
  const v2 = await pagePlugin('keep-one', { name: '保留', version: '2.0.0' });
  const junk = Buffer.from('not a zip');
  const failures = [
    { label: 'a wrong digest', pkg: v2, fields: { sha256: 'f'.repeat(64) }, toast: '下载失败：插件包校验失败（SHA-256 不匹配），请重试' },
    { label: 'no digest', pkg: v2, fields: { sha256: null }, toast: '下载失败：插件包校验失败（SHA-256 不匹配），请重试' },
    { label: 'not a zip', pkg: { bytes: junk, sha256: require('node:crypto').createHash('sha256').update(junk).digest('hex') },
      fields: {}, toast: '解压安装失败：插件包不是有效的 zip 文件' },
  ];
  await recordToasts(app.page);
  await openLogin(app);
  const page = await signIn(app);
  for (const f of failures) {
    await test.step(f.label, async () => {
      catalog.list([catalog.publish('keep-one', f.pkg, { name: '保留', version: '2.0.0', ...f.fields })]);
      await showMarket(page);
      await card(page, 'keep-one').getByRole('button', { name: '更新' }).click();
      await expect.poll(() => toastsOf(page)).toContain(f.toast);
      await expect(card(page, 'keep-one').locator('.mk-state')).toHaveText('✓ 已安装 v1.0.0');
      await expect(card(page, 'keep-one').locator('.mk-actions button')).toHaveText(['更新', '卸载']);
      expect(await installedList(client)).toEqual(['keep-one@1.0.0']);
      expect(await isActive(page, 'keep-one')).toBe(true);
      expect(await navTitles(page)).toContain('保留');
      await go(page, 'keep-one');
      await expect(page.locator('.plugin-page')).toHaveText('保留 v1.0.0');
    });
  }
});

test('a package naming another installed plugin leaves that plugin installed and active', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  await installDirect(client, catalog, 'held-one', await pagePlugin('held-one', { name: '持有', version: '1.0.0' }));
  await installDirect(client, catalog, 'other-one', await pagePlugin('other-one', { name: '另一个', version: '1.0.0' }));
  const impostor = await pagePlugin('held-one', { name: '冒名', version: '9.0.0' });
  // A new key and an update of an installed plugin, both carrying a
  // package for "held-one".
  catalog.list([
    catalog.publish('new-key', impostor, { name: '新插件', version: '9.0.0' }),
    catalog.publish('other-one', impostor, { name: '另一个', version: '9.0.0' }),
    { key: 'held-one', name: '持有', version: '1.0.0' },
  ]);
  await recordToasts(app.page);
  await openLogin(app);
  const page = await showMarket(await signIn(app));

  await card(page, 'new-key').getByRole('button', { name: '安装' }).click();
  await expect.poll(() => toastsOf(page)).toContain('包内插件标识（held-one）与目录（new-key）不符');
  await expect(card(page, 'new-key').locator('.mk-actions button')).toHaveText(['安装']);
  await card(page, 'other-one').getByRole('button', { name: '更新' }).click();
  await expect.poll(() => toastsOf(page)).toContain('包内插件标识（held-one）与目录（other-one）不符');

  await expect(card(page, 'other-one').locator('.mk-state')).toHaveText('✓ 已安装 v1.0.0');
  await expect(card(page, 'held-one').locator('.mk-state')).toHaveText('✓ 已安装 v1.0.0');
  expect(await installedList(client)).toEqual(['held-one@1.0.0', 'other-one@1.0.0']);
  expect([await isActive(page, 'held-one'), await isActive(page, 'other-one')]).toEqual([true, true]);
  expect(await navTitles(page)).toEqual(expect.arrayContaining(['持有', '另一个']));
  await go(page, 'held-one');
  await expect(page.locator('.plugin-page')).toHaveText('持有 v1.0.0');
  await go(page, 'other-one');
  await expect(page.locator('.plugin-page')).toHaveText('另一个 v1.0.0');
});

// ---- Onboarding --------------------------------------------------------------------------

// Loads the page again while the host holds the session: the start finds
// the user signed in and offers the onboarding.
async function restoredStart(app, hash = '#/dashboard') {
  const ready = app.client.host.eventCount('app-ready');
  const page = await app.reopen(hash);
  await app.appReady(ready + 1);
  await expect(page.locator('#__shell')).toBeVisible();
  return page;
}

async function signInThenRestart(app) {
  await openLogin(app);
  await signIn(app);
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
      // Waiting for a second run shows that the first one has settled too.
      await runOnboarding(page);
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
    catalog.publish('offer-b', await pagePlugin('offer-b'), { name: '乙', description: '第二个', file_size: 3072 }),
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

  // A click beside the dialog does not close it.
  await page.mouse.click(8, 400);
  await expect(onboarding(page)).toBeVisible();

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

  // The first download is slow, so the running count can be seen.
  service.override('download_plugin.php', { delayMs: 1500, times: 1 });
  await onboarding(page).getByRole('button', { name: '安装所选（2）' }).click();
  await expect(onboarding(page).locator('.btn.primary')).toHaveText('安装中 1/2…');
  await expect(onboarding(page).locator('.modal-actions button')).toHaveText(['稍后再说', '安装中 1/2…']);
  for (const button of await onboarding(page).locator('.modal-actions button').all()) await expect(button).toBeDisabled();
  for (const box of await boxes.all()) await expect(box).toBeDisabled();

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
    await expect(page.locator('#toasts .toast')).toHaveCount(0, { timeout: 10000 });
    await settle();
  };

  await openLogin(app);
  const page = await showMarket(await signIn(app));
  await quiet();
  await page.screenshot({ path: app.screenshotPath('market.png') });

  service.override('download_plugin.php', { hang: true });
  await card(page, 'offline-bank').getByRole('button', { name: '安装' }).click();
  await expect.poll(() => card(page, 'offline-bank').locator('.mk-progress-fill').evaluate((n) => n.style.width)).toBe('92%');
  await settle();
  await page.screenshot({ path: app.screenshotPath('market-installing.png') });
  dropDownloads(service);
  await expect(card(page, 'offline-bank').locator('.mk-actions button')).toHaveText(['安装']);
  service.clearOverride('download_plugin.php');

  await client.host.call('set_base_url', { baseUrl: UNREACHABLE });
  await showMarket(page);
  await expect(page.locator('.mk-page .banner')).toHaveText(OFFLINE_BANNER);
  await quiet();
  await page.screenshot({ path: app.screenshotPath('market-offline.png') });
  await client.host.call('set_base_url', { baseUrl: service.url });

  await restoredStart(app, '#/market');
  await expect(onboarding(page)).toBeVisible();
  await onboarding(page).locator('input[type="checkbox"]').nth(1).check();
  await settle();
  await page.screenshot({ path: app.screenshotPath('onboarding.png') });
  await onboarding(page).getByRole('button', { name: '稍后再说' }).click();
  await expect(page.locator('.modal-mask')).toHaveCount(0);

  await page.addInitScript(() => { try { localStorage.setItem('velmor.theme', 'dark'); } catch { /* other origins */ } });
  await restoredStart(app, '#/market');
  await expect(page.locator('.mk-page')).toHaveCount(1);
  await quiet();
  await page.screenshot({ path: app.screenshotPath('market-dark.png') });
});
