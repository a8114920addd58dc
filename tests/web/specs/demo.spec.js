'use strict';
// The fake service as scripts/demo runs it (--demo): its plugin catalog
// offers the plugin "学习记录", built from the files in
// tests/web/fake-service/demo-plugins. A newcomer finds it in the market
// while on line, installs it, and reaches through its page the redo of a
// record's wrong answers and back.
const { test, expect } = require('../support/fixtures');
const { openLogin, signIn } = require('../support/flows');
const { showMarket, marketView, card, installedList } = require('../support/market');
const { offerDemoPlugins } = require('../fake-service/demo');

test.describe.configure({ timeout: 180000 });

test('the demo offers a plugin that installs, loads and leads to the redo of wrong answers', async ({ app, client, service }) => {
  await offerDemoPlugins(service);
  await openLogin(app);
  const page = await signIn(app);

  await showMarket(page);
  const market = await marketView(page);
  expect(market.banner).toBeNull();
  expect(market.keys).toEqual(['study-records']);
  const entry = card(page, 'study-records');
  await expect(entry.locator('.mk-name')).toHaveText('学习记录');
  await entry.getByRole('button', { name: '安装' }).click();
  await expect(page.locator('#toasts .toast').filter({ hasText: '「学习记录」已安装 v1.0.0' })).toBeVisible();
  expect(await installedList(client)).toEqual(['study-records@1.0.0']);

  // The rail's plugin group (closed at first) has the plugin's page; it
  // lists the seeded record of the every-kind paper with its five wrong
  // answers.
  await page.locator('#__shell .nav-sep-toggle').click();
  await page.locator('#__shell .nav-plugin-group .nav-item', { hasText: '学习记录' }).click();
  const record = page.locator('.sr-record').filter({ hasText: '刷题 · 全题型' });
  await expect(record.locator('.sr-line')).toHaveText('已答 8/9 题 · 错 5 题 · 最后活跃于 2026-11-21 10:00');
  await expect(record.locator('.chip')).toHaveText('已完成');
  await app.picture('demo-study-records.png');

  await record.getByRole('button', { name: '重刷错题（5）' }).click();
  await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/practice/17/redo/900');
  await expect(page.locator('.practice-page .q-card')).toBeVisible();
  await page.getByRole('button', { name: '← 退出重刷' }).click();
  await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/history/practice');
  await expect(page.locator('.sr-page h2')).toHaveText('刷题记录');
  await expect(page.locator('.route-missing')).toHaveCount(0);
});
