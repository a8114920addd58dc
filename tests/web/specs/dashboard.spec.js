'use strict';
// The dashboard and its calendar against the fake service, on a fixed date
// (Friday 20 November 2026, 10:00 local time; 1 November 2026 is a Sunday).
const { test, expect } = require('../support/fixtures');
const { openSignedIn, openAsUser, releaseHeld } = require('../support/flows');

const NOW = new Date(2026, 10, 20, 10, 0, 0);
const toasts = (page) => page.locator('#toasts .toast');

function event(id, date, title, done = 0, extra = {}) {
  return { id, user_id: 1, event_date: date, event_title: title, event_description: '', color: '#667eea', is_completed: done, ...extra };
}

function exams(n) {
  const subjects = ['math', 'english', 'physics', 'unknown-subject', 'chemistry', 'other'];
  return Array.from({ length: n }, (_, i) => ({
    id: 100 + i, title: `试卷 ${i + 1}`, subject: subjects[i], attempts: [3, 0, 1, 5, 2, 0][i],
    duration: 45 + i, total_questions: 10 + i, total_score: 100,
  }));
}

async function openDashboard(app, service, { data, events } = {}) {
  if (data !== undefined) service.state.dashboard[1] = data;
  service.state.events = events ?? [
    ...[1, 2, 3, 4, 5].map((i) => event(10 + i, '2026-11-05', `五号事件 ${i}`, 0, { color: ['#667eea', '#f59e0b', '#10b981', '#ef4444', '#8b5cf6'][i - 1] })),
    event(20, '2026-11-09', '已完成的一件', 1),
    event(21, '2026-11-09', '也完成了', '1'),
    event(22, '2026-10-31', '上个月的', 0),
  ];
  await app.page.clock.setFixedTime(NOW);
  await openAsUser(app);
  await expect(app.page.locator('.dash-root .dash-main')).toBeVisible();
  return app.page;
}

