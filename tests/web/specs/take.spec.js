'use strict';
// Exam taking against the fake service and the real draft and paper
// commands: the question normaliser, answering and the submission body, the
// draft across a restart and drafts written by the simulated exam, the
// error boxes, offline taking of a cached paper, a failed submission, and
// the draft store's order.
const { test, expect } = require('../support/fixtures');
const { openExam, toastCount, storedDraft, ownedBy, DEMO } = require('../support/exam');
const { openSignedIn, watchChanges, changesIn, signInThroughHost, holdReplies } = require('../support/flows');
const { generatedPaper, addPapers, expectFlat, takePage, toMarket } = require('../support/page-memory');

const TAKE_JS = '/js/pages/take.js';

// The service's second student, on the same computer.
const SECOND = { id: 2, username: 'second', password: 'second123' };

function paperOf(service, id) {
  return service.state.papers.find((p) => p.id === id);
}

// Calls the page's own api module.
function inPage(page, fn, arg) {
  return page.evaluate(async ([source, a]) => {
    const { api } = await import('/js/api.js');
    // eslint-disable-next-line no-new-func
    return new Function('api', 'arg', `return (${source})(api, arg);`)(api, a);
  }, [fn.toString(), arg]);
}

// Leaves the exam page for a route without requests and opens it again.
async function reopenExam(page, id) {
  await page.evaluate(() => { location.hash = '#/take/none'; });
  await expect(page.locator('.error-box')).toBeVisible();
  await page.evaluate((hash) => { location.hash = hash; }, `#/take/${id}`);
}

const card = (page) => page.locator('.take-page .q-card');
const cells = (page) => page.locator('.take-side .sheet-cell');
const cellClasses = (page) => cells(page).evaluateAll((els) => els.map((e) => e.className.replace('sheet-cell', '').trim()));

