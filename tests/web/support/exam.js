'use strict';
// Steps of the exam-taking specs: signing in and opening an exam, leaving the
// window and coming back, the toasts shown, the stored draft.
const fs = require('node:fs');
const { expect } = require('@playwright/test');
const { openAsUser, pauseClockAhead } = require('./flows');

// Every toast the page shows, in order, as {kind, text}: toasts leave the
// page after a few seconds, and long runs of the clock would take them away
// before a test can count them.
function recordToasts() {
  if (window.__toastLog) return;
  window.__toastLog = [];
  const watch = () => {
    const root = document.getElementById('toasts');
    if (!root) return;
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeType === 1) window.__toastLog.push({ kind: node.className.replace('toast', '').trim(), text: node.textContent });
        }
      }
    }).observe(root, { childList: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch);
  else watch();
}

// How many toasts of this text and kind the page has shown.
async function toastCount(page, text, kind = 'error') {
  const log = await page.evaluate(() => window.__toastLog || []);
  return log.filter((t) => t.kind === kind && t.text === text).length;
}

// Signs in and opens the exam page of `id`. With `paused` the page's clock is
// stopped just before the exam opens: the countdown's first tick (at once)
// has run, and every later timer waits for page.clock.runFor.
async function openExam(app, id, { paused = false, ready = '.take-page .q-card' } = {}) {
  const page = app.page;
  await page.addInitScript(recordToasts);
  if (paused) await page.clock.install();
  await openAsUser(app);
  if (paused) await pauseClockAhead(page);
  await page.evaluate((hash) => { location.hash = hash; }, `#/take/${id}`);
  if (ready) await expect(page.locator(ready)).toBeVisible();
  return page;
}

// The user switches to another window and comes back: the document turns
// hidden, then visible again.
function leaveAndReturn(page) {
  return page.evaluate(() => {
    const turn = (state) => {
      Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    };
    turn('hidden');
    turn('visible');
  });
}

// The stored draft of an exam as the host wrote it, or null.
function storedDraft(client, examId) {
  const file = client.dataFile(`exam_${examId}_draft.json`);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

// The owner a draft of the demo user names, and a draft of that user's:
// the pages read only the signed-in user's own record of a draft file.
const DEMO = { id: 1, username: 'demo' };
function ownedBy(draft, owner = DEMO) {
  return { ...draft, owner };
}

// How many draft writes and removals the page has sent to the host.
function draftWrites(client) {
  return client.host.sentCommands('save_draft').length + client.host.sentCommands('clear_draft').length;
}

// Leaves the exam pages for the market, then lets the submission the
// service holds back answer; resolves once the left page has had that
// answer and done what it does with it. `answered`: the list that
// answeredRequests(client) keeps.
async function answerLateOutside(app, answered) {
  const page = app.page;
  await page.evaluate(() => { location.hash = '#/exams'; });
  await expect(page.locator('.sim-root, .take-page')).toHaveCount(0);
  const submits = () => answered.filter((r) => r.path.endsWith('exam/submit.php')).length;
  const before = submits();
  app.client.service.releaseHeld();
  await expect.poll(submits).toBe(before + 1);
  await app.settle();
}

module.exports = { openExam, leaveAndReturn, toastCount, storedDraft, DEMO, ownedBy, draftWrites, answerLateOutside };
