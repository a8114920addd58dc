'use strict';
// The appearance tab: the built-in looks, packages imported from files (the
// host's store in the test's data folder, checked once more by the page),
// the template export, and the theme market of the fake service with its
// filters, previews, downloads and updates.
const fs = require('node:fs');
const path = require('node:path');
const { test: baseTest, expect: baseExpect } = require('../support/fixtures');
const { callInPage, openAsUser } = require('../support/flows');
const { withForeignHost } = require('../support/foreign-host');
const { themeDocument } = require('../fake-service/areas/settings');

// Each test is a long flow through the real host and the fake service; on a
// loaded machine every round trip is slow, so the waits are longer.
const expect = baseExpect.configure({ timeout: 20000 });
const test = withForeignHost(baseTest);
test.describe.configure({ timeout: 180000 });

const toasts = (page) => page.locator('#toasts .toast');
const panel = (page) => page.locator('.settings-panel');
const dialog = (page, title) => page.locator('.modal').filter({ has: page.locator('h3', { hasText: title }) });
const marketCard = (page, name) => page.locator('.tm-card').filter({ has: page.locator('.tm-name', { hasText: name }) });
const lookCard = (page, name) => page.locator('.look-item').filter({ has: page.getByText(name, { exact: true }) });

const ocean = () => themeDocument('ocean', '海洋', 'dark', { '--sky': '#5fa8d3', '--rice': '#10202c' }, ['#10202c', '#5fa8d3', '#7fc4b2', '#e5a3b1']);

// Signs in, runs `prepare` in the page (local storage), opens the tab.
async function openAppearance(app, prepare) {
  const page = await openAsUser(app);
  if (prepare) await page.evaluate(prepare);
  await page.locator('.sidebar').getByRole('button', { name: '个人设置' }).click();
  await page.locator('.settings-tab[data-tab="appearance"]').click();
  await expect(panel(page).locator('h2')).toHaveText('外观');
  return page;
}

function themesDir(client) {
  return path.join(client.home.dataDir, 'themes');
}

function storedIds(client) {
  return fs.existsSync(themesDir(client)) ? fs.readdirSync(themesDir(client)).sort() : [];
}

async function store(client, doc) {
  return client.host.call('import_theme_text', { text: JSON.stringify(doc) });
}

