'use strict';
// Loading the simulated exam's paper: failures of the request, papers of odd
// shape, and an answer that arrives after the page was left.
const { test, expect } = require('../support/fixtures');
const { signInThroughHost, openSignedIn } = require('../support/flows');
const { generatedPaper, addPapers, expectFlat, mockPage } = require('../support/page-memory');
const { openMock, laidOut, holdReplies } = require('../support/mock-exam');

// Every step is a round trip to a browser that draws a tilted A3 spread.
test.describe.configure({ timeout: 180000 });

test.describe('loading the paper', () => {
  test('failures show the error box with its message, retry and the way back', async ({ app, service }) => {
    await signInThroughHost(app);
    const page = await app.open('#/login');
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/dashboard');
    const cases = [
      ['HTTP error without JSON', () => service.override('exam/take.php', { status: 500, body: 'oops', contentType: 'text/plain' }), '请求失败（HTTP 500）'],
      ['success false', () => service.override('exam/take.php', { status: 200, body: { success: false, message: '请先购买该试卷' } }), '请先购买该试卷'],
      ['not JSON', () => service.override('exam/take.php', { status: 200, body: '<html>', contentType: 'text/html' }), '响应解析失败'],
      ['no questions list', () => service.override('exam/take.php', { status: 200, body: { success: true, exam: { id: 11 }, questions: 'none' } }), '试卷数据格式错误'],
      ['offline', () => app.client.host.call('set_base_url', { baseUrl: 'http://127.0.0.1:9' }), '请求失败（HTTP 0）'],
    ];
    for (const [name, arrange, message] of cases) {
      await test.step(name, async () => {
        await arrange();
        await page.evaluate(() => { location.hash = '#/mock/11'; });
        await expect(page.locator('.error-box .error-text')).toHaveText(`⚠ ${message}`);
        await expect(page.locator('.sim-root')).toHaveCount(0);
        // The window buttons stay at hand above the error box.
        await expect(page.locator('.page-enter > .drag-bar[data-drag-region] .win-controls .wc-btn')).toHaveCount(3);
        await page.evaluate(() => { location.hash = '#/login'; });
        await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/dashboard');
      });
    }
    await app.client.host.call('set_base_url', { baseUrl: service.url });
    service.override('exam/take.php', { status: 500, body: 'oops', contentType: 'text/plain', times: 1 });
    await page.evaluate(() => { location.hash = '#/mock/11'; });
    await expect(page.locator('.error-box')).toBeVisible();
    await page.getByRole('button', { name: '↻ 重试' }).click();
    await laidOut(page);

    service.override('exam/take.php', { status: 500, body: 'oops', contentType: 'text/plain', times: 1 });
    await page.evaluate(() => { location.hash = '#/mock/12'; });
    await page.getByRole('button', { name: '返回真题市场' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/exams');
  });

  test('the paper inside "data"; entries that are not questions and times that are not numbers', async ({ app, service }) => {
    service.override('exam/take.php', {
      status: 200,
      body: {
        success: true,
        data: {
          exam: { id: 11, title: '内嵌试卷', subject: 'math', duration: 'soon', total_score: 5 },
          questions: [null, 7, 'x', { id: 1, question_type: 'single_choice', score: 5, content: '唯一的题', options: ['a', 'b'] }],
          record_id: 9, remaining_seconds: 'abc',
        },
      },
    });
    const page = await openMock(app, 11, { start: false });
    await expect(page.locator('.sim-q')).toHaveCount(1);
    await expect(page.locator('.sim-opening-meta')).toHaveText('满分 5 分　·　考试时间 0 分钟　·　共 1 题');
    await expect(page.locator('.sim-clock')).toHaveText('00:00');
    await expect(page.locator('.sim-opening-sub')).toHaveText('内嵌试卷 · 数学');
  });

  test('F12 and Ctrl+Shift+I are swallowed while the paper loads and on its error box, and no more once the page is left', async ({ app, service }) => {
    await signInThroughHost(app);
    const page = await app.open('#/login');
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/dashboard');
    const swallowed = () => page.evaluate(() => [{ key: 'F12' }, { key: 'I', ctrlKey: true, shiftKey: true }].map((init) => {
      const ev = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      document.body.dispatchEvent(ev);
      return ev.defaultPrevented;
    }));
    const paper = holdReplies(app.client.host, (m) => m.cmd === 'api_request' && m.args.req.path.includes('exam/take.php'));
    await page.evaluate(() => { location.hash = '#/mock/11'; });
    await expect(page.locator('.loading')).toHaveText(/正在拉取试卷…/);
    expect(await swallowed()).toEqual([true, true]);
    service.override('exam/take.php', { status: 500, body: 'oops', contentType: 'text/plain', times: 1 });
    await expect.poll(() => paper.count).toBe(1);
    await paper.release();
    await expect(page.locator('.error-box')).toBeVisible();
    expect(await swallowed()).toEqual([true, true]);
    await page.getByRole('button', { name: '返回真题市场' }).click();
    // The page goes with the route change's event, which comes after the
    // hash itself has changed: the market on screen shows it has come.
    await expect(page.locator('.exams-page')).toBeVisible();
    expect(await swallowed()).toEqual([false, false]);
  });

  test('when the first read of the server address failed, the page reads it again and its pictures go to the server', async ({ app, service }) => {
    await signInThroughHost(app);
    // The first read is the one the page's API module makes while it loads.
    const host = app.client.host;
    const send = host.send.bind(host);
    let refused = 0;
    host.send = (message, options) => {
      if (message.cmd === 'get_config' && refused === 0) {
        refused += 1;
        return Promise.resolve({ ok: false, error: '读取配置失败' });
      }
      return send(message, options);
    };
    const page = await app.open('#/mock/71');
    await laidOut(page);
    expect(refused).toBe(1);
    expect(await page.evaluate(async () => (await import('/js/api.js')).api.baseUrlSync())).toBe('');
    await expect(page.locator('.sim-q[data-qid="2102"] img'))
      .toHaveAttribute('src', `${service.url}/uploads/questions/missing-figure.png`);
  });

  test('a left exam keeps nothing: nodes and listeners stay flat over opens and leaves', async ({ app, service }) => {
    const paper = addPapers(service, [generatedPaper(941, 12)])[0];
    const page = await openSignedIn(app, '#/exams');
    const visit = async () => {
      await mockPage.open(page, paper.id);
      await page.locator('.sim-spread.shown .sim-q .sim-opt').first().click();
      await page.locator('.sim-hud-btn', { hasText: '草 稿 纸' }).click();
      await mockPage.leave(page);
    };
    await expectFlat(page, [visit, visit, visit, visit]);
    expect(app.errors).toEqual([]);
  });

  test('a paper that arrives after the page was left builds nothing', async ({ app }) => {
    await signInThroughHost(app);
    const page = await app.open('#/login');
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/dashboard');
    const host = app.client.host;
    const paper = holdReplies(host, (m) => m.cmd === 'api_request' && m.args.req.path.includes('exam/take.php'));
    await page.evaluate(() => { location.hash = '#/mock/11'; });
    await expect(page.locator('.loading')).toHaveText(/正在拉取试卷…/);
    await expect(page.locator('.page-enter > .drag-bar .win-controls .wc-btn')).toHaveCount(3);
    await expect.poll(() => paper.count).toBe(1);
    await page.evaluate(() => { location.hash = '#/exams'; });
    await expect(page.getByText('正在拉取试卷…')).toHaveCount(0);
    await paper.release();
    // The paper's answer has reached the page, and the page has done what
    // it does with it.
    await app.settle();
    await expect(page.locator('.sim-root')).toHaveCount(0);
    expect(host.sentCommands('load_draft')).toEqual([]);
  });
});