test.describe('dashboard', () => {
  test('greeting, progress, chart, lessons and records from the service', async ({ app, service }) => {
    const page = await openDashboard(app, service, {
      data: {
        statistics: {
          overall: { max_score: 96 }, month: { avg_score: 82.25 }, week: { exam_count: 5 },
          daily: [0, 2, 4, 1, 0, 3, 8].map((count, i) => ({ count, dow: ['六', '日', '一', '二', '三', '四', '五'][i] })),
        },
        progress: { percentage: 25, completed: 5, total: 8 },
        exam_records: [
          { id: 31, exam_id: 11, title: '高等数学 期中模拟', score: 88.5, completed_at: '2026-11-14T19:30:12' },
          { id: 30, exam_id: 12, title: '', score: 92, completed_at: null },
        ],
        available_exams: exams(6),
      },
    });
    const root = page.locator('.dash-root');
    await expect(root.locator('.dash-date')).toHaveText('11 月 20 日 · 星期五');
    await expect(root.locator('.dash-hello')).toHaveText('早上好，林');
    const arc = root.locator('.ring-arc');
    await expect(arc).toHaveAttribute('stroke-dasharray', '326.7');
    await expect(arc).toHaveAttribute('stroke-dashoffset', '245.0');
    await expect(arc).toHaveAttribute('transform', 'rotate(-90 55 55)');
    await expect(root.locator('.ring-value')).toHaveText('25');
    await expect(root.locator('.dash-fig')).toHaveText(['本周考试5次', '本月均分82.3分', '历史最高96分']);
    const bars = await root.locator('.bar').evaluateAll((els) => els.map((e) => e.style.height));
    expect(bars).toEqual(['6%', '25%', '50%', '13%', '6%', '38%', '100%']);
    await expect(root.locator('.bar-col.today .bar-label')).toHaveText('五');
    expect(await root.locator('.bar-col.today').count()).toBe(1);

    const cards = root.locator('.lesson-card');
    await expect(cards).toHaveCount(4);
    await expect(cards.locator('.lesson-tag')).toHaveText(['数学', '英语', '物理', 'unknown-subject']);
    await expect(cards.locator('.lesson-meta')).toHaveText(['已考 3 次', '46 分钟', '已考 1 次', '已考 5 次']);
    await expect(cards.nth(1).locator('.lesson-sub')).toHaveText('11 题 · 满分 100');
    expect(await cards.locator('.lesson-bar-fill').evaluateAll((els) => els.map((e) => e.style.width))).toEqual(['100%', '0%', '33%', '100%']);

    await expect(root.locator('.dash-overview .eyebrow-sub')).toHaveText('已通过 5/8 卷');
    await expect(root.locator('.dash-overview .ov-number')).toHaveText('5 次');
    await expect(root.locator('.dash-overview .ov-foot')).toHaveText('累计通过进度25%');
    await expect(root.locator('.recent-row')).toHaveText(['高等数学 期中模拟得分 88.5 · 2026-11-14 19:30', '考试得分 92 · —']);

    await cards.nth(1).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/take/101');
    await page.goBack();
    await page.locator('.recent-row').first().click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/review/11,31');
  });

  test('edges: full and empty ring, flat chart, nothing to take, no records', async ({ app, service }) => {
    const page = await openDashboard(app, service, {
      data: { statistics: { daily: [{ count: 0, dow: '一' }, { count: 0, dow: '二' }] }, progress: { percentage: 150 } },
    });
    await expect(page.locator('.ring-value')).toHaveText('100');
    await expect(page.locator('.ring-arc')).toHaveAttribute('stroke-dashoffset', '0.0');
    expect(await page.locator('.bar').evaluateAll((els) => els.map((e) => e.style.height))).toEqual(['6%', '6%']);
    await expect(page.locator('.dash-lessons .empty')).toHaveText('暂无可参加的考试去「题库」看看 ›');
    await expect(page.locator('.recent-empty')).toHaveText('还没有考试记录');
    await expect(page.locator('.dash-fig')).toHaveText(['本周考试0次', '本月均分0分', '历史最高0分']);
    await page.locator('.dash-lessons .empty .hint').click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/exams');
  });

  test('no data at all gives an empty ring', async ({ app, service }) => {
    const page = await openDashboard(app, service, { data: undefined });
    service.state.dashboard[1] = undefined;
    await page.evaluate(async () => (await import('/js/router.js')).rerender());
    await expect(page.locator('.ring-value')).toHaveText('0');
    await expect(page.locator('.ring-arc')).toHaveAttribute('stroke-dashoffset', '326.7');
  });

  test('a failed load shows the error card, and a retry leaves one dashboard', async ({ app, service }) => {
    service.override('page/dashboard.php', { status: 500, body: { success: false, message: '服务器维护中' }, times: 1 });
    await app.page.clock.setFixedTime(NOW);
    const page = await openAsUser(app);
    const box = page.locator('.dash-root .error-box');
    await expect(box.locator('.error-text')).toHaveText('⚠ 服务器维护中');
    service.override('page/dashboard.php', { held: true, times: 1 });
    await box.getByRole('button', { name: '↻ 重试' }).click();
    await expect(page.locator('.dash-root .loading')).toHaveText('正在获取数据…');
    await releaseHeld(service);
    await expect(page.locator('.dash-root .dash-main')).toBeVisible();
    await app.settle();
    expect(await page.locator('.error-box').count()).toBe(0);
    expect(await page.locator('.dash-root').count()).toBe(1);
    expect(await page.locator('.dash-main').count()).toBe(1);
  });

  test('the dashboard links exams and records only by usable ids', async ({ app, service }) => {
    service.state.dashboard[1] = {
      available_exams: [5, '42', 0, 'x'].map((id, i) => ({ id, title: `卷 ${i}`, subject: 'math', duration: 30 })),
      exam_records: [
        { id: 31, exam_id: 11, title: '好的记录', score: 80, completed_at: '2026-11-14T19:30:12' },
        { id: 32, exam_id: 'abc', title: '坏的记录', score: 70, completed_at: '2026-11-14T19:30:12' },
      ],
    };
    const page = await openSignedIn(app, '#/dashboard');
    const lessons = page.locator('.lesson-card');
    await expect(lessons).toHaveCount(4);
    await expect(lessons.nth(2)).toHaveAttribute('aria-disabled', 'true');
    await expect(lessons.nth(3)).toHaveAttribute('aria-disabled', 'true');
    await lessons.nth(2).click({ force: true });
    await lessons.nth(3).click({ force: true });
    await page.locator('.recent-row').nth(1).click({ force: true });
    await app.settle();
    expect(await page.evaluate(() => location.hash)).toBe('#/dashboard');
    await lessons.nth(1).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/take/42');
    await page.goBack();
    await page.locator('.recent-row').first().click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/review/11,31');
  });
});

