'use strict';
// Share codes of own papers: the import by share code, with its field that
// rewrites what is typed, and the code a paper's owner hands out.
const { test, expect } = require('../support/fixtures');
const { releaseHeld } = require('../support/flows');
const {
  toasts, dialog, papers, paper, openBank,
} = require('../support/papers');

test.describe('share codes', () => {
  test('the code is rewritten as it is typed and checked before it is sent', async ({ app }) => {
    const page = await openBank(app);
    const out = await page.evaluate(async () => {
      const { formatShareCode, isShareCode } = await import('/js/pages/mybank.js');
      const format = ['ab12cd34', 'AB12-CD34', 'ab12', 'ab12-', 'abcde', 'a-b_c d1234567', '澜序ab12', 'AB12CD345', '', null]
        .map((v) => formatShareCode(v));
      const valid = ['AB12-CD34', ' AB12-CD34 ', 'AB12CD34', 'ab12-cd34', 'AB1-CD345', 'AB12-CD3', 'AB12-CD345', 'AB12_CD34']
        .map((v) => isShareCode(v));
      return { format, valid };
    });
    expect(out.format).toEqual(['AB12-CD34', 'AB12-CD34', 'AB12', 'AB12', 'ABCD-E', 'ABCD-1234', 'AB12', 'AB12-CD34', '', '']);
    expect(out.valid).toEqual([true, true, false, false, false, false, false, false]);

    await page.getByRole('button', { name: '⊕ 分享码导入' }).click();
    const field = dialog(page).getByPlaceholder('XXXX-XXXX');
    await expect(field).toBeFocused();
    await expect(field).toHaveAttribute('maxlength', '9');
    await field.pressSequentially('ab12');
    await expect(field).toHaveValue('AB12');
    await field.pressSequentially('-');
    await expect(field).toHaveValue('AB12');
    await field.pressSequentially('cd34');
    await expect(field).toHaveValue('AB12-CD34');
  });

  test('import by Enter and by the button share one request; Enter keeps the dialog', async ({ app, service }) => {
    const page = await openBank(app);
    await page.getByRole('button', { name: '⊕ 分享码导入' }).click();
    const field = dialog(page).getByPlaceholder('XXXX-XXXX');
    await field.fill('AB12');
    await field.press('Enter');
    await expect(toasts(page).last()).toHaveText('分享码格式不正确，应为 XXXX-XXXX');
    await dialog(page).getByRole('button', { name: '导入' }).click();
    await expect(toasts(page).filter({ hasText: '分享码格式不正确，应为 XXXX-XXXX' })).toHaveCount(2);
    await expect(dialog(page).locator('h3')).toHaveText('分享码导入试卷');
    await app.settle();
    expect(service.requestsTo('import_by_share.php')).toHaveLength(0);

    service.override('import_by_share.php', { held: true, times: 1 });
    await field.fill('gs26pq7x');
    await expect(field).toHaveValue('GS26-PQ7X');
    // Two presses of Enter before the answer.
    await field.evaluate((input) => {
      for (let i = 0; i < 2; i++) input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    });
    await releaseHeld(service);
    await expect(toasts(page).last()).toHaveText('已导入《古诗词鉴赏》');
    await app.settle();
    expect(service.requestsTo('import_by_share.php').map((r) => r.body)).toEqual([{ share_code: 'GS26-PQ7X' }]);
    await expect(dialog(page).locator('h3')).toHaveText('分享码导入试卷');
    await expect(papers(page).locator('.pc-title')).toContainText(['古诗词鉴赏']);

    // Enter, then the button while that import runs: one request, and the
    // button's success closes the dialog with one success message.
    service.state.papers.find((p) => p.id === 12).share_code = 'EN12-CET4';
    service.override('import_by_share.php', { held: true, times: 1 });
    await field.fill('EN12-CET4');
    await dialog(page).evaluate((box) => {
      box.querySelector('.share-input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      [...box.querySelectorAll('.modal-actions .btn')].find((b) => b.textContent === '导入').click();
    });
    await releaseHeld(service);
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    await app.settle();
    expect(service.requestsTo('import_by_share.php')).toHaveLength(2);
    await expect(toasts(page).filter({ hasText: '已导入《大学英语 四级真题》' })).toHaveCount(1);

    // A refused code through the button: the dialog stays with the message.
    await page.getByRole('button', { name: '⊕ 分享码导入' }).click();
    await dialog(page).getByPlaceholder('XXXX-XXXX').fill('ZZZZ-ZZZZ');
    await dialog(page).getByRole('button', { name: '导入' }).click();
    await expect(toasts(page).last()).toHaveText('分享码无效或已过期');
    await expect(dialog(page).locator('h3')).toHaveText('分享码导入试卷');
  });

  test('a share code shows with its limits, or the hint without them', async ({ app, service }) => {
    const page = await openBank(app);
    await paper(page, '我的练习卷').getByRole('button', { name: '分享码' }).click();
    await expect(dialog(page).locator('h3')).toHaveText('分享码已生成');
    await expect(dialog(page).locator('.share-code')).toHaveText('AB12-CD34');
    await expect(dialog(page).locator('.share-facts')).toHaveText('有效期 7 天 · 可用 20 次');
    expect(service.requestsTo('generate_share.php').at(-1).body).toEqual({ type: 'exam', id: 15 });
    await dialog(page).getByRole('button', { name: '取消' }).click();

    service.override('generate_share.php', { status: 200, body: { success: true, data: { share_code: 'QW12-ER34' } }, times: 1 });
    await paper(page, '我的练习卷').getByRole('button', { name: '分享码' }).click();
    await expect(dialog(page).locator('.share-code')).toHaveText('QW12-ER34');
    await expect(dialog(page).locator('.share-facts')).toHaveText('将分享码提供给其他教师导入');
    await dialog(page).getByRole('button', { name: '取消' }).click();

    service.override('generate_share.php', { status: 200, body: { success: false, message: '分享次数已用完' }, times: 1 });
    await paper(page, '我的练习卷').getByRole('button', { name: '分享码' }).click();
    await expect(toasts(page).last()).toHaveText('分享次数已用完');
    await expect(page.locator('.modal-mask')).toHaveCount(0);
  });
});
