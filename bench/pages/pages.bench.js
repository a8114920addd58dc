'use strict';
// The full-window pages over a day of use, in headless Chromium through the
// browser tests' machinery (bench/README.md):
//   - DOM nodes, listeners and JS heap after a forced garbage collection,
//     at rest on the market, after each open and leave of exam taking, the
//     simulated exam and practice;
//   - the main thread's work per second of an idle simulated exam;
//   - the main thread's work per keystroke in a text answer of exam taking,
//     and, for comparison, per keystroke into a bare text area laid over
//     the same page (what the browser spends without the page's code);
//   - the main thread's work from a click on an option to the verdict in
//     practice.
// Each for papers of 10 and 300 questions (BENCH_SIZES). Work is read from
// the DevTools protocol's Performance metrics: TaskDuration (the wall time
// of the renderer's main-thread tasks) and ThreadTime (its CPU time), each
// action's figure less the same measuring steps without the action.
// Prints one JSON line per figure; nothing is asserted.
const { test } = require('../../tests/web/support/fixtures');
const { openSignedIn } = require('../../tests/web/support/flows');
const {
  generatedPaper, addPapers, domCounters, takePage, mockPage, practicePage,
} = require('../../tests/web/support/page-memory');
const { expect } = require('@playwright/test');

const SIZES = (process.env.BENCH_SIZES || '10,300').split(',').map(Number).filter((n) => n > 0);
const OPENS = { take: 20, mock: 10, practice: 10 };
const IDLE_SECONDS = Number(process.env.BENCH_IDLE_SECONDS || 5);
const ACTIONS = 30;

function report(figure) {
  console.log(JSON.stringify(figure));
}

async function metricsSession(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  return cdp;
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

const round = (v, digits = 2) => Number(v.toFixed(digits));

// One rendered frame after what the page has been given so far.
const frame = (page) => page.evaluate(() => new Promise((resolve) => {
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });
}));

// The figures of one step, in ms: the main thread's tasks (wall time), its
// CPU time, and within the tasks script, style recalculation and layout.
const FIGURES = { taskMs: 'TaskDuration', cpuMs: 'ThreadTime', scriptMs: 'ScriptDuration', styleMs: 'RecalcStyleDuration', layoutMs: 'LayoutDuration' };

async function spent(cdp, step) {
  const before = await metrics(cdp);
  await step();
  const after = await metrics(cdp);
  return Object.fromEntries(Object.entries(FIGURES).map(([key, name]) => [key, (after[name] - before[name]) * 1000]));
}

// Medians of the actions' figures less the medians of the bare steps'.
function difference(acts, base) {
  return Object.fromEntries(Object.keys(FIGURES).map((key) => [key,
    round(median(acts.map((a) => a[key])) - median(base.map((b) => b[key])))]));
}

// The main thread's work per action: `act(i)` and the next frame, less the
// frame alone; medians over `count` actions.
async function workPerAction(page, cdp, count, act) {
  const base = [];
  for (let i = 0; i < count; i++) base.push(await spent(cdp, () => frame(page)));
  const acts = [];
  for (let i = 0; i < count; i++) acts.push(await spent(cdp, async () => { await act(i); await frame(page); }));
  return difference(acts, base);
}

// Nodes, listeners and heap at rest before the first open, after the
// first open and leave, and after the last.
async function opensAndLeaves(page, pageKind, ids) {
  const counts = [await domCounters(page)];
  for (const id of ids) {
    await pageKind.open(page, id);
    await pageKind.leave(page);
    counts.push(await domCounters(page));
  }
  const [rest, first] = counts;
  const last = counts[counts.length - 1];
  const perOpen = (key) => round((last[key] - first[key]) / Math.max(1, ids.length - 1), 1);
  return {
    opens: ids.length,
    rest: { nodes: rest.nodes, listeners: rest.listeners, heapMiB: round(rest.heap / 1048576) },
    afterFirst: { nodes: first.nodes, listeners: first.listeners, heapMiB: round(first.heap / 1048576) },
    afterLast: { nodes: last.nodes, listeners: last.listeners, heapMiB: round(last.heap / 1048576) },
    perOpenAfterFirst: { nodes: perOpen('nodes'), listeners: perOpen('listeners'), heapKiB: round((last.heap - first.heap) / 1024 / Math.max(1, ids.length - 1), 0) },
  };
}

