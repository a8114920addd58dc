'use strict';
// A practice run's progress: record runs send their answer state to the
// service a few seconds after an answer (Playwright's clock drives the
// timer) and close the record at the finish; local runs keep their
// progress in the data folder and append a statistics entry. Restored
// answers come from the start answer or the stored file.
const fs = require('node:fs');
const { test, expect } = require('../support/fixtures');
const { openPractice, runView, card, optionRow, goToQuestion, readJson, expectNoPageErrors } = require('../support/practice');
const { signInThroughHost, openAsUser, pauseClockAhead, releaseHeld } = require('../support/flows');
const { ownedBy, DEMO } = require('../support/exam');

// The service's second student, on the same computer.
const SECOND = { id: 2, username: 'second', password: 'second123' };
const { everyKindQuestions, EVERY_KIND_ID } = require('../fake-service/areas/practice');

// Each test walks through a whole run, sign-in included.
test.describe.configure({ timeout: 150000 });
test.afterEach(async ({ app }) => { await expectNoPageErrors(app); });

const EXAM = EVERY_KIND_ID;
const SUBMIT = 'practice/submit.php';
const COMPLETE = 'practice/complete.php';

async function navigate(page, hash) {
  await page.evaluate((h) => { location.hash = h; }, hash);
}

// The submission held open on purpose keeps a call of its own on its way.
const notSubmit = (m) => !(m.cmd === 'api_request' && String(m.args.req.path).endsWith(SUBMIT));

// The page's signed-in user, as the sign-in page or the session restore
// would have set it.
const setPageUser = (page, user) => page.evaluate(async (u) => (await import('/js/api.js')).session.setUser(u), user);

// Opens a record run of the every-kind paper with the page's clock paused;
// `as` is the page's user while the run starts.
async function recordRun(app, { as } = {}) {
  let page;
  if (as) {
    page = await openAsUser(app);
    await setPageUser(page, as);
    await openPractice(app, EXAM, { signedIn: true });
  } else {
    page = await openPractice(app, EXAM);
  }
  await runView(page);
  await page.clock.install();
  await pauseClockAhead(page);
  return page;
}

const submissions = (service) => service.requestsTo(SUBMIT);
const sentAnswers = (r) => JSON.parse(r.body.answers);

