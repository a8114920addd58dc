'use strict';
// Caching a paper of the market on the machine, and the read-only preview
// from the service, else from the cached copy; pictures of the market.
const fs = require('node:fs');
const { test, expect } = require('../support/fixtures');
const { releaseHeld } = require('../support/flows');
const {
  toasts, dialog, card, openMarket,
} = require('../support/papers');

test.describe('caching and the preview', () => {
  test.use({ timezoneId: 'Asia/Shanghai' });

  test('a cached paper is the detail without its question text, stamped in UTC, and is marked from the start', async ({ app, service, client }) => {
    await app.page.clock.setFixedTime(new Date('2026-11-20T10:00:00+08:00'));
    const page = await openMarket(app);
    const button = card(page, '高等数学 期中模拟').locator('.ec-cache');
    service.override('exam.php', { action: 'detail', held: true, times: 1 });
    await button.click();
    await expect(button).toHaveText('缓存中…');
    await expect(button).toBeDisabled();
    await releaseHeld(service);
    await expect(button).toHaveText('已缓存');
    await expect(button).toBeDisabled();
    await expect(toasts(page).last()).toHaveText('已缓存到本地题库，可离线刷题');
    // A click on a card's button never opens its preview.
    await app.settle();
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    expect(service.requestsTo('exam/practice.php')).toHaveLength(0);
    expect(service.requestsTo('exam.php', 'detail').map((r) => r.query)).toEqual([{ action: 'detail', id: '11' }]);

    const stored = JSON.parse(fs.readFileSync(client.dataFile('local_papers/11.json'), 'utf8'));
    expect(stored.exam.cached_at).toBe('2026-11-20 02:00:00');
    expect(stored.exam).not.toHaveProperty('questions_json');
    expect(stored.exam).not.toHaveProperty('questions');
    expect(stored.exam).toMatchObject({ id: 11, title: '高等数学 期中模拟', subject: 'math', duration: 120 });
    // The questions exactly as the service sent them, keys included.
    const detail = JSON.parse(JSON.stringify(service.state.papers.find((p) => p.id === 11).questions));
    expect(stored.questions).toHaveLength(detail.length);
    expect(stored.questions[1]).toMatchObject({ id: 102, answer: 'A', options: detail[1].options });

    await app.reopen('#/exams');
    await expect(card(page, '高等数学 期中模拟').locator('.ec-cache')).toBeDisabled();
    await expect(card(page, '高等数学 期中模拟').locator('.ec-cache')).toHaveText('已缓存');
    await expect(card(page, '大学英语 四级真题').locator('.ec-cache')).toBeEnabled();
  });

  test('caching fails visibly when the copy cannot be written or the detail cannot be read', async ({ app, service, client }) => {
    const page = await openMarket(app);
    const folder = client.dataFile('local_papers/12.json');
    fs.mkdirSync(folder, { recursive: true });
    const button = card(page, '大学英语 四级真题').locator('.ec-cache');
    await button.click();
    await expect(toasts(page).last()).toHaveText('缓存失败：未能写入本地题库');
    await expect(button).toHaveText('缓存');
    await expect(button).toBeEnabled();

    fs.rmSync(folder, { recursive: true });
    service.override('exam.php', { action: 'detail', status: 200, body: { success: false, message: '试卷已下架' }, times: 1 });
    await button.click();
    await expect(toasts(page).last()).toHaveText('缓存失败：试卷已下架');
    await expect(button).toBeEnabled();
    await app.settle();
    expect(fs.existsSync(folder)).toBe(false);

    await button.click();
    await expect(button).toHaveText('已缓存');
    expect(JSON.parse(fs.readFileSync(folder, 'utf8')).exam.title).toBe('大学英语 四级真题');
  });

  test('the preview shows questions as text, without keys, and retries after a failure', async ({ app, service }) => {
    const page = await openMarket(app);
    const questions = [
      { id: 1, question_type: 'single_choice', type_name: '单选题', score: 2, content: '<p>第一行<br>第二行 &lt;b&gt;</p>',
        options: ['甲', { text: '<img src=x onerror="window.__pwned=1">乙' }, '丙', '丁', '戊', '己', '庚', '辛', '壬'],
        answer: 'B', explanation: '这是解析' },
      { id: 2, score: 0, content: '', options: 'not a list' },
      { id: 3, question_type: 'material', type_name: '材料题', score: 0, content: '阅读材料',
        sub_questions: [
          { id: 31, type_name: '单选题', score: 4, content: '子题一', options: ['对', '错'] },
          { id: 32, type_name: '', score: 0, content: '', options: [] },
        ] },
    ];
    service.override('exam/practice.php', {
      status: 200, times: 1,
      body: { success: true, data: { exam: { subject: 'english', difficulty_label: '较难', duration: 125, total_score: 710 }, questions } },
    });
    await card(page, '大学英语 四级真题').locator('.ec-title').click();
    const preview = dialog(page);
    await expect(preview.locator('h3')).toHaveText('预览：大学英语 四级真题');
    await expect(preview.locator('.pv-chips .chip')).toHaveText(['english', '较难', '125 分钟', '3 题', '满分 710']);
    await expect(preview.locator('.pv-hint')).toHaveText('预览不含答案与解析');
    const q = preview.locator('.pv-q');
    await expect(q).toHaveCount(3);
    await expect(q.nth(0).locator('.pv-q-head')).toHaveText('第 1/3 题单选题2 分');
    await expect(q.nth(0).locator('.pv-stem')).toHaveText('第一行\n第二行 <b>');
    await expect(q.nth(0).locator('.pv-option')).toHaveText(['A. 甲', 'B. <img src=x onerror="window.__pwned=1">乙', 'C. 丙',
      'D. 丁', 'E. 戊', 'F. 己', 'G. 庚', 'H. 辛', 'I. 壬']);
    await expect(q.nth(1).locator('.pv-q-head')).toHaveText('第 2/3 题题目');
    await expect(q.nth(1).locator('.pv-stem')).toHaveText('（空题干）');
    await expect(q.nth(1).locator('.pv-option')).toHaveCount(0);
    await expect(q.nth(2).locator('.pv-sub-head')).toHaveText(['（1）单选题 · 4 分', '（2）']);
    await expect(q.nth(2).locator('.pv-sub .pv-stem')).toHaveText(['子题一', '（空题干）']);
    await expect(q.nth(2).locator('.pv-sub .pv-option')).toHaveText(['A. 对', 'B. 错']);
    await expect(preview).not.toContainText('这是解析');
    expect(await preview.locator('img').count()).toBe(0);
    expect(await page.evaluate(() => window.__pwned)).toBeUndefined();
    expect(service.requestsTo('exam/practice.php').at(-1).query).toEqual({ exam_id: '12' });

    await preview.getByRole('button', { name: '开始考试' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/take/12');
    await page.goBack();

    // No service and no copy: the error box; its retry loads again.
    service.override('exam/practice.php', { status: 500, body: { success: false, message: '维护中' }, times: 1 });
    await card(page, '中国近代史纲要').locator('.ec-title').click();
    await expect(dialog(page).locator('.error-text')).toHaveText('⚠ 无法获取试卷内容（离线且无本地缓存）');
    await dialog(page).getByRole('button', { name: '↻ 重试' }).click();
    await expect(dialog(page).locator('.pv-q')).toHaveCount(2);
    await expect(dialog(page).locator('.pv-q').first().locator('.pv-stem')).toHaveText('鸦片战争爆发于');
  });

  test('a preview refused for a lost session says so and leads to the sign-in page, the dialog closed', async ({ app, service }) => {
    const page = await openMarket(app);
    service.override('exam/practice.php', { status: 401, body: { success: false, message: '登录已过期，请重新登录' } });
    await card(page, '中国近代史纲要').locator('.ec-title').click();
    const preview = dialog(page);
    await expect(preview.locator('.error-text')).toHaveText('⚠ 登录已过期，请重新登录');
    await expect(preview.locator('.error-actions button')).toHaveText(['↻ 重试', '重新登录']);
    await preview.getByRole('button', { name: '重新登录' }).click();
    await expect(page.locator('.login-card')).toBeVisible();
    expect(await page.evaluate(() => location.hash)).toBe('#/login');
    // The dialog went with the session: nothing lies over the sign-in page.
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    await page.getByPlaceholder('用户名 / 手机号').click();
    await expect(page.getByPlaceholder('用户名 / 手机号')).toBeFocused();
  });

  test('offline, the preview shows the cached copy', async ({ app, service }) => {
    const page = await openMarket(app);
    await card(page, '高等数学 期中模拟').locator('.ec-cache').click();
    await expect(card(page, '高等数学 期中模拟').locator('.ec-cache')).toHaveText('已缓存');
    await service.close();

    await card(page, '高等数学 期中模拟').locator('.ec-meta').click();
    const preview = dialog(page);
    await expect(preview.locator('.pv-q')).toHaveCount(7);
    await expect(preview.locator('.pv-chips .chip')).toHaveText(['math', '120 分钟', '7 题', '满分 47']);
    await expect(preview.locator('.pv-q').nth(3).locator('.pv-stem')).toHaveText('连续函数一定可导。');
    await expect(preview.locator('.pv-q').nth(6).locator('.pv-sub-head')).toHaveText(['（1）单选题 · 4 分', '（2）简答题 · 8 分']);
    // The mathematics is rendered, the option pictures are not shown.
    await expect(preview.locator('.katex').first()).toBeVisible();
    expect(await preview.locator('img').count()).toBe(0);
    await expect(page.locator('.topbar .offline')).toBeVisible();

    // A paper never cached has nothing to show.
    await preview.getByRole('button', { name: '取消' }).click();
    await card(page, '大学英语 四级真题').locator('.ec-meta').click();
    await expect(dialog(page).locator('.error-text')).toHaveText('⚠ 无法获取试卷内容（离线且无本地缓存）');
  });
});

test('screens of the market and a preview', async ({ app }) => {
  const page = await openMarket(app);
  await app.withoutToasts();
  await app.picture('market.png');
  await card(page, '高等数学 期中模拟').locator('.ec-meta').click();
  await expect(dialog(page).locator('.pv-q')).toHaveCount(7);
  await expect(dialog(page).locator('.katex').first()).toBeVisible();
  await page.screenshot({ path: app.screenshotPath('market-preview.png') });
});