test.describe('calendar', () => {
  test('a month with its blanks, today, marks and done days; months move both ways', async ({ app, service }) => {
    const page = await openDashboard(app, service);
    const cal = page.locator('.dash-cal');
    await expect(cal.locator('.cal-title')).toHaveText('2026 年 11 月');
    await expect(cal.locator('.cal-dow')).toHaveText(['一', '二', '三', '四', '五', '六', '日']);
    expect(await cal.locator('.cal-cell.dim').count()).toBe(6);
    await expect(cal.locator('.cal-cell:not(.dim)')).toHaveCount(30);
    await expect(cal.locator('.cal-cell.today')).toHaveAttribute('data-date', '2026-11-20');
    const fifth = cal.locator('[data-date="2026-11-05"]');
    await expect(fifth).toHaveClass(/has-event/);
    await expect(fifth.locator('.cal-chk')).toHaveCount(3);
    await expect(fifth.locator('.cal-more')).toHaveText('+2');
    expect(await fifth.locator('.cal-chk').first().evaluate((e) => e.style.background)).toBe('rgba(102, 126, 234, 0.4)');
    await expect(fifth).not.toHaveClass(/alldone/);
    await expect(cal.locator('[data-date="2026-11-09"]')).toHaveClass(/alldone/);
    expect(service.requestsTo('calendar.php').at(-1).query).toEqual({ year: '2026', month: '11' });

    await cal.getByRole('button', { name: '上个月' }).click();
    await expect(cal.locator('.cal-title')).toHaveText('2026 年 10 月');
    await expect(cal.locator('[data-date="2026-10-31"]')).toHaveClass(/has-event/);
    // 1 October 2026 is a Thursday.
    expect(await cal.locator('.cal-cell.dim').count()).toBe(3);
    // A month is drawn before its events are asked for, and the host runs
    // the two loads side by side: they may reach the service in either order.
    const loads = service.requestsTo('calendar.php').length;
    await cal.getByRole('button', { name: '下个月' }).click();
    await cal.getByRole('button', { name: '下个月' }).click();
    await expect(cal.locator('.cal-title')).toHaveText('2026 年 12 月');
    await expect.poll(() => service.requestsTo('calendar.php').slice(loads).map((r) => r.query)
      .sort((a, b) => Number(a.month) - Number(b.month)))
      .toEqual([{ year: '2026', month: '11' }, { year: '2026', month: '12' }]);

    // A month that cannot be loaded is simply empty.
    service.override('calendar.php', { status: 500, body: {}, times: 1 });
    await cal.getByRole('button', { name: '上个月' }).click();
    await expect(cal.locator('.cal-title')).toHaveText('2026 年 11 月');
    await expect.poll(() => service.requestsTo('calendar.php').length).toBe(loads + 3);
    await app.settle();
    expect(await cal.locator('.has-event').count()).toBe(0);
  });

  // Month loads are not serialised: a load that ends late must not take away
  // the events of the month that is on view by then.
  test('a quick change of months keeps the events of the month on view', async ({ app, service }) => {
    const page = await openDashboard(app, service);
    const cal = page.locator('.dash-cal');
    await expect(cal.locator('[data-date="2026-11-05"]')).toHaveClass(/has-event/);
    const loads = service.requestsTo('calendar.php').length;
    service.override('calendar.php', { held: true, times: 1 });
    await cal.getByRole('button', { name: '上个月' }).click();
    await cal.getByRole('button', { name: '下个月' }).click();
    await expect(cal.locator('.cal-title')).toHaveText('2026 年 11 月');
    await expect(cal.locator('[data-date="2026-11-05"]')).toHaveClass(/has-event/);
    // The October answer arrives last and draws November again.
    await expect.poll(() => service.requestsTo('calendar.php').length).toBe(loads + 2);
    await releaseHeld(service);
    await app.settle();
    await expect(cal.locator('.cal-title')).toHaveText('2026 年 11 月');
    await expect(cal.locator('[data-date="2026-11-05"] .cal-chk')).toHaveCount(3);
    await expect(cal.locator('[data-date="2026-11-09"]')).toHaveClass(/alldone/);
    await cal.locator('[data-date="2026-11-05"]').click();
    await expect(page.locator('.modal .cal-event-title')).toHaveCount(5);
  });

  test('a day picked while its month loads is a day of the month on view', async ({ app, service }) => {
    const page = await openDashboard(app, service);
    const cal = page.locator('.dash-cal');
    await expect(cal.locator('[data-date="2026-11-05"]')).toHaveClass(/has-event/);
    service.override('calendar.php', { held: true, times: 1 });
    await cal.getByRole('button', { name: '下个月' }).click();
    await expect(cal.locator('.cal-title')).toHaveText('2026 年 12 月');
    await expect(cal.locator('[data-date^="2026-11-"]')).toHaveCount(0);
    await expect(cal.locator('.has-event')).toHaveCount(0);
    await cal.locator('[data-date="2026-12-20"]').click();
    const dialog = page.locator('.modal').filter({ has: page.locator('h3', { hasText: '学习安排' }) });
    await expect(dialog.locator('h3')).toHaveText('12 月 20 日 · 学习安排');
    await dialog.locator('.field input').fill('复习');
    await dialog.getByRole('button', { name: '添加事件' }).click();
    await expect(toasts(page).filter({ hasText: '事件已添加' })).toBeVisible();
    const posts = service.requestsTo('calendar.php').filter((r) => r.method === 'POST');
    expect(posts.map((r) => r.body.event_date)).toEqual(['2026-12-20']);
    // December's late answer leaves the day and its new event on view.
    await releaseHeld(service);
    await app.settle();
    await expect(dialog.locator('.cal-event-title')).toHaveText(['复习']);
    await expect(cal.locator('[data-date="2026-12-20"]')).toHaveClass(/has-event/);
  });

  test('the day dialog adds, toggles and deletes events', async ({ app, service }) => {
    const page = await openDashboard(app, service);
    await page.locator('.dash-cal [data-date="2026-11-20"]').click();
    const dialog = page.locator('.modal').filter({ has: page.locator('h3', { hasText: '学习安排' }) });
    await expect(dialog.locator('h3')).toHaveText('11 月 20 日 · 学习安排');
    await expect(dialog.locator('.cal-none')).toHaveText('暂无事件，在下方添加一条吧');

    await dialog.getByRole('button', { name: '添加事件' }).click();
    await expect(toasts(page).filter({ hasText: '请输入事件标题' })).toBeVisible();
    await app.settle();
    expect(service.requestsTo('calendar.php').filter((r) => r.method === 'POST')).toHaveLength(0);

    await dialog.locator('.field input').fill('  背单词  ');
    await dialog.locator('.field textarea').fill(' 第三单元 ');
    await dialog.locator('.swatch').nth(2).click();
    // The second click comes while the first one's event is on its way.
    service.override('calendar.php', { held: true, times: 1 });
    await dialog.getByRole('button', { name: '添加事件' }).click();
    await dialog.getByRole('button', { name: '添加事件' }).click();
    await releaseHeld(service);
    await expect(toasts(page).filter({ hasText: '事件已添加' })).toBeVisible();
    // A second event from the second click would have arrived by now.
    await app.settle();
    const posts = service.requestsTo('calendar.php').filter((r) => r.method === 'POST');
    expect(posts).toHaveLength(1);
    expect(posts[0].bodyKind).toBe('json');
    expect(posts[0].body).toEqual({ event_date: '2026-11-20', event_title: '背单词', event_description: '第三单元', color: '#10b981' });
    await expect(dialog.locator('.cal-event-title')).toHaveText(['背单词']);
    const added = service.state.events.find((e) => e.event_title === '背单词');
    await expect(dialog.locator('.cal-event-desc')).toHaveText(['第三单元']);
    await expect(dialog.locator('.field input')).toHaveValue('');
    await expect(dialog.locator('.field textarea')).toHaveValue('');
    await expect(page.locator('.dash-cal [data-date="2026-11-20"]')).toHaveClass(/has-event/);

    await dialog.getByTitle('标记为完成').click();
    await expect(toasts(page).filter({ hasText: '已完成 ✓' })).toBeVisible();
    await expect(dialog.locator('.cal-event')).toHaveClass(/done/);
    const put = service.requestsTo('calendar.php').filter((r) => r.method === 'PUT');
    expect(put[0].bodyKind).toBe('json');
    expect(put[0].body).toEqual({ id: added.id, action: 'toggle_complete' });
    await expect(page.locator('.dash-cal [data-date="2026-11-20"]')).toHaveClass(/alldone/);

    service.override('calendar.php', { status: 200, body: { success: false, message: '不允许修改' }, times: 1 });
    await dialog.getByTitle('标记为未完成').click();
    await expect(toasts(page).filter({ hasText: '不允许修改' })).toBeVisible();
    await expect(dialog.locator('.cal-event')).toHaveClass(/done/);
    await dialog.getByTitle('标记为未完成').click();
    await expect(toasts(page).filter({ hasText: '已标记为未完成' })).toBeVisible();
    await expect(dialog.locator('.cal-event')).not.toHaveClass(/done/);

    await dialog.getByTitle('删除事件').click();
    const confirm = page.locator('.modal').filter({ has: page.locator('h3', { hasText: '删除事件' }) });
    await expect(confirm.locator('p')).toHaveText('确定删除「背单词」吗？');
    await confirm.getByRole('button', { name: '删除' }).click();
    await expect(toasts(page).filter({ hasText: '事件已删除' })).toBeVisible();
    const del = service.requestsTo('calendar.php').filter((r) => r.method === 'DELETE');
    expect(del).toHaveLength(1);
    expect(del[0].query.id).toBe(String(added.id));
    await expect(dialog.locator('.cal-none')).toHaveText('暂无事件，在下方添加一条吧');
    await expect(page.locator('.modal')).toHaveCount(1);
  });

  test('a day dialog taller than the window stays below the title bar and fully reachable', async ({ app, service }) => {
    await app.page.setViewportSize({ width: 1024, height: 660 });
    const events = Array.from({ length: 6 }, (_, i) => event(40 + i, '2026-11-20', `第 ${i + 1} 件事`, 0,
      { event_description: '一段较长的说明文字，'.repeat(4) }));
    const page = await openDashboard(app, service, { events });
    await page.locator('.dash-cal [data-date="2026-11-20"]').click();
    const dialog = page.locator('.modal');
    await expect(page.locator('.modal-mask.show')).toBeVisible();
    await expect(dialog.locator('.cal-event')).toHaveCount(6);
    const bar = await page.locator('#__shell .topbar').boundingBox();
    await expect.poll(async () => (await dialog.boundingBox()).y).toBeGreaterThanOrEqual(bar.y + bar.height);
    const box = await dialog.boundingBox();
    expect(box.y + box.height).toBeLessThanOrEqual(660);
    // Taller than the room it has: it scrolls inside, heading first.
    expect(await dialog.evaluate((n) => n.scrollHeight > n.clientHeight)).toBe(true);
    await expect(dialog.locator('h3')).toBeInViewport();
    // The veil dims the title bar with the rest of the window; the window
    // buttons under it still take clicks.
    await expect.poll(() => page.locator('#__shell .topbar').evaluate((n) => getComputedStyle(n, '::after').opacity)).toBe('1');
    await page.getByRole('button', { name: '最小化' }).click();
    await dialog.evaluate((n) => { n.scrollTop = n.scrollHeight; });
    await dialog.getByRole('button', { name: '取消' }).click();
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    await expect.poll(() => page.locator('#__shell .topbar').evaluate((n) => getComputedStyle(n, '::after').opacity)).toBe('0');
  });
});
