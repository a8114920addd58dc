'use strict';
// The router: hash parsing into routes and parameters, the sign-in guard in
// both directions, shell and full-window pages, overtaken navigations, the
// error card and the pages for unknown routes.
const fs = require('node:fs');
const path = require('node:path');
const { test, expect } = require('../support/fixtures');
const { PACKAGED_UI } = require('../support/servers');

const hasPluginRegistry = fs.existsSync(path.join(PACKAGED_UI, 'js', 'plugin-state.js'));

// Boots the page, waits until the session restore has settled (signed out),
// then registers test routes and optionally signs a user in on the page.
async function boot(app, { signedIn = true, hash = '#/login', reducedMotion = 'reduce' } = {}) {
  const page = await app.open(hash, { reducedMotion });
  await app.appReady(1);
  await expect(page.locator('.login-card')).toBeVisible();
  await page.evaluate(async (signIn) => {
    const { register, setCleanup } = await import('/js/router.js');
    const { session } = await import('/js/api.js');
    const { el } = await import('/js/ui.js');
    window.__renders = [];
    const echo = (name) => (c, param) => { window.__renders.push(`${name}:${param}`); c.append(el('div', { class: 'echo' }, `${name} param=${param}`)); };
    register('guild/team-detail', echo('team'), { noShell: true });
    register('practice', echo('practice'), { noShell: true });
    register('alpha', (c) => { echo('alpha')(c, ''); setCleanup(() => { window.__renders.push('cleanup:alpha'); throw new Error('cleanup fails'); }); });
    register('beta', echo('beta'));
    // Finishes once the test lets it (window.__finishSlow).
    register('slow', async (c) => { window.__renders.push('slow-start'); await new Promise((r) => { window.__finishSlow = r; }); echo('slow')(c, ''); });
    register('boom', () => { throw new Error('<b>bad</b> & <img src=x onerror="window.__pwned=1">'); });
    register('boomfull', async () => { throw '<i>plain</i>'; }, { noShell: true });
    register('many', (c) => { for (let i = 0; i < 20; i++) c.append(el('div', { class: 'card' }, `card ${i}`)); });
    if (signIn) session.setUser({ id: 1, username: 'tester', full_name: '测试 用户', user_type: 'student' });
  }, signedIn);
  return page;
}

const go = (page, p) => page.evaluate(async (target) => (await import('/js/router.js')).go(target), p);
const hash = (page) => page.evaluate(() => location.hash);

