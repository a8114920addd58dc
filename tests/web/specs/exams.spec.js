'use strict';
// The exam market against the fake service and the real paper commands:
// the list with its filters and pages, only the newest drawing shown, the
// card states and the rule for ids that become routes.
const { test, expect } = require('../support/fixtures');
const { answeredRequests, releaseHeld } = require('../support/flows');
const {
  dialog, LIST, cards, card, openMarket, showItems,
} = require('../support/papers');

test.describe('market list', () => {
  test('chips, selects, search and pager send their filters, and the filters outlive the page', async ({ app, service }) => {
    const page = await openMarket(app);
    expect(service.requestsTo(LIST).at(-1).query).toEqual({ page: '1', subject: '', difficulty: '', free: '', keyword: '', search: '' });
    await expect(page.locator('.exams-page h1')).toHaveText('真题市场');
    await expect(page.locator('.section-title')).toHaveText('全部试卷');
    await expect(cards(page)).toHaveCount(8);
    const chips = page.locator('.filter-chip');
    await expect(chips).toHaveText(['全部', '数学', '语文', '英语', '物理', '化学', '历史', '生物', '综合']);
    await expect(page.locator('.filter-chip.active')).toHaveText('全部');
    await expect(page.locator('.pager button')).toHaveText(['«', '1', '2', '»']);

    // Page 2 holds a subject outside the fixed ones: it gets a chip of its
    // code, and its dot takes its colour from the hash rule.
    await page.locator('.pager button', { hasText: '2' }).click();
    await expect(cards(page)).toHaveCount(4);
    expect(service.requestsTo(LIST).at(-1).query.page).toBe('2');
    await expect(chips.last()).toHaveText('music');
    const music = card(page, '乐理基础');
    await expect(music.locator('.ec-meta')).toHaveText('music · 简单 · 2 题 · 满分 10 · 40 分钟');
    await expect(music.locator('.subject-dot')).toHaveCSS('background-color', 'rgb(128, 152, 172)');
    // The page is kept too: away and back, the market opens on page 2.
    await page.locator('.sidebar .nav-item', { hasText: '控制面板' }).click();
    await expect(page.locator('.dash-main')).toBeVisible();
    await page.locator('.sidebar .nav-item', { hasText: '真题市场' }).click();
    await expect(page.locator('.pager button.cur')).toHaveText('2');
    await expect(cards(page)).toHaveCount(4);
    expect(service.requestsTo(LIST).at(-1).query.page).toBe('2');

    await chips.filter({ hasText: 'music' }).click();
    await expect(cards(page)).toHaveCount(1);
    expect(service.requestsTo(LIST).at(-1).query).toMatchObject({ page: '1', subject: 'music' });
    await expect(page.locator('.filter-chip.active')).toHaveText('music');
    // The active chip, clicked again, clears the subject.
    await page.locator('.filter-chip.active').click();
    await expect(cards(page)).toHaveCount(8);
    expect(service.requestsTo(LIST).at(-1).query.subject).toBe('');
    // "全部" without a subject draws again and changes nothing.
    const before = service.requestsTo(LIST).length;
    await page.locator('.filter-chip', { hasText: '全部' }).click();
    await expect.poll(() => service.requestsTo(LIST).length).toBe(before + 1);
    expect(service.requestsTo(LIST).at(-1).query.subject).toBe('');
    await expect(cards(page)).toHaveCount(8);

    await page.locator('select[data-filter="difficulty"]').selectOption('hard');
    await expect(cards(page)).toHaveCount(3);
    expect(service.requestsTo(LIST).at(-1).query).toMatchObject({ difficulty: 'hard', page: '1' });
    await page.locator('select[data-filter="difficulty"]').selectOption('medium');
    await page.locator('select[data-filter="free"]').selectOption('1');
    await expect(cards(page).locator('.ec-title')).toHaveText(['高等数学 期中模拟', '古诗词鉴赏']);
    expect(service.requestsTo(LIST).at(-1).query).toMatchObject({ difficulty: 'medium', free: '1', page: '1' });
    await page.locator('select[data-filter="difficulty"]').selectOption('');
    await page.locator('select[data-filter="free"]').selectOption('');
    await expect(cards(page)).toHaveCount(8);

    const search = page.getByPlaceholder('搜索试卷、知识点…');
    await search.fill('  化学  ');
    await search.press('Enter');
    await expect(cards(page).locator('.ec-title')).toHaveText(['有机化学入门']);
    expect(service.requestsTo(LIST).at(-1).query).toMatchObject({ keyword: '化学', search: '化学', page: '1' });
    await expect(page.locator('.pager')).toHaveCount(0);
    await expect(page.locator('.exams-page')).not.toContainText('null');

    // Away and back: the same filters, the field prefilled.
    await page.locator('.sidebar .nav-item', { hasText: '控制面板' }).click();
    await expect(page.locator('.dash-main')).toBeVisible();
    await page.locator('.sidebar .nav-item', { hasText: '真题市场' }).click();
    await expect(page.getByPlaceholder('搜索试卷、知识点…')).toHaveValue('化学');
    await expect(cards(page).locator('.ec-title')).toHaveText(['有机化学入门']);
    expect(service.requestsTo(LIST).at(-1).query).toMatchObject({ keyword: '化学', page: '1' });

    await page.getByPlaceholder('搜索试卷、知识点…').fill('没有这样的卷子');
    await page.getByPlaceholder('搜索试卷、知识点…').press('Enter');
    await expect(page.locator('.exams-page .empty')).toHaveText('没有符合条件的考试换个筛选条件试试');
    await expect(page.locator('.pager')).toHaveCount(0);
  });

  test('a failed list shows the error box and a retry with the same filters', async ({ app, service }) => {
    const page = await openMarket(app);
    await page.locator('.filter-chip', { hasText: '数学' }).click();
    await expect(cards(page)).toHaveCount(2);
    service.override(LIST, { status: 500, body: { success: false, message: '服务器维护中' }, times: 1 });
    await page.locator('.filter-chip.active').click();
    await expect(page.locator('.exams-page .error-box .error-text')).toHaveText('⚠ 服务器维护中');
    await page.getByRole('button', { name: '↻ 重试' }).click();
    await expect(cards(page)).toHaveCount(8);
    expect(service.requestsTo(LIST).at(-1).query).toMatchObject({ subject: '', page: '1' });

    // A list that is no list is a failure too; the filters stay.
    await page.locator('.filter-chip', { hasText: '英语' }).click();
    await expect(cards(page)).toHaveCount(1);
    await showItems(page, service, { 0: { id: 1 } });
    await expect(page.locator('.exams-page .error-text')).toHaveText('⚠ 列表数据格式不正确');
    service.clearOverride(LIST);
    await page.getByRole('button', { name: '↻ 重试' }).click();
    await expect(cards(page).locator('.ec-title')).toHaveText(['大学英语 四级真题']);
    expect(service.requestsTo(LIST).at(-1).query.subject).toBe('english');
  });

  test('page counts from either place, read as numbers', async ({ app, service }) => {
    const page = await openMarket(app);
    const item = [{ id: 11, title: '一张卷子', price: 0 }];
    const rows = [
      [{ pagination: { total_pages: 3 } }, ['«', '1', '2', '3', '»']],
      [{ total_pages: '4' }, ['«', '1', '2', '4', '»']],
      [{ pagination: {}, total_pages: 2 }, ['«', '1', '2', '»']],
      [{ pagination: { total_pages: 2.7 } }, ['«', '1', '2', '»']],
      [{ total_pages: 'abc' }, []],
      [{ total_pages: -3 }, []],
      [{}, []],
    ];
    for (const [data, expected] of rows) {
      await test.step(JSON.stringify(data), async () => {
        await showItems(page, service, item, data);
        await expect(cards(page)).toHaveCount(1);
        await expect(page.locator('.pager button')).toHaveText(expected);
      });
    }
  });

  // The list is replaced by its loading box while it loads, so a newer
  // list request comes from the market drawn anew: left and opened again.
  test('only the newest list request is drawn', async ({ app, service, client }) => {
    const page = await openMarket(app);
    const answered = answeredRequests(client);
    // The first answer, held back, would show a paper of its own.
    const stale = { id: 90, title: '过期的列表', subject: 'history', difficulty: 'easy', duration: 30, price: 0 };
    service.override(LIST, { held: true, times: 1, status: 200, body: { success: true, data: { exams: [stale] } } });
    await page.locator('.filter-chip', { hasText: '历史' }).click();
    await expect(page.locator('.exams-page .loading')).toHaveText('正在加载考试列表…');
    await page.locator('.sidebar .nav-item', { hasText: '控制面板' }).click();
    await expect(page.locator('.dash-main')).toBeVisible();
    await page.locator('.sidebar .nav-item', { hasText: '真题市场' }).click();
    await expect(cards(page).locator('.ec-title')).toHaveText(['中国近代史纲要']);
    await releaseHeld(service);
    await expect.poll(() => answered.filter((r) => r.params.subject === 'history').length).toBe(2);
    await app.settle();
    await expect(cards(page).locator('.ec-title')).toHaveText(['中国近代史纲要']);
    await expect(page.getByText('过期的列表')).toHaveCount(0);
    await expect(page.locator('.filter-chip.active')).toHaveText('历史');
  });
});

