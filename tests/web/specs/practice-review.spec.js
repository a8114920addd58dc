'use strict';
// The practice page's review tools: the redo of a record's wrong answers
// with its review and apply, comments under an answered question, and the
// floating scratch pad kept in local storage.
const { test, expect } = require('../support/fixtures');
const { openPractice, runView, card, optionRow, goToQuestion, expectNoPageErrors } = require('../support/practice');
const { releaseHeld, signInThroughHost } = require('../support/flows');
const { DEMO } = require('../support/exam');
const { everyKindQuestions, EVERY_KIND_ID } = require('../fake-service/areas/practice');

// Each test walks through a whole run, sign-in included.
test.describe.configure({ timeout: 150000 });
test.afterEach(async ({ app }) => { await expectNoPageErrors(app); });

const EXAM = EVERY_KIND_ID;
// The service's second student, on the same computer.
const SECOND = { id: 2, username: 'second', password: 'second123' };
const COMMENTS = 'practice/comments.php';
const toasts = (page) => page.locator('#toasts .toast');
const hashOf = (page) => page.evaluate(() => location.hash);

async function navigate(page, hash) {
  await page.evaluate((h) => { location.hash = h; }, hash);
}

// A record detail as the service sends it, items in the order given:
// [position in the paper, verdict].
function detail(items) {
  const questions = everyKindQuestions();
  return {
    success: true,
    data: {
      record: { id: 900, exam_id: EXAM, exam_title: '刷题 · 全题型' },
      questions: items.map(([index, verdict]) => {
        const { id, sub_questions, ...rest } = questions[Number(index)] || questions[0];
        return { question_id: id, ...rest, sub_questions: sub_questions || [], index, is_correct: verdict };
      }),
    },
  };
}

