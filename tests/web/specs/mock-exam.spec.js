'use strict';
// Answering the simulated exam on its paper: values per kind, blanks and
// writing areas, marks and keys, the draft shared with exam taking, the
// countdown, leave counting, submission with its failures, leaving the page
// and the scratch pad. Drafts are read back through the real "load_draft".
const { test, expect } = require('../support/fixtures');
const { openMock, begin, leaveOnce, block, showQuestion } = require('../support/mock-exam');

// Every step is a round trip to a browser that draws a tilted A3 spread.
test.describe.configure({ timeout: 180000 });

const draftOf = (app, examId) => app.client.host.call('load_draft', { examId });
const saves = (app) => app.client.host.sentCommands('save_draft').length;
const submits = (service) => service.requestsTo('exam/submit.php');
const banner = (page) => page.locator('.sim-banner');
const padStored = (page, id) => page.evaluate((key) => localStorage.getItem(key), `sim_pad_${id}`);

async function submitConfirmed(page) {
  await page.locator('.sim-submit').click();
  await expect(page.locator('.sim-confirm')).toHaveClass(/show/);
  await page.getByRole('button', { name: '确定交卷' }).click();
}

function paste(locator, text) {
  return locator.evaluate((node, t) => {
    node.focus();
    const data = new DataTransfer();
    data.setData('text/plain', t);
    node.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

// Strokes on the pad canvas, in its own pixels; hovering first waits until
// the pad has slid into place.
async function stroke(page, y, { from = 100, to = 300 } = {}) {
  const canvas = page.locator('.sim-pad-canvas');
  await canvas.hover({ position: { x: from, y } });
  const box = await canvas.boundingBox();
  await page.mouse.down();
  await page.mouse.move(box.x + (from + to) / 2, box.y + y, { steps: 2 });
  await page.mouse.move(box.x + to, box.y + y, { steps: 2 });
  await page.mouse.up();
}

// The strongest paint found near (x, y) on the pad.
function inkAt(page, x, y) {
  return page.locator('.sim-pad-canvas').evaluate((canvas, [px, py]) => {
    const data = canvas.getContext('2d').getImageData(px - 4, py - 5, 9, 11).data;
    let max = 0;
    for (let i = 3; i < data.length; i += 4) max = Math.max(max, data[i]);
    return max;
  }, [x, y]);
}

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
    await expect.poll(async () => (await draftOf(app, 11)).answers['105']).toBe('<b>a</b> b c0123');
    await expect(block(page, 105).locator('b')).toHaveCount(0);

    await showQuestion(page, 6, 106);
    const area = block(page, 106).locator('.sim-write');
    await paste(area, '<i>第一行</i>\r\n第二行\u00a0');
    await expect(area).toHaveValue('<i>第一行</i>\n第二行\u00a0');
    await expect.poll(async () => (await draftOf(app, 11)).answers['106']).toBe('<i>第一行</i>\n第二行');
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
    await expect.poll(async () => (await draftOf(app, 11)).marked).toEqual([105]);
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
      draft: {
        question_ids: [101, 102, 103, 104, 105, 106, 107],
        answers: { 101: 1, 102: 9, 103: [2, 0], 104: '正确', 105: null, 106: 5, 107: { 0: null, 1: '利润最大' }, 999: 1, abc: 2 },
        marked: [103, 999, '101'],
        index: 5,
        remaining: 1234,
      },
    });
    const page = await openMock(app, 11, { clock: true, start: false });
    const toast = page.locator('#toasts .toast', { hasText: '已恢复上次作答进度' });
    await expect(toast).toBeVisible();
    // The toasts stand above the exam root.
    expect(await page.evaluate(() => [document.getElementById('toasts'), document.querySelector('.sim-root')]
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
    await app.client.host.call('save_draft', { examId: 11, draft: { answers: [1], marked: [101], remaining: 50 } });
    await app.reopen('#/mock/11');
    await expect(page.locator('.sim-layout')).toHaveClass(/hidden/);
    await page.clock.runFor(1000);
    await expect(page.locator('.sim-clock')).toHaveText('02:00:00');
    await expect(page.locator('.sim-q.marked')).toHaveCount(0);
    await expect(page.locator('.sim-progress')).toHaveText('已作答　0 / 7');
  });

  test('saves merge within 500 ms, come every 30 s and stop with the submission', async ({ app }) => {
    const page = await openMock(app, 11, { clock: true });
    expect(saves(app)).toBe(0);
    await block(page, 101).locator('.sim-opt').nth(0).click();
    await page.clock.runFor(499);
    await block(page, 101).locator('.sim-opt').nth(3).click();
    await page.clock.runFor(499);
    expect(saves(app)).toBe(0);
    await page.clock.runFor(1);
    await expect.poll(() => saves(app)).toBe(1);
    await expect.poll(async () => (await draftOf(app, 11)).answers).toEqual({ 101: 3 });
    await page.clock.runFor(30500);
    await expect.poll(() => saves(app)).toBe(2);
    await page.clock.runFor(30000);
    await expect.poll(() => saves(app)).toBe(3);
    // An answer whose save is still waiting when the paper goes is not
    // written any more.
    await block(page, 101).locator('.sim-opt').nth(1).click();
    await submitConfirmed(page);
    await expect(page.locator('.sim-result')).toHaveClass(/show/);
    await page.clock.runFor(61000);
    expect(saves(app)).toBe(3);
    await expect.poll(() => draftOf(app, 11)).toBeNull();
  });
});

