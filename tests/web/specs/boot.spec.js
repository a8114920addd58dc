'use strict';
// The boot of the main page: when the boot layer fades and "app-ready" goes
// to the host, the fatal banner, the session restore's targets, the daily
// update check, and the splash page that must match the boot layer.
const fs = require('node:fs');
const path = require('node:path');
const { test, expect } = require('../support/fixtures');
const { openLogin, signIn, holdReplies, answeredRequests, signInThroughHost, pauseClockAhead } = require('../support/flows');
const { PACKAGED_UI } = require('../support/servers');

// Playwright's clock drives the page's timers; bridge calls and the service
// stay real. `settled` waits for the session restore to have asked both
// questions of the service.
async function bootPaused(app, service, { hash = '#/login', reducedMotion = 'no-preference', settled = true } = {}) {
  const page = app.page;
  await page.clock.install();
  await pauseClockAhead(page);
  await app.open(hash, { reducedMotion });
  if (settled) {
    await expect.poll(() => service.requestsTo('auth.php', 'auto_login').length).toBe(1);
    await expect(page.locator('.login-card')).toBeVisible();
  }
  return page;
}

// Lets a would-be message from the page reach the host before counting.
async function readyCount(app) {
  await app.settle({ of: (message) => message.op === 'emit' });
  return app.client.host.eventCount('app-ready');
}

