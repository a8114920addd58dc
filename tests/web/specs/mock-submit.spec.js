'use strict';
// Submitting the simulated exam: the confirmation, the body, the result, and
// what failures keep: the exam, the draft and the pad picture.
const { test, expect } = require('../support/fixtures');
const { openMock, laidOut, begin, leaveOnce, block, showQuestion, draftOf, submits, banner, padStored, submitConfirmed, stroke, holdReplies, ownedBy } = require('../support/mock-exam');
const { answeredRequests } = require('../support/flows');
const { draftWrites, answerLateOutside } = require('../support/exam');

// Every step is a round trip to a browser that draws a tilted A3 spread.
test.describe.configure({ timeout: 180000 });

test.describe('submission', () => {
  test('the confirmation, the exact body and the result', async ({ app, service }) => {
    const page = await openMock(app, 11);
    await page.evaluate(async () => {
      const { registerActivePlugin } = await import('/js/plugin-state.js');
      registerActivePlugin('study-records', { manifest: { id: 'study-records' }, def: {}, cssLinks: [] });
    });
    await block(page, 101).locator('.sim-opt').nth(2).click();
    await block(page, 103).locator('.sim-mark').click();
    await showQuestion(page, 7, 107);
    await block(page, 107).locator('.sim-sub[data-sub="0"] .sim-opt').nth(1).click();

    await page.locator('.sim-submit').click();
    const confirm = page.locator('.sim-confirm');
    await expect(confirm.locator('.sim-confirm-title')).toHaveText('交 卷 确 认');
    await expect(confirm.locator('.sim-confirm-text')).toHaveText('还有 2、3、4、5、6、7 共 6 题未作答。交卷后将无法继续修改，确定交卷吗？');
    await expect(confirm.locator('em')).toHaveText('2、3、4、5、6、7');
    await page.getByRole('button', { name: '继续作答' }).click();
    await expect(confirm).not.toHaveClass(/show/);
    await app.settle();
    expect(submits(service)).toHaveLength(0);

    await page.locator('.sim-hud-btn', { hasText: '答 题 卡' }).click();
    await page.locator('.sim-card-submit').click();
    await expect(page.locator('.sim-card')).not.toHaveClass(/open/);
    await page.getByRole('button', { name: '确定交卷' }).click();
    await expect.poll(() => submits(service).length).toBe(1);
    const recordId = service.state.examRecords[service.state.examRecords.length - 1].id;
    expect(submits(service)[0].body).toEqual({
      exam_id: 11, record_id: recordId, answers: { 101: 2, 107: { 0: 1 } }, marked_questions: [103], cheat_violations: 0,
    });
    const result = page.locator('.sim-result-card');
    await expect(result.locator('.sim-result-title')).toHaveText('考 试 结 束');
    await expect(result.locator('.sim-result-score')).toHaveText('得分 9 / 47未及格');
    await expect(result.locator('.sim-result-line')).toHaveText([/^用时：0 分 \d+ 秒$/, '已作答：1 / 7 题', '答对：1 题次（含材料小题）', '切出页面：0 次']);
    await expect(result.locator('.sim-result-note')).toHaveCount(0);
    await result.getByRole('button', { name: '查看历史成绩' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/history');
  });

  test('a failed submission resumes the exam and keeps draft and pad until the service takes it', async ({ app, service }) => {
    const page = await openMock(app, 11, { clock: true });
    await block(page, 101).locator('.sim-opt').nth(2).click();
    await page.clock.runFor(500);
    await expect.poll(() => draftOf(app, 11)).not.toBeNull();
    await page.locator('.sim-hud-btn', { hasText: '草 稿 纸' }).click();
    await stroke(page, 100);
    await page.clock.runFor(800);
    expect(await padStored(page, 11)).toMatch(/^data:image\/png;base64,/);

    const cases = [
      ['HTTP 500', () => service.override('exam/submit.php', { status: 500, body: { success: false, message: '服务器忙' }, times: 1 }), '服务器忙'],
      ['signed out', () => service.override('exam/submit.php', { status: 401, body: { success: false, message: '请先登录' }, times: 1 }), '请先登录'],
      ['offline', () => app.client.host.call('set_base_url', { baseUrl: 'http://127.0.0.1:9' }), '请求失败（HTTP 0）'],
    ];
    for (const [i, [name, arrange, message]] of cases.entries()) {
      await test.step(name, async () => {
        await arrange();
        // A stroke whose save is still waiting is written with the
        // submission.
        if (i === 0) await stroke(page, 200);
        const before = await padStored(page, 11);
        await submitConfirmed(page);
        await expect(banner(page).locator('.sim-banner-text')).toHaveText(`交卷失败：${message}（已恢复考试状态）`);
        await expect(banner(page)).toHaveClass(/red/);
        if (name === 'signed out') {
          // A lost session also asks whether to sign in again; here the
          // user stays with the exam.
          await page.locator('.modal-mask', { hasText: '登录已失效' }).getByRole('button', { name: '取消' }).click();
          await page.clock.runFor(600);
          await expect(page.locator('.modal-mask')).toHaveCount(0);
        }
        const after = await padStored(page, 11);
        expect(after).toMatch(/^data:image\/png;base64,/);
        if (i === 0) expect(after).not.toBe(before);
        // The refusal has been dealt with: a clear of the draft would have come.
        await app.settle();
        expect(await draftOf(app, 11)).not.toBeNull();
        await expect(page.locator('.sim-pad')).not.toHaveClass(/open/);
        await page.locator('.sim-pad-tab').click();
        await expect(page.locator('.sim-pad')).toHaveClass(/open/);
        // Out of the way, by its head, as far as it goes.
        await page.locator('.sim-pad-title').hover({ position: { x: 5, y: 5 } });
        await page.mouse.down();
        await page.mouse.move(2000, 2000, { steps: 3 });
        await page.mouse.up();
        await expect(page.locator('.sim-pad')).toHaveCSS('left', '1200px');
        await expect(page.locator('.sim-pad')).toHaveCSS('top', '760px');
        await expect(page.locator('.sim-pad')).toHaveClass(/moved/);
        // The exam goes on: answers, saves and the clock.
        await block(page, 102).locator('.sim-opt').nth(i + 1).click();
        await page.clock.runFor(500);
        await expect.poll(async () => (await draftOf(app, 11))?.answers['102']).toBe(i + 1);
        const shown = await page.locator('.sim-clock').textContent();
        await page.clock.runFor(1000);
        await expect(page.locator('.sim-clock')).not.toHaveText(shown);
      });
    }
    await app.client.host.call('set_base_url', { baseUrl: service.url });
    await submitConfirmed(page);
    await expect(page.locator('.sim-result')).toHaveClass(/show/);
    await expect.poll(() => draftOf(app, 11)).toBeNull();
    expect(await padStored(page, 11)).toBeNull();
    expect(submits(service).at(-1).body.answers).toEqual({ 101: 2, 102: 3 });
  });

  test('a submission refused for a lost session offers to sign in again; the paper then opens with every answer and the time left', async ({ app, service }) => {
    const { signIn } = require('../support/flows');
    const page = await openMock(app, 11);
    await block(page, 101).locator('.sim-opt').nth(2).click();
    await showQuestion(page, 7, 107);
    await block(page, 107).locator('.sim-sub[data-sub="0"] .sim-opt').nth(1).click();
    service.override('exam/submit.php', { status: 401, body: { success: false, message: '未登录或登录已过期' }, times: 1 });
    await submitConfirmed(page);
    await expect(banner(page).locator('.sim-banner-text')).toHaveText('交卷失败：未登录或登录已过期（已恢复考试状态）');
    const ask = page.locator('.modal-mask', { hasText: '登录已失效' });
    await expect(ask.locator('h3')).toHaveText('交卷失败');
    // The draft is on disk before the user decides.
    await expect.poll(async () => (await draftOf(app, 11))?.answers).toEqual({ 101: 2, 107: { 0: 1 } });
    await ask.getByRole('button', { name: '重新登录' }).click();
    await expect(page.locator('.login-card')).toBeVisible();
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    await expect(page.locator('.sim-root')).toHaveCount(0);
    // A draft written as the page went has landed.
    await app.settle();
    const stored = await draftOf(app, 11);
    expect(stored.answers).toEqual({ 101: 2, 107: { 0: 1 } });
    expect(stored.remaining).toBeGreaterThan(0);

    await signIn(app);
    await page.evaluate(() => { location.hash = '#/mock/11'; });
    await laidOut(page);
    const left = await page.evaluate(async (r) => (await import('/js/ui.js')).fmtHms(r), stored.remaining);
    await expect(page.locator('.sim-clock')).toHaveText(left);
    await expect(block(page, 101).locator('.sim-opt').nth(2)).toHaveClass(/chosen/);
    await begin(page);
    await submitConfirmed(page);
    await expect(page.locator('.sim-result')).toHaveClass(/show/);
    expect(submits(service).at(-1).body.answers).toEqual({ 101: 2, 107: { 0: 1 } });
  });

  test('the draft is on disk before the paper goes, and a save still on its way cannot bring it back', async ({ app, service }) => {
    const page = await openMock(app, 11, { clock: true });
    const saving = holdReplies(app.client.host, (m) => m.cmd === 'save_draft');
    const writes = () => saving.issued.filter((cmd) => cmd === 'save_draft' || cmd === 'clear_draft');
    await block(page, 101).locator('.sim-opt').nth(2).click();
    await page.clock.runFor(500);
    await expect.poll(() => saving.count).toBe(1);
    // A second answer whose merged save has not come yet: the submission
    // writes it, after the save still on its way, before the paper goes.
    await block(page, 102).locator('.sim-opt').nth(1).click();
    await submitConfirmed(page);
    await app.settle({ of: (m) => m.cmd !== 'save_draft' });
    expect(submits(service)).toHaveLength(0);
    await saving.release();
    await expect.poll(() => saving.count).toBe(1);
    await app.settle({ of: (m) => m.cmd !== 'save_draft' });
    expect(submits(service)).toHaveLength(0);
    await saving.release();
    await expect.poll(() => app.client.host.sentCommands('save_draft').length).toBe(2);
    expect(app.client.host.sentCommands('save_draft')[1].args.draft.answers).toEqual({ 101: 2, 102: 1 });
    await expect(page.locator('.sim-result')).toHaveClass(/show/);
    expect(submits(service)[0].body.answers).toEqual({ 101: 2, 102: 1 });
    // The clear came after both saves.
    await expect.poll(writes).toEqual(['save_draft', 'save_draft', 'clear_draft']);
    await expect.poll(() => draftOf(app, 11)).toBeNull();
  });

  test('the pass flag reads as exam taking reads it: 1 and "1" are passed, 0 and "0" are not', async ({ app, service }) => {
    const page = await openMock(app, 12, { start: false });
    for (const [flag, verdict] of [[1, '及　格'], ['1', '及　格'], [true, '及　格'], [0, '未及格'], ['0', '未及格'], [false, '未及格']]) {
      await test.step(JSON.stringify(flag), async () => {
        service.override('exam/submit.php', {
          status: 200, times: 1,
          body: { success: true, data: { score: 4, total_score: 4, is_passed: flag, correct_count: 2, total_count: 3, status: 'completed' } },
        });
        await page.evaluate(() => { location.hash = '#/exams'; });
        await expect(page.locator('.sim-root')).toHaveCount(0);
        await page.evaluate(() => { location.hash = '#/mock/12'; });
        await laidOut(page);
        await begin(page);
        await submitConfirmed(page);
        await expect(page.locator('.sim-result-card .sim-result-score')).toHaveText(`得分 4 / 6${verdict}`);
      });
    }
  });

  const forcedFinishes = [
    { name: 'the third leave', clock: false, finish: async (page) => { for (let i = 0; i < 3; i++) await leaveOnce(page); } },
    { name: 'the time-up', clock: true, remaining: 3, finish: (page) => page.clock.runFor(3000) },
  ];
  for (const c of forcedFinishes) {
    test(`a finish by ${c.name} puts the draft on disk before the paper goes`, async ({ app, service }) => {
      if (c.remaining) await app.client.host.call('save_draft', { examId: 12, draft: ownedBy({ answers: {}, remaining: c.remaining }) });
      const page = await openMock(app, 12, { clock: c.clock });
      const saving = holdReplies(app.client.host, (m) => m.cmd === 'save_draft');
      await block(page, 201).locator('.sim-opt').nth(1).click();
      await c.finish(page);
      await expect.poll(() => saving.count).toBeGreaterThan(0);
      await app.settle({ of: (m) => m.cmd !== 'save_draft' });
      expect(submits(service)).toHaveLength(0);
      while (submits(service).length === 0) {
        if (saving.count > 0) await saving.release();
        else await expect.poll(() => saving.count + submits(service).length).toBeGreaterThan(0);
      }
      await expect(page.locator('.sim-result')).toHaveClass(/show/);
      const written = app.client.host.sentCommands('save_draft').at(-1).args.draft;
      expect(written.answers).toEqual({ 201: 1 });
      expect(submits(service)[0].body.answers).toEqual({ 201: 1 });
    });
  }

  test('a paper handed in by the third leave and answered late: the page left by then keeps the answers given since in exam taking', async ({ app, service, client }) => {
    test.slow(); // three papers, each opened on both pages
    const page = await openMock(app, 12, { start: false });
    const answered = answeredRequests(client);
    const cases = [
      { name: 'refused', answer: { status: 500, body: { success: false, message: '服务器繁忙' } }, since: true },
      { name: 'accepted', answer: {}, since: true },
      { name: 'accepted, nothing answered since: the draft of the paper goes', answer: {}, since: false },
    ];
    const takeCard = page.locator('.take-page .q-card');
    for (const [i, c] of cases.entries()) {
      await test.step(c.name, async () => {
        if (i > 0) {
          await page.evaluate(() => { location.hash = '#/mock/12'; });
          await laidOut(page);
        }
        await begin(page);
        await block(page, 201).locator('.sim-opt').nth(1).click();
        await expect.poll(async () => (await draftOf(app, 12))?.answers?.['201']).toBe(1);
        service.override('exam/submit.php', { held: true, times: 1, ...c.answer });
        for (let k = 0; k < 3; k++) await leaveOnce(page);
        await expect.poll(() => service.heldCount).toBe(1);
        await page.locator('.modal-mask', { hasText: '考试终止' }).getByRole('button', { name: '我知道了' }).click();
        await expect(page.locator('.modal-mask')).toHaveCount(0);
        if (c.since) {
          // The user goes on with the same paper in exam taking.
          await page.evaluate(() => { location.hash = '#/take/12'; });
          await expect(takeCard).toBeVisible();
          await page.getByRole('button', { name: '下一题 ›' }).click();
          await takeCard.locator('.opt', { hasText: '正确' }).click();
          await expect.poll(async () => (await draftOf(app, 12))?.answers?.['202']).toBe('正确');
        }
        const before = await draftOf(app, 12);
        const writes = draftWrites(client);
        // The simulated exam's paper answers now, late.
        await answerLateOutside(app, answered);
        if (c.since) {
          expect(await draftOf(app, 12)).toEqual(before);
          expect(draftWrites(client)).toBe(writes);
        } else {
          await expect.poll(() => draftOf(app, 12)).toBeNull();
        }
        await client.host.call('clear_draft', { examId: 12 });
      });
    }
    await expect(page.locator('.sim-result')).toHaveCount(0);
    expect(app.errors).toEqual([]);
  });

  test('the time runs out while the service refuses: the stored draft keeps the answers and says 0 remaining', async ({ app, service }) => {
    const cases = [
      // Four seconds left: an answer is saved with time to spare, then the
      // clock reaches 0.
      { name: 'the time runs out', examId: 11, stored: { answers: {}, remaining: 4 }, qid: 101, option: 2, runFor: 3000 },
      // No time at all: the first tick takes the clock below 0.
      { name: 'a paper without time', examId: 72, stored: { answers: { 2201: 1 } }, runFor: 0 },
    ];
    for (const c of cases) {
      await test.step(c.name, async () => {
        await app.client.host.call('save_draft', { examId: c.examId, draft: ownedBy(c.stored) });
        service.override('exam/submit.php', { status: 500, body: { success: false, message: '服务器忙' } });
        const page = c === cases[0] ? await openMock(app, c.examId, { clock: true }) : app.page;
        if (c !== cases[0]) {
          // The first exam's dialog stands above every page until it is closed.
          await page.locator('.modal-mask', { hasText: '考试终止' }).getByRole('button', { name: '我知道了' }).click();
          await page.clock.runFor(600);
          await page.evaluate((id) => { location.hash = `#/mock/${id}`; }, c.examId);
          await laidOut(page);
          await begin(page);
        }
        let answers = c.stored.answers;
        if (c.qid) {
          await block(page, c.qid).locator('.sim-opt').nth(c.option).click();
          await page.clock.runFor(500);
          await expect.poll(async () => (await draftOf(app, c.examId))?.answers[c.qid]).toBe(c.option);
          expect((await draftOf(app, c.examId)).remaining).toBeGreaterThan(0);
          answers = { [c.qid]: c.option };
        }
        await page.clock.runFor(c.runFor);
        await expect(banner(page).locator('.sim-banner-text')).toHaveText('交卷失败：服务器忙（2 秒后自动重试）');
        await expect.poll(async () => (await draftOf(app, c.examId))?.remaining).toBe(0);
        expect((await draftOf(app, c.examId)).answers).toEqual(answers);
      });
    }
    await test.step('reopened, the first exam gives no time back and hands in the stored answers', async () => {
      const page = app.page;
      service.clearOverride('exam/submit.php');
      await page.locator('.modal-mask', { hasText: '考试终止' }).getByRole('button', { name: '我知道了' }).click();
      await page.clock.runFor(600);
      await app.settle();
      const sent = submits(service).length;
      await page.evaluate(() => { location.hash = '#/mock/11'; });
      await laidOut(page);
      await expect(page.locator('.sim-clock')).toHaveText('00:00');
      await begin(page);
      await expect(page.locator('.sim-result')).toHaveClass(/show/);
      expect(submits(service)).toHaveLength(sent + 1);
      expect(submits(service).at(-1).body.answers).toEqual({ 101: 2 });
      await expect.poll(() => draftOf(app, 11)).toBeNull();
    });
  });

  test('after the time ran out, failed submissions retry after 2 s, doubling to 30 s, with the answers locked', async ({ app, service }) => {
    service.override('exam/submit.php', { status: 500, body: { success: false, message: '服务器忙' } });
    const page = await openMock(app, 72, { clock: true });
    const text = banner(page).locator('.sim-banner-text');
    await expect(text).toHaveText('交卷失败：服务器忙（2 秒后自动重试）');
    expect(submits(service)).toHaveLength(1);
    const waits = [2000, 4000, 8000, 16000, 30000, 30000];
    for (const [i, wait] of waits.entries()) {
      await page.clock.runFor(wait - 1);
      await app.settle();
      expect(submits(service)).toHaveLength(i + 1);
      await page.clock.runFor(1);
      await expect.poll(() => submits(service).length).toBe(i + 2);
      await expect(text).toHaveText(`交卷失败：服务器忙（${Math.min(wait * 2, 30000) / 1000} 秒后自动重试）`);
    }
    // One dialog for all attempts; the paper stays locked.
    const dialogs = page.locator('.modal-mask', { hasText: '考试终止' });
    await expect(dialogs).toHaveCount(1);
    await dialogs.getByRole('button', { name: '我知道了' }).click();
    await page.clock.runFor(600);
    await expect(dialogs).toHaveCount(0);
    await block(page, 2201).locator('.sim-opt').nth(1).click();
    await expect(block(page, 2201).locator('.sim-slot')).toHaveText('');
    await leaveOnce(page);
    await expect(dialogs).toHaveCount(0);
    await app.settle();
    expect(submits(service).every((r) => r.body.cheat_violations === 0 && Object.keys(r.body.answers).length === 0)).toBe(true);

    service.clearOverride('exam/submit.php');
    await page.clock.runFor(30000);
    await expect(page.locator('.sim-result')).toHaveClass(/show/);
    expect(submits(service)).toHaveLength(8);
    await page.clock.runFor(120000);
    await app.settle();
    expect(submits(service)).toHaveLength(8);
  });
});
