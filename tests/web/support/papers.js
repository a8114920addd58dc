'use strict';
// Steps and locators shared by the specs of the market and the own papers.
const { expect } = require('@playwright/test');
const { openSignedIn } = require('./flows');

const toasts = (page) => page.locator('#toasts .toast');
// The dialog on top, once it shows.
const dialog = (page) => page.locator('.modal-mask.show .modal');

const LIST = 'page/exam_list.php';
const cards = (page) => page.locator('.exams-page .exam-card');
const card = (page, title) => cards(page).filter({ has: page.locator('.ec-title', { hasText: title }) });

// The papers the market's specs count on: those of the papers and market
// areas of the fake service. Other areas seed published papers of their own,
// which would change the counts, chips and pages these specs check.
const MARKET_PAPER_IDS = new Set([11, 12, 13, 14, 15, 16, 61, 62, 63, 64, 65, 66, 67, 68]);

async function openMarket(app) {
  const { service } = app.client;
  service.state.papers = service.state.papers.filter((p) => MARKET_PAPER_IDS.has(p.id));
  const page = await openSignedIn(app, '#/exams');
  await expect(cards(page).first()).toBeVisible();
  return page;
}

// Answers the list with these items (and whatever else `data` holds) until
// the override is cleared, then draws the market again.
async function showItems(page, service, items, data = {}) {
  service.override(LIST, { status: 200, body: { success: true, data: { exams: items, ...data } } });
  await page.evaluate(async () => (await import('/js/router.js')).rerender());
}

const MY = 'page/my_exams.php';
const bankList = (page) => page.locator('.mybank-page .mb-list');
const papers = (page) => bankList(page).locator('.paper-card');
const paper = (page, title) => papers(page).filter({ has: page.locator('.pc-title', { hasText: title }) });
const tab = (page, label) => page.locator('.mybank-page').getByRole('tab', { name: label, exact: true });

async function openBank(app) {
  const page = await openSignedIn(app, '#/mybank');
  await expect(papers(page).first()).toBeVisible();
  return page;
}

// A paper of the signed-in user, not published, with one question.
function ownPaper(id, title, fields = {}) {
  return {
    id, title, subject: 'math', difficulty: 'easy', duration: 30, price: 0, creator_id: 1, author_name: '林 知行',
    description: '', is_published: 0, share_code: null, created_at: '2026-12-01 09:00:00',
    questions: [{ id: id * 10, question_type: 'single_choice', type_name: '单选题', score: 5, content: '题', options: ['a', 'b'], answer: 'A' }],
    ...fields,
  };
}

module.exports = {
  toasts, dialog,
  LIST, cards, card, openMarket, showItems,
  MY, bankList, papers, paper, tab, openBank, ownPaper,
};