test.describe('boot', () => {
  test('a quick answer still keeps the boot layer until 2600 ms', async ({ app, service }) => {
    const page = await bootPaused(app, service);
    await expect(page.locator('#boot-splash')).toBeAttached();
    await page.clock.runFor(2450);
    expect(await readyCount(app)).toBe(0);
    await expect(page.locator('#boot-splash')).not.toHaveClass(/boot-fade/);
    await page.clock.runFor(200);
    await expect.poll(() => app.client.host.eventCount('app-ready')).toBe(1);
    await expect(page.locator('#boot-splash')).toHaveClass(/boot-fade/);
    await page.clock.runFor(650);
    await expect(page.locator('#boot-splash')).toHaveCount(0);
    await page.clock.runFor(5000);
    expect(await readyCount(app)).toBe(1);
  });

  test('in a window still hidden the layer fades only once the window shows', async ({ app, service }) => {
    // The main window is hidden behind the splash when "app-ready" goes out:
    // the page reports itself hidden until the test lets it show.
    await app.page.addInitScript(() => {
      let state = 'hidden';
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => state === 'hidden' });
      window.__showWindow = () => {
        state = 'visible';
        document.dispatchEvent(new Event('visibilitychange'));
      };
    });
    const page = await bootPaused(app, service);
    await page.clock.runFor(2700);
    await expect.poll(() => app.client.host.eventCount('app-ready')).toBe(1);
    await page.clock.runFor(3000);
    await expect(page.locator('#boot-splash')).toBeAttached();
    await expect(page.locator('#boot-splash')).not.toHaveClass(/boot-fade/);
    await page.evaluate(() => window.__showWindow());
    await page.clock.runFor(100);
    await expect(page.locator('#boot-splash')).toHaveClass(/boot-fade/);
    await page.clock.runFor(650);
    await expect(page.locator('#boot-splash')).toHaveCount(0);
    expect(await readyCount(app)).toBe(1);
  });

  test('with reduced motion the layer may go after 300 ms', async ({ app, service }) => {
    const page = await bootPaused(app, service, { reducedMotion: 'reduce' });
    await page.clock.runFor(150);
    expect(await readyCount(app)).toBe(0);
    await page.clock.runFor(200);
    await expect.poll(() => app.client.host.eventCount('app-ready')).toBe(1);
  });

  test('a service that never answers: the layer fades over the login page at 4000 ms, once', async ({ app, service }) => {
    service.override('auth.php', { hang: true });
    const page = await bootPaused(app, service, { settled: false });
    await expect(page.locator('.login-card')).toBeVisible();
    await expect.poll(() => service.requestsTo('auth.php', 'check').length).toBe(1);
    await page.clock.runFor(3900);
    expect(await readyCount(app)).toBe(0);
    await page.clock.runFor(150);
    await expect.poll(() => app.client.host.eventCount('app-ready')).toBe(1);
    await expect(page.locator('#boot-splash')).toHaveClass(/boot-fade/);
    await page.clock.runFor(20000);
    expect(await readyCount(app)).toBe(1);
  });

  test('a slow but successful restore still moves on and welcomes the user', async ({ app, service, client }) => {
    await openLogin(app);
    await signIn(app, { remember: true });
    await client.restart();
    // The boot's check is answered only once the boot layer has gone.
    let first = true;
    const check = holdReplies(client.host, (m) => {
      const hold = first && m.cmd === 'api_request' && m.args.req.params.action === 'check';
      if (hold) first = false;
      return hold;
    });
    await app.page.goto('about:blank');
    const page = await bootPaused(app, service, { settled: false });
    await expect(page.locator('.login-card')).toBeVisible();
    await expect.poll(() => check.count).toBe(1);
    await page.clock.runFor(4100);
    await expect.poll(() => app.client.host.eventCount('app-ready')).toBe(1);
    await check.release();
    await expect(page.locator('#__shell')).toBeVisible();
    await expect(page.locator('#toasts .toast').filter({ hasText: '欢迎回来，林 知行' })).toBeVisible();
    expect(await readyCount(app)).toBe(1);
  });

  test('a restore that fails after someone signed in on the login page leaves that session alone', async ({ app, service, client }) => {
    // The boot's check is held back; the sign-in asks one of its own.
    let bootCheck = true;
    const check = holdReplies(client.host, (m) => {
      const hold = bootCheck && m.cmd === 'api_request' && m.args.req.params.action === 'check';
      if (hold) bootCheck = false;
      return hold;
    });
    const answered = answeredRequests(client);
    await openLogin(app);
    await expect.poll(() => check.count).toBe(1);
    const page = await signIn(app);
    // The held check fails when it reaches the service at last.
    service.override('auth.php', { action: 'check', status: 401, body: { success: false, message: '未登录' }, times: 1 });
    await check.release();
    await expect.poll(() => answered.filter((r) => r.params.action === 'check').length).toBe(2);
    // Round trips of the page's own after that answer: the page has had it,
    // and whatever the restore asks next has been sent by then. It does not
    // try a remembered login on top of the new session.
    for (let i = 0; i < 2; i++) await page.evaluate(async () => (await import('/js/api.js')).api.isOffline());
    expect(client.host.sentCommands('api_request').filter((m) => m.args.req.params.action === 'auto_login')).toHaveLength(0);
    expect(await page.evaluate(async () => (await import('/js/api.js')).session.user?.username)).toBe('demo');
    // The guard still lets the user through to the next page.
    await page.locator('.sidebar').getByRole('button', { name: '真题市场' }).click();
    await expect(page.locator('.exams-page')).toBeVisible();
    expect(await page.evaluate(() => location.hash)).toBe('#/exams');
  });

  for (const [start, signedIn, target] of [
    ['#/take/42', true, '#/take/42'],
    ['#/register', true, '#/dashboard'],
    ['#/register', false, '#/login'],
    ['', true, '#/dashboard'],
  ]) {
    test(`boot at "${start}" ${signedIn ? 'with' : 'without'} a session ends at ${target}`, async ({ app, client }) => {
      if (signedIn) {
        await signInThroughHost(app);
        await client.restart();
      }
      const page = await app.reopen(start);
      await expect.poll(() => page.evaluate(() => location.hash)).toBe(target);
      if (target === '#/take/42') await expect(page.locator('.error-box .error-text')).toHaveText('⚠ 试卷不存在');
      await app.appReady(1);
    });
  }

  test('an uncaught error shows the banner as text and releases the boot layer once', async ({ app, service }) => {
    service.override('auth.php', { hang: true });
    const page = await bootPaused(app, service, { settled: false });
    await expect(page.locator('.login-card')).toBeVisible();
    // A listener's exception is reported to the page's error handlers, not
    // to the caller of click().
    await page.evaluate(() => {
      const button = document.createElement('button');
      button.addEventListener('click', () => { throw new Error('boom <img src=x onerror="window.__pwned=1"> & more'); });
      button.click();
    });
    await page.clock.runFor(100);
    const bannerEl = page.locator('#__fatal');
    await expect(bannerEl).toContainText('boom <img src=x onerror="window.__pwned=1"> & more');
    expect(await bannerEl.textContent()).toMatch(/^⚠ /);
    expect(await bannerEl.locator('img').count()).toBe(0);
    // The layer goes as soon as the boot minimum allows, not at the 4000 ms limit.
    await page.clock.runFor(2300);
    expect(await readyCount(app)).toBe(0);
    await page.clock.runFor(300);
    await expect.poll(() => app.client.host.eventCount('app-ready')).toBe(1);
    await page.clock.runFor(700);
    await expect(page.locator('#boot-splash')).toHaveCount(0);
    const style = await bannerEl.evaluate((b) => { const s = getComputedStyle(b); return [s.position, s.zIndex, s.top]; });
    expect(style).toEqual(['fixed', '999999', '0px']);

    // A rejection with a plain string reuses the one banner.
    await page.evaluate(() => { Promise.reject('<b>拒绝</b>'); });
    await expect(bannerEl).toHaveText('⚠ <b>拒绝</b>');
    await page.evaluate(() => { Promise.reject(undefined); });
    await expect(bannerEl).toHaveText('⚠ 未处理的异步错误');
    expect(await page.locator('#__fatal').count()).toBe(1);
    expect(await readyCount(app)).toBe(1);
    expect(await page.evaluate(() => window.__pwned)).toBeUndefined();
  });

  test('a reload boots again and emits "app-ready" again', async ({ app }) => {
    const page = await app.open('#/login', { reducedMotion: 'reduce' });
    await app.appReady(1);
    await page.reload();
    await expect(page.locator('.login-card')).toBeVisible();
    await app.appReady(2);
  });

  test('the style sheets load in their order, the phone rules last', async ({ app }) => {
    const page = await app.open('#/login');
    const sheets = await page.evaluate(() => [...document.styleSheets]
      .filter((sheet) => sheet.href).map((sheet) => new URL(sheet.href).pathname));
    expect(sheets).toEqual([
      '/assets/katex/katex.min.css', '/css/tokens.css', '/css/app.css', '/css/pages.css', '/css/market.css',
      '/css/loading-scene.css', '/css/exam-sim.css', '/css/phone.css',
    ]);
  });

  test('the stored dark skin is on from the first paint', async ({ app }) => {
    const page = app.page;
    await page.addInitScript(() => { try { localStorage.setItem('velmor.theme', 'dark'); } catch { /* other origins */ } });
    await page.addInitScript(() => {
      document.addEventListener('readystatechange', () => {
        if (document.readyState === 'interactive') window.__themeAtParse = document.documentElement.getAttribute('data-theme');
      });
    });
    await app.open('#/login');
    expect(await page.evaluate(() => window.__themeAtParse)).toBe('dark');
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(28, 31, 38)');
  });
});