test.describe('record runs on the service', () => {
  test('answers within five seconds of the first go in one submission', async ({ app, service }) => {
    const page = await recordRun(app);
    const q = card(page);
    await optionRow(q, 'B').click();
    await expect(optionRow(q, 'B')).toHaveClass(/\bright\b/);
    await page.clock.runFor(1000);
    await goToQuestion(page, 3);
    await optionRow(q, 'A').click();
    await expect(optionRow(q, 'A')).toHaveClass(/\bright\b/);
    await page.clock.runFor(3900);
    await app.settle();
    expect(submissions(service)).toHaveLength(0);
    await page.clock.runFor(100);
    await expect.poll(() => submissions(service).length).toBe(1);
    const [first] = submissions(service);
    const progressId = String(service.state.practice.records.at(-1).id);
    expect(first.body).toEqual({
      progress_id: progressId,
      question_index: '2',
      completed_questions: '[0,2]',
      wrong_questions: '[]',
      answers: JSON.stringify({ 0: { a: 1, ok: true }, 2: { a: 0, ok: true } }),
    });
    // Nothing new: nothing more is sent, and leaving sends nothing either.
    await page.clock.runFor(20000);
    await page.locator('.practice-page .topbar').getByRole('button', { name: '← 退出刷题' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/exams');
    await app.settle();
    expect(submissions(service)).toHaveLength(1);
  });

  test('one submission at a time: answers given meanwhile go with the next, the exit waits for it', async ({ app, service }) => {
    const page = await recordRun(app);
    const q = card(page);
    service.override(SUBMIT, { hang: true, times: 1 });
    await optionRow(q, 'B').click();
    await page.clock.runFor(5000);
    await expect.poll(() => submissions(service).length).toBe(1);
    // The first one is still on its way while two more answers come and
    // the timer of the second fires.
    await goToQuestion(page, 3);
    await optionRow(q, 'A').click();
    await page.clock.runFor(5000);
    await goToQuestion(page, 4);
    await optionRow(q, 'B').click();
    await page.locator('.practice-page .topbar').getByRole('button', { name: '← 退出刷题' }).click();
    await page.clock.runFor(10000);
    await app.settle({ of: notSubmit });
    expect(app.client.host.pending.size).toBe(1);
    expect(submissions(service)).toHaveLength(1);
    expect(await page.evaluate(() => location.hash)).toBe(`#/practice/${EXAM}`);
    // The first one ends (the HTTP client may send it once more on a fresh
    // connection); the next carries everything, and the exit follows it.
    service.releaseHanging();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/exams');
    const sent = submissions(service);
    expect(sent.slice(0, -1).map(sentAnswers)).toEqual(Array(sent.length - 1).fill({ 0: { a: 1, ok: true } }));
    expect(sentAnswers(sent.at(-1))).toEqual({ 0: { a: 1, ok: true }, 2: { a: 0, ok: true }, 3: { a: 1, ok: true } });
    // A retry armed meanwhile finds nothing left to send.
    await page.clock.runFor(10000);
    await app.settle();
    expect(submissions(service)).toHaveLength(sent.length);
  });

  test('a dropped connection is retried every five seconds until it goes through', async ({ app, service }) => {
    const page = await recordRun(app);
    const q = card(page);
    service.override(SUBMIT, { drop: true });
    await optionRow(q, 'B').click();
    // A dropped answer on a kept-alive connection is sent once more by the
    // HTTP client itself, so one attempt may reach the service twice.
    const attempts = () => submissions(service).length;
    let seen = 0;
    for (let n = 1; n <= 5; n++) {
      // A signed-out answer is retried the same way.
      if (n === 4) service.override(SUBMIT, { status: 401, body: { success: false, message: '请先登录' } });
      await page.clock.runFor(n === 1 ? 5000 : 1);
      await expect.poll(attempts).toBeGreaterThan(seen);
      await app.settle();
      seen = attempts();
      await page.clock.runFor(4999);
      await app.settle();
      expect(attempts()).toBe(seen);
    }
    service.clearOverride(SUBMIT);
    await page.clock.runFor(1);
    await expect.poll(attempts).toBe(seen + 1);
    await app.settle();
    expect(service.state.practice.records.at(-1).answers).toEqual({ 0: { a: 1, ok: true } });
    await page.clock.runFor(20000);
    await app.settle();
    expect(attempts()).toBe(seen + 1);
  });

  test('"已结束" stops the submissions; the finish still posts the completion', async ({ app, service }) => {
    const page = await recordRun(app);
    const q = card(page);
    service.override(SUBMIT, { status: 200, body: { success: false, message: '该刷题记录已结束' } });
    await optionRow(q, 'B').click();
    await page.clock.runFor(5000);
    await expect.poll(() => submissions(service).length).toBe(1);
    await goToQuestion(page, 3);
    await optionRow(q, 'A').click();
    await page.clock.runFor(20000);
    await app.settle();
    expect(submissions(service)).toHaveLength(1);
    await goToQuestion(page, 9);
    await q.getByRole('button', { name: '完成本次刷题' }).click();
    await expect(page.locator('.practice-summary')).toBeVisible();
    await app.settle();
    const done = service.requestsTo(COMPLETE);
    expect(done).toHaveLength(1);
    const run = service.state.practice.records.at(-1);
    expect(done[0].body).toEqual({
      progress_id: String(run.id),
      completed_questions: '[0,2]',
      correct_count: '2',
      wrong_count: '0',
      wrong_questions: '[]',
      answers: JSON.stringify({ 0: { a: 1, ok: true }, 2: { a: 0, ok: true } }),
      validation_key: run.validation_key,
    });
    expect(submissions(service)).toHaveLength(1);
  });

  test('a change of route while the completion waits for the last submission still closes the record', async ({ app, service }) => {
    const page = await recordRun(app);
    const q = card(page);
    service.override(SUBMIT, { hang: true, times: 1 });
    await optionRow(q, 'B').click();
    await page.clock.runFor(5000);
    await expect.poll(() => submissions(service).length).toBe(1);
    await goToQuestion(page, 9);
    await q.getByRole('button', { name: '完成本次刷题' }).click();
    await navigate(page, '#/exams');
    await expect(page.locator('.exams-page')).toBeVisible();
    service.releaseHanging();
    await expect.poll(() => service.requestsTo(COMPLETE).length).toBe(1);
    const run = service.state.practice.records.at(-1);
    expect(service.requestsTo(COMPLETE)[0].body).toEqual({
      progress_id: String(run.id),
      completed_questions: '[0]',
      correct_count: '1',
      wrong_count: '0',
      wrong_questions: '[]',
      answers: JSON.stringify({ 0: { a: 1, ok: true } }),
      validation_key: run.validation_key,
    });
    await expect.poll(() => run.status).toBe('completed');
  });

  test('completion: nothing is sent after it succeeds; after a failure the retries go on', async ({ app, service }) => {
    const page = await recordRun(app);
    const q = card(page);
    const toasts = page.locator('#toasts .toast');
    service.override(SUBMIT, { drop: true });
    await optionRow(q, 'B').click();
    await goToQuestion(page, 9);
    // The finish runs once, and takes no answers while the completion runs.
    service.override(COMPLETE, { status: 200, body: { success: false, message: '记录校验失败' }, times: 1, held: true });
    const finish = q.getByRole('button', { name: '完成本次刷题' });
    await finish.dispatchEvent('click');
    await finish.dispatchEvent('click');
    await optionRow(q.locator('.q-sub').first(), 'C').dispatchEvent('click');
    await releaseHeld(service);
    await expect(toasts.last()).toHaveText('记录校验失败');
    await expect(page.locator('.practice-summary')).toBeVisible();
    await app.settle();
    expect(service.requestsTo(COMPLETE)).toHaveLength(1);
    expect(JSON.parse(service.requestsTo(COMPLETE)[0].body.answers)).toEqual({ 0: { a: 1, ok: true } });
    // The submission the completion flushed failed; its retries go on.
    await app.settle();
    const before = submissions(service).length;
    expect(before).toBeGreaterThan(0);
    await page.clock.runFor(5000);
    await expect.poll(() => submissions(service).length).toBeGreaterThan(before);

    // A second run of the same paper that completes: afterwards nothing more goes out.
    await page.locator('.practice-summary').getByRole('button', { name: '重新刷一遍' }).click();
    // The dialog shows on the next animation frame: let the clock run meanwhile.
    await page.clock.resume();
    const dialog = page.locator('.modal-mask.show .modal');
    await expect(dialog.locator('h3')).toHaveText('检测到未完成的刷题进度');
    await dialog.getByRole('button', { name: '继续上次进度' }).click();
    await runView(page);
    await pauseClockAhead(page);
    await goToQuestion(page, 2);
    await optionRow(q, 'D').click();
    await q.getByRole('button', { name: '确认作答' }).click();
    await goToQuestion(page, 9);
    // A submission the adopted answers armed while the clock ran is counted
    // here, not taken for one sent after the completion.
    await app.settle();
    const sentBefore = submissions(service).length;
    await q.getByRole('button', { name: '完成本次刷题' }).click();
    await expect(page.locator('.practice-summary')).toBeVisible();
    await expect.poll(() => service.requestsTo(COMPLETE).length).toBe(2);
    await app.settle();
    await page.clock.runFor(30000);
    await app.settle();
    // The completion's own flush tried once; nothing after the completion.
    const afterwards = submissions(service).slice(sentBefore);
    expect(afterwards.length).toBeGreaterThan(0);
    expect(new Set(afterwards.map((r) => r.body.answers)).size).toBe(1);
    expect(service.requests.filter((r) => r.endpoint === SUBMIT || r.endpoint === COMPLETE).at(-1).endpoint).toBe(COMPLETE);
    expect(service.state.practice.records.at(-1).status).toBe('completed');
  });

  test('without a progress id nothing is submitted; the completion goes with empty fields and removes the local file', async ({ app, service, client }) => {
    const file = client.dataFile(`practice_${EXAM}.json`);
    service.override('practice/start.php', {
      status: 200,
      body: { success: true, data: { exam: { id: EXAM, title: '无记录编号' }, questions: everyKindQuestions(), answers: {}, current_index: 0, record_mode: 'record' } },
      times: 1,
    });
    service.override(COMPLETE, { status: 200, body: { success: true, message: '刷题完成' }, times: 1 });
    const page = await recordRun(app);
    await app.client.host.call('save_practice', { examId: EXAM, progress: ownedBy({ index: 0, answers: Array(9).fill(null) }) });
    expect(readJson(file)).toEqual(ownedBy({ index: 0, answers: Array(9).fill(null) }));
    const q = card(page);
    await optionRow(q, 'B').click();
    await expect(optionRow(q, 'B')).toHaveClass(/\bright\b/);
    await page.clock.runFor(20000);
    await app.settle();
    expect(submissions(service)).toHaveLength(0);
    await goToQuestion(page, 9);
    await q.getByRole('button', { name: '完成本次刷题' }).click();
    await expect(page.locator('.practice-summary')).toBeVisible();
    const done = service.requestsTo(COMPLETE);
    expect(done).toHaveLength(1);
    expect(done[0].body).toMatchObject({ progress_id: '', validation_key: '', correct_count: '1', wrong_count: '0' });
    await expect.poll(() => fs.existsSync(file)).toBe(false);
    await app.settle();
    expect(submissions(service)).toHaveLength(0);
  });

  test('answers wait for their own user; a new start of the paper tries the unsent answers once, and the run that continues the record takes them over', async ({ app, service }) => {
    const page = await recordRun(app);
    const q = card(page);
    await optionRow(q, 'B').click();
    await page.evaluate(async () => (await import('/js/api.js')).session.setUser({ id: 2, username: 'second' }));
    await page.clock.runFor(15000);
    await app.settle();
    expect(submissions(service)).toHaveLength(0);
    await page.evaluate(async () => (await import('/js/api.js')).session.setUser({ id: 1, username: 'demo' }));
    await page.clock.runFor(5000);
    await expect.poll(() => submissions(service).length).toBe(1);

    // An answer not yet sent when the user leaves by another way than the exit.
    await goToQuestion(page, 3);
    await optionRow(q, 'A').click();
    service.override(SUBMIT, { drop: true });
    await navigate(page, '#/dashboard');
    await expect(page.locator('#__shell')).toBeVisible();
    const statusBefore = service.requestsTo('practice/status.php').length;
    await navigate(page, `#/practice/${EXAM}`);
    await expect(page.locator('.modal-mask .modal h3')).toHaveText('检测到未完成的刷题进度');
    const order = service.requests.filter((r) => r.endpoint === SUBMIT || r.endpoint === 'practice/status.php').map((r) => r.endpoint);
    expect(order.slice(-2)).toEqual([SUBMIT, 'practice/status.php']);
    expect(service.requestsTo('practice/status.php')).toHaveLength(statusBefore + 1);
    // That one attempt failed; while the user decides, the old run waits.
    await app.settle();
    const tried = submissions(service).length;
    await page.clock.runFor(30000);
    await app.settle();
    expect(submissions(service)).toHaveLength(tried);

    // The new run continues the record: the service's copy lacks the
    // unsent answer, the old run hands it over, and the new run sends it.
    service.clearOverride(SUBMIT);
    await page.clock.resume();
    await page.locator('.modal-mask.show .modal').getByRole('button', { name: '继续上次进度' }).click();
    const root = await runView(page);
    await pauseClockAhead(page);
    await expect(root.locator('.topbar .chip')).toHaveText('3 / 9 题 · 已答 2 · 答对 2');
    await page.clock.runFor(5000);
    await expect.poll(() => submissions(service).length).toBe(tried + 1);
    const both = { 0: { a: 1, ok: true }, 2: { a: 0, ok: true } };
    expect(sentAnswers(submissions(service).at(-1))).toEqual(both);
    expect(service.state.practice.records.at(-1).answers).toEqual(both);
    // The old run sends nothing of its own any more.
    await page.clock.runFor(30000);
    await app.settle();
    expect(submissions(service)).toHaveLength(tried + 1);
  });

  // A record run whose first answer the service did not take, left for
  // the dashboard: its answer is still on this machine.
  async function leftUnsent(app, service, { as } = {}) {
    const page = await recordRun(app, { as });
    service.override(SUBMIT, { drop: true });
    await optionRow(card(page), 'B').click();
    await page.clock.runFor(5000);
    await expect.poll(() => submissions(service).length).toBeGreaterThan(0);
    await navigate(page, '#/dashboard');
    await expect(page.locator('#__shell')).toBeVisible();
    // Its attempt has failed (the HTTP client's own second try included).
    await app.settle();
    return page;
  }

  test('an unsent run outlives a start of its paper while the service fails, and goes once the service takes it', async ({ app, service }) => {
    const page = await leftUnsent(app, service);
    // The paper is opened again while the service fails: the unsent answer
    // is tried at the start, and the start fails too.
    for (const endpoint of ['practice/status.php', 'practice/start.php']) service.override(endpoint, { drop: true });
    const before = submissions(service).length;
    await navigate(page, `#/practice/${EXAM}`);
    await expect(page.locator('.error-box .error-text')).toHaveText('⚠ 试卷加载失败：请联网重试，或先缓存试卷后离线刷题');
    expect(submissions(service).length).toBeGreaterThan(before);
    // The service is back: the run, still on this machine, goes by itself.
    for (const endpoint of [SUBMIT, 'practice/status.php', 'practice/start.php']) service.clearOverride(endpoint);
    await page.clock.runFor(5000);
    await expect.poll(() => service.state.practice.records.at(-1).answers).toEqual({ 0: { a: 1, ok: true } });
  });

  // The users of one computer in the shapes the service's answers give
  // them: with ids; without (the sign-in page makes up {username,
  // full_name, user_type} when the check answers with the user itself);
  // with an id the remembered login gives as text and the check as a number.
  const madeUp = (name) => ({ username: name, full_name: name, user_type: 'student' });
  const USER_SHAPES = [
    { shape: 'ids', first: { id: 1, username: 'demo' }, second: { id: 2, username: 'second' }, back: { id: 1, username: 'demo' } },
    { shape: 'no ids', first: madeUp('demo'), second: madeUp('second'), back: madeUp('demo') },
    { shape: 'an id as text, then as a number', first: { id: '1', username: 'demo' }, second: { id: 2, username: 'second' }, back: { id: 1, username: 'demo' } },
  ];

  for (const { shape, first, second: secondUser, back } of USER_SHAPES) {
    test(`a run of one user is neither sent under nor deleted by another user's session, and goes at its own user's next sign-in (${shape})`, async ({ app, service }) => {
      const page = await leftUnsent(app, service, { as: first });
      const q = card(page);
      const own = String(service.state.practice.records.at(-1).id);
      service.clearOverride(SUBMIT);

      // Another user signs in on this machine and practises the same paper.
      const signInAs = async (username, password, user) => {
        await signInThroughHost(app, { username, password });
        await setPageUser(page, user);
      };
      // (The practice area of the fake service has a second account.)
      await signInAs('second', 'second123', secondUser);
      await page.clock.resume();
      await navigate(page, `#/practice/${EXAM}`);
      await runView(page);
      await pauseClockAhead(page);
      const second = service.state.practice.records.at(-1);
      expect(second.user_id).toBe(2);
      await optionRow(q, 'B').click();
      await page.clock.runFor(20000);
      await app.settle();
      // The second user's run went under the second user; the first user's
      // answer did not.
      const taken = service.state.practice.submissions;
      expect(taken.filter((t) => t.user_id === 2).map((t) => t.body.progress_id)).toEqual([String(second.id)]);
      expect(taken.filter((t) => t.body.progress_id === own && t.user_id !== 1)).toEqual([]);
      expect(service.state.practice.records.find((r) => String(r.id) === own).answers).toEqual({});

      // The first user signs in again: the answer kept on this machine goes.
      await navigate(page, '#/dashboard');
      await expect(page.locator('#__shell')).toBeVisible();
      await signInAs('demo', 'demo1234', back);
      await page.clock.runFor(5000);
      await expect.poll(() => service.state.practice.records.find((r) => String(r.id) === own).answers).toEqual({ 0: { a: 1, ok: true } });
      expect(service.state.practice.submissions.filter((t) => t.body.progress_id === own).every((t) => t.user_id === 1)).toBe(true);
    });
  }

  test('a new start by the same user, their id now a number, takes over the unsent answers of the run it continues', async ({ app, service }) => {
    // The run began under the remembered login, which gave the id as text.
    const page = await leftUnsent(app, service, { as: { id: '1', username: 'demo' } });
    await setPageUser(page, { id: 1, username: 'demo' });
    await navigate(page, `#/practice/${EXAM}`);
    await expect(page.locator('.modal-mask .modal h3')).toHaveText('检测到未完成的刷题进度');
    // The attempt at the start failed: the service's copy lacks the answer.
    service.clearOverride(SUBMIT);
    expect(service.state.practice.records.at(-1).answers).toEqual({});
    await page.clock.resume();
    await page.locator('.modal-mask.show .modal').getByRole('button', { name: '继续上次进度' }).click();
    const root = await runView(page);
    await pauseClockAhead(page);
    await expect(root.locator('.topbar .chip')).toHaveText('1 / 9 题 · 已答 1 · 答对 1');
    await page.clock.runFor(5000);
    await expect.poll(() => service.state.practice.records.at(-1).answers).toEqual({ 0: { a: 1, ok: true } });
  });

  test('restored answers from the start answer keep their values, also when the service sends lists, and go back unchanged', async ({ app, service }) => {
    // Values of another form than the page's own answers are kept as
    // they are: a text for a choice, a number for a text answer, an index
    // the options do not reach.
    const entries = [
      { a: '1', ok: true },
      { a: [0, 1, 2], ok: 'false' },
      { a: 0, ok: 1 },
      { a: 5, ok: true },
      { a: null, ok: true },
      { a: 0, ok: 'true' },
      { a: '1024', ok: '1' },
      { a: 42, ok: true },
    ];
    const subs = [{ v: 2, ok: true }, { v: null, ok: true }];
    const cases = [
      ['an object of positions', {
        ...Object.fromEntries(entries.map((e, i) => [i, e])),
        8: { a: { subs: { ...subs } }, ok: true },
        9: { a: 1, ok: true },                 // beyond the paper
        x: { a: 1, ok: true },
      }],
      // A service that turns the keys 0..n-1 into a list.
      ['JSON lists', [...entries, { a: { subs }, ok: true }]],
    ];
    let signedIn = false;
    for (const [name, answers] of cases) {
      await test.step(name, async () => {
        service.state.practice.records = [{
          id: 980, user_id: 1, exam_id: EXAM, status: 'in_progress', validation_key: 'k', current_index: 9,
          last_activity_at: '2026-11-21 08:00:00', completed: [], wrong: [], answers,
        }];
        const before = submissions(service).length;
        const page = await openPractice(app, EXAM, { signedIn });
        signedIn = true;
        await page.locator('.modal-mask.show .modal').getByRole('button', { name: '继续上次进度' }).click();
        const root = await runView(page);
        // current_index equal to the number of questions keeps the first one.
        await expect(card(page).locator('.q-no')).toHaveText('第 1 / 9 题');
        const classes = await root.locator('.practice-sheet .sheet-cell').evaluateAll((cells) => cells.map((c) => (c.classList.contains('ok') ? 'ok' : c.classList.contains('no') ? 'no' : '-')));
        expect(classes).toEqual(['ok', 'no', 'ok', 'ok', '-', 'ok', 'ok', 'ok', 'no']);
        await expect(root.locator('.topbar .chip')).toHaveText('1 / 9 题 · 已答 8 · 答对 6');
        // The text "1" names option B, the key.
        await expect(optionRow(card(page), 'B')).toHaveClass(/\bright\b/);
        await expect(card(page).locator('.opt.wrong')).toHaveCount(0);
        // The one question left open is answered; the submission carries
        // every value the service sent, unchanged, beside it.
        await goToQuestion(page, 5);
        await optionRow(card(page), 'B').click();
        await expect(optionRow(card(page), 'B')).toHaveClass(/\bright\b/);
        await root.getByRole('button', { name: '← 退出刷题' }).click();
        await expect.poll(() => submissions(service).length).toBe(before + 1);
        const sent = submissions(service).at(-1);
        expect(sentAnswers(sent)).toEqual({
          0: { a: '1', ok: true },
          1: { a: [0, 1, 2], ok: false },
          2: { a: 0, ok: true },
          3: { a: 5, ok: true },
          4: { a: 1, ok: true },
          5: { a: 0, ok: true },
          6: { a: '1024', ok: true },
          7: { a: 42, ok: true },
          8: { a: { subs: { 0: { v: 2, ok: true } } }, ok: true },
        });
        expect(sent.body.completed_questions).toBe('[0,1,2,3,4,5,6,7,8]');
        await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/exams');
      });
    }
  });
});

test.describe('local runs in the data folder', () => {
  test.use({ timezoneId: 'Asia/Shanghai' });

  async function localRun(app, { signedIn = false } = {}) {
    const { service } = app.client;
    service.override('practice/status.php', { drop: true });
    service.override('practice/start.php', { drop: true });
    const page = await openPractice(app, EXAM, { signedIn });
    return page;
  }

  async function cachePaper(app) {
    await app.client.host.call('cache_paper', {
      examId: EXAM, paper: { exam: { id: EXAM, title: '离线全题型' }, questions: everyKindQuestions() },
    });
  }

  test('saved after every answer, restored on return, finished with a statistics entry, restarted', async ({ app, client }) => {
    await cachePaper(app);
    await app.page.clock.setFixedTime(new Date('2026-11-21T08:30:00+08:00'));
    const file = client.dataFile(`practice_${EXAM}.json`);
    const page = await localRun(app);
    const q = card(page);
    await runView(page);
    await expect.poll(() => readJson(file)).toEqual(ownedBy({ index: 0, answers: Array(9).fill(null) }));
    await optionRow(q, 'B').click();
    await goToQuestion(page, 3);
    await optionRow(q, 'B').click();
    await goToQuestion(page, 9);
    await optionRow(q.locator('.q-sub').first(), 'C').click();
    const at = new Date('2026-11-21T08:30:00+08:00').getTime();
    await expect.poll(() => readJson(file)).toEqual(ownedBy({
      index: 8,
      answers: [
        { value: 1, ok: true, at }, null, { value: 1, ok: false, at }, null, null, null, null, null,
        { subs: { 17091: { value: 2, ok: true, at } } },
      ],
    }));

    await navigate(page, '#/dashboard');
    await navigate(page, `#/practice/${EXAM}`);
    const root = await runView(page);
    await expect(q.locator('.q-no')).toHaveText('第 9 / 9 题');
    await expect(root.locator('.topbar .chip')).toHaveText('9 / 9 题 · 已答 3 · 答对 1');
    await expect(root.locator('.topbar .title')).toHaveText('离线全题型 · 练习模式');
    await q.getByRole('button', { name: '完成本次刷题' }).click();
    await expect(page.locator('.practice-summary .ps-figure')).toHaveText('1 / 3 题答对');
    await expect(page.locator('.practice-summary button')).toHaveText(['重新刷一遍', '返回真题市场']);
    await expect.poll(() => readJson(client.dataFile('practice_stats.json'))).toEqual([{
      exam_id: EXAM, title: '离线全题型', question_count: 3, correct_count: 1, total: 9, duration: 0,
      at: '2026-11-21 00:30:00', offline: true,
    }]);

    // A finished local run comes back with its answers; "again" starts it afresh in place.
    await navigate(page, '#/dashboard');
    await navigate(page, `#/practice/${EXAM}`);
    await expect((await runView(page)).locator('.topbar .chip')).toHaveText('9 / 9 题 · 已答 3 · 答对 1');
    await q.getByRole('button', { name: '完成本次刷题' }).click();
    await page.locator('.practice-summary').getByRole('button', { name: '重新刷一遍' }).click();
    await expect((await runView(page)).locator('.topbar .chip')).toHaveText('1 / 9 题 · 已答 0 · 答对 0');
    await expect.poll(() => readJson(file)).toEqual(ownedBy({ index: 0, answers: Array(9).fill(null) }));
    expect(readJson(client.dataFile('practice_stats.json'))).toHaveLength(2);
    await optionRow(q, 'A').click();
    await expect.poll(() => readJson(file)?.answers[0]).toEqual({ value: 0, ok: false, at });
  });

  test('local progress is its user\'s: another user starts afresh, and neither their run nor its completion touches the first user\'s', async ({ app, client }) => {
    await cachePaper(app);
    const file = client.dataFile(`practice_${EXAM}.json`);
    const page = await localRun(app);
    const q = card(page);
    await runView(page);
    await optionRow(q, 'B').click();
    await expect.poll(() => readJson(file)?.answers?.[0]?.value).toBe(1);
    const first = readJson(file);
    expect(first.owner).toEqual(DEMO);
    const chip = page.locator('.practice-page .topbar .chip');
    const reopenAs = async (credentials) => {
      await signInThroughHost(app, credentials);
      await app.reopen(`#/practice/${EXAM}`);
      await runView(page);
    };

    await test.step('another user, offline too', async () => {
      await reopenAs(SECOND);
      await expect(chip).toHaveText('1 / 9 题 · 已答 0 · 答对 0');
      await optionRow(q, 'A').click();
      // One read for all three: the page may be writing the file again,
      // and a read in the middle of a write finds it empty.
      await expect.poll(() => {
        const stored = readJson(file);
        return stored && { owner: stored.owner, first: { value: stored.answers?.[0]?.value, ok: stored.answers?.[0]?.ok }, others: stored.others };
      }).toEqual({ owner: { id: SECOND.id, username: SECOND.username }, first: { value: 0, ok: false }, others: [first] });
    });

    await test.step('another user completes a run on the service: only their own progress goes', async () => {
      const { service } = app.client;
      service.clearOverride('practice/status.php');
      service.override('practice/start.php', {
        status: 200, times: 1,
        body: { success: true, data: { exam: { id: EXAM, title: '在线' }, questions: everyKindQuestions(), answers: {}, current_index: 0, record_mode: 'record', progress_id: 77 } },
      });
      service.override(COMPLETE, { status: 200, body: { success: true, message: '刷题完成' }, times: 1 });
      await reopenAs(SECOND);
      await goToQuestion(page, 9);
      await q.getByRole('button', { name: '完成本次刷题' }).click();
      await expect(page.locator('.practice-summary')).toBeVisible();
      await expect.poll(() => readJson(file)).toEqual(first);
      service.override('practice/status.php', { drop: true });
      service.override('practice/start.php', { drop: true });
    });

    await test.step('the first user finds their progress', async () => {
      await reopenAs(undefined);
      await expect(chip).toHaveText('1 / 9 题 · 已答 1 · 答对 1');
    });
  });

  test('store calls that fail hold up nothing', async ({ app, client }) => {
    await cachePaper(app);
    const page = await localRun(app);
    const q = card(page);
    await runView(page);
    await app.settle();
    // The host goes away: every command the page sends from now on is refused.
    await client.stop();
    await optionRow(q, 'B').click();
    await expect(optionRow(q, 'B')).toHaveClass(/\bright\b/);
    await goToQuestion(page, 9);
    await q.getByRole('button', { name: '完成本次刷题' }).click();
    await expect(page.locator('.practice-summary .ps-figure')).toHaveText('1 / 1 题答对');
    await page.locator('.practice-summary').getByRole('button', { name: '重新刷一遍' }).click();
    await expect((await runView(page)).locator('.topbar .chip')).toHaveText('1 / 9 题 · 已答 0 · 答对 0');
    await optionRow(q, 'A').click();
    await expect(optionRow(q, 'A')).toHaveClass(/\bwrong\b/);
    await expect(page.locator('.cm-list')).toHaveText('评论加载失败（离线或网络异常）');
  });

  test('damaged progress files restore what fits and nothing else', async ({ app, client }) => {
    await cachePaper(app);
    const file = client.dataFile(`practice_${EXAM}.json`);
    const good = (value, ok = true) => ({ value, ok, at: 1 });
    const cases = [
      { name: 'one entry short', progress: { index: 3, answers: Array(8).fill(good(1)) }, cells: Array(9).fill('-'), position: 1 },
      { name: 'an index that is a text', progress: { index: '3', answers: [good(1), ...Array(8).fill(null)] },
        cells: ['ok', '-', '-', '-', '-', '-', '-', '-', '-'], position: 1 },
      // Values are taken as they are and written back unchanged with the
      // save after the first draw; only what has no question to go to is
      // left out.
      { name: 'a null entry, entries without a value, values of another form', position: 5,
        progress: {
          index: 4,
          answers: [
            good('1'),                              // a text for a single choice
            { value: [0, 1, 2], ok: 'false' },      // taken, not right
            null,
            { value: 1, ok: 'true' },               // right
            good(9),                                // no such option
            { ok: true },                           // no value
            good('1024'),                           // right
            { value: 5, ok: true },                 // a number for a text answer
            { subs: { 17091: good(2), 17092: good(['x']), 999: good(1) } },
          ],
        },
        cells: ['ok', 'no', '-', 'ok', 'ok', '-', 'ok', 'ok', 'ok'],
        saved: {
          index: 4,
          answers: [
            good('1'), { value: [0, 1, 2], ok: false }, null, { value: 1, ok: true }, good(9), null, good('1024'),
            { value: 5, ok: true }, { subs: { 17091: good(2), 17092: good(['x']) } },
          ],
        } },
      { name: 'not an object', progress: [1, 2, 3], cells: Array(9).fill('-'), position: 1 },
      { name: 'zero, an empty selection and an empty text are answers', position: 7,
        progress: { index: 6, answers: [good(0, false), good([], false), null, null, null, null, good(''), null, null] },
        cells: ['no', 'no', '-', '-', '-', '-', 'ok', '-', '-'] },
    ];
    let signedIn = false;
    // The save of the run drawn last has been written: the next step's
    // file is never rewritten by it.
    const saves = () => client.host.replies.filter((r) => r.message.cmd === 'save_practice').length;
    for (const c of cases) {
      await test.step(c.name, async () => {
        // Nothing of the run before is still on its way to the store.
        await app.settle();
        fs.writeFileSync(file, JSON.stringify(Array.isArray(c.progress) ? c.progress : ownedBy(c.progress)));
        const savesBefore = saves();
        const page = await localRun(app, { signedIn });
        signedIn = true;
        if (c !== cases[0]) {
          await navigate(page, '#/dashboard');
          await navigate(page, `#/practice/${EXAM}`);
        }
        const root = await runView(page);
        await expect(card(page).locator('.q-no')).toHaveText(`第 ${c.position} / 9 题`);
        const classes = await root.locator('.practice-sheet .sheet-cell').evaluateAll((cells) => cells.map((x) => (x.classList.contains('ok') ? 'ok' : x.classList.contains('no') ? 'no' : '-')));
        expect(classes).toEqual(c.cells);
        if (c.saved) await expect.poll(() => readJson(file)).toEqual(ownedBy(c.saved));
        // The run saves once after its first draw.
        await expect.poll(saves).toBeGreaterThan(savesBefore);
        await app.settle();
      });
    }
  });
});