test.describe('cards', () => {
  test('price states, buttons and meta lines', async ({ app, service, client }) => {
    const page = await openMarket(app);
    await client.host.call('cache_paper', { examId: 68, paper: { exam: { title: '有机化学入门', cached_at: '2026-11-20 02:00:00' }, questions: [] } });
    // [item, price state, main button, second row, cache button, meta line]
    const rows = [
      [{ id: 1, title: '免费卷', subject: 'math', difficulty: 'easy', question_count: 7, total_score: 41.5, duration: 120, price: 0 },
        '免费', '开始考试', true, '缓存', '数学 · 简单 · 7 题 · 满分 41.5 · 120 分钟'],
      [{ id: 2, title: '考过的卷', subject: 'english', attempt_count: 2, price: '0' },
        '免费', '再考一次', true, '缓存', '英语 · 已考 2 次'],
      [{ id: 3, title: '付费卷', subject: 'physics', difficulty: 'HARD', price: 19.9, is_purchased: false },
        '¥ 19.90', '¥19.90 购买', false, null, '物理 · 困难'],
      [{ id: 4, title: '已购卷', price: 9.9, is_purchased: true }, '已购', '开始考试', true, '缓存', '综合'],
      [{ id: 5, title: '已购卷（文字）', price: '9.9', is_purchased: '1' }, '已购', '开始考试', true, '缓存', '综合'],
      [{ id: 6, title: '未购卷（文字 0）', price: 5, is_purchased: '0', is_creator: 0 }, '¥ 5.00', '¥5.00 购买', false, null, '综合'],
      [{ id: 7, title: '我的付费卷', price: 25, is_creator: 1, difficulty: 'medium', difficulty_label: '进阶' },
        '已发布 ¥25.00', '开始考试', true, '缓存', '综合 · 进阶'],
      [{ id: 8, title: '我的免费卷', price: 0, is_creator: true, difficulty_name: '入门', difficulty_label: '进阶' },
        '我的发布 · 免费', '开始考试', true, '缓存', '综合 · 入门'],
      [{ id: '68', title: '已缓存的卷', subject: 'chemistry', price: 0 }, '免费', '开始考试', true, '已缓存', '化学'],
      [{ id: 9, price: 'abc', question_count: 'x', total_score: 'Infinity', subject: 'xyz' }, '免费', '开始考试', true, '缓存', 'xyz · 0 题 · 满分 0'],
    ];
    await showItems(page, service, rows.map(([item]) => item));
    await expect(cards(page)).toHaveCount(rows.length);
    for (const [i, [item, price, main, second, cache, meta]] of rows.entries()) {
      await test.step(`${i}: ${item.title}`, async () => {
        const c = cards(page).nth(i);
        await expect(c.locator('.ec-title')).toHaveText(item.title || '考试');
        await expect(c.locator('.ec-price')).toHaveText(price);
        await expect(c.locator('.ec-foot .btn')).toHaveText(main);
        await expect(c.locator('.ec-meta')).toHaveText(meta);
        await expect(c).toHaveAttribute('title', second ? '点击预览试卷' : '付费试卷，购买后可预览与作答');
        await expect(c.locator('.ec-actions')).toHaveCount(second ? 1 : 0);
        if (second) {
          await expect(c.locator('.ec-actions .btn')).toHaveText(['仿真', '刷题', cache]);
          if (cache === '已缓存') {
            await expect(c.locator('.ec-cache')).toBeDisabled();
            await expect(c.locator('.ec-cache')).toHaveAttribute('title', '已缓存到本地题库，更新或删除请到「本地题库」页');
          } else {
            await expect(c.locator('.ec-cache')).toBeEnabled();
          }
        }
      });
    }
    // An unknown code is its own name; its dot and that of a paper without
    // a subject follow the hash rule.
    const dot = (i) => cards(page).nth(i).locator('.subject-dot');
    await expect(dot(9)).toHaveCSS('background-color', 'rgb(223, 179, 173)');
    await expect(dot(3)).toHaveCSS('background-color', 'rgb(196, 105, 79)');
    await expect(dot(0)).toHaveCSS('background-color', 'rgb(147, 169, 140)');
  });

  test('ids become routes only as positive safe integers', async ({ app, service }) => {
    const page = await openMarket(app);
    const table = await page.evaluate(async () => {
      const { routeId } = await import('/js/ui.js');
      return [5, '42', '007', 0, -3, 1.5, '12a', ' 12', '', null, undefined, true, 2 ** 53, '9007199254740993', Number.MAX_SAFE_INTEGER]
        .map((v) => routeId(v));
    });
    expect(table).toEqual([5, 42, 7, null, null, null, null, null, null, null, null, null, null, null, 9007199254740991]);

    const ids = [5, '42', 0, -3, 1.5, '12a', null, 2 ** 53];
    await showItems(page, service, ids.map((id, i) => ({ id, title: `卷 ${i}`, price: 0 })));
    await expect(cards(page)).toHaveCount(ids.length);
    for (const [i, id] of ids.entries()) {
      const c = cards(page).nth(i);
      const valid = i < 2;
      for (const name of ['开始考试', '仿真', '刷题']) {
        await expect(c.getByRole('button', { name }), `${JSON.stringify(id)} ${name}`)[valid ? 'toBeEnabled' : 'toBeDisabled']();
      }
    }
    await cards(page).nth(1).getByRole('button', { name: '开始考试' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/take/42');
    await page.goBack();
    await cards(page).nth(0).getByRole('button', { name: '仿真' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/mock/5');
    await page.goBack();
    await cards(page).nth(1).getByRole('button', { name: '刷题' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/practice/42');
    await page.goBack();
    // The preview of a paper without a usable id offers no way to start it.
    await cards(page).nth(2).locator('.ec-meta').click();
    await expect(dialog(page).getByRole('button', { name: '开始考试' })).toBeDisabled();
  });
});
