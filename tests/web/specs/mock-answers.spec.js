'use strict';
// Answering the simulated exam on its paper: values per kind, blanks and
// writing areas, marks and keys, and the draft shared with exam taking, read
// back through the real "load_draft".
const { test, expect } = require('../support/fixtures');
const { signInThroughHost, pauseClockAhead, recordToasts, toastsOf } = require('../support/flows');
const { DEMO } = require('../support/exam');
const { openMock, laidOut, begin, block, showQuestion, draftOf, saves, banner, paste, submitConfirmed, holdReplies, ownedBy } = require('../support/mock-exam');

// The service's second student, on the same computer.
const SECOND = { id: 2, username: 'second', password: 'second123' };

// Every step is a round trip to a browser that draws a tilted A3 spread.
test.describe.configure({ timeout: 180000 });

test.describe('answering', () => {
  test('each kind of answer: the value, the saved draft, the bracket and the card', async ({ app }) => {
    const page = await openMock(app, 11);
    const opt = (qid, i) => block(page, qid).locator('.sim-opt').nth(i).click();
    const steps = [
      { no: 1, qid: 101, act: () => opt(101, 2), value: 2, bracket: 'C', answered: 1, done: true },
      { no: 2, qid: 102, act: () => opt(102, 0), value: 0, bracket: 'A', answered: 2, done: true },
      { no: 3, qid: 103, act: async () => { await opt(103, 2); await opt(103, 0); }, value: [0, 2], bracket: 'AC', answered: 3, done: true },
      { no: 3, qid: 103, act: () => opt(103, 2), value: [0], bracket: 'A', answered: 3, done: true },
      { no: 3, qid: 103, act: () => opt(103, 0), value: undefined, bracket: '', answered: 2, done: false },
      { no: 4, qid: 104, act: () => opt(104, 1), value: '错误', bracket: '×', answered: 3, done: true },
      { no: 4, qid: 104, act: () => opt(104, 0), value: '正确', bracket: '√', answered: 3, done: true },
      {
        no: 5, qid: 105, value: '1', answered: 4, done: true,
        act: async () => { await block(page, 105).locator('.sim-blank').click(); await page.keyboard.type('  1 '); },
      },
      {
        no: 6, qid: 106, value: '极大值 2\n极小值 -2', answered: 5, done: true,
        act: async () => {
          await block(page, 106).locator('.sim-write').click();
          await page.keyboard.type('极大值 2');
          await page.keyboard.press('Enter');
          await page.keyboard.type('极小值 -2 ');
        },
      },
      {
        no: 7, qid: 107, value: { 0: 1 }, answered: 5, done: false, sub: { key: '0', bracket: 'B' },
        act: () => block(page, 107).locator('.sim-sub[data-sub="0"] .sim-opt').nth(1).click(),
      },
      {
        no: 7, qid: 107, value: { 0: 1, 1: 'x=400' }, answered: 6, done: true,
        act: async () => { await block(page, 107).locator('.sim-sub[data-sub="1"] .sim-write').click(); await page.keyboard.type('x=400'); },
      },
    ];
    for (const [i, s] of steps.entries()) {
      await test.step(`step ${i + 1}: question ${s.no}`, async () => {
        await showQuestion(page, s.no, s.qid);
        await s.act();
        await expect.poll(async () => ((await draftOf(app, 11)) || {}).answers?.[s.qid]).toEqual(s.value);
        if (s.bracket !== undefined) await expect(block(page, s.qid).locator('.sim-q-line .sim-slot')).toHaveText(s.bracket);
        if (s.sub) await expect(block(page, s.qid).locator(`.sim-sub[data-sub="${s.sub.key}"] .sim-slot`)).toHaveText(s.sub.bracket);
        const chosen = block(page, s.qid).locator('.sim-opt.chosen');
        if (Array.isArray(s.value)) await expect(chosen).toHaveCount(s.value.length);
        const cell = page.locator(`.sim-cell[data-no="${s.no}"]`);
        if (s.done) await expect(cell).toHaveClass(/answered/);
        else await expect(cell).not.toHaveClass(/answered/);
        await expect(page.locator('.sim-progress')).toHaveText(`已作答　${s.answered} / 7`);
        await expect(page.locator(`.sim-cell[data-no="${s.no}"]`)).toHaveClass(/cur/);
      });
    }
    const draft = await draftOf(app, 11);
    expect(draft).toMatchObject({ question_ids: [101, 102, 103, 104, 105, 106, 107], marked: [], index: 6 });
    expect(Object.keys(draft.answers).sort()).toEqual(['101', '102', '104', '105', '106', '107']);
    expect(typeof draft.remaining).toBe('number');
  });

  test('blanks keep 16 characters, leave on Enter and paste one plain line; writing areas paste plain text', async ({ app }) => {
    const page = await openMock(app, 11);
    await showQuestion(page, 5, 105);
    const blank = block(page, 105).locator('.sim-blank');
    await blank.click();
    await page.keyboard.type('一二三四五六七八九十甲乙丙丁戊己庚');
    await expect(blank).toHaveText('一二三四五六七八九十甲乙丙丁戊己');
    await page.keyboard.press('Enter');
    expect(await blank.evaluate((n) => document.activeElement === n)).toBe(false);
    await expect(blank).toHaveText('一二三四五六七八九十甲乙丙丁戊己');
    await blank.evaluate((n) => { n.textContent = ''; n.dispatchEvent(new InputEvent('input', { bubbles: true })); });
    await expect.poll(async () => ((await draftOf(app, 11)) || { answers: {} }).answers['105']).toBeUndefined();
    await paste(blank, '  <b>a</b>\r\nb\nc  ');
    await expect(blank).toHaveText('<b>a</b> b c');
    await paste(blank, '0123456789abcdef');
    await expect(blank).toHaveText('<b>a</b> b c0123');
    await expect.poll(async () => (await draftOf(app, 11))?.answers['105']).toBe('<b>a</b> b c0123');
    await expect(block(page, 105).locator('b')).toHaveCount(0);

    await showQuestion(page, 6, 106);
    const area = block(page, 106).locator('.sim-write');
    await paste(area, '<i>第一行</i>\r\n第二行\u00a0');
    await expect(area).toHaveValue('<i>第一行</i>\n第二行\u00a0');
    await expect.poll(async () => (await draftOf(app, 11))?.answers['106']).toBe('<i>第一行</i>\n第二行');
  });

  test('an empty blank, of a question or of a part, takes a click anywhere on its line, as a filled one does', async ({ app, service }) => {
    const part = (id, index) => ({ id, question_type: 'fill_blank', type_name: '填空题', score: 2, sub_question_index: index, content: `第 ${index + 1} 空`, answer: 'a' });
    service.state.papers.push({
      id: 82, title: '空白填空', subject: 'math', difficulty: 'easy', duration: 60, price: 0, creator_id: null,
      author_name: '澜序教研组', description: '', is_published: 1, share_code: null, created_at: '2026-11-20 09:00:00',
      questions: [
        { id: 821, question_type: 'fill_blank', type_name: '填空题', score: 2, content: '一加一等于', answer: '2' },
        { id: 822, question_type: 'fill_blank', type_name: '完形填空', score: 4, content: '填两空', sub_questions: [part(8221, 0), part(8222, 1)] },
      ],
    });
    const page = await openMock(app, 82);
    const cases = [
      { name: 'a question\'s blank', blank: block(page, 821).locator('.sim-blank'), answer: (a) => a[821] },
      { name: 'a part\'s blank', blank: block(page, 822).locator('.sim-sub[data-sub="1"] .sim-blank'), answer: (a) => a[822]?.[1] },
    ];
    for (const { name, blank, answer } of cases) {
      await test.step(name, async () => {
        await expect(blank).toHaveText('');
        const empty = await blank.boundingBox();
        // Where one writes: over the middle of the underline, a little above it.
        await page.mouse.click(empty.x + empty.width / 2, empty.y + empty.height - 8);
        expect(await blank.evaluate((n) => document.activeElement === n)).toBe(true);
        await page.keyboard.type('7');
        await expect(blank).toHaveText('7');
        await expect.poll(async () => answer(((await draftOf(app, 82)) || {}).answers || {})).toBe('7');
        // Filled, the blank keeps the line and the underline where they were.
        const filled = await blank.boundingBox();
        expect(Math.abs(filled.y + filled.height - (empty.y + empty.height))).toBeLessThan(0.5);
        expect(Math.abs(filled.height - empty.height)).toBeLessThan(0.5);
        await page.keyboard.press('Enter');
      });
    }
  });

  test('marks and keys: only while the exam runs and no field has the focus', async ({ app }) => {
    const page = await openMock(app, 11, { start: false });
    const nav = page.locator('.sim-nav-text');
    const card = page.locator('.sim-card');
    const defaultPrevented = (type, init) => page.evaluate(([t, i]) => {
      const ev = t === 'contextmenu' ? new MouseEvent(t, { bubbles: true, cancelable: true }) : new KeyboardEvent(t, { bubbles: true, cancelable: true, ...i });
      document.body.dispatchEvent(ev);
      return ev.defaultPrevented;
    }, [type, init]);

    // Before the opening click.
    await page.keyboard.press('c');
    await page.keyboard.press('ArrowRight');
    await expect(card).not.toHaveClass(/open/);
    await expect(nav).toHaveText('第 1 / 2 册');
    expect(await defaultPrevented('contextmenu')).toBe(false);
    expect(await defaultPrevented('keydown', { key: 'F12' })).toBe(true);
    await expect(banner(page)).not.toHaveClass(/show/);

    await begin(page);
    expect(await defaultPrevented('contextmenu')).toBe(true);
    await expect(banner(page)).toHaveText(/考试期间禁止使用右键菜单/);
    expect(await defaultPrevented('keydown', { key: 'I', ctrlKey: true, shiftKey: true })).toBe(true);
    await expect(banner(page)).toHaveText(/考试期间禁止打开开发者工具/);

    await showQuestion(page, 5, 105);
    const blank = block(page, 105).locator('.sim-blank');
    await blank.click();
    await page.keyboard.type('mc');
    await page.keyboard.press('ArrowRight');
    await expect(blank).toHaveText('mc');
    await expect(card).not.toHaveClass(/open/);
    await expect(block(page, 105)).not.toHaveClass(/marked/);
    await expect(nav).toHaveText('第 1 / 2 册');

    await block(page, 105).locator('.sim-stem').click();
    await page.locator('.sim-desk').click({ position: { x: 5, y: 500 }, force: true });
    await page.keyboard.press('m');
    await expect(block(page, 105)).toHaveClass(/marked/);
    await expect(page.locator('.sim-cell[data-no="5"]')).toHaveClass(/marked/);
    await expect.poll(async () => (await draftOf(app, 11))?.marked).toEqual([105]);
    await page.keyboard.press('M');
    await expect(block(page, 105)).not.toHaveClass(/marked/);
    await block(page, 105).locator('.sim-mark').click();
    await expect(block(page, 105)).toHaveClass(/marked/);
    await expect(page.locator('.sim-card-stats')).toHaveText(/标记 1/);
    await page.keyboard.press('C');
    await expect(card).toHaveClass(/open/);
    await page.getByTitle('收起').click();
    await expect(card).not.toHaveClass(/open/);
    await page.keyboard.press('ArrowRight');
    await expect(nav).toHaveText('第 2 / 2 册');
  });
});