test.describe('exam taking', () => {
  test('answers, marks, the answer sheet, the drawer and the submission body', async ({ app, service }) => {
    test.slow(); // the whole paper, the drawer and three screenshots
    const page = await openExam(app, 11);
    await expect(page.locator('.take-page > .topbar .title')).toHaveText('高等数学 期中模拟');
    await expect(page.locator('.take-page > .topbar')).toHaveAttribute('data-drag-region', '');
    await expect(page.locator('.take-page > .topbar .win-controls .wc-btn')).toHaveCount(3);
    const head = card(page).locator('.q-head');
    await expect(head).toContainText('第 1 / 7 题');
    await expect(head.locator('.chip.sky')).toHaveText('单选题');
    await expect(head.locator('.q-score')).toHaveText('5 分');
    // The stem is text, its TeX rendered.
    await expect(card(page).locator('.q-stem')).toContainText('在');
    await expect(card(page).locator('.q-stem .katex').first()).toBeVisible();
    await expect(card(page).locator('.opt .opt-letter')).toHaveText(['A', 'B', 'C', 'D']);
    await expect(page.getByRole('button', { name: '‹ 上一题' })).toBeDisabled();

    await card(page).locator('.opt').nth(2).click();
    await card(page).locator('.opt').nth(2).click(); // the chosen row stays chosen
    await expect(card(page).locator('.opt.chosen')).toHaveCount(1);
    await expect(card(page).locator('.opt').nth(2)).toHaveClass(/chosen/);

    await page.getByRole('button', { name: '下一题 ›' }).click();
    await page.getByRole('button', { name: '标记本题' }).click();
    await expect(head.locator('.chip.pink')).toHaveText('待复查');
    await expect(page.getByRole('button', { name: '取消标记' })).toBeVisible();

    await page.getByRole('button', { name: '下一题 ›' }).click();
    await card(page).locator('.opt').nth(2).click();
    await card(page).locator('.opt').nth(1).click();
    await card(page).locator('.opt').nth(0).click();
    await card(page).locator('.opt').nth(1).click(); // off again
    await expect(card(page).locator('.opt.chosen .opt-letter')).toHaveText(['A', 'C']);
    await page.locator('.tt-progress').scrollIntoViewIfNeeded();
    await page.screenshot({ path: app.screenshotPath('take.png') });

    await page.getByRole('button', { name: '下一题 ›' }).click();
    await expect(card(page).locator('.opt-list.tf .opt .opt-text')).toHaveText(['正确', '错误']);
    await card(page).locator('.opt', { hasText: '错误' }).click();
    await page.getByRole('button', { name: '下一题 ›' }).click();
    await card(page).locator('.answer-box').fill('1');
    await expect(card(page).locator('.answer-box')).toHaveAttribute('placeholder', '在此作答…');

    await cells(page).nth(6).click();
    await expect(head).toContainText('第 7 / 7 题');
    const subs = card(page).locator('.q-sub');
    await expect(subs.locator('.q-sub-head')).toHaveText(['（1）单选题4 分', '（2）简答题8 分']);
    await expect(subs.nth(0).locator('.q-stem')).toHaveText('边际成本为');
    await subs.nth(0).locator('.opt').nth(1).click();

    await expect(page.locator('.tt-progress')).toContainText('第 7 / 7 题');
    await expect(page.locator('.tt-progress')).toContainText('已答 5 · 标记 1');
    expect(await page.locator('.tt-fill').evaluate((e) => e.style.width)).toBe('71%');
    await expect(page.locator('.sheet-count')).toHaveText('已答 5/7');
    expect(await cellClasses(page)).toEqual(['answered', 'marked', 'answered', 'answered', 'answered', '', 'answered cur']);

    // At 1050 px the sheet is a drawer from the bottom over a mask.
    await page.setViewportSize({ width: 1050, height: 760 });
    const sheet = page.locator('.take-side');
    await expect(sheet).not.toBeInViewport();
    await page.locator('.take-actions').getByRole('button', { name: '答题卡' }).click();
    await expect(sheet).toHaveClass(/open/);
    await expect(page.locator('.side-mask')).toHaveClass(/show/);
    await expect(sheet).toBeInViewport();
    await expect.poll(() => sheet.evaluate((e) => getComputedStyle(e).transform)).toBe('none');
    await page.screenshot({ path: app.screenshotPath('take-drawer.png') });
    await page.locator('.side-mask').click({ position: { x: 20, y: 200 } });
    await expect(sheet).not.toHaveClass(/open/);
    await page.locator('.take-actions').getByRole('button', { name: '答题卡' }).click();
    await cells(page).nth(0).click();
    await expect(sheet).not.toHaveClass(/open/);
    await expect(head).toContainText('第 1 / 7 题');
    await page.setViewportSize({ width: 1280, height: 820 });
    await expect(page.locator('.side-mask')).toBeHidden();

    await cells(page).nth(6).click();
    await page.getByRole('button', { name: '检查并交卷' }).click();
    const dialog = page.locator('.modal');
    await expect(dialog.locator('h3')).toHaveText('交卷确认');
    await expect(dialog.locator('p')).toHaveText('还有 2 题未作答，确定交卷吗？');
    // The top bar stands above the dialog: its window buttons still work.
    await page.locator('.take-page > .topbar').getByRole('button', { name: '最小化' }).click();
    await expect.poll(() => app.client.host.sentOps('win.minimize')).toHaveLength(1);
    await dialog.getByRole('button', { name: '确认交卷' }).click();

    const result = page.locator('.take-result');
    await expect(result.locator('.verdict')).toHaveText('未通过');
    await expect(result.locator('.verdict')).toHaveClass(/fail/);
    await expect(result.locator('.score')).toHaveText('22 分');
    await expect(result.locator('.result-line')).toHaveText('答对 4/7 题');
    await expect(page.locator('.take-page')).toHaveCount(0);
    await expect(page.locator('.drag-bar .win-controls')).toBeVisible();
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    await page.screenshot({ path: app.screenshotPath('take-result.png') });

    expect(service.state.submissions).toHaveLength(1);
    expect(service.state.submissions[0].body).toEqual({
      exam_id: 11,
      record_id: 1000,
      answers: { 101: 2, 103: [0, 2], 104: '错误', 105: '1', 107: { 0: 1 } },
      marked_questions: [102],
      cheat_violations: 0,
    });
    // The accepted submission ends the draft.
    await expect.poll(() => storedDraft(app.client, 11)).toBeNull();

    await result.getByRole('button', { name: '查看历史成绩' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/history');
    expect(app.errors).toEqual([]);
  });

  test('in a window wider than 1080 px the sheet stands in its column: no drawer button, and nothing dims the top bar', async ({ app }) => {
    const page = await openExam(app, 11);
    const drawerButton = page.locator('.take-actions').getByRole('button', { name: '答题卡' });
    // The veil of the top bar, as the user sees it: a shade drawn over the
    // bar's ground, and the bar's own cover.
    const veiled = () => page.locator('.take-page > .topbar').evaluate((bar) => [
      getComputedStyle(bar, '::before').backgroundImage !== 'none', getComputedStyle(bar, '::after').opacity !== '0']);
    await expect(page.locator('.take-side')).toBeInViewport();
    await expect(drawerButton).toBeHidden();
    expect(await veiled()).toEqual([false, false]);
    // In a narrow window the button opens the drawer, and the bar is dimmed
    // with the page behind it.
    await page.setViewportSize({ width: 1050, height: 760 });
    await drawerButton.click();
    await expect(page.locator('.take-side')).toHaveClass(/open/);
    await expect.poll(veiled).toEqual([true, true]);
    // The window grows with the drawer open: the sheet goes back into its
    // column and the bar is not dimmed.
    await page.setViewportSize({ width: 1280, height: 820 });
    await expect(page.locator('.side-mask')).toBeHidden();
    await expect.poll(veiled).toEqual([false, false]);
    await expect(page.locator('.take-side')).toBeInViewport();
    await page.screenshot({ path: app.screenshotPath('take-wide.png') });
    expect(app.errors).toEqual([]);
  });

  test('in the last minute only the digits pulse: the pill keeps one even tint, in the light and the dark skin', async ({ app, service }) => {
    paperOf(service, 12).duration = 1;
    const page = await openExam(app, 12, { paused: true });
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    const timer = page.locator('.take-timer');
    await expect(timer).toHaveClass(/danger/);
    // What the pulse animates, and the pill at a moment of it: the tint
    // beside the digits (left padding) and a pixel of a digit stroke.
    const at = async (ms) => {
      await timer.evaluate((e, t) => {
        for (const a of e.getAnimations()) {
          if (a instanceof CSSAnimation) { a.pause(); a.currentTime = t; } else a.finish();
        }
      }, ms);
      const box = await timer.boundingBox();
      const shot = await page.screenshot({ clip: { x: box.x, y: box.y, width: box.width, height: box.height } });
      return page.evaluate(async (png) => {
        const img = new Image();
        img.src = `data:image/png;base64,${png}`;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width;
        c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const mid = Math.floor(img.height / 2);
        const row = [...Array(img.width).keys()].map((x) => [...g.getImageData(x, mid, 1, 1).data].slice(0, 3));
        const tint = row[6];
        // The pixel of the row farthest from the tint: a stroke of a digit.
        const far = (p) => p.reduce((sum, v, i) => sum + Math.abs(v - tint[i]), 0);
        const ink = row.reduce((best, p) => (far(p) > far(best) ? p : best), tint);
        return { tint, ink };
      }, shot.toString('base64'));
    };
    for (const skin of ['', 'dark']) {
      await test.step(skin || 'light', async () => {
        await page.evaluate((s) => document.documentElement.setAttribute('data-theme', s), skin);
        // The pulse's own keyframes (a change of skin also eases the tint over).
        const animated = await timer.evaluate((e) => e.getAnimations().filter((a) => a instanceof CSSAnimation).flatMap((a) => a.effect.getKeyframes()
          .flatMap((k) => Object.keys(k).filter((p) => !['offset', 'computedOffset', 'easing', 'composite'].includes(p)))));
        expect([...new Set(animated)]).toEqual(['color']);
        // The pill as drawn once the change of skin has settled: two
        // pictures of one moment alike.
        let full = null;
        await expect.poll(async () => {
          const [a, b] = [await at(0), await at(0)];
          full = a;
          return JSON.stringify(a) === JSON.stringify(b);
        }).toBe(true);
        const faint = await at(500);
        expect(faint.tint).toEqual(full.tint);
        expect(faint.ink).not.toEqual(full.ink);
      });
    }
  });

  test('answering writes only what changes: a keystroke touches its cell and the counts, the sheet keeps its cells', async ({ app, service }) => {
    const paper = addPapers(service, [generatedPaper(931, 12)])[0];
    const page = await openExam(app, paper.id);
    await watchChanges(page, '.take-side, .tt-progress');
    // Question 6 is a text question: moving there moves the current cell.
    await cells(page).nth(5).click();
    await expect(card(page).locator('.answer-box')).toBeVisible();
    expect(await changesIn(page)).toEqual(['childList tt-position', 'class cell 1', 'class cell 6']);
    // The first keystroke answers it; the next one changes nothing here.
    await card(page).locator('.answer-box').pressSequentially('a');
    await expect(page.locator('.sheet-count')).toHaveText('已答 1/12');
    expect(await changesIn(page)).toEqual(['style tt-fill', 'childList tt-counts', 'childList sheet-count', 'class cell 6']);
    await card(page).locator('.answer-box').pressSequentially('b');
    await expect(card(page).locator('.answer-box')).toHaveValue('ab');
    expect(await changesIn(page)).toEqual([]);
    // A choice and a mark draw the question again; around it only what
    // they change is written.
    await cells(page).nth(0).click();
    await card(page).locator('.opt').nth(1).click();
    await page.getByRole('button', { name: '标记本题' }).click();
    await expect(page.getByRole('button', { name: '取消标记' })).toBeVisible();
    expect(await changesIn(page)).toEqual([
      'childList tt-position', 'class cell 1', 'class cell 6',
      'style tt-fill', 'childList tt-counts', 'childList sheet-count', 'class cell 1',
      'childList tt-counts', 'class cell 1', 'childList btn block',
    ]);
    await card(page).locator('.opt').nth(2).click();
    await expect(card(page).locator('.opt').nth(2)).toHaveClass(/chosen/);
    expect(await changesIn(page)).toEqual([]);
    expect(await cellClasses(page)).toEqual(['marked cur', '', '', '', '', 'answered', '', '', '', '', '', '']);
    await expect(page.locator('.tt-progress')).toContainText('已答 2 · 标记 1');
    expect(app.errors).toEqual([]);
  });

  test('a left exam keeps nothing: nodes and listeners stay flat over opens and leaves', async ({ app, service }) => {
    const paper = addPapers(service, [generatedPaper(932, 12)])[0];
    const page = await openSignedIn(app, '#/exams');
    const visit = async () => {
      await takePage.open(page, paper.id);
      // The draft of the visit before brings back its position.
      await cells(page).nth(0).click();
      await card(page).locator('.opt').first().click();
      await cells(page).nth(5).click();
      await card(page).locator('.answer-box').fill('草稿');
      await takePage.leave(page);
    };
    await expectFlat(page, [visit, visit, visit, visit]);
    // An id that is no exam id: the loading bar makes way for the error
    // card's in the same turn, and neither stays.
    const refused = async () => {
      await page.evaluate(() => { location.hash = '#/take/abc'; });
      await expect(page.locator('.error-box .error-text')).toHaveText('⚠ 试卷编号无效');
      await toMarket(page);
    };
    await expectFlat(page, [refused, refused, refused, refused]);
    expect(app.errors).toEqual([]);
  });

  test('a draft survives a restart of the client', async ({ app }) => {
    const page = await openExam(app, 11);
    await card(page).locator('.opt').nth(1).click();
    await page.getByRole('button', { name: '标记本题' }).click();
    await cells(page).nth(4).click();
    await card(page).locator('.answer-box').fill('极限为 1');
    await expect.poll(() => storedDraft(app.client, 11)?.answers?.['105']).toBe('极限为 1');
    const draft = storedDraft(app.client, 11);
    expect(draft).toMatchObject({
      question_ids: [101, 102, 103, 104, 105, 106, 107],
      answers: { 101: 1, 102: null, 103: null, 104: null, 105: '极限为 1', 106: null, 107: { 0: null, 1: null } },
      marked: [101],
      index: 4,
    });
    expect(draft.remaining).toBeGreaterThan(7000);

    await app.client.restart();
    await app.reopen('#/take/11');
    await expect(card(page)).toBeVisible();
    await expect.poll(() => toastCount(page, '已恢复上次作答进度', 'ok')).toBe(1);
    await expect(card(page).locator('.q-head')).toContainText('第 5 / 7 题');
    await expect(card(page).locator('.answer-box')).toHaveValue('极限为 1');
    expect(await cellClasses(page)).toEqual(['marked', '', '', '', 'answered cur', '', '']);
    await cells(page).nth(0).click();
    await expect(card(page).locator('.opt').nth(1)).toHaveClass(/chosen/);
    await expect(card(page).locator('.chip.pink')).toHaveText('待复查');
  });

  test('a draft is its user\'s: another user on the same computer starts clean, hands in only their own answers, and the first gets theirs back', async ({ app, service, client }) => {
    const page = await openExam(app, 11);
    await card(page).locator('.opt').nth(1).click();
    await page.getByRole('button', { name: '标记本题' }).click();
    await expect.poll(() => storedDraft(client, 11)?.marked).toEqual([101]);
    const first = storedDraft(client, 11);
    expect(first.owner).toEqual(DEMO);

    await test.step('another user opens the paper: nothing of the first one\'s', async () => {
      await signInThroughHost(app, SECOND);
      await app.reopen('#/take/11');
      await expect(card(page)).toBeVisible();
      await app.settle();
      expect(await toastCount(page, '已恢复上次作答进度', 'ok')).toBe(0);
      await expect(card(page).locator('.opt.chosen')).toHaveCount(0);
      await expect(card(page).locator('.chip.pink')).toHaveCount(0);
      await expect(page.locator('.tt-progress')).toContainText('已答 0 · 标记 0');
    });

    await test.step('their writes keep the first user\'s draft', async () => {
      await card(page).locator('.opt').nth(2).click();
      await expect.poll(() => storedDraft(client, 11)?.answers?.['101']).toBe(2);
      const both = storedDraft(client, 11);
      expect(both.owner).toEqual({ id: SECOND.id, username: SECOND.username });
      expect(both.others).toEqual([first]);
    });

    await test.step('their paper carries their answers only, and the first user\'s draft stays', async () => {
      await page.locator('.take-page > .topbar').getByRole('button', { name: '交 卷' }).click();
      await page.locator('.modal').getByRole('button', { name: '确认交卷' }).click();
      await expect(page.locator('.take-result')).toBeVisible();
      expect(service.state.submissions.map((s) => [s.user_id, s.body.answers, s.body.marked_questions]))
        .toEqual([[SECOND.id, { 101: 2 }, []]]);
      await expect.poll(() => storedDraft(client, 11)).toEqual(first);
    });

    await test.step('the first user signs in again and finds their draft', async () => {
      await signInThroughHost(app);
      await app.reopen('#/take/11');
      await expect(card(page)).toBeVisible();
      await expect.poll(() => toastCount(page, '已恢复上次作答进度', 'ok')).toBe(1);
      await expect(card(page).locator('.opt').nth(1)).toHaveClass(/chosen/);
      await expect(card(page).locator('.chip.pink')).toHaveText('待复查');
    });
    expect(app.errors).toEqual([]);
  });

  test('a page left while its draft is still loading shows nothing of it on the page shown next', async ({ app, client }) => {
    const draft = ownedBy({ answers: { 101: 1 }, marked: [101], index: 0, remaining: 600 });
    await client.host.call('save_draft', { examId: 11, draft });
    const held = holdReplies(client.host, (m) => m.cmd === 'load_draft');
    const page = await openExam(app, 11, { ready: null });
    await expect.poll(() => held.count).toBe(1);
    await page.evaluate(() => { location.hash = '#/exams'; });
    await expect(page.locator('.take-page')).toHaveCount(0);
    await held.release();
    await app.settle();
    expect(await toastCount(page, '已恢复上次作答进度', 'ok')).toBe(0);
    await expect(page.locator('.take-page')).toHaveCount(0);
    expect(storedDraft(client, 11)).toEqual(draft);
  });

  test('a draft without an owner is nobody\'s: not restored, not handed in, and kept', async ({ app, service, client }) => {
    const legacy = { question_ids: [201, 202, 203], answers: { 201: 0, 202: '正确' }, marked: [201], index: 1, remaining: 300 };
    await client.host.call('save_draft', { examId: 12, draft: legacy });
    const page = await openExam(app, 12);
    await app.settle();
    expect(await toastCount(page, '已恢复上次作答进度', 'ok')).toBe(0);
    await expect(page.locator('.tt-progress')).toContainText('已答 0 · 标记 0');
    await card(page).locator('.opt').nth(1).click();
    await expect.poll(() => storedDraft(client, 12)?.answers?.['201']).toBe(1);
    expect(storedDraft(client, 12).others).toEqual([{ ...legacy, owner: null }]);
    await page.locator('.take-page > .topbar').getByRole('button', { name: '交 卷' }).click();
    await page.locator('.modal').getByRole('button', { name: '确认交卷' }).click();
    await expect(page.locator('.take-result')).toBeVisible();
    expect(service.state.submissions.map((s) => s.body.answers)).toEqual([{ 201: 1 }]);
    await expect.poll(() => storedDraft(client, 12)).toEqual({ ...legacy, owner: null });
  });

  test('drafts written elsewhere: what is restored, and the remaining time winning', async ({ app }) => {
    const page = await openExam(app, 16, { paused: true, ready: '.error-box' });
    const cases = [
      {
        name: 'the simulated exam leaves unanswered questions out and keys sub-answers by sub key',
        draft: { answers: { 101: 1, 103: [1, 3], 104: '正确', 107: { 1: 'x=400' } }, marked: [103, 999, '101'], index: 2, remaining: 1234 },
        position: '第 3 / 7 题', timer: '20:33', restored: 1, counts: '已答 4 · 标记 1',
        sheet: ['answered', '', 'marked cur', 'answered', '', '', 'answered'],
      },
      {
        name: 'answers that are not an object restore nothing, not even marks or time',
        draft: { answers: [1, 2], marked: [101], index: 3, remaining: 99 },
        position: '第 1 / 7 题', timer: '01:59:59', restored: 0, counts: '已答 0 · 标记 0',
        sheet: ['cur', '', '', '', '', '', ''],
      },
      {
        name: 'empty and blank values, a fractional index and a time that is no number are passed over',
        draft: { answers: { 101: '', 105: '  ', 103: [], 106: 0, 107: 'x' }, index: 1.5, remaining: '99' },
        position: '第 1 / 7 题', timer: '01:59:59', restored: 1, counts: '已答 1 · 标记 0',
        sheet: ['cur', '', '', '', '', 'answered', ''],
      },
    ];
    let restoredToasts = 0;
    for (const c of cases) {
      await test.step(c.name, async () => {
        await inPage(page, (api, d) => api.saveDraft(11, d), ownedBy(c.draft));
        await reopenExam(page, 11);
        await expect(card(page)).toBeVisible();
        restoredToasts += c.restored;
        await expect.poll(() => toastCount(page, '已恢复上次作答进度', 'ok')).toBe(restoredToasts);
        await expect(card(page).locator('.q-head')).toContainText(c.position);
        await expect(page.locator('.take-timer')).toHaveText(c.timer);
        await expect(page.locator('.tt-progress')).toContainText(c.counts);
        expect(await cellClasses(page)).toEqual(c.sheet);
      });
    }
    // The first draft once more: its values on the page.
    await inPage(page, (api, d) => api.saveDraft(11, d), ownedBy(cases[0].draft));
    await reopenExam(page, 11);
    await expect(card(page).locator('.opt.chosen .opt-letter')).toHaveText(['B', 'D']);
    await cells(page).nth(3).click();
    await expect(card(page).locator('.opt.chosen')).toHaveText('√正确');
    await cells(page).nth(6).click();
    await expect(card(page).locator('.q-sub').nth(0).locator('.opt.chosen')).toHaveCount(0);
    await expect(card(page).locator('.q-sub').nth(1).locator('.answer-box')).toHaveValue('x=400');
    expect(app.errors).toEqual([]);
  });

  test('what a draft from elsewhere holds and this page cannot show is written back unchanged', async ({ app, client }) => {
    const page = await openExam(app, 16, { ready: '.error-box' });
    const empty = { 102: null, 103: null, 104: null, 105: null, 106: null };
    const cases = [
      {
        name: 'a part under a key the paper does not use, and members of no question of the paper',
        stored: { 101: 1, 107: { 1: 'x=400', 7: '多出的一问' }, 999: '别处的答案', abc: [2] },
        written: { 101: 1, ...empty, 107: { 0: null, 1: 'x=400', 7: '多出的一问' }, 999: '别处的答案', abc: [2] },
      },
      {
        name: 'a question with parts answered as a whole',
        stored: { 101: 1, 107: '整体作答的材料题' },
        written: { 101: 1, ...empty, 107: '整体作答的材料题' },
      },
    ];
    for (const c of cases) {
      await test.step(c.name, async () => {
        await inPage(page, (api, d) => api.saveDraft(11, d), ownedBy({ answers: c.stored, remaining: 600 }));
        await reopenExam(page, 11);
        await expect(card(page).locator('.opt.chosen .opt-letter')).toHaveText('B');
        // A mark makes the page write its draft.
        const saves = client.host.sentCommands('save_draft').length;
        await page.getByRole('button', { name: '标记本题' }).click();
        await expect.poll(() => client.host.sentCommands('save_draft').length).toBe(saves + 1);
        await expect.poll(() => storedDraft(client, 11)?.marked).toEqual([101]);
        expect(storedDraft(client, 11).answers).toEqual(c.written);
      });
    }
  });

  test('a refused paper, a paper without questions and an id that is no exam id', async ({ app, service, client }) => {
    const page = await openExam(app, 13, { ready: '.error-box' });
    const box = page.locator('.error-box');
    // Each error box lies under a drag bar with the window buttons.
    const windowButtons = page.locator('.page-enter > .drag-bar[data-drag-region] .win-controls .wc-btn');
    await expect(box.locator('.error-text')).toHaveText('⚠ 请先购买该试卷');
    await expect(windowButtons).toHaveCount(3);
    await expect(box.getByRole('button')).toHaveText(['↻ 重试', '返回真题市场']);
    service.state.purchases.push({ user_id: 1, exam_id: 13 });
    await box.getByRole('button', { name: '↻ 重试' }).click();
    await expect(page.locator('.take-page > .topbar .title')).toHaveText('线性代数 单元测验');

    await page.evaluate(() => { location.hash = '#/take/16'; });
    await expect(box.locator('.error-text')).toHaveText('⚠ 试卷中没有题目');
    await expect(windowButtons).toHaveCount(3);
    await expect(page.locator('.take-timer')).toHaveCount(0);
    await app.settle();
    expect(client.host.sentCommands('load_draft').filter((m) => m.args.examId === 16)).toEqual([]);
    // Questions that are no list count as none.
    service.override('exam/take.php', {
      status: 200, times: 1,
      body: { success: true, exam: { id: 14, title: '坏题目' }, questions: { 0: { id: 401, question_type: 'single_choice' } }, record_id: 7 },
    });
    await page.evaluate(() => { location.hash = '#/take/14'; });
    await expect.poll(() => service.requestsTo('exam/take.php').filter((r) => r.query.exam_id === '14').length).toBe(1);
    await expect(box.locator('.error-text')).toHaveText('⚠ 试卷中没有题目');
    await expect(page.locator('.take-timer')).toHaveCount(0);
    await app.settle();
    expect(client.host.sentCommands('load_draft').filter((m) => m.args.examId === 14)).toEqual([]);
    await box.getByRole('button', { name: '返回真题市场' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/exams');

    const takes = service.requestsTo('exam/take.php').length;
    for (const param of ['abc', '0', '-3', '1.5', '12x', '99999999999999999999']) {
      await page.evaluate((p) => { location.hash = `#/take/${p}`; }, param);
      await expect(box.locator('.error-text'), param).toHaveText('⚠ 试卷编号无效');
      await expect(windowButtons, param).toHaveCount(3);
    }
    await page.locator('.page-enter > .drag-bar').getByRole('button', { name: '关闭' }).click();
    await expect.poll(() => client.host.sentOps('win.close')).toHaveLength(1);
    await app.settle();
    expect(service.requestsTo('exam/take.php')).toHaveLength(takes);
    expect(service.requestsTo('exam/submit.php')).toHaveLength(0);
    // While the paper is on its way, too.
    service.override('exam/take.php', { hang: true, times: 1 });
    await page.evaluate(() => { location.hash = '#/take/11'; });
    await expect(page.locator('.page-enter > .loading')).toHaveText(/正在拉取试卷…/);
    await expect(windowButtons).toHaveCount(3);
    expect(app.errors).toEqual([]);
  });

  test('a cached paper is taken offline: banner, no saves, nothing sent, the draft kept', async ({ app, service, client }) => {
    const page = await openExam(app, 11, { paused: true });
    await card(page).locator('.opt').nth(2).click();
    await expect.poll(() => storedDraft(client, 11)?.answers?.['101']).toBe(2);
    const { questions, ...exam } = paperOf(service, 11);
    await inPage(page, (api, paper) => api.cachePaper(11, paper), { exam: { ...exam, cached_at: '2026-12-16 08:00:00' }, questions });

    service.override('exam/take.php', { status: 503, body: 'Service Unavailable', contentType: 'text/plain' });
    await reopenExam(page, 11);
    await expect(page.locator('.take-page .banner.warn')).toHaveText('当前离线：显示的是本地缓存试卷，仅供浏览作答，恢复联网后请重新进入考试。');
    await expect.poll(() => toastCount(page, '已恢复上次作答进度', 'ok')).toBe(1);
    await expect(card(page).locator('.opt').nth(2)).toHaveClass(/chosen/);

    const saves = client.host.sentCommands('save_draft').length;
    await page.getByRole('button', { name: '下一题 ›' }).click();
    await card(page).locator('.opt').nth(0).click();
    await page.getByRole('button', { name: '标记本题' }).click();
    await page.clock.runFor(31000);
    await page.locator('.take-page > .topbar').getByRole('button', { name: '交 卷' }).click();
    await page.locator('.modal').getByRole('button', { name: '确认交卷' }).click();

    const result = page.locator('.take-result');
    await expect(result.locator('.verdict')).toHaveText('已交卷');
    await expect(result.locator('.result-message')).toHaveText('离线状态下无法计分交卷');
    await expect(result.locator('.result-line.offline')).toHaveText('离线模式：本次作答未提交');
    await app.settle();
    expect(client.host.sentCommands('save_draft')).toHaveLength(saves);
    expect(client.host.sentCommands('clear_draft')).toHaveLength(0);
    expect(service.requestsTo('exam/submit.php')).toHaveLength(0);
    expect(storedDraft(client, 11).answers['101']).toBe(2);
    expect(app.errors).toEqual([]);
  });

  test('a failed submission keeps answers and draft; the next one succeeds and clears it', async ({ app, service, client }) => {
    const page = await openExam(app, 12, { paused: true });
    await card(page).locator('.opt').nth(1).click();
    await page.getByRole('button', { name: '下一题 ›' }).click();
    await card(page).locator('.opt', { hasText: '错误' }).click();
    await page.getByRole('button', { name: '下一题 ›' }).click();
    await card(page).locator('.answer-box').fill('modern');
    await page.clock.runFor(400);
    await expect.poll(() => storedDraft(client, 12)?.answers).toEqual({ 201: 1, 202: '错误', 203: 'modern' });

    service.override('exam/submit.php', { status: 500, body: { success: false, message: '服务器繁忙' }, times: 1 });
    const saves = client.host.sentCommands('save_draft').length;
    await page.getByRole('button', { name: '检查并交卷' }).click();
    await expect(page.locator('.modal p')).toHaveText('全部作答完成，确定交卷吗？');
    await page.locator('.modal').getByRole('button', { name: '确认交卷' }).click();
    await expect.poll(() => toastCount(page, '交卷失败：服务器繁忙（已恢复考试状态）')).toBe(1);
    await page.clock.runFor(600); // the dialog closes once the submission has finished
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    // The draft is written before the paper goes, and never cleared; the
    // exam goes on.
    await expect.poll(() => client.host.sentCommands('save_draft').length).toBe(saves + 1);
    await app.settle();
    expect(client.host.sentCommands('clear_draft')).toHaveLength(0);
    expect(storedDraft(client, 12).answers).toEqual({ 201: 1, 202: '错误', 203: 'modern' });
    await expect(card(page).locator('.answer-box')).toHaveValue('modern');
    const before = await page.locator('.take-timer').textContent();
    await page.clock.runFor(1000);
    await expect(page.locator('.take-timer')).not.toHaveText(before);

    // The service answers flat this time, with the older field names.
    service.state.submitFlat = true;
    await page.getByRole('button', { name: '检查并交卷' }).click();
    await page.locator('.modal').getByRole('button', { name: '确认交卷' }).click();
    const result = page.locator('.take-result');
    await expect(result.locator('.verdict')).toHaveText('✔ 恭喜通过');
    await expect(result.locator('.verdict')).toHaveClass(/pass/);
    await expect(result.locator('.score')).toHaveText('6 分');
    await expect(result.locator('.result-line')).toHaveText('答对 3/3 题');
    await expect.poll(() => storedDraft(client, 12)).toBeNull();
    expect(service.requestsTo('exam/submit.php')).toHaveLength(2);
  });

  test('a submission refused for a lost session offers to sign in again; afterwards the paper opens with every answer and the time left', async ({ app, service, client }) => {
    const { signIn } = require('../support/flows');
    const page = await openExam(app, 12, { paused: true });
    await card(page).locator('.opt').nth(1).click();
    await page.getByRole('button', { name: '下一题 ›' }).click();
    await card(page).locator('.opt', { hasText: '错误' }).click();
    service.override('exam/submit.php', { status: 401, body: { success: false, message: '未登录或登录已过期' }, times: 1 });
    await page.locator('.take-page > .topbar').getByRole('button', { name: '交 卷' }).click();
    await page.locator('.modal').getByRole('button', { name: '确认交卷' }).click();
    await expect.poll(() => toastCount(page, '交卷失败：未登录或登录已过期（已恢复考试状态）')).toBe(1);
    const ask = page.locator('.modal-mask', { hasText: '登录已失效' });
    await expect(ask.locator('h3')).toHaveText('交卷失败');
    await expect(ask.locator('.modal-actions button')).toHaveText(['取消', '重新登录']);
    // The exam goes on meanwhile; the time spent is not given back later.
    await page.clock.runFor(5000);
    await ask.getByRole('button', { name: '重新登录' }).click();
    await expect(page.locator('.login-card')).toBeVisible();
    await page.clock.runFor(600); // the dialog fades, then goes
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    // The draft the page wrote on its way to the sign-in has landed.
    await app.settle();
    const stored = storedDraft(client, 12);
    expect(stored).toMatchObject({ answers: { 201: 1, 202: '错误', 203: null }, index: 1 });
    // 125 minutes, less the first tick, the first tick again after the
    // refusal and the five seconds since.
    expect(stored.remaining).toBe(7500 - 2 - 5);

    await signIn(app);
    await page.evaluate(() => { location.hash = '#/take/12'; });
    await expect(card(page)).toBeVisible();
    await expect.poll(() => toastCount(page, '已恢复上次作答进度', 'ok')).toBe(1);
    const expected = await page.evaluate(async (left) => (await import('/js/ui.js')).fmtHms(left - 1), stored.remaining);
    await expect(page.locator('.take-timer')).toHaveText(expected);
    await expect(card(page).locator('.opt', { hasText: '错误' })).toHaveClass(/chosen/);
    await page.getByRole('button', { name: '下一题 ›' }).click();
    await page.getByRole('button', { name: '检查并交卷' }).click();
    await page.locator('.modal').getByRole('button', { name: '确认交卷' }).click();
    await expect(page.locator('.take-result')).toBeVisible();
    expect(service.requestsTo('exam/submit.php').at(-1).body.answers).toEqual({ 201: 1, 202: '错误' });
  });

  test('draft commands of one exam run in order; ids that are not integers get none', async ({ app, service, client }) => {
    test.slow(); // many draft files written and removed, and two papers taken
    const page = await openExam(app, 16, { ready: '.error-box' });
    const order = await page.evaluate(async (path) => {
      const { examDrafts } = await import(path);
      const big = { answers: { 1: 'x'.repeat(150000) } };
      const after = [];
      for (let i = 0; i < 12; i++) {
        const pending = [examDrafts.save(77, big), examDrafts.clear(77)];
        await Promise.all(pending);
        after.push(await examDrafts.load(77));
      }
      examDrafts.save(78, { n: 1 });
      examDrafts.save(78, { n: 2 });
      examDrafts.save(78, { n: 3 });
      const last = await examDrafts.load(78);
      const refused = await Promise.all([examDrafts.save('78', {}), examDrafts.load(7.5), examDrafts.clear(null)]);
      return { after, last, refused };
    }, TAKE_JS);
    expect(order.after).toEqual(Array(12).fill(null));
    expect(order.last).toEqual({ n: 3 });
    expect(order.refused).toEqual([null, null, null]);

    const questions = paperOf(service, 12).questions.map(({ answer, explanation, ...q }) => q);
    const papers = [
      ['an id sent as text, flat', { success: true, exam: { id: '12', title: '文本编号' }, questions, record_id: 5, remaining_seconds: 600 },
        () => expect(page.locator('.take-result .score')).toBeVisible()],
      ['a fractional id inside data', { success: true, data: { exam: { id: 12.5, title: '小数编号' }, questions, record_id: 6, remaining_seconds: 600 } },
        () => expect.poll(() => toastCount(page, '交卷失败：试卷不存在（已恢复考试状态）')).toBe(1)],
    ];
    const draftCommands = () => ['load_draft', 'save_draft', 'clear_draft'].map((c) => client.host.sentCommands(c).length);
    const counted = draftCommands();
    for (const [name, body, outcome] of papers) {
      await test.step(name, async () => {
        service.override('exam/take.php', { status: 200, body });
        await reopenExam(page, 12);
        const exam = body.exam || body.data.exam;
        await expect(page.locator('.take-page > .topbar .title')).toHaveText(exam.title);
        await card(page).locator('.opt').nth(1).click();
        await page.getByRole('button', { name: '标记本题' }).click();
        await page.locator('.take-page > .topbar').getByRole('button', { name: '交 卷' }).click();
        await page.locator('.modal-mask').last().getByRole('button', { name: '确认交卷' }).click();
        await outcome();
      });
    }
    // The service knows "12" and judged it; it knows no paper 12.5.
    expect(service.state.submissions.map((s) => s.body)).toMatchObject([{ exam_id: '12', record_id: 5, answers: { 201: 1 }, marked_questions: [201] }]);
    expect(service.requestsTo('exam/submit.php').at(-1).body).toMatchObject({ exam_id: 12.5, record_id: 6 });
    await app.settle();
    expect(draftCommands()).toEqual(counted);
    expect(app.errors).toEqual([]);
  });
});
