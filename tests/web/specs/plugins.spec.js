'use strict';
// The plugin host: the registry, asset URLs, and plugins installed from zip
// packages that the fake service serves, through the real download, install,
// list and uninstall commands; activation at boot, plugins that fail, and the
// text fallback.
const { test, expect } = require('../support/fixtures');
const { buildPlugin, servePlugins, installDirect } = require('../support/plugins');
const { openLogin, signIn, recordToasts, toastsOf, openAsUser, pauseClockAhead } = require('../support/flows');

const ICON = '<svg viewBox="0 0 24 24"><circle cx="12" cy="12" r="8"/></svg>';

test('the registry: menu order, shells, footer buttons and known routes', async ({ app }) => {
  const page = await app.open();
  const got = await page.evaluate(async (icon) => {
    const s = await import('/js/plugin-state.js');
    const render = () => {};
    const rec = (id, def) => ({ manifest: { id, name: id }, def, cssLinks: [] });
    s.registerActivePlugin('zeta', rec('zeta', {
      routes: [
        { name: 'z-late', render, menu: { title: 'late', icon, order: 900 } },
        { name: 'z-default', render, menu: { title: 'default', icon } },
        { name: 'z-guild', render, shell: 'guild', menu: { title: 'guild', icon, order: 1 } },
        { name: 'z-no-render', menu: { title: 'no render', icon, order: 2 } },
        { name: 'z-no-menu', render },
      ],
      footerButton: { title: 'Z 按钮', route: 'z-default' },
      shellKind: { kind: 'guild', fallbackTitle: 'first' },
    }));
    s.registerActivePlugin('alpha', rec('alpha', {
      routes: [
        { name: 'a-early', render, menu: { title: 'early', icon, order: 10 } },
        { name: 'a-default', render, menu: { title: 'a default', icon } },
      ],
      footerButton: { title: '', route: 'a-early' },
      shellKind: { kind: 'guild', fallbackTitle: 'second' },
    }));
    const out = {
      menu: s.pluginMenuEntries().map((e) => [e.page, e.title, e.order, e.iconSvg === icon]),
      footer: s.pluginFooterButtons(),
      shell: s.getShellKind('guild')?.fallbackTitle,
      noShell: s.getShellKind('other'),
      sorted: s.getActivePlugins().map((r) => r.manifest.id),
      active: [s.isPluginActive('alpha'), s.isPluginActive('beta')],
      known: ['guild/team-detail/5', 'guild/team-detail', 'guildx', 'history', 'history/3', '', 'constructor', 'toString/x']
        .map(s.knownRoutePlugin),
    };
    s.unregisterPlugin('zeta');
    out.afterUnregister = [s.isPluginActive('zeta'), s.pluginFooterButtons().length, s.getShellKind('guild')?.fallbackTitle];
    s.unregisterPlugin('alpha');
    out.empty = [s.pluginMenuEntries(), s.pluginFooterButtons(), s.getActivePlugins()];
    return out;
  }, ICON);
  expect(got.menu).toEqual([
    ['a-early', 'early', 10, true],
    ['z-default', 'default', 500, true],
    ['a-default', 'a default', 500, true],
    ['z-late', 'late', 900, true],
  ]);
  expect(got.footer).toEqual([{ title: 'Z 按钮', route: 'z-default' }]);
  expect(got.shell).toBe('first');
  expect(got.noShell).toBeNull();
  expect(got.sorted).toEqual(['alpha', 'zeta']);
  expect(got.active).toEqual([true, false]);
  expect(got.known).toEqual(['冒险公会', '冒险公会', null, '学习记录', '学习记录', null, null, null]);
  expect(got.afterUnregister).toEqual([false, 0, 'second']);
  expect(got.empty).toEqual([[], [], []]);
});

