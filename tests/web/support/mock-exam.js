'use strict';
// Steps the simulated exam's specs share: opening a paper signed in, the
// opening click, hiding the window, and finding questions on the paper.
const { expect } = require('@playwright/test');
const { signInThroughHost } = require('./flows');

// Opens "#/mock/<id>" with a signed-in session and waits until the booklet
// is laid out. With `clock`, Playwright's clock drives the page's timers
// and stands still but for the second that lets the boot layer go; `start`
// clicks the opening screen.
async function openMock(app, id, { clock = false, start = true, motion = 'reduce' } = {}) {
  const page = app.page;
  if (clock) {
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
  }
  await signInThroughHost(app);
  await app.open(`#/mock/${id}`, { reducedMotion: motion });
  await expect(page.locator('.sim-opening')).toBeVisible();
  await expect(page.locator('.sim-layout')).toHaveClass(/hidden/);
  if (clock) await page.clock.runFor(1000);
  await expect(page.locator('#boot-splash')).toHaveCount(0);
  if (start) await begin(page);
  return page;
}

async function begin(page) {
  await page.locator('.sim-opening').click();
  // It fades, then goes.
  await expect(page.locator('.sim-opening:not(.leaving)')).toHaveCount(0);
}

// What a minimised window does to the page: the document becomes hidden
// (and visible again), with the browser's own event.
async function setHidden(page, hidden) {
  await page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

async function leaveOnce(page) {
  await setHidden(page, true);
  await setHidden(page, false);
}

// The block of a question on the spread on view.
function block(page, qid) {
  return page.locator(`.sim-spread.shown .sim-q[data-qid="${qid}"]`);
}

// Turns to the question with paper number `no` through the answer card.
async function showQuestion(page, no, qid) {
  await page.locator('.sim-hud-btn', { hasText: '答 题 卡' }).click();
  await expect(page.locator('.sim-card')).toHaveClass(/open/);
  await page.locator(`.sim-cell[data-no="${no}"]`).click();
  await expect(block(page, qid)).toBeVisible();
  await expect(page.locator('.sim-flip > *')).toHaveCount(0);
}

module.exports = { openMock, begin, setHidden, leaveOnce, block, showQuestion };
