'use strict';
// Favourites and purchase with the balance in the exam market.
const { test, expect } = require('../support/fixtures');
const { releaseHeld } = require('../support/flows');
const {
  toasts, dialog, card, openMarket,
} = require('../support/papers');

test.describe('favourites', () => {
  test('a free paper is favoured and unfavoured; a paid one refuses; failures keep the heart', async ({ app, service }) => {
    const page = await openMarket(app);
    const paper = card(page, '高等数学 期中模拟');
    const heart = paper.locator('.ec-fav');
    await expect(heart).toHaveText('♡');
    await expect(heart).toHaveAttribute('title', '收藏');
    // A second click while the first toggle runs sends nothing.
    service.override('toggle_favorite.php', { held: true, times: 1 });
    await heart.evaluate((b) => { b.click(); b.click(); });
    await releaseHeld(service);
    await expect(heart).toHaveText('♥');
    await expect(toasts(page).last()).toHaveText('已收藏');
    await app.settle();
    expect(service.requestsTo('toggle_favorite.php').map((r) => r.body)).toEqual([{ exam_id: 11 }]);
    expect(service.state.favorites.some((f) => f.exam_id === 11)).toBe(true);
    await expect(page.locator('.modal-mask')).toHaveCount(0);

    await heart.click();
    await expect(heart).toHaveText('♡');
    await expect(toasts(page).last()).toHaveText('已取消收藏');

    service.override('toggle_favorite.php', { status: 200, body: { success: false, message: '收藏太多了' }, times: 1 });
    await heart.click();
    await expect(toasts(page).last()).toHaveText('收藏太多了');
    await expect(heart).toHaveText('♡');

    // The favoured English paper shows a full heart from the start.
    await expect(card(page, '大学英语 四级真题').locator('.ec-fav')).toHaveText('♥');

    const paid = card(page, '线性代数 单元测验').locator('.ec-fav');
    const sent = service.requestsTo('toggle_favorite.php').length;
    await paid.click();
    await expect(toasts(page).last()).toHaveText('付费试卷需先购买后再收藏');
    await expect(paid).toHaveText('♡');
    await app.settle();
    expect(service.requestsTo('toggle_favorite.php').length).toBe(sent);
  });
});