test('asset URLs keep the separators and encode every segment', async ({ app }) => {
  const page = await app.open();
  const got = await page.evaluate(async () => {
    const { toAssetUrl } = await import('/js/plugin-loader.js');
    const origin = new URL(window.velmorHost.assetUrl('/__probe__')).origin;
    return {
      origin,
      posix: toAssetUrl('/data/a #1/b%2?/p/index.js'),
      trailing: toAssetUrl('/data/plugins/p/'),
      windows: toAssetUrl('C:\\Users\\u\\data\\plugins\\p\\index.js'),
      unicode: toAssetUrl('/数据/p/x.js'),
    };
  });
  expect(got.posix).toBe(`${got.origin}//data/a%20%231/b%252%3F/p/index.js`);
  expect(got.trailing).toBe(`${got.origin}//data/plugins/p`);
  expect(got.windows).toBe(`${got.origin}/C:/Users/u/data/plugins/p/index.js`);
  expect(got.unicode).toBe(`${got.origin}//%E6%95%B0%E6%8D%AE/p/x.js`);
});

// A plugin with a route, a menu entry, a footer button, two style sheets, a
// relative import and bare imports of core modules.
function notesPlugin(id = 'fixture-notes', extra = {}) {
  return buildPlugin({
    id,
    name: '笔记插件',
    css: ['style.css', 'css/more.css'],
    files: {
      'index.js': `import { el } from 'ui';
import { session } from 'api';
import { label } from './lib/label.js';
export default {
  routes: [
    { name: ${JSON.stringify(id)}, menu: { title: '笔记', icon: ${JSON.stringify(ICON)}, order: 20 },
      render(root, param) { root.appendChild(el('div', { class: 'fixture-page' }, label(param, session.user && session.user.username))); } },
    { name: ${JSON.stringify(`${id}/skipped`)} },
    { name: ${JSON.stringify(`${id}-guild/hall`)}, shell: 'guild', menu: { title: '不在学习菜单', icon: ${JSON.stringify(ICON)} },
      render(root) { root.appendChild(el('div', { class: 'fixture-hall' }, 'hall')); } },
  ],
  footerButton: { title: '笔记本', route: ${JSON.stringify(id)} },
  shellKind: {
    kind: 'guild',
    brand: { logo: '⚔ 测试', name: '测试公会', meta: '一起' },
    nav: [{ page: ${JSON.stringify(`${id}-guild/hall`)}, title: '大厅', icon: 'hall' }],
    icons: { hall: ${JSON.stringify(ICON)} },
  },
};
`,
      'lib/label.js': "import { tail } from '../lib/tail.js';\nexport const label = (p, who) => `fixture page ${p} for ${who}${tail}`;\n",
      'lib/tail.js': "export const tail = '.';\n",
      'style.css': '.fixture-page { color: rgb(1, 2, 3); }\n',
      'css/more.css': '.fixture-page { border-top: 3px solid rgb(4, 5, 6); }\n',
    },
    ...extra,
  });
}

const go = (page, route) => page.evaluate(async (r) => (await import('/js/router.js')).go(r), route);

const pluginView = (page, id) => page.evaluate(async (pid) => {
  const s = await import('/js/plugin-state.js');
  const text = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent.trim());
  const pageEl = document.querySelector('.fixture-page');
  return {
    active: s.isPluginActive(pid),
    menu: s.pluginMenuEntries().map((e) => e.title),
    links: [...document.querySelectorAll('link[id^="plugin-css-"]')].map((l) => l.id),
    navItems: text('.nav-item'),
    page: pageEl ? pageEl.textContent : null,
    color: pageEl ? getComputedStyle(pageEl).color : null,
    border: pageEl ? getComputedStyle(pageEl).borderTopColor : null,
  };
}, id);

const installed = async (client) => (await client.host.call('plugin_list_installed')).map((m) => m.id);

