'use strict';
// Own papers against the fake service: the five lists with their cards,
// search and pages kept while the front end runs, only the newest list
// drawn, both answer forms; a picture of the page.
const { test, expect } = require('../support/fixtures');
const { openSignedIn, answeredRequests, holdReplies, releaseHeld } = require('../support/flows');
const {
  dialog, MY, bankList, papers, paper, tab, openBank, ownPaper,
} = require('../support/papers');

test.describe('lists', () => {
  test('each tab with its cards, buttons and notes', async ({ app, service }) => {
    service.state.papers.find((p) => p.id === 15).description = '<p>第一段</p><p>第二段</p><p>第三段很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长</p>';
    const page = await openBank(app);
    expect(service.requestsTo(MY).at(-1).query).toEqual({ tab: 'uploaded', page: '1', limit: '10', search: '' });
    await expect(page.locator('.mybank-page h1')).toHaveText('我的卷');
    await expect(page.locator('.seg .seg-item')).toHaveText(['我上传', '已购', '收藏']);
    await expect(page.locator('.mb-qtabs .filter-chip')).toHaveText(['我上传的题目', '我收藏的题目']);
    await expect(page.locator('.mybank-page [role="tab"].active')).toHaveText(['我上传']);

    await expect(papers(page).locator('.pc-title')).toHaveText(['我的练习卷', '电磁学 精选题', '化学平衡 小测', '化学方程式 草稿']);
    await expect(paper(page, '我的练习卷').locator('.pc-tag')).toHaveText('公益免费');
    await expect(paper(page, '电磁学 精选题').locator('.pc-tag')).toHaveText('已发布 ¥25.00');
    await expect(paper(page, '化学平衡 小测').locator('.pc-tag')).toHaveCount(0);
    await expect(paper(page, '电磁学 精选题').locator('.pc-meta')).toHaveText('专项卷 · 2 题 · 60 分钟 · 满分 10');
    await expect(paper(page, '我的练习卷').locator('.pc-desc')).toHaveText(/^第一段\s+第二段/);
    const clamp = await paper(page, '我的练习卷').locator('.pc-desc').evaluate((n) => getComputedStyle(n).webkitLineClamp);
    expect(clamp).toBe('2');
    await expect(paper(page, '化学平衡 小测').locator('.pc-desc')).toHaveCount(0);
    await expect(bankList(page).locator('.pager')).toHaveCount(0);
    await expect(bankList(page)).not.toContainText('null');
    expect(await paper(page, '我的练习卷').locator('.subject-dot').evaluate((n) => getComputedStyle(n).backgroundColor)).toBe('rgb(128, 152, 172)');
    await expect(paper(page, '电磁学 精选题').locator('.pc-actions .btn')).toHaveText(['开始', '刷题', '下架', '分享码', '删除']);
    await expect(paper(page, '化学平衡 小测').locator('.pc-actions .btn')).toHaveText(['开始', '刷题', '发布到市场', '分享码', '删除']);
    await expect(paper(page, '化学平衡 小测').locator('.btn.danger')).toHaveText('删除');
    await paper(page, '电磁学 精选题').getByRole('button', { name: '刷题' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/practice/62');
    await page.goBack();

    await tab(page, '已购').click();
    await expect(papers(page).locator('.pc-title')).toHaveText(['中国近代史纲要', '大学物理 力学专项']);
    await expect(papers(page).locator('.pc-tag')).toHaveText(['已购', '已购']);
    await expect(papers(page).locator('.pc-foot')).toHaveText(['购买于 —', '购买于 2026-11-25 20:14:03 · 实付 ¥15.00']);
    // Nothing but the start button on a bought paper.
    await expect(papers(page).nth(1).locator('.pc-actions .btn')).toHaveText(['开始']);
    expect(service.requestsTo(MY).at(-1).query).toEqual({ tab: 'my_purchases', page: '1', limit: '10', search: '' });

    service.state.favorites.push({ user_id: 1, exam_id: 11, favorite_at: '2026-12-02 07:00:00' });
    await tab(page, '收藏').click();
    await expect(papers(page).locator('.pc-title')).toHaveText(['大学英语 四级真题', '高等数学 期中模拟']);
    await expect(papers(page).locator('.pc-tag')).toHaveCount(0);
    await expect(papers(page).locator('.pc-foot')).toHaveText(['收藏于 2026-12-02 07:00:00']);
    await expect(paper(page, '高等数学 期中模拟').locator('.pc-actions .btn')).toHaveText(['再考一次', '取消收藏']);
    await expect(paper(page, '高等数学 期中模拟').locator('.pc-meta')).toHaveText('7 题 · 120 分钟 · 满分 47 · 已考 2 次');

    await tab(page, '我上传的题目').click();
    const questions = bankList(page).locator('.bank-question');
    await expect(questions).toHaveCount(3);
    await expect(page.locator('.mybank-page [role="tab"].active')).toHaveText(['我上传的题目']);
    await expect(questions.locator('.bq-head')).toHaveText(['单选题5 分', '填空题4 分', '题目']);
    await expect(questions.nth(0).locator('.katex').first()).toBeVisible();
    const long = await questions.nth(1).locator('.bq-stem').textContent();
    expect(Array.from(long)).toHaveLength(160);
    expect(long.endsWith('结尾')).toBe(false);
    await expect(questions.nth(2).locator('.bq-stem')).toHaveText('（空题干）');

    await tab(page, '我收藏的题目').click();
    await expect(questions).toHaveCount(1);
    await expect(questions.locator('.bq-head')).toHaveText('true_false2 分');
    await expect(questions.locator('.bq-stem')).toHaveText('水的沸点总是 100 ℃。');
  });

  test('every tab has its own empty text', async ({ app, service }) => {
    const page = await openBank(app);
    Object.assign(service.state, { purchases: [], favorites: [], bankQuestions: [], questionFavorites: [] });
    service.state.papers = service.state.papers.filter((p) => p.creator_id !== 1);
    const rows = [
      ['已购', '还没有购买过试卷去「真题市场」逛逛吧'],
      ['收藏', '还没有收藏试卷'],
      ['我上传的题目', '还没有上传过题目用「题目编辑器」录入题目'],
      ['我收藏的题目', '还没有收藏题目'],
      ['我上传', '还没有上传过试卷用「编辑器」组卷或「真题上传」导入'],
    ];
    for (const [label, text] of rows) {
      await tab(page, label).click();
      await expect(bankList(page).locator('.empty'), label).toHaveText(text);
    }
    await expect(bankList(page).locator('.empty .hint')).toHaveCount(1);
  });

  test('tab, page and search are kept while the client runs; both answer forms are read', async ({ app, service }) => {
    for (let i = 0; i < 9; i++) service.state.papers.push(ownPaper(40 + i, `练习 ${i + 1}`));
    const page = await openBank(app);
    await expect(papers(page)).toHaveCount(10);
    await expect(bankList(page).locator('.pager button')).toHaveText(['«', '1', '2', '»']);
    await bankList(page).locator('.pager button', { hasText: '2' }).click();
    await expect(papers(page)).toHaveCount(3);
    expect(service.requestsTo(MY).at(-1).query).toEqual({ tab: 'uploaded', page: '2', limit: '10', search: '' });
    // The list stays shown, dimmed, while the next page loads.
    service.override(MY, { held: true, times: 1 });
    await bankList(page).locator('.pager button', { hasText: '1' }).click();
    await expect(bankList(page)).toHaveClass(/dim/);
    expect(await bankList(page).evaluate((n) => getComputedStyle(n).pointerEvents)).toBe('none');
    await releaseHeld(service);
    await expect(papers(page)).toHaveCount(10);
    await expect(bankList(page)).not.toHaveClass(/dim/);
    await bankList(page).locator('.pager button', { hasText: '2' }).click();
    await expect(papers(page)).toHaveCount(3);

    await page.locator('.sidebar .nav-item', { hasText: '控制面板' }).click();
    await expect(page.locator('.dash-main')).toBeVisible();
    service.state.myExamsShape = 'exams';
    await page.locator('.sidebar .nav-item', { hasText: '我的题库' }).click();
    await expect(papers(page)).toHaveCount(3);
    expect(service.requestsTo(MY).at(-1).query).toEqual({ tab: 'uploaded', page: '2', limit: '10', search: '' });
    await expect(bankList(page).locator('.pager button.cur')).toHaveText('2');

    const search = page.getByPlaceholder('搜索试卷名称…');
    await search.fill(' 练习 ');
    await search.press('Enter');
    await expect(papers(page)).toHaveCount(10);
    expect(service.requestsTo(MY).at(-1).query).toEqual({ tab: 'uploaded', page: '1', limit: '10', search: '练习' });
    await tab(page, '收藏').click();
    await expect(bankList(page).locator('.empty')).toHaveText('还没有收藏试卷');
    expect(service.requestsTo(MY).at(-1).query).toEqual({ tab: 'favorite_exams', page: '1', limit: '10', search: '练习' });
    // A click on the current tab does nothing.
    const sent = service.requestsTo(MY).length;
    await tab(page, '收藏').click();
    await app.settle();
    expect(service.requestsTo(MY).length).toBe(sent);

    await page.locator('.sidebar .nav-item', { hasText: '真题市场' }).click();
    await expect(page.locator('.exams-page')).toBeVisible();
    await page.locator('.sidebar .nav-item', { hasText: '我的题库' }).click();
    await expect(page.getByPlaceholder('搜索试卷名称…')).toHaveValue('练习');
    await expect(page.locator('.mybank-page [role="tab"].active')).toHaveText(['收藏']);
    await expect(bankList(page).locator('.empty')).toHaveText('还没有收藏试卷');
  });

  test('an empty page of several keeps its pager, the way back to the others', async ({ app, service }) => {
    for (let i = 0; i < 7; i++) service.state.papers.push(ownPaper(40 + i, `练习 ${i + 1}`));
    const page = await openBank(app);
    await bankList(page).locator('.pager button', { hasText: '2' }).click();
    await expect(papers(page)).toHaveCount(1);
    await paper(page, '练习 7').getByRole('button', { name: '删除' }).click();
    // The service still counts two pages when the deleted paper's page is read again.
    service.override(MY, { status: 200, body: { success: true, data: { items: [], pagination: { page: 2, total_pages: 2 } } }, times: 1 });
    await dialog(page).getByRole('button', { name: '删除' }).click();
    await expect(bankList(page).locator('.empty')).toHaveText('还没有上传过试卷用「编辑器」组卷或「真题上传」导入');
    await expect(bankList(page).locator('.pager button')).toHaveText(['«', '1', '2', '»']);
    await expect(bankList(page).locator('.pager button.cur')).toHaveText('2');
    await bankList(page).locator('.pager button', { hasText: '1' }).click();
    await expect(papers(page)).toHaveCount(10);
    expect(service.requestsTo(MY).at(-1).query).toMatchObject({ tab: 'uploaded', page: '1' });
  });

  test('failures and lists that are no list show the error box; its retry loads again', async ({ app, service, client }) => {
    service.override(MY, { status: 500, body: { success: false, message: '题库维护中' }, times: 1 });
    const send = client.host.send;
    const held = holdReplies(client.host, (m) => m.cmd === 'api_request' && String(m.args.req.path).endsWith(MY));
    const page = await openSignedIn(app, '#/mybank');
    // An empty list area shows the loading box while the first answer is on its way.
    await expect.poll(() => held.count).toBe(1);
    await expect(bankList(page).locator('.loading')).toHaveText('正在加载我的题库…');
    client.host.send = send;
    await held.release();
    await expect(bankList(page).locator('.error-text')).toHaveText('⚠ 题库维护中');
    await bankList(page).getByRole('button', { name: '↻ 重试' }).click();
    await expect(papers(page)).toHaveCount(4);
    for (const data of [{ items: 'nope' }, { exams: { 0: {} } }, {}]) {
      service.override(MY, { status: 200, body: { success: true, data }, times: 1 });
      await tab(page, '已购').click();
      await expect(bankList(page).locator('.error-text'), JSON.stringify(data)).toHaveText('⚠ 列表数据格式不正确');
      await expect(bankList(page)).not.toHaveClass(/dim/);
      await tab(page, '我上传').click();
      await expect(papers(page)).toHaveCount(4);
    }
  });

  test('rapid tab switches show only the last tab', async ({ app, service, client }) => {
    const page = await openBank(app);
    const answered = answeredRequests(client);
    service.override(MY, { held: true, times: 2 });
    await tab(page, '已购').click();
    await tab(page, '我上传的题目').click();
    await tab(page, '收藏').click();
    await expect(page.locator('.mybank-page [role="tab"].active')).toHaveText(['收藏']);
    await expect(papers(page).locator('.pc-title')).toHaveText(['大学英语 四级真题']);
    // The two earlier tabs' lists arrive only now.
    await releaseHeld(service, 2);
    await expect.poll(() => answered.filter((r) => ['my_purchases', 'uploaded_questions'].includes(r.params.tab)).length)
      .toBe(2);
    await app.settle();
    await expect(papers(page).locator('.pc-title')).toHaveText(['大学英语 四级真题']);
    await expect(bankList(page).locator('.pc-tag, .bank-question')).toHaveCount(0);
    await expect(bankList(page)).not.toHaveClass(/dim/);
  });

  test('take and practice need a usable id', async ({ app, service }) => {
    service.state.papers.push(ownPaper('abc', '坏编号的卷'), ownPaper(0, '零号卷'));
    const page = await openBank(app);
    for (const title of ['坏编号的卷', '零号卷']) {
      await expect(paper(page, title).getByRole('button', { name: '开始' })).toBeDisabled();
      await expect(paper(page, title).getByRole('button', { name: '刷题' })).toBeDisabled();
    }
    await paper(page, '我的练习卷').getByRole('button', { name: '开始' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/take/15');
  });
});


test('screen of the own papers', async ({ app }) => {
  const page = await openBank(app);
  await page.evaluate(() => document.fonts.ready);
  await app.withoutToasts();
  await page.screenshot({ path: app.screenshotPath('mybank.png') });
});