test.describe('splash page', () => {
  test('draws the very picture of the boot layer', () => {
    const index = fs.readFileSync(path.join(PACKAGED_UI, 'index.html'), 'utf8');
    const splash = fs.readFileSync(path.join(PACKAGED_UI, 'splashscreen.html'), 'utf8');
    const picture = (html) => html.slice(html.indexOf('<div class="bp">'), html.indexOf('<div class="bp-center">'));
    const pictureCss = (html) => html.slice(html.indexOf('/* The boot picture'), html.indexOf('</style>'));
    expect(picture(index).length).toBeGreaterThan(1000);
    expect(picture(splash)).toBe(picture(index));
    expect(pictureCss(splash)).toBe(pictureCss(index));
    expect(splash).not.toMatch(/<script[^>]+src=/);
    expect(splash.match(/<link[^>]+>/g)).toEqual(['<link rel="stylesheet" href="css/tokens.css">']);
  });

  // Same markup is not enough: the main page's own style sheets lie under its
  // boot layer, and nothing they set may move a stroke or a letter.
  test('lays the picture out exactly where the boot layer has it', async ({ app, service }) => {
    const page = app.page;
    const layout = () => page.evaluate(() => [...document.querySelectorAll('.bp, .bp *')].map((node) => {
      const r = node.getBoundingClientRect();
      return `${node.tagName}.${node.getAttribute('class') || ''} ${r.x},${r.y} ${r.width}x${r.height}`;
    }));
    await page.clock.install();
    await pauseClockAhead(page);
    await app.open('', { file: 'splashscreen.html' });
    const splash = await layout();
    service.override('auth.php', { hang: true });
    await app.open('#/login');
    await expect(page.locator('.login-card')).toBeVisible();
    await expect(page.locator('#boot-splash')).toBeAttached();
    const boot = await layout();
    expect(splash.length).toBeGreaterThan(20);
    expect(boot).toEqual(splash);
  });

  test('follows the stored skin or the address, and never talks to the host', async ({ app, client }) => {
    const page = app.page;
    await page.addInitScript(() => { try { localStorage.setItem('velmor.theme', 'dark'); } catch { /* other origins */ } });
    await app.open('', { file: 'splashscreen.html' });
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    await page.evaluate(() => { location.hash = '#light'; });
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    await page.evaluate(() => { location.hash = '#dark'; });
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    await expect(page.locator('.bp-logo')).toHaveText('澜序');
    await app.settle();
    await app.frames(2);
    await app.settle();
    expect(client.host.sent).toEqual([]);
  });
});

