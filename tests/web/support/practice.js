'use strict';
// Steps the practice specs share: signing in and entering a practice
// route, answering, and reading what the data folder holds.
const fs = require('node:fs');
const { expect } = require('@playwright/test');
const { signInThroughHost } = require('./flows');

// Enters "#/practice/<param>": on a page not yet open, the host signs in
// first and the page boots straight onto the route; an open page (signed
// in) changes its hash.
async function openPractice(app, param, { signedIn = false } = {}) {
  const page = app.page;
  const hash = `#/practice/${param}`;
  if (!signedIn) {
    await signInThroughHost(app);
    await app.open(hash);
    await app.appReady(1);
    return page;
  }
  await page.evaluate((h) => { location.hash = h; }, hash);
  return page;
}

// Waits for the run view of a practice page.
async function runView(page) {
  await expect(page.locator('.take-page.practice-page .q-card')).toBeVisible();
  return page.locator('.take-page.practice-page');
}

const card = (page) => page.locator('.practice-page .q-card');
const optionRow = (scope, letter) => scope.locator('.opt').filter({ has: scope.page().locator('.opt-letter', { hasText: new RegExp(`^${letter}$`) }) });

// Moves to question `n` (1-based) through the answer sheet, opening its
// drawer first in a narrow window.
async function goToQuestion(page, n) {
  const toggle = page.locator('.practice-page .side-toggle');
  if (await toggle.isVisible()) {
    await toggle.click();
    await expect(page.locator('.practice-sheet')).toHaveClass(/\bopen\b/);
  }
  await page.locator('.practice-sheet .answer-grid .sheet-cell').nth(n - 1).click();
  await expect(card(page).locator('.q-no')).toHaveText(new RegExp(`^第 ${n} / `));
}

// Answers a text question through self-assessment.
async function selfAssess(scope, text, verdict) {
  await scope.locator('textarea.answer-box').fill(text);
  await scope.getByRole('button', { name: '提交自评' }).click();
  const dialog = scope.page().locator('.modal-mask.show .modal');
  await expect(dialog.locator('h3')).toHaveText('自评');
  await dialog.getByRole('button', { name: verdict ? '答对了' : '答错了' }).click();
  await expect(dialog).toHaveCount(0);
}

// No script error reached the page, and the fatal banner never showed.
async function expectNoPageErrors(app) {
  expect(app.errors).toEqual([]);
  await expect(app.page.locator('#__fatal')).toHaveCount(0);
}

function readJson(file) {
  try { return JSON.parse(fs.readFileSync(file, 'utf8')); } catch { return undefined; }
}

module.exports = { openPractice, runView, card, optionRow, goToQuestion, selfAssess, readJson, expectNoPageErrors };
