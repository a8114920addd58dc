'use strict';
// Exam taking under Playwright's clock: the countdown with its warnings and
// the automatic submission, paced retries once the time is up, leave
// counting, when the draft is saved, and leaving the page mid-exam.
const { test, expect } = require('../support/fixtures');
const { openExam, leaveAndReturn, toastCount, storedDraft, ownedBy, draftWrites, answerLateOutside } = require('../support/exam');
const { holdReplies, releaseHeld, answeredRequests } = require('../support/flows');
const { laidOut, begin } = require('../support/mock-exam');

const TIME_UP = '考试时间已到，系统自动交卷';
const FAILED = '交卷失败：服务器繁忙（已恢复考试状态）';

function setDuration(service, id, minutes) {
  service.state.papers.find((p) => p.id === id).duration = minutes;
}

function draftsSent(client) {
  return client.host.sentCommands('save_draft').map((m) => m.args.draft);
}

// The toasts of leave counting, of the time and of submission.
function leaveToasts(page) {
  return page.evaluate(() => window.__toastLog.map((t) => t.text).filter((t) => /离开考试页面|考试时间|交卷|cheating/.test(t)));
}

// The refusals of a paper handed in with the time up, in order.
function retryToasts(page) {
  return page.evaluate(() => window.__toastLog.map((t) => t.text).filter((t) => t.endsWith('秒后自动重试）')));
}

const card = (page) => page.locator('.take-page .q-card');
const timer = (page) => page.locator('.take-page .take-timer');

