'use strict';
// The shell around signed-in pages: built once per kind, balance and avatar
// from the service and from the session cache, the offline tag following
// the host's flag, the window buttons and the scroll model.
const fs = require('node:fs');
const path = require('node:path');
const { test, expect } = require('../support/fixtures');
const { openLogin, signIn, callInPage, openAsUser, pauseClockAhead } = require('../support/flows');
const { PACKAGED_UI } = require('../support/servers');

const hasPluginRegistry = fs.existsSync(path.join(PACKAGED_UI, 'js', 'plugin-state.js'));

// Test pages in the places of the routes whose real pages are not part of
// this build.
async function registerTestPages(page) {
  await page.evaluate(async () => {
    const { register } = await import('/js/router.js');
    const { el } = await import('/js/ui.js');
    const simple = (text) => (c) => c.append(el('div', { class: 'card test-page' }, text));
    register('exams', simple('exams page'));
    register('mybank', simple('mybank page'));
    register('take', (c, p) => c.append(el('div', { class: 'test-full' }, `take ${p}`)), { noShell: true });
    register('tall', (c) => c.append(el('div', { class: 'test-tall', style: 'height:3000px' }, 'tall')));
  });
}

const go = (page, p) => page.evaluate(async (target) => (await import('/js/router.js')).go(target), p);

