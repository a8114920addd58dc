'use strict';
// Actions on own papers: publishing at a price, withdrawing, deleting
// papers and questions, dropping favourites.
const { test, expect } = require('../support/fixtures');
const { releaseHeld } = require('../support/flows');
const {
  toasts, dialog, bankList, papers, paper, tab, openBank,
} = require('../support/papers');

const INVALID = '请输入有效的定价（大于 0，最多两位小数）';
const TOO_HIGH = '定价不能超过 ¥9999.99';

test.describe('publishing and deleting', () => {
  test('a typed price is rounded to cents before it is checked', async ({ app }) => {
    const page = await app.open('#/login');
    const table = await page.evaluate(async () => {
      const { parsePublishPrice } = await import('/js/pages/mybank.js');
      return ['12.3456', '0.004', '1.005', '0', '', '10000', '9999.99', '9999.994', '9999.995', '-1', 'abc', ' 8 ', '0.005']
        .map((v) => { try { return parsePublishPrice(v); } catch (e) { return e.message; } });
    });
    expect(table).toEqual([12.35, INVALID, 1.01, INVALID, INVALID, TOO_HIGH, 9999.99, 9999.99, TOO_HIGH, INVALID, INVALID, 8, 0.01]);
  });

  test('the publish dialog refuses bad prices and keeps open; the rounded price is sent', async ({ app, service }) => {
    const page = await openBank(app);
    const draft = paper(page, '化学方程式 草稿');
    await draft.getByRole('button', { name: '发布到市场' }).click();
    const box = dialog(page);
    await expect(box.locator('h3')).toHaveText('发布到真题市场');
    await expect(box.locator('.pub-title')).toHaveText('《化学方程式 草稿》');
    await expect(box.locator('.pub-choice[aria-checked="true"] .pub-choice-label')).toHaveText('公益免费');
    await expect(box.locator('.pub-price')).toBeHidden();
    await box.locator('.pub-choice', { hasText: '付费定价' }).click();
    const price = box.getByPlaceholder('0.01 ~ 9999.99');
    await expect(price).toBeVisible();
    await expect(price).toHaveValue('');
    for (const [typed, message] of [['', INVALID], ['0', INVALID], ['0.004', INVALID], ['10000', TOO_HIGH]]) {
      await price.fill(typed);
      await box.getByRole('button', { name: '发布' }).click();
      await expect(toasts(page).last(), typed).toHaveText(message);
      await expect(box.locator('h3')).toHaveText('发布到真题市场');
    }
    await app.settle();
    expect(service.requestsTo('publish_exam.php')).toHaveLength(0);
    await price.fill('12.3456');
    await box.getByRole('button', { name: '发布' }).click();
    await expect(toasts(page).last()).toHaveText('已发布，定价 ¥12.35');
    expect(service.requestsTo('publish_exam.php').at(-1).body).toEqual({ action: 'publish', exam_id: 64, price: 12.35 });
    await expect(paper(page, '化学方程式 草稿').locator('.pc-tag')).toHaveText('已发布 ¥12.35');
  });

  test('a withdrawn paper publishes again at its price, or free', async ({ app, service }) => {
    const page = await openBank(app);
    const box = dialog(page);
    const price = box.getByPlaceholder('0.01 ~ 9999.99');
    const withdrawn = paper(page, '化学平衡 小测');
    await withdrawn.getByRole('button', { name: '发布到市场' }).click();
    await expect(box.locator('.pub-choice[aria-checked="true"] .pub-choice-label')).toHaveText('付费定价');
    await expect(price).toHaveValue('12.00');
    await price.fill('1.005');
    await box.getByRole('button', { name: '发布' }).click();
    await expect(toasts(page).last()).toHaveText('已发布，定价 ¥1.01');
    expect(service.requestsTo('publish_exam.php').at(-1).body.price).toBe(1.01);

    // Free after all.
    await paper(page, '化学平衡 小测').getByRole('button', { name: '下架' }).click();
    await dialog(page).getByRole('button', { name: '下架' }).click();
    await paper(page, '化学平衡 小测').getByRole('button', { name: '发布到市场' }).click();
    await box.locator('.pub-choice', { hasText: '公益免费' }).click();
    await expect(box.locator('.pub-price')).toBeHidden();
    await box.getByRole('button', { name: '发布' }).click();
    await expect(toasts(page).last()).toHaveText('已发布为公益免费');
    expect(service.requestsTo('publish_exam.php').at(-1).body).toEqual({ action: 'publish', exam_id: 63, price: 0 });
    await expect(paper(page, '化学平衡 小测').locator('.pc-tag')).toHaveText('公益免费');
  });

  test('withdraw asks first and keeps the price; a refusal keeps the dialog', async ({ app, service }) => {
    const page = await openBank(app);
    const published = paper(page, '电磁学 精选题');
    service.override('publish_exam.php', { status: 200, body: { success: false, message: '下架失败，请重试' }, times: 1 });
    await published.getByRole('button', { name: '下架' }).click();
    const box = dialog(page);
    await expect(box.locator('h3')).toHaveText('从真题市场下架');
    await expect(box.locator('p')).toHaveText('「电磁学 精选题」将不再在市场展示，已购用户不受影响。确定下架吗？');
    await box.getByRole('button', { name: '下架' }).click();
    await expect(toasts(page).last()).toHaveText('下架失败，请重试');
    await expect(box.locator('h3')).toHaveText('从真题市场下架');
    await box.getByRole('button', { name: '下架' }).click();
    await expect(toasts(page).last()).toHaveText('已从市场下架');
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    expect(service.requestsTo('publish_exam.php').at(-1).body).toEqual({ action: 'unpublish', exam_id: 62 });
    await expect(paper(page, '电磁学 精选题').locator('.pc-tag')).toHaveCount(0);
    await paper(page, '电磁学 精选题').getByRole('button', { name: '发布到市场' }).click();
    await expect(dialog(page).getByPlaceholder('0.01 ~ 9999.99')).toHaveValue('25.00');
  });

  test('a paper is deleted after a question; the dialog closes either way', async ({ app, service }) => {
    const page = await openBank(app);
    await paper(page, '化学方程式 草稿').getByRole('button', { name: '删除' }).click();
    const box = dialog(page);
    await expect(box.locator('h3')).toHaveText('删除试卷');
    await expect(box.locator('p')).toHaveText('确定删除「化学方程式 草稿」吗？该操作不可恢复。');
    await expect(box.locator('.btn.danger')).toHaveText('删除');
    await box.getByRole('button', { name: '删除' }).click();
    await expect(toasts(page).last()).toHaveText('已删除');
    await expect(papers(page)).toHaveCount(3);
    const del = service.requestsTo('exam.php').at(-1);
    expect({ method: del.method, query: del.query, body: del.body }).toEqual({ method: 'POST', query: { action: 'delete' }, body: { id: 64 } });

    service.override('exam.php', { status: 200, body: { success: false, message: '试卷已被引用，无法删除' }, times: 1 });
    await paper(page, '化学平衡 小测').getByRole('button', { name: '删除' }).click();
    await dialog(page).getByRole('button', { name: '删除' }).click();
    await expect(toasts(page).last()).toHaveText('试卷已被引用，无法删除');
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    await expect(papers(page)).toHaveCount(3);
  });

  test('a question is deleted after a question of its own', async ({ app, service }) => {
    const page = await openBank(app);
    await tab(page, '我上传的题目').click();
    const questions = bankList(page).locator('.bank-question');
    await expect(questions).toHaveCount(3);
    await questions.first().getByRole('button', { name: '删除' }).click();
    await expect(dialog(page).locator('h3')).toHaveText('删除题目');
    await expect(dialog(page).locator('p')).toHaveText('删除后不可恢复，确定吗？');
    await dialog(page).getByRole('button', { name: '删除' }).click();
    await expect(toasts(page).last()).toHaveText('已删除');
    await expect(questions).toHaveCount(2);
    const q = service.requestsTo('question.php').at(-1);
    expect({ query: q.query, body: q.body }).toEqual({ query: { action: 'delete' }, body: { id: 901 } });
  });

  test('"取消收藏" drops the favourite once, whatever the clicks', async ({ app, service }) => {
    const page = await openBank(app);
    await tab(page, '收藏').click();
    const drop = paper(page, '大学英语 四级真题').getByRole('button', { name: '取消收藏' });
    // The clicks after the first come while its request is on its way.
    service.override('toggle_favorite.php', { held: true, times: 1 });
    await drop.evaluate((b) => { b.click(); b.click(); b.click(); });
    await releaseHeld(service);
    await expect(toasts(page).last()).toHaveText('已取消收藏');
    await expect(bankList(page).locator('.empty')).toHaveText('还没有收藏试卷');
    await app.settle();
    expect(service.requestsTo('toggle_favorite.php').map((r) => r.body)).toEqual([{ exam_id: 12 }]);
  });
});
