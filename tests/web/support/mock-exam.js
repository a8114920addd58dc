'use strict';
// Steps the simulated exam's specs share: opening a paper signed in, the
// opening click, hiding the window, finding questions on the paper, the
// pad's strokes, and holding back the host's answers.
const { expect } = require('@playwright/test');
const { signInThroughHost, holdReplies, pauseClockAhead } = require('./flows');
const { ownedBy } = require('./exam');

// Loading a page and laying out a booklet can take long on a busy machine.
const LAYOUT_MS = 60000;

// Opens "#/mock/<id>" with a signed-in session and waits until the booklet
// is laid out. With `clock`, Playwright's clock drives the page's timers
// and stands still but for the time the boot layer takes to go (its least
// showing time, shorter with reduced motion, and its fade); `start` clicks
// the opening screen.
async function openMock(app, id, { clock = false, start = true, motion = 'reduce' } = {}) {
  const page = app.page;
  if (clock) {
    await page.clock.install();
    await pauseClockAhead(page);
  }
  await signInThroughHost(app);
  await app.open(`#/mock/${id}`, { reducedMotion: motion });
  await laidOut(page);
  if (clock) await page.clock.runFor(motion === 'reduce' ? 1000 : 3300);
  await expect(page.locator('#boot-splash')).toHaveCount(0, { timeout: LAYOUT_MS });
  if (start) await begin(page);
  return page;
}

async function laidOut(page) {
  await expect(page.locator('.sim-opening')).toBeVisible({ timeout: LAYOUT_MS });
  await expect(page.locator('.sim-layout')).toHaveClass(/hidden/, { timeout: LAYOUT_MS });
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

async function submitConfirmed(page) {
  await page.locator('.sim-submit').click();
  await expect(page.locator('.sim-confirm')).toHaveClass(/show/);
  await page.getByRole('button', { name: '确定交卷' }).click();
}

const draftOf = (app, examId) => app.client.host.call('load_draft', { examId });
const saves = (app) => app.client.host.sentCommands('save_draft').length;
const submits = (service) => service.requestsTo('exam/submit.php');
const banner = (page) => page.locator('.sim-banner');
const padStored = (page, id) => page.evaluate((key) => localStorage.getItem(key), `sim_pad_${id}`);

// A paste of plain text, as the clipboard delivers it.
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

module.exports = {
  LAYOUT_MS, openMock, laidOut, begin, setHidden, leaveOnce, block, showQuestion, submitConfirmed,
  draftOf, saves, submits, banner, padStored, paste, stroke, inkAt, holdReplies, ownedBy,
};