test.describe('shell', () => {
  test('the first shell shows the user, balance, avatar, menu and version', async ({ app, service }) => {
    const page = await openAsUser(app);
    const shell = page.locator('#__shell');
    await expect(shell.locator('.nu-bal')).toHaveText('余额 ¥128.50');
    await expect(shell.locator('img.nu-avatar')).toHaveAttribute('src', `${service.url}/uploads/avatars/1.png`);
    await expect(shell.locator('img.nu-avatar')).toBeVisible();
    await expect(shell.locator('.nu-letter')).toBeHidden();
    await expect(shell.locator('.nu-name')).toHaveText('林 知行');
    await expect(shell.locator('.nu-meta')).toBeHidden();
    await expect(shell.locator('.brand img')).toHaveAttribute('src', './assets/logo-cap.png');
    await expect(shell.locator('.nav-group > *')).toHaveText(['控制面板', '真题市场', '我的题库', '扩展', '插件市场', '个人设置']);
    expect(await shell.locator('.nav-sep-toggle').count()).toBe(0);
    await expect(shell.locator('.nav-item.active')).toHaveText('控制面板');
    await expect(shell.locator('.topbar .title')).toHaveText('控制面板');
    await expect(shell.locator('.footer-ver')).toHaveText('v2.3.4 · WebKitGTK');
    // Asked once each: a second request would have arrived by now.
    await app.settle();
    expect(service.requestsTo('purchase.php', 'get_balance')).toHaveLength(1);
    expect(service.requestsTo('user_settings.php', 'get_user_info')).toHaveLength(1);
    // Both values are kept for the next shell.
    const cache = await page.evaluate(() => JSON.parse(localStorage.getItem('velmor.session.cache')));
    expect(cache).toMatchObject({ balance: 128.5, avatarUrl: `${service.url}/uploads/avatars/1.png` });
    expect(typeof cache.savedAt).toBe('number');
  });

  test('moving between shell pages keeps the shell and asks nothing again', async ({ app, service }) => {
    const page = await openLogin(app);
    await registerTestPages(page);
    await signIn(app);
    await expect(page.locator('.nu-bal')).toHaveText('余额 ¥128.50');
    await page.evaluate(() => { document.getElementById('__shell').__marker = 1; });
    await page.getByRole('button', { name: '真题市场' }).click();
    await expect(page.locator('#__content .test-page')).toHaveText('exams page');
    await expect(page.locator('.topbar .title')).toHaveText('真题市场');
    await expect(page.locator('.nav-item.active')).toHaveText('真题市场');
    await page.getByRole('button', { name: '我的题库' }).click();
    await expect(page.locator('#__content .test-page')).toHaveText('mybank page');
    await page.getByRole('button', { name: '控制面板' }).click();
    await expect(page.locator('.dash-root .dash-hello')).toBeVisible();
    expect(await page.evaluate(() => document.getElementById('__shell').__marker)).toBe(1);
    await app.settle();
    expect(service.requestsTo('purchase.php')).toHaveLength(1);
    expect(service.requestsTo('user_settings.php')).toHaveLength(1);
  });

  test('after a full-window page the shell is built again with the cached values at once', async ({ app, service }) => {
    const page = await openLogin(app);
    await registerTestPages(page);
    await signIn(app);
    await expect(page.locator('.nu-bal')).toHaveText('余额 ¥128.50');
    await expect(page.locator('img.nu-avatar')).toBeVisible();
    await go(page, 'take/7');
    await expect(page.locator('.test-full')).toHaveText('take 7');
    expect(await page.locator('#__shell').count()).toBe(0);
    service.override('purchase.php', { hang: true });
    service.override('user_settings.php', { hang: true });
    await go(page, 'dashboard');
    await expect(page.locator('#__shell .nu-bal')).toHaveText('余额 ¥128.50');
    await expect(page.locator('#__shell img.nu-avatar')).toHaveAttribute('src', `${service.url}/uploads/avatars/1.png`);
    // The shell asks again as well; that request may reach the service after the cached values show.
    await expect.poll(() => service.requestsTo('purchase.php').length).toBe(2);
  });

  test('a balance that is no number shows a dash; a flat balance is read too', async ({ app, service }) => {
    const page = await openLogin(app);
    await page.evaluate(() => localStorage.setItem('velmor.session.cache', JSON.stringify({ balance: 12.5 })));
    service.override('purchase.php', { status: 200, body: { success: true, data: { balance: 'lots' } } });
    await signIn(app);
    await expect(page.locator('.nu-bal')).toHaveText('余额 ¥ —');
    service.override('purchase.php', { status: 200, body: { success: true, balance: 3 } });
    await callInPage(page, '/js/pages/shell.js', 'm.refreshShellBalance()');
    await expect(page.locator('.nu-bal')).toHaveText('余额 ¥3.00');
    // A failed refresh keeps what is shown.
    service.override('purchase.php', { status: 500, body: {} });
    await callInPage(page, '/js/pages/shell.js', 'm.refreshShellBalance()');
    await expect(page.locator('.nu-bal')).toHaveText('余额 ¥3.00');
  });

  test('a cached balance shows before the service answers', async ({ app, service }) => {
    const page = await openLogin(app);
    await page.evaluate(() => localStorage.setItem('velmor.session.cache', JSON.stringify({ balance: 12.5, savedAt: 1 })));
    service.override('purchase.php', { hang: true });
    await signIn(app);
    await expect(page.locator('.nu-bal')).toHaveText('余额 ¥12.50');
    await expect(page.locator('.nu-letter')).toHaveText('林');
  });

  test('the offline tag follows the host within three seconds, also after a rebuild', async ({ app, service, client }) => {
    // The page's clock stops once the shell shows and is moved on by the
    // three seconds of the poll only.
    await app.page.clock.install();
    const page = await openAsUser(app);
    await registerTestPages(page);
    await pauseClockAhead(page);
    const tag = page.locator('#__shell .offline');
    await expect(tag).toBeHidden();
    await client.host.call('set_base_url', { baseUrl: 'http://127.0.0.1:9' });
    await callInPage(page, '/js/api.js', 'm.api.get("backend/api/auth.php", { action: "check" }).catch(() => null)');
    await app.settle();
    await page.clock.runFor(3000);
    await expect(tag).toHaveText('● 离线');
    await expect(tag).toBeVisible();
    // The tag stands left of the window buttons.
    const controls = await page.locator('#__shell .win-controls').boundingBox();
    const mark = await tag.boundingBox();
    expect(mark.x + mark.width).toBeLessThanOrEqual(controls.x);

    await go(page, 'take/1');
    await expect(page.locator('.test-full')).toBeVisible();
    await go(page, 'dashboard');
    await expect(page.locator('.dash-root')).toBeVisible();
    await app.settle();
    await page.clock.runFor(3000);
    await expect(page.locator('#__shell .offline')).toBeVisible();

    await client.host.call('set_base_url', { baseUrl: service.url });
    await callInPage(page, '/js/api.js', 'm.api.get("backend/api/auth.php", { action: "check" }).catch(() => null)');
    await app.settle();
    await page.clock.runFor(3000);
    await expect(page.locator('#__shell .offline')).toBeHidden();
  });

  test('window buttons and drag regions reach the current window, above any overlay', async ({ app, client }) => {
    const page = await openAsUser(app);
    await page.evaluate(async () => {
      const { modal } = await import('/js/ui.js');
      modal({ title: '遮罩', body: '在上面' });
    });
    await expect(page.locator('.modal-mask.show')).toBeVisible();
    await page.getByRole('button', { name: '最小化' }).click();
    await page.getByRole('button', { name: '最大化' }).click();
    await page.getByRole('button', { name: '关闭' }).click();
    // Each click's message has reached the host, and no second one.
    await app.settle();
    expect(client.host.sentOps('win.minimize')).toHaveLength(1);
    expect(client.host.sentOps('win.toggleMaximize')).toHaveLength(1);
    expect(client.host.sentOps('win.close')).toHaveLength(1);

    const max = page.locator('#__shell .wc-btn.max');
    const screenWidth = await page.evaluate(() => window.screen.availWidth);
    await app.pushHostEvent('__velmor:window-resized', { width: screenWidth, height: 800 });
    await expect(max).toHaveClass(/maximized/);
    // The restore icon: the maximise square moved 3 px down and left, with
    // the top and right edges of a 7 x 7 px square behind it at the top right.
    const box = (pseudo) => max.locator('.wc-icon').evaluate((node, which) => {
      const s = getComputedStyle(node, which);
      return { left: s.left, top: s.top, right: s.right, width: s.width, height: s.height };
    }, pseudo);
    await expect.poll(() => box('::before')).toMatchObject({ left: '-2px', top: '4px', width: '8px', height: '8px' });
    await expect.poll(() => box('::after')).toMatchObject({ right: '0px', top: '0px', width: '7px', height: '7px' });
    await app.pushHostEvent('__velmor:window-resized', { width: screenWidth - 200, height: 700 });
    await expect(max).not.toHaveClass(/maximized/);
    await expect.poll(() => box('::before')).toMatchObject({ left: '1px', top: '1px', width: '8px', height: '8px' });

    await page.locator('.modal-actions').getByRole('button', { name: '取消' }).click();
    await page.locator('#__shell .topbar').dispatchEvent('mousedown', { button: 0, detail: 1 });
    await expect.poll(() => client.host.sentOps('win.startDragging').length).toBe(1);
  });

  test('a tall page scrolls inside the content area only', async ({ app }) => {
    const page = await openLogin(app);
    await registerTestPages(page);
    await signIn(app);
    await go(page, 'tall');
    await expect(page.locator('.test-tall')).toBeVisible();
    const before = await page.locator('.topbar').boundingBox();
    await page.mouse.move(700, 500);
    await page.mouse.wheel(0, 1500);
    await expect.poll(() => page.evaluate(() => document.getElementById('__content').scrollTop)).toBeGreaterThan(500);
    expect(await page.evaluate(() => [window.scrollY, document.body.scrollTop, document.documentElement.scrollTop])).toEqual([0, 0, 0]);
    expect(await page.locator('.topbar').boundingBox()).toEqual(before);
    expect((await page.locator('.sidebar').boundingBox()).y).toBe(0);
  });

  test('a lost session: the error box of every shell page leads back to sign-in', async ({ app, service, client }) => {
    const page = await openAsUser(app);
    const box = page.locator('#__content .error-box');
    // Any other failure can be retried and offers only that.
    service.override('page/dashboard.php', { status: 500, body: { success: false, message: '服务器维护中' }, times: 1 });
    await page.evaluate(async () => (await import('/js/router.js')).rerender());
    await expect(box.locator('.error-text')).toHaveText('⚠ 服务器维护中');
    await expect(box.locator('button')).toHaveText(['↻ 重试']);
    await box.getByRole('button', { name: '↻ 重试' }).click();
    await expect(page.locator('.dash-main')).toBeVisible();
    await expect(box).toHaveCount(0);

    for (const [route, label] of [['dashboard', '控制面板'], ['exams', '真题市场'], ['mybank', '我的题库']]) {
      await test.step(route, async () => {
        if (!(await page.locator('#__shell').count())) await signIn(app);
        // The service forgets every session, as after its restart.
        service.sessions.clear();
        const signOuts = service.requestsTo('auth.php').filter((r) => r.method === 'DELETE').length;
        await page.locator('.sidebar').getByRole('button', { name: label }).click();
        if (route === 'dashboard') await page.evaluate(async () => (await import('/js/router.js')).rerender());
        await expect(box.locator('.error-text')).toHaveText('⚠ 请先登录');
        await expect(box.locator('button')).toHaveText(['↻ 重试', '重新登录']);
        if (route === 'mybank') await app.picture('shell-session-lost.png');
        await box.getByRole('button', { name: '重新登录' }).click();
        await expect(page.locator('.login-card')).toBeVisible();
        expect(await page.evaluate(() => location.hash)).toBe('#/login');
        expect(service.requestsTo('auth.php').filter((r) => r.method === 'DELETE')).toHaveLength(signOuts + 1);
        expect(fs.existsSync(client.dataFile('cookies.json'))).toBe(false);
        expect(await page.evaluate(async () => [localStorage.getItem('velmor.session.cache'),
          (await import('/js/api.js')).session.user])).toEqual([null, null]);
      });
    }
  });

  test('a lost session: the error cards of the full-window pages lead back to sign-in too', async ({ app, service }) => {
    const page = await openAsUser(app);
    const box = page.locator('.page-enter .error-box');
    for (const [hash, text, back] of [
      ['#/take/14', '⚠ 请先登录', '返回真题市场'],
      ['#/mock/11', '⚠ 请先登录', '返回真题市场'],
      ['#/practice/17', '⚠ 试卷加载失败：请联网重试，或先缓存试卷后离线刷题', '返回真题市场'],
      ['#/practice/17/redo/900', '⚠ 请先登录', '返回刷题记录'],
    ]) {
      await test.step(hash, async () => {
        if (!(await page.locator('#__shell').count())) await signIn(app);
        service.sessions.clear();
        await page.evaluate((h) => { location.hash = h; }, hash);
        await expect(box.locator('.error-text')).toHaveText(text);
        await expect(box.locator('button')).toHaveText(['↻ 重试', '重新登录', back]);
        await box.getByRole('button', { name: '重新登录' }).click();
        await expect(page.locator('.login-card')).toBeVisible();
        expect(await page.evaluate(() => location.hash)).toBe('#/login');
      });
    }
  });

  test('entries of a plugin shell menu that name no route are skipped', async ({ app }) => {
    test.skip(!hasPluginRegistry, 'the plugin registry is not packaged yet');
    const page = await openAsUser(app);
    await page.evaluate(async () => {
      const { registerActivePlugin } = await import('/js/plugin-state.js');
      const { register, go } = await import('/js/router.js');
      const { el } = await import('/js/ui.js');
      const icon = '<svg viewBox="0 0 24 24"><circle cx="12" cy="12" r="8"/></svg>';
      register('t-guild/hall', (c) => c.append(el('div', { class: 'test-hall' }, 'hall')), { shell: 'guild' });
      registerActivePlugin('t-guild', {
        manifest: { id: 't-guild', name: '公会' },
        def: {
          shellKind: {
            kind: 'guild',
            nav: [null, 'hall', 7, {}, { title: '无路由', icon: 'hall' }, { page: 5, title: '数字' }, { page: '', title: '空' },
              { page: 't-guild/hall', title: '大厅', icon: 'hall' }],
            icons: { hall: icon },
          },
        },
        cssLinks: [],
      });
      go('t-guild/hall');
    });
    await expect(page.locator('#__guild_shell .test-hall')).toHaveText('hall');
    await expect(page.locator('#__guild_shell .nav-item')).toHaveText(['大厅']);
    await expect(page.locator('#__guild_shell .nav-item.active')).toHaveText('大厅');
    await expect(page.locator('#__guild_shell .topbar .title')).toHaveText('大厅');
    await app.settle();
    expect(await page.locator('#__fatal').count()).toBe(0);
  });

  test('the plugin group starts closed and remembers being opened', async ({ app }) => {
    test.skip(!hasPluginRegistry, 'the plugin registry is not packaged yet');
    const page = await openAsUser(app);
    await page.evaluate(async () => {
      const { registerActivePlugin } = await import('/js/plugin-state.js');
      const { invalidateShell } = await import('/js/pages/shell.js');
      const { rerender } = await import('/js/router.js');
      registerActivePlugin('notes', {
        manifest: { id: 'notes', name: '笔记' },
        def: { routes: [{ name: 'notes', render: () => {}, menu: { title: '笔记', icon: '<svg viewBox="0 0 24 24"></svg>' } }] },
        cssLinks: [],
      });
      invalidateShell();
      await rerender();
    });
    const wrap = page.locator('.nav-plugin-wrap');
    await expect(wrap).toHaveClass(/closed/);
    await page.locator('.nav-sep-toggle').click();
    await expect(wrap).not.toHaveClass(/closed/);
    expect(await page.evaluate(() => localStorage.getItem('velmor.sidebar.plugins'))).toBe('1');
  });

  test('at the smallest window a rail longer than its box shows that it goes on, and every entry can be reached', async ({ app }) => {
    test.skip(!hasPluginRegistry, 'the plugin registry is not packaged yet');
    const page = await openAsUser(app);
    await page.setViewportSize({ width: 1024, height: 660 });
    await page.evaluate(async () => {
      const { registerActivePlugin } = await import('/js/plugin-state.js');
      const { invalidateShell } = await import('/js/pages/shell.js');
      const { rerender } = await import('/js/router.js');
      const icon = '<svg viewBox="0 0 24 24"><circle cx="12" cy="12" r="6"/></svg>';
      [['history', '学习记录'], ['wrongbook', '错题本'], ['knowledge', '知识库']].forEach(([id, title], order) => {
        registerActivePlugin(id, {
          manifest: { id, name: title },
          def: { routes: [{ name: id, render: () => {}, menu: { title, icon, order } }], footerButton: order ? undefined : { title: '每日打卡', route: id } },
          cssLinks: [],
        });
      });
      localStorage.setItem('velmor.sidebar.plugins', '1');
      invalidateShell();
      await rerender();
    });
    const rail = page.locator('.sidebar');
    const scroller = rail.locator('.nav-scroll');
    const last = rail.getByRole('button', { name: '个人设置' });
    await expect(rail.locator('.nav-plugin-wrap')).not.toHaveClass(/closed/);
    // The last entry lies below the box at first: the rail says so.
    await expect(rail).toHaveClass(/more-below/);
    await expect(rail).not.toHaveClass(/more-above/);
    const cue = () => rail.evaluate((r) => ({
      mask: getComputedStyle(r.querySelector('.nav-scroll')).webkitMaskImage,
      arrow: getComputedStyle(r.querySelector('.footer'), '::before').content,
    }));
    expect((await cue()).mask).toContain('linear-gradient');
    expect((await cue()).arrow).toBe('""');
    const inside = async () => {
      const [box, item, foot] = await Promise.all([scroller.boundingBox(), last.boundingBox(), rail.locator('.footer').boundingBox()]);
      return item.y >= box.y - 0.5 && item.y + item.height <= box.y + box.height + 0.5 && item.y + item.height <= foot.y + 0.5;
    };
    expect(await inside()).toBe(false);
    await app.picture('shell-rail-1024x660.png');

    // The wheel over the rail brings it up, wholly above the footer.
    await scroller.hover();
    await page.mouse.wheel(0, 800);
    await expect.poll(inside).toBe(true);
    await expect(rail).not.toHaveClass(/more-below/);
    await expect(rail).toHaveClass(/more-above/);
    expect((await cue()).arrow).toBe('none');
    await last.click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/settings');

    // Where the menu fits, nothing is faded.
    await page.setViewportSize({ width: 1280, height: 1400 });
    await expect(rail).not.toHaveClass(/more-below/);
    await expect(rail).not.toHaveClass(/more-above/);
    expect(await cue()).toEqual({ mask: 'none', arrow: 'none' });
  });
});