test.describe('exam taking on the clock', () => {
  test('the countdown: first tick at once, each warning once, then the automatic submission', async ({ app, service }) => {
    setDuration(service, 12, 6);
    const page = await openExam(app, 12, { paused: true });
    await expect(timer(page)).toHaveText('05:59');
    await expect(timer(page)).toHaveClass(/normal/);

    await page.clock.runFor(58000);
    await expect(timer(page)).toHaveText('05:01');
    await expect.poll(() => toastCount(page, '考试时间不足 5 分钟')).toBe(0);
    await page.clock.runFor(1000);
    await expect(timer(page)).toHaveText('05:00');
    await expect(timer(page)).toHaveClass(/warn/);
    await expect.poll(() => toastCount(page, '考试时间不足 5 分钟')).toBe(1);

    await page.clock.runFor(239000);
    await expect(timer(page)).toHaveText('01:01');
    await expect(timer(page)).toHaveClass(/warn/);
    await page.clock.runFor(1000);
    await expect(timer(page)).toHaveClass(/danger/);
    await expect.poll(() => toastCount(page, '考试时间不足 1 分钟！')).toBe(1);

    await page.clock.runFor(59000);
    await expect(timer(page)).toHaveText('00:01');
    await app.settle();
    expect(service.requestsTo('exam/submit.php')).toHaveLength(0);
    await page.clock.runFor(1000);
    await expect.poll(() => toastCount(page, TIME_UP)).toBe(1);
    await expect(page.locator('.take-result .verdict')).toHaveText('未通过');
    expect(service.requestsTo('exam/submit.php')).toHaveLength(1);
    await expect.poll(() => toastCount(page, '考试时间不足 5 分钟')).toBe(1);
    await expect.poll(() => toastCount(page, '考试时间不足 1 分钟！')).toBe(1);
  });

  for (const c of [
    { name: 'a paper without any time', minutes: 0, draft: null, sent: {} },
    // Written when the time had run out and the service refused the paper:
    // reopened, the exam gives no time back and hands in those answers.
    { name: 'a draft written after the time ran out', minutes: 30, draft: { answers: { 501: 0 }, remaining: 0 }, sent: { 501: 0 } },
  ]) {
    test(`${c.name} gives both warnings and submits at once`, async ({ app, service }) => {
      setDuration(service, 15, c.minutes);
      if (c.draft) await app.client.host.call('save_draft', { examId: 15, draft: ownedBy(c.draft) });
      const page = await openExam(app, 15, { paused: true, ready: '.take-result' });
      await expect.poll(() => toastCount(page, '考试时间不足 5 分钟')).toBe(1);
      await expect.poll(() => toastCount(page, '考试时间不足 1 分钟！')).toBe(1);
      await expect.poll(() => toastCount(page, TIME_UP)).toBe(1);
      expect(service.state.submissions.map((s) => s.body.answers)).toEqual([c.sent]);
    });
  }

  test('once the time is up failed submissions are retried after 2, 4, 8, 16, 30, 30 s, with one dialog at most', async ({ app, service }) => {
    setDuration(service, 12, 1);
    const page = await openExam(app, 12, { paused: true });
    service.override('exam/submit.php', { status: 500, body: { success: false, message: '服务器繁忙' } });
    const posts = () => service.requestsTo('exam/submit.php').length;

    // The third return submits and warns; the submission fails and the
    // exam goes on; a fourth return submits again without a second dialog.
    for (let i = 0; i < 3; i++) await leaveAndReturn(page);
    await expect(page.locator('.modal h3')).toHaveText('警告：离开考场');
    await expect.poll(() => toastCount(page, FAILED)).toBe(1);
    await leaveAndReturn(page);
    await expect.poll(() => toastCount(page, FAILED)).toBe(2);
    expect(posts()).toBe(2);
    await expect(page.locator('.modal-mask')).toHaveCount(1);

    // 57 s were left after the two ticks that followed the failures. Once
    // the time is up each refusal says when the paper goes again.
    await page.clock.runFor(57000);
    await expect.poll(() => toastCount(page, TIME_UP)).toBe(1);
    const retryTexts = [2, 4, 8, 16, 30, 30, 30].map((s) => `交卷失败：服务器繁忙（${s} 秒后自动重试）`);
    await expect.poll(() => retryToasts(page)).toEqual(retryTexts.slice(0, 1));
    let tries = 1;
    for (const pause of [2000, 4000, 8000, 16000, 30000, 30000]) {
      await page.clock.runFor(pause - 1);
      await app.settle();
      await expect.poll(() => toastCount(page, TIME_UP), { message: `nothing before ${pause} ms` }).toBe(tries);
      await page.clock.runFor(1);
      tries += 1;
      await expect.poll(() => toastCount(page, TIME_UP), { message: `a try after ${pause} ms` }).toBe(tries);
      await expect.poll(() => retryToasts(page)).toEqual(retryTexts.slice(0, tries));
    }
    expect(await toastCount(page, FAILED)).toBe(2);
    expect(posts()).toBe(2 + tries);
    await expect(page.locator('.modal-mask')).toHaveCount(1);
    await expect(timer(page)).toHaveText('00:00');

    service.clearOverride('exam/submit.php');
    await page.clock.runFor(30000);
    await expect(page.locator('.take-result')).toBeVisible();
    expect(service.state.submissions.map((s) => s.body.cheat_violations)).toEqual([4]);
  });

  test('once the time is up the paper stays locked between the retries: nothing more is answered, saved or handed in', async ({ app, service, client }) => {
    setDuration(service, 12, 1);
    const page = await openExam(app, 12, { paused: true });
    await card(page).locator('.opt').nth(1).click();
    await expect.poll(() => storedDraft(client, 12)?.answers?.['201']).toBe(1);
    service.override('exam/submit.php', { status: 500, body: { success: false, message: '服务器繁忙' } });
    await page.clock.runFor(59000);
    await expect.poll(() => retryToasts(page)).toEqual(['交卷失败：服务器繁忙（2 秒后自动重试）']);
    const saves = client.host.sentCommands('save_draft').length;
    const stored = storedDraft(client, 12);

    // Between the tries every field of the paper is shut.
    await expect(card(page).locator('.opt').nth(0)).toBeDisabled();
    await card(page).locator('.opt').nth(0).click({ force: true });
    await page.getByRole('button', { name: '下一题 ›' }).click();
    await card(page).locator('.opt', { hasText: '正确' }).click({ force: true });
    await page.getByRole('button', { name: '下一题 ›' }).click();
    await expect(card(page).locator('.answer-box')).toHaveJSProperty('readOnly', true);
    await app.settle();
    await expect(page.locator('.tt-progress')).toContainText('已答 1');
    expect(client.host.sentCommands('save_draft')).toHaveLength(saves);

    service.clearOverride('exam/submit.php');
    await page.clock.runFor(2000);
    await expect(page.locator('.take-result')).toBeVisible();
    const bodies = service.requestsTo('exam/submit.php').map((r) => r.body.answers);
    expect(bodies).toEqual([{ 201: 1 }, { 201: 1 }]);
    expect(stored.answers).toEqual({ 201: 1, 202: null, 203: null });
  });

  test('at time-up the stored draft says 0 remaining before the submission is sent', async ({ app, service, client }) => {
    setDuration(service, 15, 1);
    const page = await openExam(app, 15, { paused: true });
    await card(page).locator('.opt').nth(0).click();
    await expect.poll(() => storedDraft(client, 15)?.answers).toEqual({ 501: 0 });
    expect(storedDraft(client, 15).remaining).toBe(59);
    // The service is slow to answer the submission: a client closed while
    // it waits must not find the seconds that had already run out.
    service.override('exam/submit.php', { hang: true });
    // The host is slow to write drafts: the paper waits for the one of
    // the time-up (and the periodic one before it).
    const drafts = holdReplies(client.host, (m) => m.cmd === 'save_draft');
    await page.clock.runFor(59000);
    await expect.poll(() => drafts.count).toBeGreaterThan(0);
    await app.settle();
    expect(service.requestsTo('exam/submit.php')).toHaveLength(0);
    while (drafts.count > 0 || service.requestsTo('exam/submit.php').length === 0) {
      if (drafts.count > 0) await drafts.release();
      else await expect.poll(() => drafts.count + service.requestsTo('exam/submit.php').length).toBeGreaterThan(0);
    }
    await expect.poll(() => service.requestsTo('exam/submit.php').length).toBe(1);
    expect(storedDraft(client, 15)).toMatchObject({ answers: { 501: 0 }, remaining: 0 });
  });

  test('three returns to the window submit once, whatever else coincides', async ({ app, service }) => {
    const page = await openExam(app, 12, { paused: true });
    // The submission stays on its way until the test lets it arrive.
    service.override('exam/submit.php', { held: true });
    await leaveAndReturn(page);
    await expect.poll(() => toastCount(page, '警告：离开考试页面（第 1/3 次），达到 3 次将自动交卷')).toBe(1);
    await leaveAndReturn(page);
    await expect.poll(() => toastCount(page, '警告：离开考试页面（第 2/3 次），达到 3 次将自动交卷')).toBe(1);

    await page.locator('.take-page > .topbar').getByRole('button', { name: '交 卷' }).click();
    await expect(page.locator('.modal h3')).toHaveText('交卷确认');
    await leaveAndReturn(page);
    await expect(page.locator('.modal h3')).toHaveText(['交卷确认', '警告：离开考场']);
    await expect(page.locator('.modal').nth(1).locator('p')).toHaveText('已多次离开考试页面，系统将自动交卷。');
    await expect.poll(() => toastCount(page, 'cheating')).toBe(1);
    // The warning lies over the confirmation; its button is still reached by the keyboard.
    await page.locator('.modal').nth(0).getByRole('button', { name: '确认交卷' }).press('Enter');
    await releaseHeld(service);
    await page.clock.runFor(1000);
    await expect(page.locator('.take-result')).toBeVisible();
    await leaveAndReturn(page);
    await page.locator('.modal').getByRole('button', { name: '我知道了' }).click();
    await page.clock.runFor(600);
    await expect(page.locator('.modal-mask')).toHaveCount(0);

    await app.settle();
    expect(service.requestsTo('exam/submit.php')).toHaveLength(1);
    expect(service.state.submissions[0].body.cheat_violations).toBe(3);
    expect(await leaveToasts(page)).toEqual([
      '警告：离开考试页面（第 1/3 次），达到 3 次将自动交卷', '警告：离开考试页面（第 2/3 次），达到 3 次将自动交卷', 'cheating']);
  });

  test('choices and marks save at once, text 400 ms after the last key, and everything every 30 s', async ({ app, client }) => {
    const page = await openExam(app, 11, { paused: true });
    await app.settle();
    expect(draftsSent(client)).toHaveLength(0);

    await card(page).locator('.opt').nth(0).click();
    await page.getByRole('button', { name: '下一题 ›' }).click();
    await page.getByRole('button', { name: '标记本题' }).click();
    await app.settle();
    // Moving on saved nothing: the two saves are the choice's and the mark's.
    expect(draftsSent(client).map((d) => [d.answers['101'], d.marked, d.index])).toEqual([[0, [], 0], [0, [102], 1]]);

    await page.locator('.take-side .sheet-cell').nth(4).click();
    const box = card(page).locator('.answer-box');
    await box.pressSequentially('ab');
    await page.clock.runFor(300);
    await box.pressSequentially('c');
    await page.clock.runFor(399);
    await app.settle();
    expect(draftsSent(client)).toHaveLength(2);
    await page.clock.runFor(1);
    await app.settle();
    expect(draftsSent(client)).toHaveLength(3);
    expect(draftsSent(client)[2]).toMatchObject({ answers: { 105: 'abc' }, index: 4 });
    await expect(page.locator('.sheet-count')).toHaveText('已答 2/7');

    await page.clock.runFor(30000 - 1000 - 700);
    await app.settle();
    expect(draftsSent(client)).toHaveLength(3);
    await page.clock.runFor(1000);
    await app.settle();
    expect(draftsSent(client)).toHaveLength(4);
    await page.clock.runFor(30000);
    await app.settle();
    const drafts = draftsSent(client);
    expect(drafts).toHaveLength(5);
    expect(drafts[3].remaining - drafts[4].remaining).toBe(30);
    await expect.poll(() => storedDraft(client, 11)).toEqual(drafts[4]);
  });

  test('a paper handed in by the third leave and answered late: the page left by then keeps the answers given since in the simulated exam', async ({ app, service, client }) => {
    test.slow(); // three papers, each opened on both pages
    const page = await openExam(app, 12);
    const answered = answeredRequests(client);
    const cases = [
      { name: 'refused', answer: { status: 500, body: { success: false, message: '服务器繁忙' } }, since: true },
      { name: 'accepted', answer: {}, since: true },
      { name: 'accepted, nothing answered since: the draft of the paper goes', answer: {}, since: false },
    ];
    for (const c of cases) {
      await test.step(c.name, async () => {
        await page.evaluate(() => { location.hash = '#/take/12'; });
        await expect(card(page)).toBeVisible();
        await card(page).locator('.opt').nth(1).click();
        await expect.poll(() => storedDraft(client, 12)?.answers?.['201']).toBe(1);
        service.override('exam/submit.php', { held: true, times: 1, ...c.answer });
        for (let i = 0; i < 3; i++) await leaveAndReturn(page);
        await expect.poll(() => service.heldCount).toBe(1);
        if (c.since) {
          // The user goes on with the same paper as a simulated exam.
          await page.evaluate(() => { location.hash = '#/mock/12'; });
          await laidOut(page);
          await begin(page);
          await page.locator('.sim-spread.shown .sim-q[data-qid="202"] .sim-opt').nth(0).click();
          await expect.poll(() => storedDraft(client, 12)?.answers?.['202']).toBe('正确');
        }
        const before = storedDraft(client, 12);
        const writes = draftWrites(client);
        // The take page's paper answers now, late.
        await answerLateOutside(app, answered);
        if (c.since) {
          expect(storedDraft(client, 12)).toEqual(before);
          expect(draftWrites(client)).toBe(writes);
        } else {
          await expect.poll(() => storedDraft(client, 12)).toBeNull();
        }
        // Clean for the next case.
        await client.host.call('clear_draft', { examId: 12 });
      });
    }
    await expect(page.locator('.take-result')).toHaveCount(0);
    expect(app.errors).toEqual([]);
  });

  test('leaving mid-exam submits nothing, stops the saves and closes the dialogs', async ({ app, service, client }) => {
    test.slow(); // two hours of the clock run over the dashboard's own timers
    const page = await openExam(app, 11, { paused: true });
    await page.locator('.take-side .sheet-cell').nth(4).click();
    await card(page).locator('.answer-box').fill('写到一半');
    await page.locator('.take-page > .topbar').getByRole('button', { name: '交 卷' }).click();
    await expect(page.locator('.modal h3')).toHaveText('交卷确认');

    await page.evaluate(() => { location.hash = '#/dashboard'; });
    await expect(page.locator('.dash-root')).toBeVisible();
    // The text still waiting for its save was written on the way out.
    await app.settle();
    expect(draftsSent(client).map((d) => d.answers['105'])).toEqual(['写到一半']);
    await page.clock.runFor(600);
    await expect(page.locator('.modal-mask')).toHaveCount(0);

    for (let i = 0; i < 3; i++) await leaveAndReturn(page);
    // Past the exam's whole time: had the countdown gone on, it would have submitted.
    await page.clock.runFor(7260 * 1000);
    await app.settle();
    expect(draftsSent(client)).toHaveLength(1);
    expect(service.requestsTo('exam/submit.php')).toHaveLength(0);
    expect(await leaveToasts(page)).toEqual([]);
    expect(storedDraft(client, 11).answers['105']).toBe('写到一半');
    expect(client.host.sentCommands('clear_draft')).toHaveLength(0);

    // Opening the exam again resumes from the draft.
    await page.evaluate(() => { location.hash = '#/take/11'; });
    await expect(card(page).locator('.answer-box')).toHaveValue('写到一半');
  });
});