test.describe('looks and imported packages', () => {
  test('built-in looks; import, apply and delete the package in use', async ({ app, client }) => {
    const page = await openAppearance(app);
    const p = panel(page);
    await expect(p.locator('.settings-lead')).toHaveText('选择底色或导入主题包，即时生效');
    await expect(p.locator('.look-grid').first().locator('.look-name')).toHaveText(['日系清新 · 浅色', '日系清新 · 深色']);
    await expect(lookCard(page, '日系清新 · 浅色').locator('.look-badge')).toHaveText('当前使用');
    await expect(p.locator('.look-empty')).toHaveText('还没有导入主题。选择 .json 主题包（可先「导出主题模板」了解格式）');
    const lightDots = await lookCard(page, '日系清新 · 浅色').locator('.swatch-dot').evaluateAll((els) => els.map((e) => e.style.backgroundColor));
    expect(lightDots).toEqual(['rgb(250, 250, 248)', 'rgb(100, 181, 246)', 'rgb(152, 216, 200)', 'rgb(255, 183, 197)']);

    await lookCard(page, '日系清新 · 深色').locator('.look-card').click();
    await expect(toasts(page).filter({ hasText: '已切换：日系清新 · 深色' })).toBeVisible();
    expect(await page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('velmor.theme')])).toEqual(['dark', 'dark']);
    await expect(lookCard(page, '日系清新 · 深色').locator('.look-badge')).toHaveText('当前使用');
    await expect(lookCard(page, '日系清新 · 浅色').locator('.look-badge')).toHaveCount(0);

    // A cancelled dialog imports nothing; a file the host refuses says why.
    await client.host.scriptDialog([null]);
    await p.getByRole('button', { name: '📥 导入主题' }).click();
    await expect.poll(() => client.host.sentOps('dialog.open').length).toBe(1);
    expect(client.host.sentOps('dialog.open')[0].options).toEqual({
      directory: false, multiple: false, filters: [{ name: '澜序主题包', extensions: ['vtheme', 'json'] }],
    });
    const bad = path.join(client.home.root, 'bad.vtheme');
    fs.writeFileSync(bad, JSON.stringify({ ...ocean(), id: 'X' }));
    await client.host.scriptDialog([bad]);
    await p.getByRole('button', { name: '📥 导入主题' }).click();
    await expect(toasts(page).filter({ hasText: '导入失败：id 需为 2-40 位小写字母/数字/连字符' })).toBeVisible();

    const file = path.join(client.home.root, 'ocean.json');
    fs.writeFileSync(file, JSON.stringify(ocean()));
    await client.host.scriptDialog([file]);
    await p.getByRole('button', { name: '📥 导入主题' }).click();
    await expect(toasts(page).filter({ hasText: '已导入：海洋' })).toBeVisible();
    expect(storedIds(client)).toEqual(['ocean.json']);
    const card = lookCard(page, '海洋 · 深色');
    await expect(card).toBeVisible();
    // Importing does not apply the package.
    expect(await page.evaluate(() => localStorage.getItem('velmor.theme'))).toBe('dark');
    await expect(card.locator('.look-badge')).toHaveCount(0);

    await card.locator('.look-card').click();
    await expect(toasts(page).filter({ hasText: '已切换：海洋' })).toBeVisible();
    expect(await page.evaluate(() => [localStorage.getItem('velmor.theme'), document.getElementById('custom-theme').textContent]))
      .toEqual(['custom:ocean', ':root{--rice:#10202c;--sky:#5fa8d3}']);
    await expect(lookCard(page, '海洋 · 深色').locator('.look-badge')).toHaveText('当前使用');
    await expect(lookCard(page, '日系清新 · 深色').locator('.look-badge')).toHaveCount(0);

    // Deleting the package in use falls back to the light look.
    await lookCard(page, '海洋 · 深色').locator('.look-del').click();
    const ask = dialog(page, '删除主题');
    await expect(ask.locator('p')).toHaveText('确定删除主题「海洋」吗？（不影响其他数据）');
    await ask.getByRole('button', { name: '删除' }).click();
    await expect(toasts(page).filter({ hasText: '已删除' })).toBeVisible();
    expect(await page.evaluate(() => [localStorage.getItem('velmor.theme'), document.documentElement.dataset.theme,
      !!document.getElementById('custom-theme')])).toEqual([null, '', false]);
    expect(storedIds(client)).toEqual([]);
    await expect(p.locator('.look-empty')).toBeVisible();
    await expect(lookCard(page, '日系清新 · 浅色').locator('.look-badge')).toHaveText('当前使用');
  });

  test('a package the page refuses is deleted again; a stored one shows 校验失败', async ({ app, client }) => {
    const page = await openAppearance(app);
    const p = panel(page);
    // The host accepts a second version and a token outside the page's list.
    const file = path.join(client.home.root, 'v2.vtheme');
    fs.writeFileSync(file, JSON.stringify({ ...ocean(), version: 2 }));
    await client.host.scriptDialog([file]);
    await p.getByRole('button', { name: '📥 导入主题' }).click();
    await expect(toasts(page).filter({ hasText: '主题包校验失败：不支持的版本（当前仅支持 1）' })).toBeVisible();
    expect(storedIds(client)).toEqual([]);
    await expect(p.locator('.look-empty')).toBeVisible();

    // Changed outside the client: listed, marked and never chosen.
    await store(client, { ...ocean(), tokens: { '--kami': '#fff' } });
    await page.locator('.settings-tab[data-tab="profile"]').click();
    await page.locator('.settings-tab[data-tab="appearance"]').click();
    const card = lookCard(page, '海洋 · 深色');
    await expect(card.locator('.look-badge.invalid')).toHaveText('校验失败');
    await card.locator('.look-card').click();
    await expect(toasts(page).filter({ hasText: '主题包校验失败：不支持的令牌：--kami（不在白名单）' })).toBeVisible();
    expect(await page.evaluate(() => localStorage.getItem('velmor.theme'))).toBeNull();
  });

  test('the template goes out through export_file and decodes back', async ({ app, client }) => {
    const page = await openAppearance(app);
    const target = path.join(client.home.root, '我的主题.vtheme');
    await client.host.scriptDialog([target]);
    await panel(page).getByRole('button', { name: '📤 导出主题模板' }).click();
    await expect(toasts(page).filter({ hasText: '模板已导出，按说明填好后即可导入' })).toBeVisible();
    const [exported] = client.host.sentCommands('export_file');
    const template = (await callInPage(page, '/js/theme.js', 'm.themeTemplate()')).value;
    expect(exported.args).toEqual({
      defaultName: '我的主题.vtheme', base64Data: Buffer.from(template, 'utf8').toString('base64'),
      filterName: '澜序主题包', filterExts: ['vtheme'],
    });
    await expect.poll(() => fs.existsSync(target) && fs.readFileSync(target, 'utf8')).toBe(template);
    expect(JSON.parse(template)).toMatchObject({ format: 'velmor-theme', id: 'my-theme', name: '我的主题' });
  });
});

