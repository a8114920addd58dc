'use strict';
// The practice run against the fake service and the real host commands:
// route parameters, the mode chosen from status, start and the cached paper,
// answering every kind of question with instant judging, the statistics and
// the answer sheet (a drawer at 1024 px), swipes, the finish and its summary.
const { test, expect } = require('../support/fixtures');
const { buildPlugin, servePlugins, installDirect } = require('../support/plugins');
const { openPractice, runView, card, optionRow, goToQuestion, selfAssess, readJson, expectNoPageErrors } = require('../support/practice');
const { holdReplies } = require('../support/flows');
const { ownedBy } = require('../support/exam');
const { everyKindQuestions, EVERY_KIND_ID } = require('../fake-service/areas/practice');
const { openSignedIn, watchChanges, changesIn } = require('../support/flows');
const { generatedPaper, addPapers, expectFlat, practicePage, toMarket } = require('../support/page-memory');

// Each test walks through a whole run, sign-in included.
test.describe.configure({ timeout: 150000 });
test.afterEach(async ({ app }) => { await expectNoPageErrors(app); });

const EXAM = EVERY_KIND_ID;
const toasts = (page) => page.locator('#toasts .toast');

async function navigate(page, hash) {
  await page.evaluate((h) => { location.hash = h; }, hash);
}

function cachedPaper() {
  return { exam: { id: EXAM, title: '刷题 · 全题型（缓存）' }, questions: everyKindQuestions(), cached_at: '2026-11-21 12:00:00' };
}

function recordsPlugin() {
  return buildPlugin({
    id: 'study-records',
    files: {
      'index.js': "import { el } from 'ui';\nexport default { routes: [{ name: 'history/practice', render(root) { root.appendChild(el('div', { class: 'records-page' }, '刷题记录')); } }] };\n",
    },
  });
}