test.describe('router', () => {
  test('an empty hash becomes the login page', async ({ app }) => {
    const page = await app.open('');
    await expect(page.locator('.login-card')).toBeVisible();
    expect(await hash(page)).toBe('#/login');
  });

  test('the guard sends signed-out users to login and signed-in users away from it', async ({ app }) => {
    const page = await boot(app, { signedIn: false });
    await go(page, 'dashboard');
    await expect.poll(() => hash(page)).toBe('#/login');
    await expect(page.locator('.login-card')).toBeVisible();
    expect(await page.locator('#__shell').count()).toBe(0);

    await page.evaluate(async () => (await import('/js/api.js')).session.setUser({ id: 2, username: 'u' }));
    await go(page, 'register');
    await expect.poll(() => hash(page)).toBe('#/dashboard');
    await expect(page.locator('#__shell')).toBeVisible();
  });

  test('go accepts a path with or without its hash prefix', async ({ app }) => {
    const page = await boot(app);
    for (const target of ['beta', '#/alpha', '#beta']) {
      await go(page, target);
      await expect.poll(() => hash(page)).toBe(`#/${target.replace(/^#\/?/, '')}`);
    }
  });

  test('route names with slashes and parameters with slashes', async ({ app }) => {
    const page = await boot(app);
    await go(page, 'guild/team-detail/5');
    await expect(page.locator('.echo')).toHaveText('team param=5');
    await go(page, 'practice/12/redo/34');
    await expect(page.locator('.echo')).toHaveText('practice param=12/redo/34');
    // Full-window pages have no shell around them.
    expect(await page.locator('#__shell').count()).toBe(0);
    expect(await page.locator('#app > .page-enter').count()).toBe(1);
  });

  test('an unknown route names itself', async ({ app }) => {
    const page = await boot(app);
    await go(page, 'nowhere/at/all');
    await expect(page.locator('.route-missing')).toHaveText('页面不存在：nowhere/at/all');
    expect(await page.locator('#__shell').count()).toBe(0);
  });

  test('a route of a known plugin offers the plugin market', async ({ app }) => {
    test.skip(!hasPluginRegistry, 'the plugin registry is not packaged yet');
    const page = await boot(app);
    await go(page, 'history');
    await expect(page.locator('.route-missing-title')).toHaveText('「学习记录」属于功能插件，尚未安装');
    await expect(page.locator('.route-missing-hint')).toHaveText('到插件市场安装后即可使用');
    await page.getByRole('button', { name: '前往插件市场' }).click();
    await expect.poll(() => hash(page)).toBe('#/market');
  });

  test('pages without a shell carry the drag bar with the window buttons', async ({ app, client }) => {
    const page = await boot(app);
    // [route, what the page shows]
    const cases = [
      ['nowhere', '.route-missing'],
      ['boomfull', '.route-error'],
    ];
    if (hasPluginRegistry) cases.push(['history', '.route-missing-title']);
    for (const [route, shown] of cases) {
      await go(page, route);
      await expect(page.locator(`.page-enter ${shown}`), route).toBeVisible();
      const bar = page.locator('.page-enter > .drag-bar');
      await expect(bar, route).toHaveAttribute('data-drag-region', '');
      await expect(bar.locator('.win-controls .wc-btn'), route).toHaveCount(3);
      const before = client.host.sentOps('win.minimize').length;
      await bar.getByRole('button', { name: '最小化' }).click();
      await expect.poll(() => client.host.sentOps('win.minimize').length, route).toBe(before + 1);
    }
  });

  test('the shell is kept between shell pages and only the content changes', async ({ app }) => {
    const page = await boot(app);
    await go(page, 'alpha');
    await expect(page.locator('#__content .echo')).toHaveText('alpha param=');
    await page.evaluate(() => { document.getElementById('__shell').__marker = 'first'; });
    await go(page, 'beta');
    await expect(page.locator('#__content .echo')).toHaveText('beta param=');
    expect(await page.evaluate(() => document.getElementById('__shell').__marker)).toBe('first');
    expect(await page.locator('#__content > *').count()).toBe(1);
    // The clean-up hook of alpha ran once, and its failure did not stop the navigation.
    expect(await page.evaluate(() => window.__renders.filter((r) => r === 'cleanup:alpha').length)).toBe(1);
  });

  test('a navigation overtaken by a newer one leaves no trace', async ({ app }) => {
    const page = await boot(app);
    await go(page, 'beta');
    await expect(page.locator('#__content .echo')).toHaveText('beta param=');
    await go(page, 'slow');
    // Overtaken while its renderer runs.
    await expect.poll(() => page.evaluate(() => window.__renders)).toContain('slow-start');
    await go(page, 'alpha');
    await expect(page.locator('#__content .echo')).toHaveText('alpha param=');
    await page.evaluate(() => window.__finishSlow());
    await page.waitForFunction(() => window.__renders.includes('slow:'));
    // The overtaken render has finished; what it would draw would show by
    // the second frame after.
    await app.settle();
    await app.frames(2);
    await expect(page.locator('#__content .echo')).toHaveText('alpha param=');
    expect(await page.locator('#__content > *').count()).toBe(1);
  });

  test('a clean-up hook set by a render the user has left runs at once; the page shown keeps its own', async ({ app }) => {
    const page = await boot(app);
    // A renderer that sets its hook once the test lets it go on, as a page
    // does after a slow request (the plugin market after its catalog).
    await page.evaluate(async () => {
      const { register, setCleanup } = await import('/js/router.js');
      window.__held = {};
      const late = (name) => async (c) => {
        window.__renders.push(`${name}-start`);
        await new Promise((resolve) => { window.__held[name] = resolve; });
        setCleanup(() => { window.__renders.push(`cleanup:${name}`); }, c);
        window.__renders.push(`${name}-done`);
      };
      register('late-shell', late('late-shell'));
      register('late-full', late('late-full'), { noShell: true });
    });
    const renders = () => page.evaluate(() => window.__renders);
    for (const route of ['late-shell', 'late-full']) {
      await test.step(route, async () => {
        await page.evaluate(() => { window.__renders = []; });
        await go(page, route);
        await expect.poll(renders).toContain(`${route}-start`);
        await go(page, 'alpha');
        await expect(page.locator('#__content .echo')).toHaveText('alpha param=');
        await page.evaluate((name) => window.__held[name](), route);
        await expect.poll(renders).toContain(`${route}-done`);
        // The left page's hook ran as it was set, before any other navigation.
        expect(await renders()).toEqual([`${route}-start`, 'alpha:', `cleanup:${route}`, `${route}-done`]);
        // The page shown still has its own hook: leaving it runs that one.
        await go(page, 'beta');
        await expect(page.locator('#__content .echo')).toHaveText('beta param=');
        expect(await renders()).toEqual([`${route}-start`, 'alpha:', `cleanup:${route}`, `${route}-done`, 'cleanup:alpha', 'beta:']);
      });
    }
  });

  test('two hash changes before their events are handled render the final route once', async ({ app }) => {
    const page = await boot(app);
    await go(page, 'beta');
    await expect(page.locator('#__content .echo')).toHaveText('beta param=');
    await page.evaluate(() => {
      window.__renders = [];
      location.hash = '#/alpha';
      location.hash = '#/practice/7';
    });
    await expect(page.locator('.page-enter .echo')).toHaveText('practice param=7');
    // A later navigation comes after both events: whatever they rendered
    // stands before it.
    await go(page, 'beta');
    await expect(page.locator('#__content .echo')).toHaveText('beta param=');
    expect(await page.evaluate(() => window.__renders)).toEqual(['practice:7', 'beta:']);
  });

  test('a failing renderer becomes the error card, with its message as text', async ({ app }) => {
    const page = await boot(app);
    await go(page, 'boom');
    const card = page.locator('#__content .route-error');
    await expect(card.locator('.route-error-text')).toHaveText('⚠ <b>bad</b> & <img src=x onerror="window.__pwned=1">');
    expect(await card.locator('b, img').count()).toBe(0);
    await expect(card.getByRole('button', { name: '重新加载' })).toBeVisible();

    await go(page, 'boomfull');
    await expect(page.locator('.page-enter .route-error-text')).toHaveText('⚠ <i>plain</i>');
    // Navigation goes on working afterwards.
    await go(page, 'beta');
    await expect(page.locator('#__content .echo')).toHaveText('beta param=');
    expect(await page.evaluate(() => window.__pwned)).toBeUndefined();
  });

  test('the first thirteen blocks of a shell page rise in turn', async ({ app }) => {
    const page = await boot(app, { reducedMotion: 'no-preference' });
    await go(page, 'many');
    await expect(page.locator('#__content .page-wa-enter')).toHaveCount(1);
    const delays = await page.evaluate(() => [...document.querySelectorAll('#__content .card')]
      .map((c) => (c.classList.contains('wa-child') ? c.style.getPropertyValue('--wa-d') : null)));
    expect(delays.slice(0, 13)).toEqual(['0.00s', '0.09s', '0.18s', '0.27s', '0.36s', '0.36s', '0.36s', '0.36s', '0.36s', '0.36s', '0.36s', '0.36s', '0.36s']);
    expect(delays.slice(13)).toEqual(Array(7).fill(null));
  });

  test('with reduced motion no block is staggered', async ({ app }) => {
    const page = await boot(app, { reducedMotion: 'reduce' });
    await go(page, 'many');
    await expect(page.locator('#__content .card')).toHaveCount(20);
    expect(await page.locator('#__content .wa-child').count()).toBe(0);
  });
});