test.describe('theme market', () => {
  test('cards, badges by state, filters and the catalog cache', async ({ app, service, client }) => {
    // matcha came from a file; sakura from the market at 1.0.0 (the
    // catalog now has 1.2.0) and is in use; night-sky is not installed.
    await store(client, service.state.themeDocs.matcha);
    await store(client, service.state.themeDocs.sakura);
    const page = await openAppearance(app, () => {
      localStorage.setItem('velmor.themeVersions', JSON.stringify({ sakura: '1.0.0', matcha: 7 }));
      localStorage.setItem('velmor.theme', 'custom:sakura');
    });
    const zone = page.locator('.tm-zone');
    await expect(zone.locator('.tm-card')).toHaveCount(3);
    await expect(zone.locator('.tm-tab')).toHaveText(['全部', '浅色', '深色', '全部分类', '季节', '夜间', '清新']);
    await expect(zone.locator('.tm-tab.active')).toHaveText(['全部', '全部分类']);
    await expect(zone.locator('.tm-name')).toHaveText(['樱花 · 粉', '夜空', '抹茶']);
    await expect(zone.locator(':scope > *')).toHaveClass(['tm-toolbar', 'tm-grid']);
    expect(await zone.evaluate((z) => [...z.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).length)).toBe(0);
    await expect(zone.locator('.tm-facts')).toHaveText([
      'v1.2.0 · 3 KB · 澜序设计组 · 128 次下载', 'v1.0.0 · 2 KB · 澜序设计组 · 56 次下载', 'v1.0.0 · 2 KB · 9 次下载']);
    await expect(marketCard(page, '樱花').locator('.tm-tag')).toHaveText(['季节', 'sakura']);
    await expect(zone.locator('.tm-mode')).toHaveText(['浅色', '深色', '浅色']);
    // In use wins over updatable; a package from a file is installed, never updatable.
    await expect(marketCard(page, '樱花').locator('.tm-state')).toHaveText('使用中');
    await expect(marketCard(page, '夜空').locator('.tm-state')).toHaveCount(0);
    await expect(marketCard(page, '抹茶').locator('.tm-state')).toHaveText('已安装');
    await expect(marketCard(page, '樱花').locator('.tm-cover-img')).toHaveAttribute('src', `${service.url}/uploads/themes/sakura-1.png`);
    await expect.poll(() => marketCard(page, '樱花').locator('.tm-cover-img').evaluate((img) => img.naturalWidth)).toBe(320);
    // The pictures while the page still shows the choice it was drawn with,
    // every cover loaded.
    await expect.poll(() => zone.locator('.tm-cover-img').evaluateAll((imgs) => imgs.every((img) => img.complete && img.naturalWidth > 0)))
      .toBe(true);
    await page.evaluate(() => document.getElementById('toasts').replaceChildren());
    await app.picture('settings-appearance.png');
    await page.evaluate(() => document.querySelector('.tm-zone').scrollIntoView());
    await app.picture('theme-market.png');

    await page.evaluate(() => localStorage.setItem('velmor.theme', 'light'));
    await zone.getByRole('button', { name: '深色', exact: true }).click();
    await expect(zone.locator('.tm-name')).toHaveText(['夜空']);
    await zone.getByRole('button', { name: '季节', exact: true }).click();
    await expect(zone.locator('.tm-note')).toHaveText('该筛选条件下暂无主题包');
    await zone.getByRole('button', { name: '全部', exact: true }).click();
    await expect(zone.locator('.tm-name')).toHaveText(['樱花 · 粉']);
    // Not in use any more: its recorded version is older than the catalog's.
    await expect(marketCard(page, '樱花').locator('.tm-state')).toHaveText('可更新');
    await expect(marketCard(page, '樱花').locator('.tm-state')).toHaveCSS('color', 'rgb(217, 119, 6)');
    // The selected category a second time: all categories again.
    await zone.getByRole('button', { name: '季节', exact: true }).click();
    await expect(zone.locator('.tm-card')).toHaveCount(3);
    await expect(zone.locator('.tm-tab.active')).toHaveText(['全部', '全部分类']);

    // The page's write of the cache has been answered, and a request the
    // filter clicks sent would have arrived.
    await app.settle();
    expect(await client.host.call('load_local_cache', { key: 'theme_catalog_cache' }))
      .toEqual({ themes: service.state.themeCatalog, categories: service.state.themeCategories });
    expect(service.requestsTo('themes.php')).toHaveLength(1);
    // 🔄 刷新 asks again; filter clicks did not.
    await panel(page).getByRole('button', { name: '🔄 刷新' }).click();
    await expect.poll(() => service.requestsTo('themes.php').length).toBe(2);
    await expect(zone.locator('.tm-card')).toHaveCount(3);
  });

  test('previews: the carousel, facts and actions by state; stored copies applied', async ({ app, service, client }) => {
    await store(client, service.state.themeDocs.matcha);
    await store(client, { ...service.state.themeDocs.sakura, name: '樱花 · 旧' });
    const page = await openAppearance(app, () => {
      localStorage.setItem('velmor.themeVersions', JSON.stringify({ sakura: '1.0.0' }));
    });
    await marketCard(page, '樱花').click();
    const preview = dialog(page, '樱花 · 粉');
    const slide = preview.locator('.tm-slide');
    await expect(slide).toHaveAttribute('src', `${service.url}/uploads/themes/sakura-1.png`);
    await expect(preview.locator('.tm-dot')).toHaveCount(3);
    await expect(preview.locator('.tm-dot.current')).toHaveCount(1);
    await expect(preview.locator('.tm-preview-desc')).toHaveText('春日樱花的粉色调，配花瓣飘落装饰。');
    await expect(preview.locator('.tm-preview-facts span')).toHaveText(['版本 v1.2.0', '浅色模式', '作者 澜序设计组', '3 KB', '128 次下载']);
    await expect(preview.locator('.tm-preview-dots .swatch-dot')).toHaveCount(4);
    await expect(preview.locator('.modal-actions button')).toHaveText(['取消', '更新并应用（v1.2.0）', '仍用已装版本']);
    await preview.getByRole('button', { name: '下一张' }).click();
    await expect(slide).toHaveAttribute('src', /sakura-2\.png$/);
    await expect(preview.locator('.tm-dot').nth(1)).toHaveClass(/current/);
    await preview.getByRole('button', { name: '上一张' }).click();
    await preview.getByRole('button', { name: '上一张' }).click();
    await expect(slide).toHaveAttribute('src', /sakura-3\.png$/);
    await expect(preview.locator('.tm-dot').nth(2)).toHaveClass(/current/);
    await expect.poll(() => slide.evaluate((img) => img.complete && img.naturalWidth)).toBe(320);
    await page.evaluate(() => document.getElementById('toasts').replaceChildren());
    // The dialog's entry motion has ended.
    await page.waitForFunction(() => {
      const mask = document.querySelector('.modal-mask.show');
      return !!mask && mask.getAnimations({ subtree: true }).every((a) => a.playState !== 'running');
    });
    await app.picture('theme-preview.png');

    // The stored copy, as it is.
    await preview.getByRole('button', { name: '仍用已装版本' }).click();
    await expect(toasts(page).filter({ hasText: '已切换：樱花 · 粉' })).toBeVisible();
    await expect(preview).toHaveCount(0);
    expect(await page.evaluate(() => localStorage.getItem('velmor.theme'))).toBe('custom:sakura');
    await app.settle();
    expect(service.requestsTo('download_theme.php')).toHaveLength(0);
    // The tab is not shown again: the badges stay until the next showing.
    await expect(marketCard(page, '樱花').locator('.tm-state')).toHaveText('可更新');

    await marketCard(page, '抹茶').click();
    const matcha = dialog(page, '抹茶');
    await expect(matcha.locator('.tm-preview-facts span')).toHaveText(['版本 v1.0.0', '浅色模式', '2 KB', '9 次下载']);
    await expect(matcha.locator('.modal-actions button')).toHaveText(['取消', '应用此主题']);
    await matcha.getByRole('button', { name: '应用此主题' }).click();
    await expect(toasts(page).filter({ hasText: '已切换：抹茶' })).toBeVisible();
  });

  test('downloads: a new package and an update, stored, recorded and applied', async ({ app, service, client }) => {
    await store(client, service.state.themeDocs.matcha);
    await store(client, { ...service.state.themeDocs.sakura, name: '樱花 · 旧' });
    const page = await openAppearance(app, () => {
      localStorage.setItem('velmor.themeVersions', JSON.stringify({ sakura: '1.0.0' }));
    });
    const zone = page.locator('.tm-zone');
    // Not installed: downloaded, stored, recorded and applied.
    await marketCard(page, '夜空').click();
    const night = dialog(page, '夜空');
    await expect(night.locator('.tm-dots')).toHaveCount(0);
    await expect(night.locator('.tm-step')).toHaveCount(0);
    await night.getByRole('button', { name: '下载并应用' }).click();
    await expect(toasts(page).filter({ hasText: '已应用主题：夜空' })).toBeVisible();
    expect(service.requestsTo('download_theme.php').map((r) => r.query)).toEqual([{ key: 'night-sky' }]);
    expect(storedIds(client)).toEqual(['matcha.json', 'night-sky.json', 'sakura.json']);
    expect(await page.evaluate(() => [localStorage.getItem('velmor.theme'), JSON.parse(localStorage.getItem('velmor.themeVersions')),
      document.documentElement.dataset.theme])).toEqual(['custom:night-sky', { sakura: '1.0.0', 'night-sky': '1.0.0' }, 'dark']);
    // The tab is shown again: the card is in use, its preview offers nothing.
    await expect(marketCard(page, '夜空').locator('.tm-state')).toHaveText('使用中');
    await marketCard(page, '夜空').click();
    await expect(dialog(page, '夜空').locator('.modal-actions button')).toHaveText(['取消']);
    await expect(dialog(page, '夜空').locator('.tm-in-use')).toHaveText('✓ 当前正在使用此主题');
    await dialog(page, '夜空').getByRole('button', { name: '取消' }).click();

    // The update replaces the stored copy and records the new version.
    await marketCard(page, '樱花').click();
    await dialog(page, '樱花 · 粉').getByRole('button', { name: '更新并应用（v1.2.0）' }).click();
    await expect(toasts(page).filter({ hasText: '已应用主题：樱花 · 粉' })).toBeVisible();
    const sakura = (await client.host.call('list_themes')).find((t) => t.id === 'sakura');
    expect(sakura.name).toBe('樱花 · 粉');
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('velmor.themeVersions')).sakura)).toBe('1.2.0');
    await expect(zone.locator('.tm-card').first().locator('.tm-state')).toHaveText('使用中');
  });

  test('an update the host refuses puts the older copy back and keeps it in use', async ({ app, service, client }) => {
    const older = { ...service.state.themeDocs.sakura, name: '樱花 · 旧', tokens: { '--sky': '#aa5566' } };
    await store(client, older);
    // The new document passes the page's check, but the host wants css as text.
    service.state.themeDocs.sakura = { ...service.state.themeDocs.sakura, css: null };
    const page = await openAppearance(app, () => {
      localStorage.setItem('velmor.themeVersions', JSON.stringify({ sakura: '1.0.0' }));
    });
    await lookCard(page, '樱花 · 旧').locator('.look-card').click();
    await expect(toasts(page).filter({ hasText: '已切换：樱花 · 旧' })).toBeVisible();
    const before = await page.evaluate(() => document.getElementById('custom-theme').textContent);
    expect(before).toBe(':root{--sky:#aa5566}');

    await marketCard(page, '樱花').click();
    const preview = dialog(page, '樱花 · 粉');
    await expect(preview.locator('.modal-actions button')).toHaveText(['取消', '更新并应用（v1.2.0）']);
    await preview.getByRole('button', { name: '更新并应用（v1.2.0）' }).click();
    await expect(toasts(page).filter({ hasText: 'css 需为字符串' })).toBeVisible();
    await expect(preview).toBeVisible();
    const stored = await client.host.call('list_themes');
    expect(stored).toEqual([older]);
    expect(await page.evaluate(() => [localStorage.getItem('velmor.theme'), localStorage.getItem('velmor.themeVersions'),
      document.getElementById('custom-theme').textContent])).toEqual(['custom:sakura', '{"sakura":"1.0.0"}', before]);
  });

  test('downloaded documents that are no package leave the stored copy', async ({ app, service, client }) => {
    await store(client, service.state.themeDocs.sakura);
    const page = await openAppearance(app, () => {
      localStorage.setItem('velmor.themeVersions', JSON.stringify({ sakura: '1.0.0' }));
    });
    const docs = service.state.themeDocs;
    const cases = [
      ['a list', [docs.sakura], '下载的主题包内容不完整'],
      ['a number', 5, '下载的主题包内容不完整'],
      ['another format', { ...docs.sakura, format: 'velmor-plugin' }, '下载的主题包内容不完整'],
      ['another id', { ...docs.sakura, id: 'matcha' }, '下载的主题包内容不完整'],
      ['a second version', { ...docs.sakura, version: 2 }, '主题包校验失败：不支持的版本（当前仅支持 1）'],
    ];
    await marketCard(page, '樱花').click();
    const preview = dialog(page, '樱花 · 粉');
    for (const [name, doc, message] of cases) {
      service.state.themeDocs.sakura = doc;
      await preview.getByRole('button', { name: '更新并应用（v1.2.0）' }).click();
      await expect(toasts(page).filter({ hasText: message }).last(), name).toBeVisible();
      await page.evaluate(() => document.getElementById('toasts').replaceChildren());
      await expect(preview, name).toBeVisible();
      expect(storedIds(client), name).toEqual(['sakura.json']);
    }
    service.override('download_theme.php', { status: 200, body: 'not json', contentType: 'text/plain', times: 1 });
    await preview.getByRole('button', { name: '更新并应用（v1.2.0）' }).click();
    await expect(toasts(page).filter({ hasText: '下载的主题包内容不完整' })).toBeVisible();
    delete service.state.themeDocs.sakura;
    await preview.getByRole('button', { name: '更新并应用（v1.2.0）' }).click();
    await expect(toasts(page).filter({ hasText: '主题不存在' })).toBeVisible();
    expect(storedIds(client)).toEqual(['sakura.json']);
  });

  test('offline: the cached catalog without downloads, or nothing', async ({ app, service, client }) => {
    await store(client, { ...service.state.themeDocs.sakura, name: '樱花 · 旧' });
    const page = await openAppearance(app, () => {
      localStorage.setItem('velmor.themeVersions', JSON.stringify({ sakura: '1.0.0' }));
    });
    const zone = page.locator('.tm-zone');
    await expect(zone.locator('.tm-card')).toHaveCount(3);
    await expect(zone.locator('.tm-offline')).toHaveCount(0);

    // Offline with the cached catalog: shown, but downloads are refused.
    service.override('themes.php', { status: 503, body: 'down', contentType: 'text/plain' });
    await panel(page).getByRole('button', { name: '🔄 刷新' }).click();
    await expect(zone.locator('.tm-offline')).toHaveText('当前离线，仅显示缓存的市场目录；下载应用需要联网');
    await expect(zone.locator('.tm-card')).toHaveCount(3);
    await marketCard(page, '夜空').click();
    const night = dialog(page, '夜空');
    await night.getByRole('button', { name: '离线，无法下载' }).click();
    await expect(toasts(page).filter({ hasText: '当前离线，请联网后再下载主题包' })).toBeVisible();
    await expect(night).toBeVisible();
    await app.settle();
    expect(service.requestsTo('download_theme.php').filter((r) => r.query.key === 'night-sky')).toHaveLength(0);
    await night.getByRole('button', { name: '取消' }).click();
    // An update is a download as well.
    await page.evaluate(() => document.getElementById('toasts').replaceChildren());
    await marketCard(page, '樱花').click();
    const sakura = dialog(page, '樱花 · 粉');
    await sakura.getByRole('button', { name: '更新并应用（v1.2.0）' }).click();
    await expect(toasts(page).filter({ hasText: '当前离线，请联网后再下载主题包' })).toBeVisible();
    await expect(sakura).toBeVisible();
    await app.settle();
    expect(service.requestsTo('download_theme.php')).toHaveLength(0);
    expect((await client.host.call('list_themes')).map((t) => t.name)).toEqual(['樱花 · 旧']);
    await sakura.getByRole('button', { name: '取消' }).click();

    // Without a cache, or with a cache of another shape: nothing to show.
    for (const cached of [null, { themes: 'x' }, [1, 2]]) {
      if (cached === null) await client.host.call('save_local_cache', { key: 'theme_catalog_cache', value: null });
      else await client.host.call('save_local_cache', { key: 'theme_catalog_cache', value: cached });
      await panel(page).getByRole('button', { name: '🔄 刷新' }).click();
      await expect(zone.locator('.tm-note')).toHaveText('当前离线，且暂无缓存的市场目录');
    }
  });

  test('catalog answers of other shapes', async ({ app, service, client }) => {
    const page = await openAppearance(app);
    const zone = page.locator('.tm-zone');
    await expect(zone.locator('.tm-card')).toHaveCount(3);
    const seeded = ['sakura', 'night-sky', 'matcha'];
    // An empty list is used as it came, online, but never replaces the cache.
    const cases = [
      ['an empty list', { themes: [], categories: ['季节'] }, '市场上还没有上架的主题包', 0, seeded],
      ['no list', { themes: { key: 'x' }, categories: [] }, '市场上还没有上架的主题包', 0, seeded],
      ['entries without a text key', {
        themes: [null, 3, { name: '无键' }, { key: 5 }, { key: '' }, { key: 'solo', mode: 'dark' }], categories: 'x',
      }, null, 1, ['solo']],
    ];
    for (const [name, data, note, cards, cachedKeys] of cases) {
      service.override('themes.php', { status: 200, body: { success: true, data }, times: 1 });
      await panel(page).getByRole('button', { name: '🔄 刷新' }).click();
      if (note) await expect(zone.locator('.tm-note'), name).toHaveText(note);
      await expect(zone.locator('.tm-card'), name).toHaveCount(cards);
      await expect.poll(async () => (await client.host.call('load_local_cache', { key: 'theme_catalog_cache' })).themes.map((t) => t.key), name)
        .toEqual(cachedKeys);
    }
    // The entry without a name shows its key; no categories, no category tabs.
    await expect(zone.locator('.tm-name')).toHaveText(['solo']);
    await expect(zone.locator('.tm-tab')).toHaveText(['全部', '浅色', '深色']);
    await expect(zone.locator('.tm-facts')).toHaveText(['v · · 0 次下载']);
    await expect(zone.locator('.tm-mode')).toHaveText(['深色']);
  });

  test('unsafe swatches reach no style and request nothing', async ({ app, service, client }) => {
    // Short addresses of the service (protocol-relative), so that the values
    // stay within the runtime's 64-character limit for safe values.
    const probe = (name) => `//127.0.0.1:${new URL(service.url).port}/p${name}`;
    service.state.themeCatalog = [{
      ...service.state.themeCatalog[1],
      // A safe value by the runtime's rule that would close the gradient
      // and add a picture layer of its own.
      swatches: [`red),image-set('${probe('b')}' 1x),linear-gradient(red`, '#123456'],
    }];
    await store(client, { ...ocean(), swatches: [`url(http:${probe('d')})`, '#abcdef'] });
    const page = await openAppearance(app);
    const card = marketCard(page, '夜空');
    await expect(card).toBeVisible();
    const cover = await card.locator('.tm-cover').evaluate((c) => c.style.backgroundImage);
    expect(cover).toBe('linear-gradient(135deg, var(--rice), #123456)');
    const stored = lookCard(page, '海洋 · 深色');
    await expect(stored.locator('.look-badge.invalid')).toHaveText('校验失败');
    expect(await stored.locator('.swatch-dot').evaluateAll((els) => els.map((e) => e.style.backgroundColor)))
      .toEqual(['var(--rice)', 'rgb(171, 205, 239)']);
    await card.click();
    await expect(dialog(page, '夜空').locator('.tm-preview-dots .swatch-dot')).toHaveCount(2);
    // Everything on screen is painted; the cover picture has arrived.
    await expect.poll(() => card.locator('.tm-cover-img').evaluate((img) => img.complete && img.naturalWidth)).toBe(320);
    await app.picture('theme-unsafe-swatches.png');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(service.requests.filter((r) => ['/pb', '/pd'].includes(r.path))).toEqual([]);
  });
});