test.describe('purchase', () => {
  test('the purchase preview shows no content and leads to the purchase; a shortage offers no payment', async ({ app, service }) => {
    service.user(1).balance = 5;
    const page = await openMarket(app);
    const paid = card(page, '线性代数 单元测验');
    await paid.locator('.ec-meta').click();
    const preview = dialog(page);
    await expect(preview.locator('h3')).toHaveText('线性代数 单元测验');
    await expect(preview.locator('.pv-author')).toHaveText('作者：澜序教研组');
    await expect(preview.locator('.pv-facts')).toHaveText('60 分钟 · 2 题 · 满分 30');
    await expect(preview.locator('.pv-desc')).toHaveText('行列式、矩阵与线性方程组。');
    await expect(preview.locator('.pv-note')).toHaveText('题目详情购买后可见；支付使用账户余额，购买后永久可用。');
    await app.settle();
    expect(service.requestsTo('exam/practice.php')).toHaveLength(0);
    expect(service.requestsTo('exam.php')).toHaveLength(0);
    await preview.getByRole('button', { name: '¥19.90 立即购买' }).click();

    const buy = dialog(page);
    await expect(buy.locator('h3')).toHaveText('确认购买');
    await expect(buy.locator('.buy-body p')).toHaveText([
      '线性代数 单元测验', '价格：¥19.90', '当前余额：¥5.00',
      '余额不足，还需 ¥14.90。请先在侧边栏「充值」补充余额后再购买。',
    ]);
    await expect(buy.locator('.modal-actions .btn')).toHaveText(['取消']);
    await buy.getByRole('button', { name: '取消' }).click();
    await expect(page.locator('.modal-mask')).toHaveCount(0);

    // A balance that cannot be read counts as 0.
    service.override('purchase.php', { action: 'get_balance', status: 500, body: { success: false, message: '坏了' }, times: 1 });
    await paid.getByRole('button', { name: '¥19.90 购买' }).click();
    await expect(dialog(page).locator('.buy-short')).toHaveText('余额不足，还需 ¥19.90。请先在侧边栏「充值」补充余额后再购买。');
    await expect(dialog(page).locator('.buy-body p').nth(2)).toHaveText('当前余额：¥0.00');
    await app.settle();
    expect(service.requestsTo('purchase.php', 'pay')).toHaveLength(0);
  });

  test('the purchase preview keeps the keyboard and takes the tooltip of the card away', async ({ app }) => {
    const page = await openMarket(app);
    await page.evaluate(() => {
      window.__rechecks = 0;
      document.addEventListener('scroll', (e) => { if (e.target.id === 'velmor-hover-probe') window.__rechecks += 1; }, true);
    });
    // The pointer rests on the card (its title is the tooltip) and clicks it.
    const paid = card(page, '线性代数 单元测验');
    await expect(paid).toHaveAttribute('title', '付费试卷，购买后可预览与作答');
    await paid.locator('.ec-meta').click();
    const preview = dialog(page);
    await expect(preview.locator('h3')).toHaveText('线性代数 单元测验');
    // The web view looks again under the still pointer: the tooltip goes.
    await expect.poll(() => page.evaluate(() => window.__rechecks)).toBeGreaterThanOrEqual(1);
    const where = () => page.evaluate(() => {
      const a = document.activeElement;
      const modal = document.querySelector('.modal-mask .modal');
      if (modal && modal.contains(a)) return a === modal ? 'dialog' : a.textContent.trim();
      return `outside:${a ? (a.textContent || a.tagName).trim().slice(0, 12) : 'none'}`;
    });
    expect(await where()).toBe('dialog');
    // Round and round its two buttons, never to the sidebar behind.
    const seen = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      seen.push(await where());
    }
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Shift+Tab');
      seen.push(await where());
    }
    expect(seen).toEqual(['取消', '¥19.90 立即购买', '取消', '¥19.90 立即购买', '取消', '¥19.90 立即购买', '取消', '¥19.90 立即购买']);
  });

  test('the shortage is reckoned in cents, one purchase runs at a time and pays once', async ({ app, service }) => {
    // What is left of 100.3 after paying 80.4, in floating point: 19.89999999999999.
    service.user(1).balance = 100.3 - 80.4;
    const page = await openMarket(app);
    await expect(page.locator('.nu-bal')).toHaveText('余额 ¥19.90');
    const paid = card(page, '线性代数 单元测验');
    const balanceAsks = () => service.requestsTo('purchase.php', 'get_balance').length;
    // The shell's own asks have been answered before the count starts.
    await app.settle();
    const asked = balanceAsks();
    service.override('purchase.php', { action: 'get_balance', held: true, times: 1 });
    // Three clicks before the balance arrives.
    await paid.getByRole('button', { name: '¥19.90 购买' }).evaluate((b) => { b.click(); b.click(); b.click(); });
    await releaseHeld(service);
    const buy = dialog(page);
    await expect(buy.locator('.buy-body p')).toHaveText(['线性代数 单元测验', '价格：¥19.90', '当前余额：¥19.90', '支付使用账户余额，购买后永久可用。']);
    await app.settle();
    expect(balanceAsks()).toBe(asked + 1);
    await expect(page.locator('.modal-mask')).toHaveCount(1);

    service.override('purchase.php', { action: 'pay', held: true, times: 1 });
    const pay = buy.getByRole('button', { name: '确认支付 ¥19.90' });
    await pay.dblclick();
    await pay.press('Enter');
    await releaseHeld(service);
    await expect(toasts(page).last()).toHaveText('购买成功：《线性代数 单元测验》');
    await app.settle();
    expect(service.requestsTo('purchase.php', 'pay').map((r) => ({ query: r.query, body: r.body, kind: r.bodyKind }))).toEqual([
      { query: { action: 'pay' }, body: { product_type: 'exam', product_id: 13 }, kind: 'json' },
    ]);
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    await expect(page.locator('.nu-bal')).toHaveText('余额 ¥0.00');
    await expect(card(page, '线性代数 单元测验').locator('.ec-price')).toHaveText('已购');
    await expect(card(page, '线性代数 单元测验').locator('.ec-actions .btn')).toHaveText(['仿真', '刷题', '缓存']);

    // Closing a dialog ends its purchase: the next "购买" opens one again.
    const other = card(page, '中国近代史纲要');
    await expect(other.locator('.ec-price')).toHaveText('已购');
    const bio = async () => {
      await page.locator('.pager button', { hasText: '2' }).click();
      return card(page, '生物 细胞与遗传');
    };
    const biology = await bio();
    await biology.getByRole('button', { name: '¥5.50 购买' }).click();
    await expect(dialog(page).locator('.buy-short')).toHaveText('余额不足，还需 ¥5.50。请先在侧边栏「充值」补充余额后再购买。');
    await dialog(page).getByRole('button', { name: '取消' }).click();
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    await biology.getByRole('button', { name: '¥5.50 购买' }).click();
    await expect(dialog(page).locator('h3')).toHaveText('确认购买');
  });

  test('a refused payment keeps the dialog open with the message', async ({ app, service }) => {
    const page = await openMarket(app);
    await card(page, '线性代数 单元测验').getByRole('button', { name: '¥19.90 购买' }).click();
    service.override('purchase.php', { action: 'pay', status: 200, body: { success: false, message: '订单繁忙，请稍后' }, times: 1 });
    await dialog(page).getByRole('button', { name: '确认支付 ¥19.90' }).click();
    await expect(toasts(page).last()).toHaveText('订单繁忙，请稍后');
    await expect(dialog(page).locator('h3')).toHaveText('确认购买');
    await dialog(page).getByRole('button', { name: '确认支付 ¥19.90' }).click();
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    await expect(card(page, '线性代数 单元测验').locator('.ec-price')).toHaveText('已购');
    expect(service.user(1).balance).toBeCloseTo(108.6, 6);
  });
});