test.describe('drafts', () => {
  test('a draft left by exam taking restores by shape; its index is ignored and its remaining time wins', async ({ app }) => {
    await app.client.host.call('save_draft', {
      examId: 11,
      draft: ownedBy({
        question_ids: [101, 102, 103, 104, 105, 106, 107],
        answers: { 101: 1, 102: 9, 103: [2, 0], 104: '正确', 105: null, 106: 5, 107: { 0: null, 1: '利润最大' }, 999: 1, abc: 2 },
        marked: [103, 999, '101'],
        index: 5,
        remaining: 1234,
      }),
    });
    const page = await openMock(app, 11, { clock: true, start: false });
    const toast = page.locator('#toasts .toast', { hasText: '已恢复上次作答进度' });
    await expect(toast).toBeVisible();
    // The toasts stand above the exam root.
    await expect.poll(() => page.evaluate(() => [document.getElementById('toasts'), document.querySelector('.sim-root')]
      .map((n) => Number(getComputedStyle(n).zIndex)))).toEqual([102, 100]);
    await expect(page.locator('.sim-clock')).toHaveText('20:34');
    await expect(page.locator('.sim-q[data-qid="101"] .sim-slot')).toHaveText('B');
    await expect(page.locator('.sim-q[data-qid="102"] .sim-slot')).toHaveText('');
    await expect(page.locator('.sim-q[data-qid="103"] .sim-slot')).toHaveText('AC');
    await expect(page.locator('.sim-q[data-qid="103"] .sim-opt.chosen')).toHaveCount(2);
    await expect(page.locator('.sim-q[data-qid="104"] .sim-slot')).toHaveText('√');
    await expect(page.locator('.sim-q[data-qid="105"] .sim-blank')).toHaveText('');
    await expect(page.locator('.sim-q[data-qid="106"] .sim-write')).toHaveValue('');
    await expect(page.locator('.sim-q[data-qid="107"] .sim-sub[data-sub="1"] .sim-write')).toHaveValue('利润最大');
    await expect(page.locator('.sim-q.marked')).toHaveCount(1);
    await expect(page.locator('.sim-q[data-qid="103"]')).toHaveClass(/marked/);
    await expect(page.locator('.sim-nav-text')).toHaveText('第 1 / 2 册');
    await expect(page.locator('.sim-cell.cur')).toHaveCount(0);
    // Answered here: three questions; the material one has only one of two.
    await expect(page.locator('.sim-progress')).toHaveText('已作答　3 / 7');
    await begin(page);
    await expect(page.locator('.sim-clock')).toHaveText('20:33');

    // A draft whose answers are not an object gives back nothing at all.
    await page.evaluate(() => { location.hash = '#/exams'; });
    await expect(page.locator('.sim-root')).toHaveCount(0);
    await app.client.host.call('save_draft', { examId: 11, draft: ownedBy({ answers: [1], marked: [101], remaining: 50 }) });
    await app.reopen('#/mock/11');
    await laidOut(page);
    await page.clock.runFor(1000);
    await expect(page.locator('.sim-clock')).toHaveText('02:00:00');
    await expect(page.locator('.sim-q.marked')).toHaveCount(0);
    await expect(page.locator('.sim-progress')).toHaveText('已作答　0 / 7');
  });

  test('one draft, two pages: a question with parts of any kind is answered part by part on both, and handed in by sub key', async ({ app, service }) => {
    // A paper whose fill-in and text questions have parts of their own.
    const part = (id, type, index) => ({ id, question_type: type, type_name: type === 'text' ? '解答题' : '填空题', score: 3, sub_question_index: index, content: `第 ${index + 1} 问`, answer: type === 'text' ? '' : `答${index}` });
    service.state.papers.push({
      id: 81, title: '分问草稿', subject: 'math', difficulty: 'easy', duration: 60, price: 0, creator_id: null,
      author_name: '澜序教研组', description: '', is_published: 1, share_code: null, created_at: '2026-11-20 09:00:00',
      questions: [
        { id: 811, question_type: 'single_choice', type_name: '单选题', score: 5, content: '选一项', options: ['甲', '乙', '丙', '丁'], answer: 'A' },
        { id: 812, question_type: 'fill_blank', type_name: '完形填空', score: 6, content: '填两空', sub_questions: [part(8121, 'fill_blank', 0), part(8122, 'fill_blank', 1)] },
        { id: 813, question_type: 'text', type_name: '阅读理解', score: 6, content: '分两问作答', sub_questions: [part(8131, 'text', 0), part(8132, 'text', 1)] },
      ],
    });
    // A member for a question this paper does not have, from elsewhere.
    await app.client.host.call('save_draft', { examId: 81, draft: ownedBy({ answers: { 999: '别处的答案' } }) });
    await signInThroughHost(app);
    const page = await app.open('#/take/81');
    const takeCard = page.locator('.take-page .q-card');
    await takeCard.locator('.opt').nth(1).click();
    await page.getByRole('button', { name: '下一题 ›' }).click();
    await takeCard.locator('.q-sub').nth(0).locator('.answer-box').fill('答0');
    await takeCard.locator('.q-sub').nth(1).locator('.answer-box').fill('答1');
    await page.getByRole('button', { name: '下一题 ›' }).click();
    await takeCard.locator('.q-sub').nth(0).locator('.answer-box').fill('由题设可知');
    const taken = { 811: 1, 812: { 0: '答0', 1: '答1' }, 813: { 0: '由题设可知', 1: null }, 999: '别处的答案' };
    await expect.poll(async () => (await draftOf(app, 81))?.answers).toEqual(taken);

    // The same paper as a simulated exam: each part has its own field,
    // filled with what exam taking wrote; a character typed into one part
    // keeps the others.
    const openBooklet = async () => {
      await page.evaluate(() => { location.hash = '#/exams'; });
      await expect(page.locator('.take-page, .sim-root')).toHaveCount(0);
      await page.evaluate(() => { location.hash = '#/mock/81'; });
      await laidOut(page);
      await begin(page);
    };
    await openBooklet();
    await expect(block(page, 812).locator('.sim-sub .sim-blank')).toHaveText(['答0', '答1']);
    await expect(block(page, 813).locator('.sim-sub .sim-write')).toHaveCount(2);
    expect(await block(page, 813).locator('.sim-sub .sim-write').evaluateAll((all) => all.map((a) => a.value))).toEqual(['由题设可知', '']);
    await expect(page.locator('.sim-progress')).toHaveText('已作答　2 / 3');
    await block(page, 811).locator('.sim-opt').nth(2).click();
    await block(page, 813).locator('.sim-sub[data-sub="1"] .sim-write').click();
    await page.keyboard.type('z');
    const written = { 811: 2, 812: { 0: '答0', 1: '答1' }, 813: { 0: '由题设可知', 1: 'z' }, 999: '别处的答案' };
    await expect.poll(async () => (await draftOf(app, 81))?.answers).toEqual(written);
    await expect(page.locator('.sim-progress')).toHaveText('已作答　3 / 3');

    // Back in exam taking every part is there, the one given on paper too.
    await page.evaluate(() => { location.hash = '#/exams'; });
    await expect(page.locator('.sim-root')).toHaveCount(0);
    await page.evaluate(() => { location.hash = '#/take/81'; });
    // It opens where the paper was answered last.
    await expect(takeCard.locator('.q-head')).toContainText('第 3 / 3 题');
    const boxes = () => takeCard.locator('.q-sub .answer-box').evaluateAll((all) => all.map((b) => b.value));
    expect(await boxes()).toEqual(['由题设可知', 'z']);
    await page.getByRole('button', { name: '‹ 上一题' }).click();
    await expect(takeCard.locator('.q-head')).toContainText('第 2 / 3 题');
    expect(await boxes()).toEqual(['答0', '答1']);
    await page.getByRole('button', { name: '‹ 上一题' }).click();
    await expect(takeCard.locator('.opt.chosen .opt-letter')).toHaveText('C');

    // Handed in on paper, each part goes under its sub key, as the
    // service judges it.
    await openBooklet();
    await submitConfirmed(page);
    await expect(page.locator('.sim-result')).toHaveClass(/show/);
    expect(service.state.submissions.at(-1).body.answers).toEqual({ 811: 2, 812: { 0: '答0', 1: '答1' }, 813: { 0: '由题设可知', 1: 'z' } });
    expect(service.state.submissions.at(-1).score).toBe(6);
    expect(app.errors).toEqual([]);
  });

  test('a draft is its user\'s: another user starts clean, hands in only their own answers, and the first gets theirs back', async ({ app, service }) => {
    await recordToasts(app.page);
    const page = await openMock(app, 11);
    await block(page, 101).locator('.sim-opt').nth(2).click();
    await block(page, 101).locator('.sim-mark').click();
    await expect.poll(async () => (await draftOf(app, 11))?.marked).toEqual([101]);
    const first = await draftOf(app, 11);
    expect(first.owner).toEqual(DEMO);
    const reopenAs = async (credentials) => {
      await signInThroughHost(app, credentials);
      await app.reopen('#/mock/11');
      await laidOut(page);
      await begin(page);
      await app.settle();
    };

    await reopenAs(SECOND);
    expect(await toastsOf(page)).not.toContain('已恢复上次作答进度');
    await expect(block(page, 101).locator('.sim-opt.chosen')).toHaveCount(0);
    await expect(page.locator('.sim-progress')).toHaveText('已作答　0 / 7');
    await expect(page.locator('.sim-cell.marked')).toHaveCount(0);
    await block(page, 101).locator('.sim-opt').nth(0).click();
    await expect.poll(async () => (await draftOf(app, 11))?.answers?.['101']).toBe(0);
    const both = await draftOf(app, 11);
    expect(both.owner).toEqual({ id: SECOND.id, username: SECOND.username });
    expect(both.others).toEqual([first]);
    await submitConfirmed(page);
    await expect(page.locator('.sim-result')).toHaveClass(/show/);
    expect(service.state.submissions.map((s) => [s.user_id, s.body.answers])).toEqual([[SECOND.id, { 101: 0 }]]);
    await expect.poll(() => draftOf(app, 11)).toEqual(first);

    await reopenAs(undefined);
    await expect.poll(() => toastsOf(page)).toContain('已恢复上次作答进度');
    await expect(block(page, 101).locator('.sim-opt.chosen')).toHaveCount(1);
    await expect(block(page, 101).locator('.sim-opt').nth(2)).toHaveClass(/chosen/);
    await expect(page.locator('.sim-cell[data-no="1"]')).toHaveClass(/marked/);
    expect(app.errors).toEqual([]);
  });

  test('nothing is saved before the draft is restored, though the opening was clicked', async ({ app }) => {
    const page = app.page;
    await page.clock.install();
    await pauseClockAhead(page);
    await signInThroughHost(app);
    // Only the page's first load waits; the test's own reads pass.
    let held = false;
    const loading = holdReplies(app.client.host, (m) => m.cmd === 'load_draft' && !held && (held = true));
    await app.open('#/mock/11');
    await expect.poll(() => loading.count).toBe(1);
    await page.clock.runFor(1000);
    await expect(page.locator('.sim-layout')).not.toHaveClass(/hidden/);
    await page.locator('.sim-opening').click();
    await page.keyboard.press('m');
    await page.clock.runFor(61000);
    await app.settle();
    expect(saves(app)).toBe(0);
    await loading.release();
    await expect(page.locator('.sim-layout')).toHaveClass(/hidden/, { timeout: 60000 });
    await block(page, 101).locator('.sim-opt').nth(1).click();
    await page.clock.runFor(500);
    await expect.poll(() => saves(app)).toBe(1);
    await expect.poll(async () => (await draftOf(app, 11))?.answers).toEqual({ 101: 1 });
  });

  test('saves merge within 500 ms, come every 30 s and stop with the submission', async ({ app }) => {
    const page = await openMock(app, 11, { clock: true });
    await app.settle();
    expect(saves(app)).toBe(0);
    await block(page, 101).locator('.sim-opt').nth(0).click();
    await page.clock.runFor(499);
    await block(page, 101).locator('.sim-opt').nth(3).click();
    await page.clock.runFor(499);
    await app.settle();
    expect(saves(app)).toBe(0);
    await page.clock.runFor(1);
    await expect.poll(() => saves(app)).toBe(1);
    await expect.poll(async () => (await draftOf(app, 11))?.answers).toEqual({ 101: 3 });
    await page.clock.runFor(30500);
    await expect.poll(() => saves(app)).toBe(2);
    await page.clock.runFor(30000);
    await expect.poll(() => saves(app)).toBe(3);
    // An answer whose save is still waiting when the paper goes is on disk
    // before the paper is sent; after it nothing is written any more.
    await block(page, 101).locator('.sim-opt').nth(1).click();
    await submitConfirmed(page);
    await expect(page.locator('.sim-result')).toHaveClass(/show/);
    await page.clock.runFor(61000);
    await app.settle();
    expect(saves(app)).toBe(4);
    expect(app.client.host.sentCommands('save_draft')[3].args.draft.answers).toEqual({ 101: 1 });
    await expect.poll(() => draftOf(app, 11)).toBeNull();
  });
});
