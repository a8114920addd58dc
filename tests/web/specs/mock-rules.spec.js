'use strict';
// The simulated exam's rules: the countdown, leave counting, and leaving the
// page, after which nothing of it runs on.
const { test, expect } = require('../support/fixtures');
const { signInThroughHost, pauseClockAhead } = require('../support/flows');
const {
  LAYOUT_MS, openMock, laidOut, begin, leaveOnce, block, draftOf, saves, submits, banner, holdReplies, ownedBy,
} = require('../support/mock-exam');

// Every step is a round trip to a browser that draws a tilted A3 spread.
test.describe.configure({ timeout: 180000 });

test.describe('time and leaves', () => {
  test('without any time the first tick after the opening click finishes the exam', async ({ app, service }) => {
    const page = await openMock(app, 72, { clock: true, start: false });
    await expect(page.locator('.sim-clock')).toHaveText('00:00');
    await page.clock.runFor(5000);
    await app.settle();
    expect(submits(service)).toHaveLength(0);
    await begin(page);
    const dialog = page.locator('.modal-mask', { hasText: '考试终止' });
    await expect(dialog).toBeVisible();
    await expect(dialog.locator('p')).toHaveText('考试时间已到，系统已自动交卷。');
    await expect.poll(() => submits(service).length).toBe(1);
    const recordId = service.state.examRecords[service.state.examRecords.length - 1].id;
    expect(submits(service)[0].body).toEqual({ exam_id: 72, record_id: recordId, answers: {}, marked_questions: [], cheat_violations: 0 });
    const result = page.locator('.sim-result-card');
    await expect(result).toBeVisible();
    await expect(result.locator('.sim-result-score')).toHaveText('得分 0 / 2未及格');
    await expect(result.locator('.sim-result-line')).toHaveText(['用时：0 分 1 秒', '已作答：0 / 1 题', '答对：0 题次（含材料小题）', '切出页面：0 次']);
    await expect(result.locator('.sim-result-note')).toHaveText('（考试时间到，自动交卷）');
    await expect(result.getByRole('button', { name: '查看历史成绩' })).toBeHidden();
    // The dialog stands above the exam root and takes the click.
    await dialog.getByRole('button', { name: '我知道了' }).click();
    await page.clock.runFor(1000);
    await expect(page.locator('.modal-mask', { hasText: '考试终止' })).toHaveCount(0);
  });

  test('a click before the stored draft is in starts the exam once it is: the time-up posts the draft\'s answers', async ({ app, service }) => {
    await app.client.host.call('save_draft', { examId: 72, draft: ownedBy({ answers: { 2201: 1 }, marked: [2201] }) });
    const page = app.page;
    await page.clock.install();
    await pauseClockAhead(page);
    await signInThroughHost(app);
    // Only the page's first read waits; the one before the paper goes passes.
    let held = false;
    const restore = holdReplies(app.client.host, (m) => m.cmd === 'load_draft' && !held && (held = true));
    await app.open('#/mock/72');
    await expect(page.locator('.sim-opening')).toBeVisible({ timeout: LAYOUT_MS });
    await expect.poll(() => restore.count).toBe(1);
    await page.clock.runFor(1000);
    await expect(page.locator('#boot-splash')).toHaveCount(0, { timeout: LAYOUT_MS });

    // The click is taken; nothing runs until the draft is in.
    await page.locator('.sim-opening').click();
    await page.clock.runFor(3000);
    await expect(page.locator('.modal-mask', { hasText: '考试终止' })).toHaveCount(0);
    await expect(page.locator('.sim-opening')).not.toHaveClass(/leaving/);
    await app.settle();
    expect(submits(service)).toHaveLength(0);
    expect(restore.issued.filter((cmd) => cmd.endsWith('_draft'))).toEqual(['load_draft']);

    await restore.release();
    await expect(page.locator('.modal-mask', { hasText: '考试终止' })).toBeVisible();
    await expect.poll(() => submits(service).length).toBe(1);
    expect(submits(service)[0].body).toMatchObject({ exam_id: 72, answers: { 2201: 1 }, marked_questions: [2201] });
    await expect(page.locator('.sim-result-line').nth(1)).toHaveText('已作答：1 / 1 题');
  });

  test('the countdown turns red at 300 seconds', async ({ app }) => {
    await app.client.host.call('save_draft', { examId: 11, draft: ownedBy({ answers: {}, remaining: 302 }) });
    const page = await openMock(app, 11, { clock: true });
    const clock = page.locator('.sim-clock');
    await expect(clock).toHaveText('05:01');
    await expect(clock).not.toHaveClass(/low/);
    await page.clock.runFor(1000);
    await expect(clock).toHaveText('05:00');
    await expect(clock).toHaveClass(/low/);
  });

  test('leaves 1 and 2 warn, the third finishes at once', async ({ app, service }) => {
    const page = await openMock(app, 11, { clock: true, start: false });
    await leaveOnce(page);
    await expect(banner(page)).not.toHaveClass(/show/);
    await begin(page);
    await block(page, 101).locator('.sim-opt').nth(2).click();

    await leaveOnce(page);
    await expect(banner(page)).toHaveClass(/show/);
    await expect(banner(page)).not.toHaveClass(/red/);
    await expect(banner(page).locator('.sim-banner-text')).toHaveText('警告：检测到您离开了考试页面，已记录 1/3 次');
    await page.clock.runFor(4999);
    await expect(banner(page)).toHaveClass(/show/);
    await page.clock.runFor(1);
    await expect(banner(page)).not.toHaveClass(/show/);

    await leaveOnce(page);
    await expect(banner(page)).toHaveClass(/red/);
    await expect(banner(page).locator('.sim-banner-text'))
      .toHaveText('严重警告：检测到您离开了考试页面，已记录 2/3 次，再次离开将自动终止考试！');
    await page.clock.runFor(7999);
    await expect(banner(page)).toHaveClass(/show/);
    await banner(page).locator('.sim-banner-close').click();
    await expect(banner(page)).not.toHaveClass(/show/);

    await leaveOnce(page);
    const dialog = page.locator('.modal-mask', { hasText: '考试终止' });
    await expect(dialog.locator('p')).toHaveText('检测到您第 3 次离开考试页面，根据反作弊规则，考试已被强制终止。');
    await expect.poll(() => submits(service).length).toBe(1);
    expect(submits(service)[0].body).toMatchObject({ exam_id: 11, answers: { 101: 2 }, cheat_violations: 3 });
    const result = page.locator('.sim-result-card');
    await expect(result.locator('.sim-result-line').last()).toHaveText('切出页面：3 次');
    await expect(result.locator('.sim-result-note')).toHaveText('（切屏超限，考试已被强制终止）');
    await leaveOnce(page);
    await page.clock.runFor(10000);
    await app.settle();
    expect(submits(service)).toHaveLength(1);
    await expect(page.locator('.modal-mask', { hasText: '考试终止' })).toHaveCount(1);
  });
});