test('install from the service, use, and uninstall a plugin', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  const entry = catalog.publish('fixture-notes', await notesPlugin());
  const page = await openAsUser(app);

  const manifest = await page.evaluate(async (e) => (await import('/js/plugin-loader.js')).installPlugin(e), entry);
  expect(manifest).toMatchObject({ format: 'velmor-plugin', id: 'fixture-notes', name: '笔记插件', entry: 'index.js' });
  expect(await installed(client)).toEqual(['fixture-notes']);

  await go(page, 'fixture-notes/7');
  await expect(page.locator('.fixture-page')).toHaveText('fixture page 7 for demo.');
  await expect.poll(() => pluginView(page, 'fixture-notes')).toMatchObject({
    active: true,
    menu: ['笔记'],
    links: ['plugin-css-fixture-notes-0', 'plugin-css-fixture-notes-1'],
    color: 'rgb(1, 2, 3)',
    border: 'rgb(4, 5, 6)',
  });
  expect((await pluginView(page, 'fixture-notes')).navItems).toContain('笔记');
  await expect(page.getByRole('button', { name: '笔记本' })).toBeVisible();

  // The plugin's own shell kind, for its guild route.
  await go(page, 'fixture-notes-guild/hall');
  await expect(page.locator('#__guild_shell .fixture-hall')).toHaveText('hall');
  await expect(page.locator('#__guild_shell')).toContainText('测试公会');
  await expect(page.locator('#__guild_shell .nav-item')).toHaveText(['大厅']);

  await page.evaluate(async () => (await import('/js/plugin-loader.js')).uninstallPlugin('fixture-notes'));
  expect(await installed(client)).toEqual([]);
  await go(page, 'dashboard');
  await expect(page.locator('.nav-item').first()).toBeVisible();
  const after = await pluginView(page, 'fixture-notes');
  expect(after).toMatchObject({ active: false, menu: [], links: [] });
  expect(after.navItems).not.toContain('笔记');
  await expect(page.getByRole('button', { name: '笔记本' })).toHaveCount(0);
  await go(page, 'fixture-notes');
  await expect(page.getByText('页面不存在：fixture-notes')).toBeVisible();
  await go(page, 'fixture-notes-guild/hall');
  await expect(page.getByText('页面不存在：fixture-notes-guild/hall')).toBeVisible();
});

test('refused packages leave the installed plugins as they were', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  const good = catalog.publish('fixture-notes', await notesPlugin());
  const page = await app.open();
  await app.appReady(1);
  await page.evaluate(async (e) => (await import('/js/plugin-loader.js')).installPlugin(e), good);

  const tryInstall = (e) => page.evaluate(async (x) => {
    try {
      await (await import('/js/plugin-loader.js')).installPlugin(x);
      return 'installed';
    } catch (err) {
      return err.message;
    }
  }, e);

  // An update with a wrong or missing digest, a package naming another id,
  // and a package that is not a zip.
  const digest = '插件包校验失败（SHA-256 不匹配），请重试';
  expect(await tryInstall({ ...good, sha256: '0'.repeat(64) })).toBe(`下载失败：${digest}`);
  expect(await tryInstall({ ...good, sha256: undefined })).toBe(`下载失败：${digest}`);
  const other = catalog.publish('other-key', await notesPlugin('someone-else'));
  expect(await tryInstall(other)).toBe('包内插件标识（someone-else）与目录（other-key）不符');
  const broken = await notesPlugin();
  const notZip = catalog.publish('fixture-notes', { ...broken, bytes: Buffer.from('not a zip'), sha256: require('node:crypto').createHash('sha256').update('not a zip').digest('hex') });
  expect(await tryInstall(notZip)).toBe('解压安装失败：插件包不是有效的 zip 文件');

  expect(await installed(client)).toEqual(['fixture-notes']);
  expect(await pluginView(page, 'fixture-notes')).toMatchObject({
    active: true, menu: ['笔记'], links: ['plugin-css-fixture-notes-0', 'plugin-css-fixture-notes-1'],
  });
  await openLogin(app);
  await signIn(app);
  await go(page, 'fixture-notes/1');
  await expect(page.locator('.fixture-page')).toHaveText('fixture page 1 for demo.');

  // A package whose entry exports no routes installs but does not activate.
  const empty = catalog.publish('empty-routes', await buildPlugin({
    id: 'empty-routes', files: { 'index.js': 'export default { routes: [] };\n' },
  }));
  expect(await tryInstall(empty)).toBe('插件激活失败：入口模块缺少 default.routes');
  expect(await page.evaluate(async () => (await import('/js/plugin-state.js')).isPluginActive('empty-routes'))).toBe(false);
});