test.describe('update check', () => {
  const release = (version, extra = {}) => ({
    platform: 'windows', is_recommended: 1, version, title: `v${version}`,
    notes: '修复若干问题\r\n\r\n  新增夜间模式  \n优化启动速度\n改进题库搜索\n第五条\n第六条', ...extra,
  });

  test('a newer recommended release is offered once a day, eight seconds after the restore', async ({ app, service, client }) => {
    await signInThroughHost(app);
    service.state.releases = [release('9.0.0', { platform: 'android' }), release('2.4.0', { is_recommended: 0 }), release('2.5.1')];
    await client.restart();
    await app.page.goto('about:blank');
    const page = app.page;
    await page.clock.install();
    await pauseClockAhead(page);
    await app.open('#/login', { reducedMotion: 'reduce' });
    await expect(page.locator('#__shell')).toBeVisible();
    await page.clock.runFor(7000);
    await app.settle();
    expect(service.requestsTo('client_releases.php')).toHaveLength(0);
    await page.clock.runFor(1100);
    const dialog = page.locator('.modal');
    await expect(dialog.locator('h3')).toHaveText('发现新版本 v2.5.1');
    await expect(dialog.locator('.update-notes li')).toHaveText(['修复若干问题', '新增夜间模式', '优化启动速度', '改进题库搜索']);
    await expect(dialog.locator('.modal-actions button')).toHaveText(['取消', '稍后再说', '前往更新']);
    expect(service.requestsTo('client_releases.php')[0].query).toEqual({ action: 'list' });
    const checkedAt = Number(await page.evaluate(() => localStorage.getItem('velmor.update.checkAt')));
    expect(checkedAt).toBeGreaterThan(0);

    await dialog.getByRole('button', { name: '前往更新' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/settings');
    // The settings page opens on its update tab, which checks on its own,
    // and takes the flag away.
    await expect(page.locator('.settings-tab.active')).toHaveText('更新');
    await expect(page.locator('.release-version')).toHaveText('v2.5.1');
    expect(await page.evaluate(() => sessionStorage.getItem('velmor.update.openTab'))).toBeNull();
    // The tab's own check and nothing more.
    await app.settle();
    expect(service.requestsTo('client_releases.php')).toHaveLength(2);

    // Within the day: no further daily check.
    await app.reopen('#/login', { reducedMotion: 'reduce' });
    await expect(page.locator('#__shell')).toBeVisible();
    await page.clock.runFor(9000);
    await app.settle();
    expect(service.requestsTo('client_releases.php')).toHaveLength(2);
  });

  test('"前往更新" on the settings page itself opens the update tab at once', async ({ app, service, client }) => {
    await signInThroughHost(app);
    service.state.releases = [release('2.5.1')];
    await client.restart();
    await app.page.goto('about:blank');
    const page = app.page;
    await page.clock.install();
    await pauseClockAhead(page);
    await app.open('#/settings', { reducedMotion: 'reduce' });
    await expect(page.locator('.settings-tab.active')).toHaveText('基本资料');
    await page.clock.runFor(8100);
    const dialog = page.locator('.modal');
    await expect(dialog.locator('h3')).toHaveText('发现新版本 v2.5.1');
    await dialog.getByRole('button', { name: '前往更新' }).click();
    await expect(page.locator('.settings-tab.active')).toHaveText('更新');
    await expect(page.locator('.release-version')).toHaveText('v2.5.1');
    expect(await page.evaluate(() => [location.hash, sessionStorage.getItem('velmor.update.openTab')])).toEqual(['#/settings', null]);
  });

  test('a release no newer than the running client shows nothing', async ({ app, service, client }) => {
    await signInThroughHost(app);
    service.state.releases = [release('2.3.4')];
    await client.restart();
    await app.page.goto('about:blank');
    const page = app.page;
    await page.clock.install();
    await pauseClockAhead(page);
    await app.open('#/login', { reducedMotion: 'reduce' });
    await expect(page.locator('#__shell')).toBeVisible();
    await page.clock.runFor(8100);
    await expect.poll(() => service.requestsTo('client_releases.php').length).toBe(1);
    await app.settle();
    expect(await page.locator('.modal').count()).toBe(0);
  });
});
