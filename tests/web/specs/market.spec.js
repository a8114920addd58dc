'use strict';
// The plugin market: the catalog of the fake service (on line, empty,
// failing, cached), what each card shows and offers, and installs, updates
// and removals through the real host commands, with the packages the
// service hands out.
const { test, expect } = require('../support/fixtures');
const { pagePlugin, servePlugins, installDirect } = require('../support/plugins');
const { openLogin, signIn, recordToasts, toastsOf, pauseClockAhead } = require('../support/flows');
const { ownedBy } = require('../support/exam');
const {
  UNREACHABLE, OFFLINE_BANNER, showMarket, dropDownloads, go, cardsOf, marketView, card, installedList, isActive,
  navTitles, cached,
} = require('../support/market');

// Each test signs in and installs packages; on a loaded machine that takes
// a while.
test.describe.configure({ timeout: 180000 });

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

// A student sees the cards on line and then, with the host off line, the
// cached catalog; a teacher sees the teachers' entries too.
const VIEWS = [
  { name: 'a student, on line and then off line', userType: 'student', offline: [false, true] },
  { name: 'a teacher', userType: 'teacher', offline: [false] },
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
    const shown = ROWS.filter((r) => view.userType === 'teacher' || r.student !== false);
    for (const offline of view.offline) {
      // Off line, the market shows the catalog it stored on line.
      if (offline) await client.host.call('set_base_url', { baseUrl: UNREACHABLE });
      await showMarket(page);
      expect(await marketView(page)).toMatchObject({
        sub: `已安装 6 / ${shown.length} · 按需安装，不用不装`,
        banner: offline ? OFFLINE_BANNER : null,
        tab: '全部',
      });
      expect(await cardsOf(page)).toEqual(shown.map((r) => ({
        key: r.key,
        name: r.name || r.key,
        version: r.version,
        tags: [...(r.role ? ['教师专用'] : []), r.key, ...(r.update ? [`可更新 → ${r.update}`] : [])],
        state: r.state || null,
        buttons: offline ? r.offline : r.online,
      })));
    }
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

test('a market page that ends after the user went on to an exam leaves the exam its own clean-up', async ({ app, client, service }) => {
  servePlugins(service).list([{ key: 'late-one', name: '迟到', version: '1.0.0' }]);
  // Five seconds left on the draft: an exam whose clean-up never runs
  // submits by itself soon after it has been left.
  await client.host.call('save_draft', { examId: 11, draft: ownedBy({ answers: {}, remaining: 5 }) });
  await openLogin(app);
  const page = await signIn(app);
  await page.clock.install();
  await pauseClockAhead(page);
  service.override('plugins.php', { hang: true });
  await go(page, 'market');
  await expect.poll(() => service.requestsTo('plugins.php').length).toBe(1);
  await go(page, 'take/11');
  await expect(page.locator('.take-page .q-card')).toBeVisible();
  // The catalog comes (too late), or fails and the cached one is read: the
  // market page finishes its render.
  const cacheCalls = () => client.host.sentCommands('save_local_cache').length + client.host.sentCommands('load_local_cache').length;
  const before = cacheCalls();
  service.releaseHanging();
  await expect.poll(cacheCalls).toBeGreaterThan(before);
  await app.settle();
  await go(page, 'exams');
  await expect(page.locator('.exams-page')).toBeVisible();
  await page.clock.runFor(20000);
  // A submission set off by the exam's clock would have reached the service.
  await app.settle();
  expect(service.requestsTo('exam/submit.php')).toHaveLength(0);
  await expect(page.locator('.take-page')).toHaveCount(0);
});