test('boot activates every installed plugin; failing ones toast and the router still starts', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  await installDirect(client, catalog, 'fixture-notes', await notesPlugin());
  await installDirect(client, catalog, 'boom-plugin', await buildPlugin({
    id: 'boom-plugin', name: 'Boom', files: { 'index.js': "throw new Error('boom at start');\nexport default {};\n" },
  }));
  await installDirect(client, catalog, 'hang-plugin', await buildPlugin({
    id: 'hang-plugin', name: 'Hang', files: { 'index.js': 'await new Promise(() => {});\nexport default { routes: [] };\n' },
  }));
  await installDirect(client, catalog, 'no-routes', await buildPlugin({
    id: 'no-routes', files: { 'index.js': 'export default { title: 1 };\n' },
  }));

  await recordToasts(app.page);
  // One of the plugins only ends by the activation time limit, which runs on
  // Playwright's clock: it passes once that plugin's entry has been asked
  // for, and no other plugin's limit passes while it loads, however slowly.
  await app.page.clock.install();
  await pauseClockAhead(app.page);
  const hangAsked = app.page.waitForRequest((r) => r.url().includes('hang-plugin'), { timeout: 60000 });
  const page = await app.open();
  await hangAsked;
  await page.clock.runFor(5000);
  await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/login');
  await page.clock.resume();
  expect((await toastsOf(page)).sort()).toEqual([
    '插件「Boom」加载失败：boom at start',
    '插件「Hang」加载失败：激活超时（5 秒内未完成）',
    '插件「no-routes」加载失败：入口模块缺少 default.routes',
  ]);
  await app.appReady(1);
  await signIn(app);
  await go(page, 'fixture-notes/2');
  await expect(page.locator('.fixture-page')).toHaveText('fixture page 2 for demo.');
  expect(await page.evaluate(async () => (await import('/js/plugin-state.js')).getActivePlugins().map((r) => r.manifest.id)))
    .toEqual(['fixture-notes']);
});

test('an entry the module loader refuses loads through the text fallback', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  // Served with a JSON type, the entry is refused as a module and read as
  // text instead; its relative imports still come from the asset protocol.
  await installDirect(client, catalog, 'text-entry', await buildPlugin({
    id: 'text-entry',
    entry: 'js/main.json',
    files: {
      'js/main.json': "import { el } from 'ui';\nimport { word } from \"../lib/word.js\";\nimport { dot } from './dot.js';\n" +
        "export default { routes: [{ name: 'text-entry', render(root) { root.appendChild(el('p', { class: 'text-entry' }, word + dot)); } }] };\n",
      'lib/word.js': "export const word = 'through text';\n",
      'js/dot.js': "export const dot = '!';\n",
    },
  }));
  const page = await openAsUser(app);
  await go(page, 'text-entry');
  await expect(page.locator('p.text-entry')).toHaveText('through text!');
});