test.describe('redo of wrong answers', () => {
  test('five wrong items, three answered: the review counts them and applies the sorted results once', async ({ app, service }) => {
    service.override('practice/record_detail.php', {
      status: 200,
      body: detail([[8, false], [1, false], [0, true], [6, false], [2, null], [3, false], ['x', false], [-1, false], [4, false]]),
    });
    const page = await openPractice(app, `${EXAM}/redo/900`);
    const root = await runView(page);
    const q = card(page);
    expect(service.requestsTo('practice/record_detail.php')[0].query).toEqual({ record_id: '900' });
    await app.settle();
    expect(service.requestsTo('practice/status.php')).toHaveLength(0);
    expect(service.requestsTo('practice/start.php')).toHaveLength(0);
    await expect(root.locator('.topbar .title')).toHaveText('刷题 · 全题型 · 错题重刷 · 练习模式');
    await expect(root.locator('.topbar')).toContainText('← 退出重刷');
    await expect(q.locator('.q-hint')).toHaveText('临时会话 · 覆盖前退出即丢失');
    await expect(root.locator('.practice-sheet .sheet-cell')).toHaveCount(5);

    // 1: the material question (position 8), one of its two parts right: not fixed;
    // 2: the multiple choice, right; 4: a true/false answered wrong; 3 and 5 left alone.
    await optionRow(q.locator('.q-sub').first(), 'C').click();
    await goToQuestion(page, 2);
    for (const letter of ['A', 'B', 'C']) await optionRow(q, letter).click();
    await q.getByRole('button', { name: '确认作答' }).click();
    await goToQuestion(page, 4);
    await optionRow(q, 'A').click();
    await goToQuestion(page, 5);
    await q.getByRole('button', { name: '完成本次刷题' }).click();

    const review = page.locator('.redo-review');
    await expect(review.locator('.redo-head h2')).toHaveText('错题回顾 · 二刷结果');
    await expect(review.locator('.redo-head h2')).toHaveClass(/\bno\b/);
    await expect(review.locator('.redo-line')).toHaveText('重刷 3 题 · 纠正 1 · 仍答错 2 · 未重刷 2 · 二刷正确率 33%');
    await expect(review.locator('.redo-head .banner')).toHaveText('回顾为临时展示：覆盖后二刷结果才附加到原记录，在此之前退出即丢失。');
    await expect(review.locator('.redo-item .q-no')).toHaveText(['原卷第 2 题', '原卷第 4 题', '原卷第 9 题']);
    await expect(review.locator('.redo-item .redo-verdict')).toHaveText(['✓ 已纠正', '✗ 仍答错', '✗ 仍答错']);
    await expect(review.locator('.redo-item').nth(0).locator('.redo-answer')).toHaveText(['二刷作答：A , B , C', '正确答案：A、B、C']);
    await expect(review.locator('.redo-item').nth(1).locator('.redo-answer')).toHaveText(['二刷作答：A', '正确答案：B']);
    await expect(review.locator('.redo-item').nth(1)).toHaveClass(/\bno\b/);
    await expect(review.locator('.redo-item').nth(2).locator('.redo-answer')).toHaveText(['二刷作答：第1小题：C', '正确答案：未作答']);
    await expect(review.locator('.redo-item').nth(2).locator('.redo-expl')).toHaveText('解析：等比数列。');
    await expect(review.locator('> .banner')).toHaveText('另有 2 题未作答，保持原记录中的错题状态（不参与覆盖）。');
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: app.screenshotPath('practice-redo-review.png'), fullPage: true });

    const apply = review.getByRole('button', { name: '覆盖本次记录' });
    const confirm = async () => {
      const dialog = page.locator('.modal-mask.show .modal');
      await expect(dialog.locator('h3')).toHaveText('覆盖本次记录');
      await expect(dialog.locator('p')).toHaveText('确定把 3 题的二刷结果覆盖到原刷题记录吗？二刷明细将附加到对应题目上，记录统计按最新状态重算。');
      await dialog.getByRole('button', { name: '覆盖' }).click();
    };
    service.override('practice/redo_apply.php', { status: 500, body: { success: false, message: '服务器忙' }, times: 1 });
    await apply.click();
    await confirm();
    await expect(toasts(page).last()).toHaveText('服务器忙');
    await expect(apply).toBeEnabled();
    await apply.click();
    await confirm();
    await expect(toasts(page).last()).toHaveText('已覆盖 3 题的二刷结果');
    await expect(review.getByRole('button', { name: '已覆盖本次记录' })).toBeDisabled();
    const sent = service.requestsTo('practice/redo_apply.php');
    expect(sent).toHaveLength(2);
    expect(sent[1].body.record_id).toBe('900');
    expect(JSON.parse(sent[1].body.results)).toEqual([
      { index: 1, a: [0, 1, 2], ok: true },
      { index: 3, a: 0, ok: false },
      { index: 8, a: { subs: { 0: { v: 2, ok: true } } }, ok: false },
    ]);
    expect(service.state.practice.redoApplied).toHaveLength(1);
    await review.getByRole('button', { name: '已覆盖本次记录' }).dispatchEvent('click');
    await app.settle();
    expect(service.requestsTo('practice/redo_apply.php')).toHaveLength(2);
    await review.getByRole('button', { name: '返回记录列表' }).click();
    await expect.poll(() => hashOf(page)).toBe('#/history/practice');
  });

  test('a record without wrong items, a failed detail, an empty review and the exit', async ({ app, service }) => {
    const page = await openPractice(app, `${EXAM}/redo/900`);
    await runView(page);
    await page.locator('.practice-page .topbar').getByRole('button', { name: '← 退出重刷' }).click();
    await expect.poll(() => hashOf(page)).toBe('#/history/practice');

    service.override('practice/record_detail.php', { status: 200, body: detail([[0, true], [1, null], [2, 'false']]), times: 1 });
    await navigate(page, '#/dashboard');
    await navigate(page, `#/practice/${EXAM}/redo/900`);
    await expect(toasts(page).last()).toHaveText('该记录当前没有错题，无需重刷');
    await expect.poll(() => hashOf(page)).toBe('#/history/practice');

    await navigate(page, '#/dashboard');
    await navigate(page, `#/practice/${EXAM}/redo/12345`);
    await expect(page.locator('.error-box .error-text')).toHaveText('⚠ 记录不存在');
    await expect(page.locator('.error-box button')).toHaveText(['↻ 重试', '返回刷题记录']);
    await page.locator('.error-box').getByRole('button', { name: '返回刷题记录' }).click();
    await expect.poll(() => hashOf(page)).toBe('#/history/practice');

    // A question without an id gets no comments once answered.
    const idless = detail([[0, false]]);
    delete idless.data.questions[0].question_id;
    service.override('practice/record_detail.php', { status: 200, body: idless, times: 1 });
    await navigate(page, `#/practice/${EXAM}/redo/900`);
    await runView(page);
    await optionRow(card(page), 'B').click();
    await expect(optionRow(card(page), 'B')).toHaveClass(/\bright\b/);
    await app.settle();
    await expect(page.locator('.cm-card')).toHaveCount(0);
    expect(service.requestsTo(COMMENTS, 'list')).toHaveLength(0);
    await navigate(page, '#/dashboard');

    await navigate(page, `#/practice/${EXAM}/redo/900`);
    await runView(page);
    await goToQuestion(page, 5);
    await card(page).getByRole('button', { name: '完成本次刷题' }).click();
    await expect(page.locator('.redo-line')).toHaveText('重刷 0 题 · 纠正 0 · 仍答错 0 · 未重刷 5 · 二刷正确率 0%');
    await expect(page.locator('.redo-head h2')).toHaveClass(/\bno\b/);
    await page.getByRole('button', { name: '覆盖本次记录' }).click();
    await expect(toasts(page).last()).toHaveText('本次没有作答任何错题，无可覆盖的内容');
    await app.settle();
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    expect(service.requestsTo('practice/redo_apply.php')).toHaveLength(0);
  });
});