test.describe('practice run', () => {
  test('route parameters that are not an exam id, or a redo without a record, render nothing', async ({ app, service }) => {
    const page = await openPractice(app, 'abc');
    for (const param of ['abc', '0', '00', '12/redo/', '12/redo/0', '12x', '12/redo/3/4', '99999999999999999999', '']) {
      await navigate(page, `#/practice/${param}`);
      await expect(page.locator('#app > .page-enter'), param).toHaveCount(1);
      await expect(page.locator('#app > .page-enter'), param).toBeEmpty();
    }
    await navigate(page, `#/practice/${EXAM}`);
    await runView(page);
    await app.settle();
    expect(service.requestsTo('practice/status.php').map((r) => r.query.exam_id)).toEqual([String(EXAM)]);
    expect(service.requestsTo('practice/record_detail.php')).toHaveLength(0);
  });

  test('the mode follows the status, the start and the cached paper', async ({ app, service, client }) => {
    const page = await openPractice(app, 'abc');
    const progressFile = client.dataFile(`practice_${EXAM}.json`);
    const dialog = page.locator('.modal-mask.show .modal');
    const hint = () => card(page).locator('.q-hint');
    const host = (name, args) => page.evaluate(([n, a]) => window.velmorHost.call(n, a), [name, args]);

    const cases = [
      { name: 'status and start answer', expect: { mode: 'record', hint: '作答即保存 · 可随时退出' } },
      { name: 'status fails', status: { status: 500, body: { success: false, message: '服务器错误' } },
        expect: { mode: 'record', hint: '作答即保存 · 可随时退出' } },
      { name: 'nothing answers, a cached paper', status: { drop: true }, start: { drop: true }, cached: true,
        expect: { local: true, hint: '作答即保存 · 可随时退出', title: '刷题 · 全题型（缓存） · 练习模式' } },
      { name: 'nothing answers, no cached paper', status: { drop: true }, start: { drop: true },
        expect: { card: '⚠ 试卷加载失败：请联网重试，或先缓存试卷后离线刷题' } },
      { name: 'the limit refused, a cached paper', cached: true,
        start: { status: 200, body: { success: false, message: '今日刷题次数已达上限' } },
        expect: { card: '⚠ 今日刷题次数已达上限' } },
      { name: 'a paper without questions', exam: 16, expect: { card: '⚠ 试卷没有可练习的题目' } },
      { name: 'nothing answers, a cached paper without questions', status: { drop: true }, start: { drop: true }, cached: 'empty',
        expect: { card: '⚠ 试卷没有可练习的题目' } },
      { name: 'a start answer without a question list', start: { status: 200, body: { success: true, data: { exam: { title: 'x' }, questions: 'none' } } },
        expect: { card: '⚠ 试卷没有可练习的题目' } },
    ];
    for (const c of cases) {
      await test.step(c.name, async () => {
        await host('delete_cached_paper', { examId: EXAM });
        await host('clear_practice', { examId: EXAM });
        service.state.practice.records = [];
        service.clearOverride('practice/status.php');
        service.clearOverride('practice/start.php');
        if (c.status) service.override('practice/status.php', c.status);
        if (c.start) service.override('practice/start.php', c.start);
        if (c.cached) await host('cache_paper', { examId: EXAM, paper: c.cached === 'empty' ? { ...cachedPaper(), questions: [] } : cachedPaper() });
        const starts = service.requestsTo('practice/start.php').length;
        await navigate(page, '#/dashboard');
        await navigate(page, `#/practice/${c.exam || EXAM}`);
        if (c.expect.card) {
          await expect(page.locator('.error-box .error-text')).toHaveText(c.expect.card);
          await expect(page.locator('.error-box button')).toHaveText(['↻ 重试', '返回真题市场']);
          await page.locator('.error-box button', { hasText: '↻ 重试' }).click();
          await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/exams');
          return;
        }
        await runView(page);
        await expect(dialog).toHaveCount(0);
        await expect(hint()).toHaveText(c.expect.hint);
        if (c.expect.title) await expect(page.locator('.practice-page .topbar .title')).toHaveText(c.expect.title);
        const sent = service.requestsTo('practice/start.php').slice(starts);
        // The HTTP client sends a request once more when a kept-alive
        // connection drops it unanswered; otherwise the start goes once.
        if (!(c.start && c.start.drop)) expect(sent).toHaveLength(1);
        expect(sent.length).toBeGreaterThan(0);
        for (const r of sent) expect(r.body).toEqual({ exam_id: String(EXAM), mode: 'record' });
        // Only a local run keeps its progress in the data folder, written at once.
        if (c.expect.local) {
          await expect.poll(() => readJson(progressFile)).toEqual(ownedBy({ index: 0, answers: Array(9).fill(null) }));
        } else {
          await app.settle();
          expect(readJson(progressFile)).toBeUndefined();
        }
      });
    }
    service.clearOverride('practice/status.php');
    service.clearOverride('practice/start.php');

    await test.step('an unfinished run asks first, whatever the record count', async () => {
      service.state.practice.maxRecords = 1;
      service.state.practice.records = [{
        id: 950, user_id: 1, exam_id: EXAM, status: 'in_progress', validation_key: 'k', current_index: 2,
        last_activity_at: '2026-11-21 08:00:00', completed: [0], wrong: [], answers: { 0: { a: 1, ok: true } },
      }];
      await navigate(page, '#/dashboard');
      await navigate(page, `#/practice/${EXAM}`);
      await expect(dialog.locator('h3')).toHaveText('检测到未完成的刷题进度');
      await expect(dialog.locator('p')).toHaveText('该试卷有一次进行中的刷题（已答 1/9 题，最后活跃于 2026-11-21 08:00:00）。');
      await expect(dialog.locator('.banner')).toHaveText('继续将恢复上次的作答与进度；重新开始会把该次记录标记为“未完成”。');
      await expect(dialog.locator('.modal-actions button')).toHaveText(['取消', '重新开始', '继续上次进度']);
      await dialog.getByRole('button', { name: '继续上次进度' }).click();
      await runView(page);
      await expect(card(page).locator('.q-no')).toHaveText('第 3 / 9 题');
      await expect(page.locator('.practice-sheet .sheet-cell').first()).toHaveClass(/\bok\b/);
      expect(service.requestsTo('practice/start.php').at(-1).body.mode).toBe('record');
    });

    await test.step('"重新开始" abandons the open run and starts a new one without its answers', async () => {
      service.state.practice.maxRecords = undefined;
      await navigate(page, '#/dashboard');
      await navigate(page, `#/practice/${EXAM}`);
      await dialog.getByRole('button', { name: '重新开始' }).click();
      await runView(page);
      await expect(card(page).locator('.q-no')).toHaveText('第 1 / 9 题');
      await expect(page.locator('.practice-page .topbar .chip')).toHaveText('1 / 9 题 · 已答 0 · 答对 0');
      expect(service.requestsTo('practice/start.php').at(-1).body).toEqual({ exam_id: String(EXAM), mode: 'restart' });
      expect(service.state.practice.records.map((r) => [r.id === 950, r.status])).toEqual([[true, 'abandoned'], [false, 'in_progress']]);
    });

    await test.step('the limit offers a run without a record; Escape and the mask do not close it', async () => {
      service.state.practice.maxRecords = undefined;
      service.state.practice.records = Array.from({ length: 10 }, (_, i) => ({
        id: 960 + i, user_id: 1, exam_id: EXAM, status: 'completed', validation_key: 'k', answers: {}, completed: [], wrong: [],
      }));
      await navigate(page, '#/dashboard');
      await navigate(page, `#/practice/${EXAM}`);
      await expect(dialog.locator('h3')).toHaveText('刷题记录已达上限');
      await expect(dialog.locator('p')).toHaveText('该试卷的刷题记录已有 10/10 条。可前往刷题记录删除旧记录后重试，或选择本次不记录（不保存进度与记录）。');
      await expect(dialog.locator('.modal-actions button')).toHaveText(['取消', '本次不记录，直接刷题']);
      await page.keyboard.press('Escape');
      await page.locator('.modal-mask.show').click({ position: { x: 5, y: 5 } });
      await expect(page.locator('.modal-mask.show')).toHaveCount(1);
      await dialog.getByRole('button', { name: '本次不记录，直接刷题' }).click();
      await runView(page);
      await expect(hint()).toHaveText('本次不记录 · 关闭后进度不保留');
      expect(service.requestsTo('practice/start.php').at(-1).body.mode).toBe('no_record');
      await expect(page.locator('.modal-mask')).toHaveCount(0);
    });

    await test.step('cancelling the dialog goes back to the market', async () => {
      await navigate(page, '#/dashboard');
      const before = service.requestsTo('practice/start.php').length;
      await navigate(page, `#/practice/${EXAM}`);
      await dialog.getByRole('button', { name: '取消' }).click();
      await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/exams');
      await app.settle();
      expect(service.requestsTo('practice/start.php')).toHaveLength(before);
    });

    await test.step('an unfinished run without figures shows "—"; one that is not an object is none', async () => {
      const status = (data) => service.override('practice/status.php', { status: 200, body: { success: true, data }, times: 1 });
      status({ unfinished: {}, record_count: 0 });
      await navigate(page, '#/dashboard');
      await navigate(page, `#/practice/${EXAM}`);
      await expect(dialog.locator('p')).toHaveText('该试卷有一次进行中的刷题（已答 0/— 题，最后活跃于 —）。');
      await dialog.getByRole('button', { name: '取消' }).click();
      await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/exams');
      for (const unfinished of ['yes', [1, 2], 3]) {
        service.state.practice.records = [];
        status({ unfinished, record_count: 0 });
        await navigate(page, '#/dashboard');
        await navigate(page, `#/practice/${EXAM}`);
        await runView(page);
        await expect(dialog).toHaveCount(0);
        expect(service.requestsTo('practice/start.php').at(-1).body.mode).toBe('record');
      }
    });
  });

  test('with the study-records plugin the limit dialog leads to the records', async ({ app, service, client }) => {
    await installDirect(client, servePlugins(service), 'study-records', await recordsPlugin());
    service.state.practice.maxRecords = 2;
    service.state.practice.records = [1, 2].map((i) => ({ id: 970 + i, user_id: 1, exam_id: EXAM, status: 'completed', answers: {}, completed: [], wrong: [] }));
    const page = await openPractice(app, EXAM);
    const dialog = page.locator('.modal-mask.show .modal');
    await expect(dialog.locator('p')).toContainText('已有 2/2 条');
    await expect(dialog.locator('.modal-actions button')).toHaveText(['取消', '管理刷题记录', '本次不记录，直接刷题']);
    await dialog.getByRole('button', { name: '管理刷题记录' }).click();
    await expect(page.locator('.records-page')).toHaveText('刷题记录');
    await app.settle();
    expect(service.requestsTo('practice/start.php')).toHaveLength(0);
  });

  test('every kind of question is judged at once; the sheet and statistics follow', async ({ app }) => {
    const page = await openPractice(app, EXAM);
    const root = await runView(page);
    const q = card(page);
    const chipText = root.locator('.topbar .chip');
    const sheet = root.locator('.practice-sheet');
    const cells = sheet.locator('.sheet-cell');

    await expect(root.locator('.topbar .title')).toHaveText('刷题 · 全题型 · 练习模式');
    await expect(chipText).toHaveText('1 / 9 题 · 已答 0 · 答对 0');
    await expect(root.locator('.practice-progress')).toContainText('已刷 0 题');
    await expect(root.locator('.practice-progress')).toContainText('本轮正确率 0%');
    await expect(q.locator('.q-head')).toContainText('第 1 / 9 题');
    await expect(q.locator('.q-score')).toHaveText('2 分');
    await expect(q.getByRole('button', { name: '← 上一题' })).toBeDisabled();
    await expect(sheet.locator('.sheet-count')).toHaveText('已答 0/9');

    await test.step('single choice answered wrong: the key is marked right, the choice wrong', async () => {
      await optionRow(q, 'C').click();
      await expect(optionRow(q, 'C')).toHaveClass(/\bwrong\b/);
      await expect(optionRow(q, 'B')).toHaveClass(/\bright\b/);
      await expect(q.locator('.q-result .banner')).toHaveText(['参考答案：B', '解析：基本加法。']);
      await expect(chipText).toHaveText('1 / 9 题 · 已答 1 · 答对 0');
      await expect(cells.nth(0)).toHaveClass(/\bno\b/);
      // A second click on the judged question records nothing.
      await expect(optionRow(q, 'B')).toBeDisabled();
    });

    await test.step('multiple choice "A、B、C": C, then A, then B and confirm', async () => {
      await q.getByRole('button', { name: '下一题 →' }).click();
      await expect(q.locator('.q-no')).toHaveText('第 2 / 9 题');
      for (const letter of ['C', 'A', 'B']) await optionRow(q, letter).click();
      await optionRow(q, 'A').click();
      await optionRow(q, 'A').click();
      await q.getByRole('button', { name: '确认作答' }).click();
      for (const letter of ['A', 'B', 'C']) await expect(optionRow(q, letter)).toHaveClass(/\bright\b/);
      await expect(optionRow(q, 'D')).not.toHaveClass(/right|wrong/);
      await expect(q.locator('.q-result .banner')).toHaveText(['解析：9 = 3 × 3。']);
      await expect(cells.nth(1)).toHaveClass(/\bok\b/);
    });

    await test.step('true/false keys "正确", an option letter and "false"', async () => {
      await goToQuestion(page, 3);
      await expect(q.locator('.opt')).toHaveText(['A正确', 'B错误']);
      await optionRow(q, 'A').click();
      await expect(optionRow(q, 'A')).toHaveClass(/\bright\b/);
      await expect(cells.nth(2)).toHaveClass(/\bok\b/);

      await goToQuestion(page, 4);
      await optionRow(q, 'B').click();
      await expect(optionRow(q, 'B')).toHaveClass(/\bright\b/);
      await expect(cells.nth(3)).toHaveClass(/\bok\b/);

      await goToQuestion(page, 5);
      await optionRow(q, 'A').click();
      await expect(optionRow(q, 'A')).toHaveClass(/\bwrong\b/);
      await expect(optionRow(q, 'B')).toHaveClass(/\bright\b/);
      await expect(cells.nth(4)).toHaveClass(/\bno\b/);

      await goToQuestion(page, 6);
      await optionRow(q, 'A').click();
      await expect(optionRow(q, 'A')).toHaveClass(/\bright\b/);
    });

    await test.step('fill-in and text questions are self-assessed', async () => {
      await goToQuestion(page, 7);
      await q.getByRole('button', { name: '看参考答案' }).click();
      await expect(toasts(page).last()).toHaveText('参考答案：1024');
      await q.getByRole('button', { name: '提交自评' }).click();
      await expect(toasts(page).last()).toHaveText('请先填写作答内容');
      await expect(page.locator('.modal-mask')).toHaveCount(0);
      await q.locator('textarea.answer-box').fill('   ');
      await q.getByRole('button', { name: '提交自评' }).click();
      await expect(page.locator('.modal-mask')).toHaveCount(0);
      await selfAssess(q, '1024', true);
      await expect(q.locator('.q-verdict')).toHaveText('✔ 回答正确');

      await goToQuestion(page, 8);
      await selfAssess(q, '不记得了', false);
      await expect(q.locator('.q-verdict')).toHaveText('✘ 参考答案：直角三角形两直角边的平方和等于斜边的平方。');
      await expect(q.locator('.q-result .banner').first()).toHaveText('参考答案：直角三角形两直角边的平方和等于斜边的平方。');
    });

    await test.step('a material question counts once any part is answered, right only when all are', async () => {
      await goToQuestion(page, 9);
      await expect(q.locator('.q-sub-head')).toHaveText(['（1）单选题', '（2）填空题']);
      const [first, second] = [q.locator('.q-sub').nth(0), q.locator('.q-sub').nth(1)];
      await second.locator('textarea.answer-box').fill('2');
      await optionRow(first, 'C').click();
      await expect(optionRow(first, 'C')).toHaveClass(/\bright\b/);
      await expect(cells.nth(8)).toHaveClass(/\bno\b/);
      // What was typed in the other part survived the redraw.
      await expect(second.locator('textarea.answer-box')).toHaveValue('2');
      await selfAssess(second, '2', true);
      await expect(cells.nth(8)).toHaveClass(/\bok\b/);
      await expect(q.getByRole('button', { name: '完成本次刷题' })).toBeVisible();
    });

    await expect(chipText).toHaveText('9 / 9 题 · 已答 9 · 答对 6');
    await expect(root.locator('.practice-progress')).toContainText('已刷 9 题');
    await expect(root.locator('.practice-progress')).toContainText('本轮正确率 67%');
    await expect(sheet.locator('.sheet-count')).toHaveText('已答 9/9');
    await expect(sheet.locator('.sheet-legend')).toHaveText('答对答错未答');
  });

  test('answers and moves change only the cells concerned; the sheet keeps its cells', async ({ app, service }) => {
    const paper = addPapers(service, [generatedPaper(951, 12)])[0];
    const page = await openPractice(app, paper.id);
    const root = await runView(page);
    const q = card(page);
    await watchChanges(page, '.practice-sheet');
    await optionRow(q, 'A').click();
    await expect(optionRow(q, 'A')).toHaveClass(/\bright\b/);
    expect(await changesIn(page)).toEqual(['childList sheet-count', 'class cell 1']);
    await goToQuestion(page, 4);
    expect(await changesIn(page)).toEqual(['class cell 1', 'class cell 4']);
    await optionRow(q, 'B').click();
    await expect(optionRow(q, 'B')).toHaveClass(/\bwrong\b/);
    expect(await changesIn(page)).toEqual(['childList sheet-count', 'class cell 4']);
    await expect(root.locator('.practice-sheet .sheet-count')).toHaveText('已答 2/12');
    expect(await root.locator('.practice-sheet .sheet-cell').evaluateAll((els) => els.map((e) => e.className)))
      .toEqual(['sheet-cell ok', 'sheet-cell', 'sheet-cell', 'sheet-cell no cur', ...Array(8).fill('sheet-cell')]);
  });

  test('a left run keeps nothing, also while its last answers still wait to be sent', async ({ app, service }) => {
    const papers = addPapers(service, [952, 953, 954, 955].map((id) => generatedPaper(id, 12)));
    const page = await openSignedIn(app, '#/exams');
    // The page's clock runs on by itself; the test moves it past the
    // submission's delay.
    await page.clock.install();
    const visit = (paper, leave) => async () => {
      await practicePage.open(page, paper.id);
      await optionRow(card(page), 'A').click();
      await expect(optionRow(card(page), 'A')).toHaveClass(/\bright\b/);
      await leave();
    };
    const byExit = () => practicePage.leave(page);
    const byRoute = () => toMarket(page);
    await expectFlat(page, [visit(papers[0], byExit), visit(papers[1], byExit), visit(papers[2], byExit), visit(papers[3], byRoute)]);
    // The answer of the run left by the route still goes, five seconds
    // after it was given.
    const run = service.state.practice.records.find((r) => r.exam_id === papers[3].id);
    await page.clock.runFor(5000);
    await expect.poll(() => service.requestsTo('practice/submit.php').filter((r) => r.body.progress_id === String(run.id)).length).toBe(1);
    expect(run.answers).toEqual({ 0: { a: 0, ok: true } });
  });

  test('position, track, sheet drawer at 1024 px and swipes', async ({ app }) => {
    await app.page.setViewportSize({ width: 1024, height: 760 });
    const page = await openPractice(app, EXAM);
    const root = await runView(page);
    const q = card(page);
    const side = root.locator('.take-side');
    const toggle = root.locator('.side-toggle');
    const fill = root.locator('.practice-progress .tt-fill');

    await expect(toggle).toBeVisible();
    await expect(toggle).toHaveText('答题卡');
    await expect(side).not.toBeInViewport();
    await toggle.click();
    await expect(side).toHaveClass(/\bopen\b/);
    await expect(root.locator('.side-mask')).toHaveClass(/\bshow\b/);
    await expect(side).toBeInViewport();
    // The slide has ended.
    await side.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    await app.frames(2);
    await page.screenshot({ path: app.screenshotPath('practice-drawer-1024.png') });
    await side.locator('.sheet-cell').nth(2).click();
    await expect(side).not.toHaveClass(/\bopen\b/);
    await expect(root.locator('.side-mask')).not.toHaveClass(/\bshow\b/);
    await expect(q.locator('.q-no')).toHaveText('第 3 / 9 题');
    await expect(side.locator('.sheet-cell.cur')).toHaveText('3');
    // The track shows the position, not the answered share: 3 of 9.
    const width = await fill.evaluate((n) => n.style.width);
    expect(width).toBe('33%');
    await expect(root.locator('.practice-progress')).toContainText('本轮正确率 0%');
    await toggle.click();
    await root.locator('.side-mask').click({ position: { x: 200, y: 200 } });
    await expect(side).not.toHaveClass(/\bopen\b/);

    const swipe = (dx, dy, touches = 1) => page.locator('.take-main').evaluate((node, [x, y, n]) => {
      const at = (cx, cy, id) => new Touch({ identifier: id, target: node, clientX: cx, clientY: cy });
      const start = Array.from({ length: n }, (_, i) => at(300 + i * 10, 300, i));
      node.dispatchEvent(new TouchEvent('touchstart', { touches: start, changedTouches: start, bubbles: true }));
      const end = [at(300 + x, 300 + y, 0)];
      node.dispatchEvent(new TouchEvent('touchend', { touches: [], changedTouches: end, bubbles: true }));
    }, [dx, dy, touches]);
    await swipe(-59, 0);
    await swipe(-80, 60);
    await swipe(-120, 0, 2);
    await expect(q.locator('.q-no')).toHaveText('第 3 / 9 题');
    await swipe(-80, 0);
    await expect(q.locator('.q-no')).toHaveText('第 4 / 9 题');
    await swipe(90, 10);
    await expect(q.locator('.q-no')).toHaveText('第 3 / 9 题');
    await goToQuestion(page, 1);
    await swipe(200, 0);
    await expect(q.locator('.q-no')).toHaveText('第 1 / 9 题');
    await goToQuestion(page, 9);
    await swipe(-100, 0);
    await expect(page.locator('.practice-summary')).toBeVisible();
  });

  test('while the completion runs the answering parts are closed, the title bar is not', async ({ app, client }) => {
    const page = await openPractice(app, EXAM);
    const root = await runView(page);
    await goToQuestion(page, 9);
    const completing = holdReplies(client.host, (m) => m.cmd === 'api_request' && m.args.req.path.includes('practice/complete.php'));
    await card(page).getByRole('button', { name: '完成本次刷题' }).click();
    await expect.poll(() => completing.count).toBe(1);
    await expect(root).toHaveClass(/\bfinishing\b/);
    const centre = async (locator) => {
      const box = await locator.boundingBox();
      return [box.x + box.width / 2, box.y + box.height / 2];
    };

    // The answering parts take no pointer.
    const option = optionRow(card(page).locator('.q-sub').first(), 'A');
    await page.mouse.click(...await centre(option));
    await app.settle();
    await expect(card(page).locator('.opt.chosen')).toHaveCount(0);
    await page.mouse.click(...await centre(root.locator('.practice-sheet .sheet-cell').first()));
    await app.settle();
    await expect(card(page).locator('.q-no')).toHaveText('第 9 / 9 题');

    // The window buttons, the drag region and the exit still do.
    await page.mouse.click(...await centre(root.locator('.topbar .wc-btn.min')));
    await expect.poll(() => client.host.sentOps('win.minimize').length).toBe(1);
    await page.mouse.move(...await centre(root.locator('.topbar .title')));
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(() => client.host.sentOps('win.startDragging').length).toBe(1);
    await page.mouse.click(...await centre(root.getByRole('button', { name: '← 退出刷题' })));
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/exams');
    await completing.release();
    await expect.poll(() => client.host.pending.size).toBe(0);
  });

  test('the finish shows the summary; again enters the route afresh', async ({ app, service, client }) => {
    await installDirect(client, servePlugins(service), 'study-records', await recordsPlugin());
    const page = await openPractice(app, EXAM);
    await runView(page);
    const q = card(page);
    await optionRow(q, 'B').click();
    await goToQuestion(page, 3);
    await optionRow(q, 'B').click();
    await goToQuestion(page, 9);
    await q.getByRole('button', { name: '完成本次刷题' }).click();
    const summary = page.locator('.practice-summary');
    await expect(summary.locator('h2')).toHaveText('本次刷题完成');
    await expect(summary.locator('h2')).toHaveClass(/\bno\b/);
    await expect(summary.locator('.ps-figure')).toHaveText('1 / 2 题答对');
    await expect(summary.locator('.ps-line')).toHaveText('正确率 50% · 还有 7 题未答');
    await expect(summary.locator('button')).toHaveText(['重新刷一遍', '查看刷题记录', '返回真题市场']);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: app.screenshotPath('practice-summary.png') });
    const done = service.requestsTo('practice/complete.php');
    expect(done).toHaveLength(1);
    expect(done[0].body).toMatchObject({ correct_count: '1', wrong_count: '1', completed_questions: '[0,2]', wrong_questions: '[2]' });

    // Again: status, start and a new record; the summary's records link leads to the plugin's page.
    await summary.getByRole('button', { name: '重新刷一遍' }).click();
    await runView(page);
    await expect(q.locator('.q-no')).toHaveText('第 1 / 9 题');
    expect(service.requestsTo('practice/start.php')).toHaveLength(2);
    await goToQuestion(page, 9);
    await q.getByRole('button', { name: '完成本次刷题' }).click();
    await expect(summary.locator('.ps-line')).toHaveText('正确率 0% · 还有 9 题未答');
    await summary.getByRole('button', { name: '查看刷题记录' }).click();
    await expect(page.locator('.records-page')).toBeVisible();
  });
});