test.describe('leaving', () => {
  test('from one exam to another and to another page nothing keeps running and nothing is submitted', async ({ app, service }) => {
    // Five seconds left in both: a countdown still running would finish.
    for (const examId of [11, 71]) await app.client.host.call('save_draft', { examId, draft: ownedBy({ answers: {}, remaining: 5 }) });
    const page = await openMock(app, 11, { clock: true });
    await block(page, 101).locator('.sim-opt').nth(2).click();
    // The page's own hash listener ends it even when the router's clean-up
    // is gone (a later setCleanup replaces it): another exam's hash is a
    // leave too. The merged save still waiting goes to disk.
    await page.evaluate(async () => (await import('/js/router.js')).setCleanup(null));
    await page.evaluate(() => { location.hash = '#/mock/71'; });
    await expect.poll(async () => ((await draftOf(app, 11)) || {}).answers).toEqual({ 101: 2 });
    await expect(page.locator('.sim-top-title')).toHaveText('物理 仿真排版卷 · 仿真模拟');
    await laidOut(page);
    await expect(page.locator('.sim-root')).toHaveCount(1);
    const savedFor = (id) => app.client.host.sentCommands('save_draft').filter((m) => m.args.examId === id).length;
    expect(savedFor(11)).toBe(1);
    for (let i = 0; i < 3; i++) await leaveOnce(page);
    await page.clock.runFor(10000);
    await app.settle();
    expect(submits(service)).toHaveLength(0);
    expect(savedFor(11)).toBe(1);
    await expect(page.locator('.modal-mask')).toHaveCount(0);

    await begin(page);
    await page.evaluate(() => { location.hash = '#/exams'; });
    await expect(page.locator('.sim-root')).toHaveCount(0);
    // What the exam saves as it goes is counted.
    await app.settle();
    const saved = saves(app);
    for (let i = 0; i < 3; i++) await leaveOnce(page);
    await page.clock.runFor(60000);
    await app.settle();
    expect(submits(service)).toHaveLength(0);
    expect(saves(app)).toBe(saved);
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    expect(await draftOf(app, 11)).not.toBeNull();
  });
});