test.describe('comments under an answered question', () => {
  test('the list, own badges and avatars, posting within 500 characters and deleting', async ({ app, service }) => {
    const page = await openPractice(app, EXAM);
    await runView(page);
    const q = card(page);
    const box = page.locator('.cm-card');
    await expect(box).toHaveCount(0);
    await optionRow(q, 'B').click();
    await expect(box.locator('.cm-head')).toHaveText('评论与记录4');
    expect(service.requestsTo(COMMENTS, 'list').map((r) => r.query)).toEqual([{ action: 'list', question_id: '1701' }]);
    const items = box.locator('.cm-item');
    await expect(items.locator('.cm-name')).toHaveText(['王 老师', 'admin', '林 知行', '林 知行']);
    await expect(items.nth(0).locator('.chip')).toHaveText('教师');
    await expect(items.nth(1).locator('.chip')).toHaveText('管理员');
    await expect(items.nth(2).locator('.cm-badge')).toHaveText('审核中 · 仅自己可见');
    await expect(items.nth(3).locator('.cm-badge')).toHaveText('未通过 · 仅自己可见');
    await expect(items.locator('.cm-del')).toHaveCount(2);
    await expect(items.nth(0).locator('.cm-time')).toHaveText('2026-11-20 08:15');
    expect(await items.nth(0).locator('.cm-content').textContent()).toBe('先数清楚再作答。\n第二行。');
    await expect(items.nth(3).locator('.cm-content')).toHaveText('<b>不应显示为粗体</b>');
    await expect(items.nth(3).locator('b')).toHaveCount(0);
    // An avatar path is joined to the server address; a missing picture or none shows the first letter.
    await expect(items.nth(0).locator('img.cm-avatar')).toHaveAttribute('src', `${service.url}/uploads/avatars/7.png`);
    await expect.poll(() => items.nth(0).locator('img.cm-avatar').evaluate((img) => img.naturalWidth)).toBeGreaterThan(0);
    await expect(items.nth(1).locator('.cm-avatar')).toHaveText('A');
    await expect(items.nth(2).locator('span.cm-avatar')).toHaveText('林');
    await page.setViewportSize({ width: 1280, height: 1180 });
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: app.screenshotPath('practice-run-comments.png') });
    await page.setViewportSize({ width: 1280, height: 820 });

    const input = box.locator('textarea.cm-input');
    const post = box.getByRole('button', { name: '发表' });
    await expect(input).toHaveAttribute('placeholder', '写下你的评论或解题记录…（500 字以内）');
    await input.fill('   ');
    await post.click();
    await expect(toasts(page).last()).toHaveText('请输入评论内容');
    await input.fill('长'.repeat(501));
    await post.click();
    await expect(toasts(page).last()).toHaveText('评论最多 500 字');
    await app.settle();
    expect(service.requestsTo(COMMENTS, 'add')).toHaveLength(0);
    await input.fill(` ${'长'.repeat(500)} `);
    await post.click();
    await expect(toasts(page).last()).toHaveText('已发表，等待管理员审核');
    await expect(input).toHaveValue('');
    await expect(box.locator('.cm-count')).toHaveText('5');
    await expect(items.nth(0).locator('.cm-content')).toHaveText('长'.repeat(500));
    await expect(items.nth(0).locator('.cm-badge')).toHaveText('审核中 · 仅自己可见');
    expect(service.requestsTo(COMMENTS, 'add')[0].body).toEqual({ action: 'add', question_id: '1701', content: '长'.repeat(500) });

    // Deleting: a refusal keeps the list; a success removes the comment.
    service.override(COMMENTS, { action: 'delete', status: 200, body: { success: false, message: '评论已锁定' }, times: 1 });
    await items.nth(0).getByRole('button', { name: '删除' }).click();
    const dialog = page.locator('.modal-mask.show .modal');
    await expect(dialog.locator('p')).toHaveText('确定删除这条评论吗？');
    await dialog.getByRole('button', { name: '删除' }).click();
    await expect(toasts(page).last()).toHaveText('评论已锁定');
    await expect(box.locator('.cm-count')).toHaveText('5');
    await items.nth(0).getByRole('button', { name: '删除' }).click();
    await dialog.getByRole('button', { name: '删除' }).click();
    await expect(toasts(page).last()).toHaveText('已删除');
    await expect(box.locator('.cm-count')).toHaveText('4');
    await expect(items.locator('.cm-name')).toHaveText(['王 老师', 'admin', '林 知行', '林 知行']);
    expect(service.state.practice.comments.filter((c) => c.question_id === 1701)).toHaveLength(5);
  });

  test('a late list is dropped; a post after a failed list empties the box without a list', async ({ app, service }) => {
    const page = await openPractice(app, EXAM);
    await runView(page);
    const q = card(page);
    const box = page.locator('.cm-card');
    service.override(COMMENTS, { action: 'list', held: true, times: 1 });
    await optionRow(q, 'B').click();
    await expect(box.locator('.cm-count')).toHaveText('…');
    await expect(box.locator('.cm-list')).toHaveText('正在加载评论…');
    await goToQuestion(page, 3);
    await optionRow(q, 'A').click();
    await expect(box.locator('.cm-list')).toHaveText('还没有评论，来写下第一条记录吧。');
    // The list of the first question arrives now and is not shown.
    await expect.poll(() => service.requestsTo(COMMENTS, 'list').length).toBe(2);
    await releaseHeld(service);
    await app.settle();
    await expect(box.locator('.cm-list')).toHaveText('还没有评论，来写下第一条记录吧。');
    await expect(box.locator('.cm-count')).toHaveText('0');

    service.override(COMMENTS, { action: 'list', status: 500, body: { success: false, message: '服务器错误' }, times: 1 });
    await goToQuestion(page, 4);
    await optionRow(q, 'B').click();
    await expect(box.locator('.cm-list')).toHaveText('评论加载失败（离线或网络异常）');
    await expect(box.locator('.cm-count')).toHaveText('—');
    await box.locator('textarea.cm-input').fill('离线时写的');
    await box.getByRole('button', { name: '发表' }).click();
    await expect(toasts(page).last()).toHaveText('已发表，等待管理员审核');
    await expect(box.locator('textarea.cm-input')).toHaveValue('');
    await expect(box.locator('.cm-list')).toHaveText('评论加载失败（离线或网络异常）');
    await expect(box.getByRole('button', { name: '发表' })).toBeEnabled();

    // A failed post keeps the text.
    service.override(COMMENTS, { action: 'add', status: 503, body: { success: false, message: '评论服务暂不可用' }, times: 1 });
    await box.locator('textarea.cm-input').fill('再来一条');
    await box.getByRole('button', { name: '发表' }).click();
    await expect(toasts(page).last()).toHaveText('评论服务暂不可用');
    await expect(box.locator('textarea.cm-input')).toHaveValue('再来一条');
    await expect(box.getByRole('button', { name: '发表' })).toBeEnabled();

    // A list that is not an array is an empty one.
    service.override(COMMENTS, { action: 'list', status: 200, body: { success: true, data: { comments: { 0: { id: 1, content: 'x' } } } }, times: 1 });
    await goToQuestion(page, 5);
    await optionRow(q, 'A').click();
    await expect(box.locator('.cm-list')).toHaveText('还没有评论，来写下第一条记录吧。');
    await expect(box.locator('.cm-count')).toHaveText('0');
  });
});