for (const size of SIZES) {
  test(`nodes and listeners over opens and leaves, ${size} questions`, async ({ app }) => {
    const { service } = app.client;
    const [takePaper, mockPaper] = addPapers(service, [generatedPaper(800 + size, size), generatedPaper(810 + size, size)]);
    // Practice gets a paper of its own per open: a paper practised before
    // would ask whether to go on with its run.
    const practicePapers = addPapers(service, Array.from({ length: OPENS.practice }, (_, i) => generatedPaper(2000 + size * 20 + i, size)));
    const page = await openSignedIn(app, '#/exams');
    await expect(page.locator('.exams-page .exam-card').first()).toBeVisible();
    const runs = [
      ['take', takePage, Array(OPENS.take).fill(takePaper.id)],
      ['mock', mockPage, Array(OPENS.mock).fill(mockPaper.id)],
      ['practice', practicePage, practicePapers.map((p) => p.id)],
    ];
    for (const [name, kind, ids] of runs) {
      report({ figure: 'opens-and-leaves', page: name, questions: size, ...(await opensAndLeaves(page, kind, ids)) });
    }
  });

  for (const motion of ['no-preference', 'reduce']) {
    test(`idle simulated exam, ${size} questions, motion ${motion}`, async ({ app }) => {
      const paper = addPapers(app.client.service, [generatedPaper(820 + size, size)])[0];
      app.client.service.signedInAs = 'demo';
      const page = await app.open('#/exams', { reducedMotion: motion });
      await expect(page.locator('.exams-page .exam-card').first()).toBeVisible();
      await mockPage.open(page, paper.id);
      // The welcome toasts and the opening's fade have gone.
      await page.waitForTimeout(3000);
      const cdp = await metricsSession(page);
      const before = await metrics(cdp);
      await page.waitForTimeout(IDLE_SECONDS * 1000);
      const after = await metrics(cdp);
      const perSecond = (key, scale = 1) => round(((after[key] - before[key]) * scale) / IDLE_SECONDS);
      report({
        figure: 'idle-simulated-exam', questions: size, motion, seconds: IDLE_SECONDS,
        taskMsPerS: perSecond('TaskDuration', 1000), cpuMsPerS: perSecond('ThreadTime', 1000),
        scriptMsPerS: perSecond('ScriptDuration', 1000), styleRecalcsPerS: perSecond('RecalcStyleCount'),
        layoutsPerS: perSecond('LayoutCount'),
      });
    });
  }

  test(`keystroke in a text answer of exam taking, ${size} questions`, async ({ app }) => {
    const paper = addPapers(app.client.service, [generatedPaper(830 + size, size)])[0];
    const page = await openSignedIn(app, '#/exams');
    await takePage.open(page, paper.id);
    // The sixth question is a text question.
    await page.locator('.take-side .sheet-cell').nth(5).click();
    const box = page.locator('.take-page .q-card textarea.answer-box');
    await box.click();
    const cdp = await metricsSession(page);
    const work = await workPerAction(page, cdp, ACTIONS, () => page.keyboard.press('a'));
    report({ figure: 'take-keystroke', questions: size, keystrokes: ACTIONS, ...work });
    // The same keystrokes into a bare text area laid over the page: what
    // the browser spends on a keystroke and its frame without the page.
    await page.evaluate(() => {
      const bare = document.createElement('textarea');
      bare.id = 'bench-bare';
      bare.style.cssText = 'position:fixed;left:8px;bottom:8px;width:200px;height:60px;z-index:1000';
      document.body.appendChild(bare);
    });
    await page.locator('#bench-bare').click();
    const bare = await workPerAction(page, cdp, ACTIONS, () => page.keyboard.press('a'));
    report({ figure: 'bare-keystroke', questions: size, keystrokes: ACTIONS, ...bare });
  });

  test(`practice from a click on an option to the verdict, ${size} questions`, async ({ app }) => {
    const paper = addPapers(app.client.service, [generatedPaper(840 + size, size)])[0];
    const page = await openSignedIn(app, '#/exams');
    await practicePage.open(page, paper.id);
    const cdp = await metricsSession(page);
    // Single choices stand at positions 0, 3, 6, 9, …: each is drawn first
    // (not counted), then answered.
    const count = Math.min(ACTIONS, Math.ceil(size / 3));
    const positions = Array.from({ length: count }, (_, i) => i * 3);
    let next = 0;
    const card = page.locator('.practice-page .q-card');
    const moveToNext = async () => {
      const n = positions[next++];
      await page.locator('.practice-sheet .answer-grid .sheet-cell').nth(n).click();
      await expect(card.locator('.q-no')).toHaveText(`第 ${n + 1} / ${size} 题`);
    };
    // The click and the wait for the verdict run in the page, on an option
    // found beforehand, so that the figure holds no more round trips than
    // the frame alone.
    let option = null;
    const answer = () => option.evaluate((node) => new Promise((resolve) => {
      const later = (fn) => { const c = new MessageChannel(); c.port1.onmessage = fn; c.port2.postMessage(0); };
      node.click();
      const check = () => {
        if (!document.querySelector('.practice-page .q-card .q-result')) { later(check); return; }
        requestAnimationFrame(() => later(() => resolve()));
      };
      check();
    }));
    const base = [];
    const acts = [];
    for (let i = 0; i < count; i++) {
      await moveToNext();
      option = await card.locator('.opt').first().elementHandle();
      base.push(await spent(cdp, () => frame(page)));
      acts.push(await spent(cdp, answer));
    }
    report({ figure: 'practice-verdict', questions: size, answers: count, ...difference(acts, base) });
  });
}