// Packages that would make the page load from another host, each spelt so
// that checks on the raw text let it through: [name, change of a package,
// the message of the rule that refuses it, the same on both sides].
const CSS_MESSAGE = 'css 字段不合法（≤3MB，禁止 @import 与脚本向量，url( 仅允许 data:）';
const VALUE_MESSAGE = '令牌 --sky 的值不合法（≤64 字符，禁止标签/URL/函数）';
const outsideLoads = (foreign) => [
  ['an escaped function name in the sheet',
    { css: `body{background:u\\72l(${foreign.address('escaped-url.png')})}` }, CSS_MESSAGE],
  ['image-set with a plain string in the sheet',
    { css: `body{background:image-set("${foreign.address('image-set.png')}" 1x)}` }, CSS_MESSAGE],
  ['a token value whose ";" ends the declaration and adds a picture',
    { tokens: { '--sky': `#e88ca5;background:image-set("${foreign.address('t.png')}" 1x)` } }, VALUE_MESSAGE],
  ['@import spelt with an escape',
    { css: `@\\69mport "${foreign.address('import.css')}";` }, CSS_MESSAGE],
  ['a font whose source is an escaped url',
    { css: `@font-face{font-family:far;src:u\\72l(${foreign.address('font.woff2')})}body{font-family:far}` }, CSS_MESSAGE],
];