test.describe('the floating scratch pad', () => {
  const KEY = `practice_pad_${EXAM}`;

  async function enter(app, service, stored, { signedIn = true } = {}) {
    const page = app.page;
    service.state.practice.records = [];
    // Stored as the demo user's pad: "<key>.owners" names whose it is.
    await page.evaluate(([k, v, owner]) => {
      if (v === null) {
        localStorage.removeItem(k);
        localStorage.removeItem(`${k}.owners`);
      } else {
        localStorage.setItem(k, v);
        localStorage.setItem(`${k}.owners`, JSON.stringify({ owner, others: [] }));
      }
    }, [KEY, stored, DEMO]);
    if (signedIn) {
      await navigate(page, '#/dashboard');
      await navigate(page, `#/practice/${EXAM}`);
    } else {
      await openPractice(app, EXAM);
    }
    await runView(page);
    return page.locator('body > .ppad');
  }

  function state(panel) {
    return panel.evaluate((p) => {
      const c = p.querySelector('canvas');
      const px = c.getContext('2d').getImageData(2, 2, 1, 1).data;
      return {
        w: parseFloat(c.style.width), h: parseFloat(c.style.height), op: p.style.opacity || '1',
        left: p.style.left, top: p.style.top, inked: px[3] > 0,
        slider: p.querySelector('input[type=range]').value,
      };
    });
  }

  test('tools, drawing, saving after 800 ms, opacity, moving and resizing', async ({ app, service }) => {
    await openPractice(app, 'abc');
    const panel = await enter(app, service, null);
    const page = app.page;
    const toggle = page.locator('.practice-page .topbar .ppad-toggle');
    await expect(panel).toBeHidden();
    await expect(toggle).toHaveAttribute('title', '打开 / 收起草稿纸');
    await toggle.click();
    await expect(panel).toBeVisible();
    await expect(toggle).toHaveClass(/\bppad-on\b/);
    await expect(panel.locator('.ppad-head button')).toHaveCount(11);
    expect(await panel.locator('.ppad-head button').evaluateAll((bs) => bs.map((b) => b.title)))
      .toEqual(['黑笔', '红笔', '蓝笔', '橡皮', '细', '中', '粗', '撤销', '清空', '透明度', '收起草稿纸']);
    await expect(panel.locator('.ppad-tip')).toHaveText('按住头部可拖动 · 右下角可缩放');
    expect(await state(panel)).toMatchObject({ w: 360, h: 440, op: '1', left: '', inked: false });
    const box = await panel.boundingBox();
    expect(box.x).toBe(24);
    expect(Math.round(820 - box.y - box.height)).toBe(24);

    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60000);
    const canvas = panel.locator('canvas');
    const cb = await canvas.boundingBox();
    await page.mouse.move(cb.x + 2, cb.y + 2);
    await page.mouse.down();
    await page.mouse.move(cb.x + 120, cb.y + 60, { steps: 5 });
    await page.mouse.up();
    expect(await page.evaluate((k) => localStorage.getItem(k), KEY)).toBeNull();
    await page.clock.runFor(800);
    let saved = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), KEY));
    expect(saved).toMatchObject({ w: 360, h: 440, op: 1 });
    expect(saved.img.startsWith('data:image/png;base64,')).toBe(true);
    expect('x' in saved).toBe(false);
    await page.screenshot({ path: app.screenshotPath('practice-pad.png') });

    // Opacity: the popover, the slider, Escape.
    await panel.getByTitle('透明度', { exact: true }).click();
    const slider = panel.locator('.ppad-pop input[type=range]');
    await expect(slider).toBeVisible();
    await expect(panel.locator('.ppad-pop')).toContainText('透明度');
    await slider.fill('50');
    await expect(panel.locator('.ppad-op-value')).toHaveText('50%');
    expect(await panel.evaluate((p) => p.style.opacity)).toBe('0.5');
    await page.keyboard.press('Escape');
    await expect(slider).toBeHidden();
    await panel.getByTitle('透明度', { exact: true }).click();
    await page.locator('.practice-page .q-card').click({ position: { x: 600, y: 20 } });
    await expect(slider).toBeHidden();

    // The close button hides it, the top bar's button shows it again.
    await panel.getByTitle('收起草稿纸').click();
    await expect(panel).toBeHidden();
    await expect(toggle).not.toHaveClass(/\bppad-on\b/);
    await toggle.click();
    await expect(panel).toBeVisible();

    // Resizing by the grip, kept to the minimum; the ink stays at the top-left corner.
    const grip = await panel.locator('.ppad-grip').boundingBox();
    await page.mouse.move(grip.x + 9, grip.y + 9);
    await page.mouse.down();
    await page.mouse.move(grip.x - 600, grip.y - 600, { steps: 4 });
    await page.mouse.up();
    expect(await state(panel)).toMatchObject({ w: 216, h: 240, inked: true });
    await page.clock.runFor(800);
    saved = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), KEY));
    expect(saved).toMatchObject({ w: 216, h: 240, op: 0.5 });

    // Undo goes back at most 25 strokes.
    const stroke = async (i) => {
      const b = await canvas.boundingBox();
      await page.mouse.move(b.x + 10 + i * 6, b.y + 30);
      await page.mouse.down();
      await page.mouse.move(b.x + 10 + i * 6, b.y + 200, { steps: 2 });
      await page.mouse.up();
    };
    await panel.getByTitle('清空').click();
    for (let i = 0; i < 30; i++) await stroke(i);
    const inkAt = (x) => canvas.evaluate((c, px) => c.getContext('2d').getImageData(Math.round((10 + px * 6) * devicePixelRatio), Math.round(100 * devicePixelRatio), 1, 1).data[3] > 0, x);
    for (let i = 0; i < 26; i++) await panel.getByTitle('撤销').click();
    await expect.poll(() => Promise.all([0, 4, 5, 29].map(inkAt))).toEqual([true, true, false, false]);

    // Moving by the head, kept inside the window.
    const head = panel.locator('.ppad-head');
    const hb = await head.boundingBox();
    await page.mouse.move(hb.x + hb.width - 4, hb.y + hb.height - 3);
    await page.mouse.down();
    await page.mouse.move(2000, -300, { steps: 4 });
    await page.mouse.up();
    expect(await state(panel)).toMatchObject({ left: '1200px', top: '8px' });
    await page.clock.runFor(800);
    saved = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), KEY));
    expect(saved).toMatchObject({ w: 216, h: 240, op: 0.5, x: 1200, y: 8 });

    // Leaving writes what is unsaved at once and removes the panel.
    await toggle.click();
    await expect(panel).toBeHidden();
    await toggle.click();
    await expect(toggle).toHaveClass(/\bppad-on\b/);
    const before = saved.img;
    await stroke(0);
    await navigate(page, '#/dashboard');
    await expect(page.locator('body > .ppad')).toHaveCount(0);
    saved = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), KEY));
    expect(saved).toMatchObject({ w: 216, h: 240, op: 0.5, x: 1200, y: 8 });
    expect(saved.img).not.toBe(before);
  });

  test('a pad is its user\'s: another user starts with a clean one, and a pad stored before pads had owners is kept unseen', async ({ app, service }) => {
    const page = app.page;
    const legacy = JSON.stringify({ img: 'data:image/png;base64,AAAA', w: 300, h: 260, op: 0.65 });
    const openAs = async (credentials) => {
      service.state.practice.records = [];
      await signInThroughHost(app, credentials);
      await app.reopen(`#/practice/${EXAM}`);
      await runView(page);
      await page.locator('.practice-page .ppad-toggle').click();
      const panel = page.locator('body > .ppad');
      await expect(panel).toBeVisible();
      return panel;
    };
    const stored = () => page.evaluate((k) => [localStorage.getItem(k), JSON.parse(localStorage.getItem(`${k}.owners`))], KEY);
    const draw = async (panel) => {
      const box = await panel.locator('canvas').boundingBox();
      await page.mouse.move(box.x + 2, box.y + 2);
      await page.mouse.down();
      await page.mouse.move(box.x + 120, box.y + 60, { steps: 5 });
      await page.mouse.up();
    };

    await openPractice(app, 'abc');
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [KEY, legacy]);
    let panel = await openAs(undefined);
    await app.settle();
    expect(await state(panel)).toMatchObject({ w: 360, h: 440, op: '1', inked: false });
    await draw(panel);
    await expect.poll(async () => (await stored())[1]?.owner).toEqual(DEMO);
    const [demoPad, demoOwners] = await stored();
    expect(demoOwners.others).toEqual([{ owner: null, value: legacy }]);

    panel = await openAs(SECOND);
    await app.settle();
    expect(await state(panel)).toMatchObject({ inked: false });
    await panel.getByTitle('透明度', { exact: true }).click();
    await panel.locator('.ppad-pop input[type=range]').fill('50');
    await expect.poll(async () => (await stored())[1]?.owner).toEqual({ id: SECOND.id, username: SECOND.username });
    const [secondPad, secondOwners] = await stored();
    expect(JSON.parse(secondPad)).toMatchObject({ op: 0.5 });
    expect(secondOwners.others).toEqual([{ owner: null, value: legacy }, { owner: DEMO, value: demoPad, at: expect.any(Number) }]);

    panel = await openAs(undefined);
    await expect.poll(() => state(panel).then((s) => s.inked)).toBe(true);
    expect(await state(panel)).toMatchObject({ op: '1' });
  });

  test('restoring keeps the defaults for values out of range or not numbers', async ({ app, service }) => {
    await openPractice(app, 'abc');
    const page = app.page;
    await page.setViewportSize({ width: 1100, height: 700 });
    const dot = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 20; c.height = 20;
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#a3241c';
      ctx.fillRect(0, 0, 20, 20);
      return c.toDataURL('image/png');
    });
    const defaults = { w: 360, h: 440, op: '1', left: '', top: '', inked: false, slider: '100' };
    const cases = [
      ['nothing stored', null, defaults],
      ['a width below the minimum', JSON.stringify({ w: 200, h: 300 }), defaults],
      ['an opacity below 0.3', JSON.stringify({ op: 0.2 }), defaults],
      ['a bare picture', dot, { ...defaults, inked: true }],
      ['a full record', JSON.stringify({ img: dot, w: 300, h: 260, op: 0.65, x: 40, y: 50 }),
        { w: 300, h: 260, op: '0.65', left: '40px', top: '50px', inked: true, slider: '65' }],
      ['a place beyond a smaller window', JSON.stringify({ x: 5000, y: 5000 }), { ...defaults, left: '1020px', top: '640px' }],
      ['a size beyond the window', JSON.stringify({ w: 5000, h: 5000 }), { ...defaults, w: 760, h: 560 }],
      ['texts instead of numbers', JSON.stringify({ w: '500', h: '600', op: '0.5', x: '10', y: 10 }), defaults],
      ['a picture from elsewhere', JSON.stringify({ img: `${service.url}/uploads/avatars/7.png` }), defaults],
      ['not JSON', '{w: 300', defaults],
    ];
    for (const [name, stored, expected] of cases) {
      await test.step(name, async () => {
        const panel = await enter(app, service, stored);
        await page.locator('.practice-page .ppad-toggle').click();
        if (expected.inked) await expect.poll(() => state(panel).then((s) => s.inked)).toBe(true);
        else await app.settle();
        expect(await state(panel)).toEqual(expected);
      });
    }
    expect(service.requests.filter((r) => r.path === '/uploads/avatars/7.png')).toHaveLength(0);
  });
});
