'use strict';
// Steps and locators shared by the specs of the market.
const { expect } = require('@playwright/test');
const { openShellPage } = require('./flows');

const toasts = (page) => page.locator('#toasts .toast');
// The dialog on top, once it shows.
const dialog = (page) => page.locator('.modal-mask.show .modal');
// Lets the page handle what has reached it so far.
const settle = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));

const LIST = 'page/exam_list.php';
const cards = (page) => page.locator('.exams-page .exam-card');
const card = (page, title) => cards(page).filter({ has: page.locator('.ec-title', { hasText: title }) });

async function openMarket(app) {
  const page = await openShellPage(app, '真题市场');
  await expect(cards(page).first()).toBeVisible();
  return page;
}

// Answers the list with these items (and whatever else `data` holds) until
// the override is cleared, then draws the market again.
async function showItems(page, service, items, data = {}) {
  service.override(LIST, { status: 200, body: { success: true, data: { exams: items, ...data } } });
  await page.evaluate(async () => (await import('/js/router.js')).rerender());
}

module.exports = {
  toasts, dialog, settle,
  LIST, cards, card, openMarket, showItems,
};