test.describe('time and leaves', () => {
  test('without any time the first tick after the opening click finishes the exam', async ({ app, service }) => {
    const page = await openMock(app, 22, { clock: true, start: false });
    await expect(page.locator('.sim-clock')).toHaveText('00:00');
    await page.clock.runFor(5000);
    expect(submits(service)).toHaveLength(0);
    await begin(page);
    const dialog = page.locator('.modal-mask', { hasText: '考试终止' });
    await expect(dialog).toBeVisible();
    await expect(dialog.locator('p')).toHaveText('考试时间已到，系统已自动交卷。');
    await expect.poll(() => submits(service).length).toBe(1);
    const recordId = service.state.examRecords[service.state.examRecords.length - 1].id;
    expect(submits(service)[0].body).toEqual({ exam_id: 22, record_id: recordId, answers: {}, marked_questions: [], cheat_violations: 0 });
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

  test('the countdown turns red at 300 seconds', async ({ app }) => {
    await app.client.host.call('save_draft', { examId: 11, draft: { answers: {}, remaining: 302 } });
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
    expect(submits(service)).toHaveLength(1);
    await expect(page.locator('.modal-mask', { hasText: '考试终止' })).toHaveCount(1);
  });
});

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
        const after = await padStored(page, 11);
        expect(after).toMatch(/^data:image\/png;base64,/);
        if (i === 0) expect(after).not.toBe(before);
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
        await expect.poll(async () => (await draftOf(app, 11)).answers['102']).toBe(i + 1);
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

  test('a draft save still on its way when the service takes the paper cannot bring the draft back', async ({ app }) => {
    const page = await openMock(app, 11, { clock: true });
    // Holds every "save_draft" of the page until released; records the
    // draft commands in the order the page issued them.
    const host = app.client.host;
    const send = host.send.bind(host);
    const issued = [];
    const held = [];
    host.send = (message, options) => {
      if (/_draft$/.test(message.cmd || '')) issued.push(message.cmd);
      if (message.cmd === 'save_draft') {
        return new Promise((resolve) => { held.push(() => send(message, options).then(resolve)); });
      }
      return send(message, options);
    };
    await block(page, 101).locator('.sim-opt').nth(2).click();
    await page.clock.runFor(500);
    await expect.poll(() => held.length).toBe(1);
    await submitConfirmed(page);
    await expect(page.locator('.sim-result')).toHaveClass(/show/);
    // The clear waits for the save before it.
    expect(issued).toEqual(['save_draft']);
    held.shift()();
    await expect.poll(() => issued).toEqual(['save_draft', 'clear_draft']);
    await expect.poll(() => draftOf(app, 11)).toBeNull();
  });

  test('after the time ran out, failed submissions retry after 2 s, doubling to 30 s, with the answers locked', async ({ app, service }) => {
    service.override('exam/submit.php', { status: 500, body: { success: false, message: '服务器忙' } });
    const page = await openMock(app, 22, { clock: true });
    const text = banner(page).locator('.sim-banner-text');
    await expect(text).toHaveText('交卷失败：服务器忙（2 秒后自动重试）');
    expect(submits(service)).toHaveLength(1);
    const waits = [2000, 4000, 8000, 16000, 30000, 30000];
    for (const [i, wait] of waits.entries()) {
      await page.clock.runFor(wait - 1);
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
    expect(submits(service).every((r) => r.body.cheat_violations === 0 && Object.keys(r.body.answers).length === 0)).toBe(true);

    service.clearOverride('exam/submit.php');
    await page.clock.runFor(30000);
    await expect(page.locator('.sim-result')).toHaveClass(/show/);
    expect(submits(service)).toHaveLength(8);
    await page.clock.runFor(120000);
    expect(submits(service)).toHaveLength(8);
  });
});

test.describe('leaving', () => {
  test('from one exam to another and to another page nothing keeps running and nothing is submitted', async ({ app, service }) => {
    // Five seconds left in both: a countdown still running would finish.
    for (const examId of [11, 21]) await app.client.host.call('save_draft', { examId, draft: { answers: {}, remaining: 5 } });
    const page = await openMock(app, 11, { clock: true });
    await block(page, 101).locator('.sim-opt').nth(2).click();
    // The merged save still waiting goes to disk when the page is left.
    await page.evaluate(() => { location.hash = '#/mock/21'; });
    await expect.poll(async () => ((await draftOf(app, 11)) || {}).answers).toEqual({ 101: 2 });
    await expect(page.locator('.sim-top-title')).toHaveText('物理 仿真排版卷 · 仿真模拟');
    await expect(page.locator('.sim-layout')).toHaveClass(/hidden/);
    await expect(page.locator('.sim-root')).toHaveCount(1);
    const savedFor = (id) => app.client.host.sentCommands('save_draft').filter((m) => m.args.examId === id).length;
    expect(savedFor(11)).toBe(1);
    for (let i = 0; i < 3; i++) await leaveOnce(page);
    await page.clock.runFor(10000);
    expect(submits(service)).toHaveLength(0);
    expect(savedFor(11)).toBe(1);
    await expect(page.locator('.modal-mask')).toHaveCount(0);

    await begin(page);
    await page.evaluate(() => { location.hash = '#/exams'; });
    await expect(page.locator('.sim-root')).toHaveCount(0);
    const saved = saves(app);
    for (let i = 0; i < 3; i++) await leaveOnce(page);
    await page.clock.runFor(60000);
    expect(submits(service)).toHaveLength(0);
    expect(saves(app)).toBe(saved);
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    expect(await draftOf(app, 11)).not.toBeNull();
  });
});

test.describe('scratch pad', () => {
  test('tools, 25 undo steps, the save 800 ms after a stroke, none after leaving sooner', async ({ app }) => {
    // Some sixty strokes and clicks, each a round trip to the browser.
    test.setTimeout(300000);
    const page = await openMock(app, 11, { clock: true });
    await page.locator('.sim-hud-btn', { hasText: '草 稿 纸' }).click();
    await expect(page.locator('.sim-pad')).toHaveClass(/open/);
    await expect(page.locator('.sim-hud-btn', { hasText: '草 稿 纸' })).toHaveClass(/on/);
    await expect(page.locator('.sim-pad-title')).toHaveText('草 稿 纸');
    await expect(page.locator('.sim-pad-tip')).toHaveText('按住头部可拖动 · 内容自动保存');
    expect(await page.locator('.sim-pad-tool').evaluateAll((tools) => tools.map((t) => t.title)))
      .toEqual(['黑笔', '红笔', '蓝笔', '橡皮', '细', '中', '粗', '撤销', '清空']);
    await expect(page.locator('.sim-pad-tool.on')).toHaveCount(2);
    await page.getByTitle('粗').click();

    await stroke(page, 20);
    await page.clock.runFor(799);
    expect(await padStored(page, 11)).toBeNull();
    await page.clock.runFor(1);
    expect(await padStored(page, 11)).toMatch(/^data:image\/png;base64,/);

    // 27 strokes; the stack keeps the pictures before the last 25.
    for (let k = 1; k < 27; k++) await stroke(page, 20 + 17 * k);
    for (const k of [0, 12, 26]) expect(await inkAt(page, 200, 20 + 17 * k)).toBeGreaterThan(100);
    const undo = page.getByTitle('撤销');
    for (let i = 0; i < 25; i++) await undo.click();
    await expect.poll(() => inkAt(page, 200, 20 + 17 * 2)).toBe(0);
    expect(await inkAt(page, 200, 20 + 17 * 26)).toBe(0);
    for (const k of [0, 1]) expect(await inkAt(page, 200, 20 + 17 * k)).toBeGreaterThan(100);
    await undo.click();
    await page.clock.runFor(100);
    for (const k of [0, 1]) expect(await inkAt(page, 200, 20 + 17 * k)).toBeGreaterThan(100);

    // The eraser takes paint away.
    await page.getByTitle('橡皮').click();
    await expect(page.getByTitle('橡皮')).toHaveClass(/on/);
    await stroke(page, 20, { from: 150, to: 250 });
    expect(await inkAt(page, 200, 20)).toBe(0);
    await page.getByTitle('红笔').click();
    await expect(page.getByTitle('橡皮')).not.toHaveClass(/on/);

    await page.clock.runFor(800);
    const saved = await padStored(page, 11);
    await stroke(page, 500);
    await page.evaluate(() => { location.hash = '#/exams'; });
    await page.clock.runFor(5000);
    expect(await padStored(page, 11)).toBe(saved);
  });

  test('a stored picture comes back; a value that is not a PNG data URL is not drawn', async ({ app, service }) => {
    const page = await openMock(app, 11);
    await page.locator('.sim-hud-btn', { hasText: '草 稿 纸' }).click();
    await stroke(page, 60);
    await expect.poll(() => padStored(page, 11)).toMatch(/^data:image\/png;base64,/);

    await app.reopen('#/mock/11');
    await expect(page.locator('.sim-layout')).toHaveClass(/hidden/);
    await expect.poll(() => inkAt(page, 200, 60)).toBeGreaterThan(100);

    const foreign = `${service.url}/uploads/questions/graph.png`;
    for (const value of [foreign, 'data:image/svg+xml,%3Csvg xmlns="http://www.w3.org/2000/svg" width="452" height="560"%3E%3Crect width="452" height="560"/%3E%3C/svg%3E']) {
      await page.evaluate((v) => localStorage.setItem('sim_pad_11', v), value);
      await app.reopen('#/mock/11');
      await expect(page.locator('.sim-layout')).toHaveClass(/hidden/);
      // Give the picture every chance to load before looking.
      await page.evaluate((src) => new Promise((resolve) => { const img = new Image(); img.onload = img.onerror = resolve; img.src = src; }), value);
      expect(await page.locator('.sim-pad-canvas').evaluate((c) => c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v) => v !== 0))).toBe(false);
    }
    // The pad still saves: nothing tainted it.
    await begin(page);
    await page.locator('.sim-hud-btn', { hasText: '草 稿 纸' }).click();
    await stroke(page, 300);
    await expect.poll(() => padStored(page, 11)).toMatch(/^data:image\/png;base64,/);
    expect(app.errors).toEqual([]);
  });
});