test('after a move of the data folder plugins load from text, and from the new folder after a restart', async ({ app, client, service }) => {
  const catalog = servePlugins(service);
  const plain = catalog.publish('plain-entry', await buildPlugin({
    id: 'plain-entry',
    files: { 'index.js': "import { el } from 'ui';\nexport default { routes: [{ name: 'plain-entry', render(root) { root.appendChild(el('p', { class: 'plain-entry' }, 'plain')); } }] };\n" },
  }));
  const notes = catalog.publish('fixture-notes', await notesPlugin());

  await openLogin(app);
  let page = await signIn(app);
  // A folder name with "#" and "%": each path segment of an asset URL is encoded.
  const moved = require('node:path').join(client.home.root, 'data #1 %41');
  require('node:fs').mkdirSync(moved);
  await page.evaluate((p) => window.velmorHost.call('set_data_location', { path: p }), moved);

  // The asset protocol still serves the old plugins folder only: an entry
  // without relative imports loads through the text fallback, one with them
  // cannot until the next start.
  const install = (e) => page.evaluate(async (x) => {
    try { await (await import('/js/plugin-loader.js')).installPlugin(x); return 'active'; } catch (err) { return err.message; }
  }, e);
  expect(await install(plain)).toBe('active');
  expect(await install(notes)).toMatch(/^插件激活失败：/);
  expect((await installed(client)).sort()).toEqual(['fixture-notes', 'plain-entry']);
  await go(page, 'plain-entry');
  await expect(page.locator('p.plain-entry')).toHaveText('plain');

  await client.restart();
  expect(client.host.assetFolders).toEqual([require('node:path').join(moved, 'plugins')]);
  // The session survived the restart (its cookies moved with the data).
  await page.goto('about:blank');
  page = await app.open('#/fixture-notes/3');
  await app.appReady(1);
  await expect(page.locator('#__shell')).toBeVisible();
  await go(page, 'fixture-notes/3');
  await expect(page.locator('.fixture-page')).toHaveText('fixture page 3 for demo.');
  await expect.poll(() => pluginView(page, 'fixture-notes')).toMatchObject({ color: 'rgb(1, 2, 3)', border: 'rgb(4, 5, 6)' });
  await go(page, 'plain-entry');
  await expect(page.locator('p.plain-entry')).toHaveText('plain');
});

// The complete example of docs/plugin-bridge.md, taken from the document as
// it stands, so that it keeps to the contract it describes.
function documentedExample() {
  const doc = require('node:fs').readFileSync(require('node:path').join(__dirname, '../../../docs/plugin-bridge.md'), 'utf8');
  const section = doc.slice(doc.indexOf('## A complete example'));
  const block = (lang) => {
    const found = new RegExp('```' + lang + '\\n([\\s\\S]*?)```').exec(section);
    if (!found) throw new Error(`no ${lang} block in the example`);
    return found[1];
  };
  return { manifest: JSON.parse(block('json')), code: block('js') };
}

test('the documented plugin example installs and runs as written', async ({ app, client, service }) => {
  const { manifest, code } = documentedExample();
  const catalog = servePlugins(service);
  await installDirect(client, catalog, manifest.id, await buildPlugin({
    id: manifest.id,
    files: { 'manifest.json': JSON.stringify(manifest), [manifest.entry]: code, 'notes.css': '.notes-text { width: 100%; }\n' },
  }));
  await client.host.call('save_local_cache', { key: 'study-notes.text', value: { text: '第一行' } });

  const page = await openLogin(app);
  await signIn(app);
  // Plugin pages sit in the rail's plugin group, which starts folded.
  await page.locator('.nav-sep-toggle').click();
  await page.locator('.nav-item', { hasText: '学习笔记' }).click();
  await expect(page.locator('.notes-who')).toHaveText('林 知行 · v2.3.4');
  await expect(page.locator('.notes-text')).toHaveValue('第一行');
  await expect(page.locator('.notes-size')).toHaveText(/^\d+ × \d+$/);

  await page.locator('.notes-text').fill('第二行');
  await page.getByRole('button', { name: '保存' }).click();
  await expect(page.locator('.toast', { hasText: '已保存' })).toBeVisible();
  expect(await client.host.call('load_local_cache', { key: 'study-notes.text' })).toEqual({ text: '第二行' });
  expect(await page.evaluate(() => document.getElementById('plugin-css-study-notes-0') !== null)).toBe(true);
});