test.describe('packages that would load from another host', () => {
  test('from the market: refused by the page, never stored or applied', async ({ app, service, client, foreign }) => {
    const page = await openAppearance(app);
    const night = service.state.themeDocs['night-sky'];
    await marketCard(page, '夜空').click();
    const preview = dialog(page, '夜空');
    const cases = outsideLoads(foreign);
    for (const [i, [name, change, message]] of cases.entries()) {
      service.state.themeDocs['night-sky'] = { ...night, ...change };
      await preview.getByRole('button', { name: '下载并应用' }).click();
      await expect(toasts(page).filter({ hasText: `主题包校验失败：${message}` }), name).toBeVisible();
      if (i === 0) await app.picture('theme-refused.png');
      await page.evaluate(() => document.getElementById('toasts').replaceChildren());
      await expect(preview, name).toBeVisible();
      await app.settle();
      await foreign.expectNothingRequested(name);
    }
    expect(service.requestsTo('download_theme.php')).toHaveLength(cases.length);
    expect(client.host.sentCommands('import_theme_text')).toEqual([]);
    expect(storedIds(client)).toEqual([]);
    expect(await page.evaluate(() => [localStorage.getItem('velmor.theme'), document.getElementById('custom-theme')]))
      .toEqual([null, null]);
  });

  test('from a file: refused by the host, nothing stored', async ({ app, client, foreign }) => {
    const page = await openAppearance(app);
    const p = panel(page);
    for (const [i, [name, change, message]] of outsideLoads(foreign).entries()) {
      const file = path.join(client.home.root, `outside-${i}.vtheme`);
      fs.writeFileSync(file, JSON.stringify({ ...ocean(), ...change }));
      await client.host.scriptDialog([file]);
      await p.getByRole('button', { name: '📥 导入主题' }).click();
      await expect(toasts(page).filter({ hasText: `导入失败：${message}` }), name).toBeVisible();
      await page.evaluate(() => document.getElementById('toasts').replaceChildren());
      expect(storedIds(client), name).toEqual([]);
    }
    await expect(p.locator('.look-empty')).toBeVisible();
    await app.settle();
    await foreign.expectNothingRequested('after the imports');
  });

  test('stored by an older client: dropped at start, never applied', async ({ app, client, foreign }) => {
    // Written straight into the themes folder, as a client with the older
    // checks stored them.
    const cases = outsideLoads(foreign);
    fs.mkdirSync(themesDir(client), { recursive: true });
    cases.forEach(([, change], i) => {
      fs.writeFileSync(path.join(themesDir(client), `old-${i}.json`), JSON.stringify({ ...ocean(), id: `old-${i}`, ...change }));
    });
    const page = await app.open();
    for (const [i, [name]] of cases.entries()) {
      await page.evaluate((id) => localStorage.setItem('velmor.theme', `custom:${id}`), `old-${i}`);
      await page.reload();
      await expect.poll(() => page.evaluate(() => [localStorage.getItem('velmor.theme'),
        document.documentElement.dataset.theme, !!document.getElementById('custom-theme')]), name).toEqual([null, '', false]);
      await app.settle();
      await foreign.expectNothingRequested(name);
    }
  });
});
