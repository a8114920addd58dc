'use strict';
// What a left page leaves behind, and papers of any size for the
// full-window pages: the renderer's DOM node and listener counts after a
// full garbage collection (through the DevTools protocol), steps that open
// and leave exam taking, the simulated exam and practice, and generated
// papers that the market does not list.
const { expect } = require('@playwright/test');

// Kinds of a generated paper, in turn: choices, a blank and a text answer.
const KINDS = [
  ['single_choice', '单选题'],
  ['multiple_choice', '多选题'],
  ['true_false', '判断题'],
  ['single_choice', '单选题'],
  ['fill_blank', '填空题'],
  ['text', '简答题'],
];

function generatedQuestion(id, i) {
  const [type, name] = KINDS[i % KINDS.length];
  const q = { id, question_type: type, type_name: name, score: 2, content: `第 ${i + 1} 题：下列说法中正确的是哪一项？`, explanation: '' };
  if (type === 'single_choice') Object.assign(q, { options: ['甲', '乙', '丙', '丁'], answer: 'A' });
  else if (type === 'multiple_choice') Object.assign(q, { options: ['甲', '乙', '丙', '丁'], answer: 'A,C' });
  else if (type === 'true_false') Object.assign(q, { options: [], answer: '正确' });
  else if (type === 'fill_blank') q.answer = '一';
  else Object.assign(q, { score: 10, answer: '略' });
  return q;
}

// A paper of `count` questions with ids id * 1000 + 1, …; not published, so
// that the market's list stays as it is.
function generatedPaper(id, count) {
  return {
    id, title: `生成试卷 ${id}（${count} 题）`, subject: 'math', difficulty: 'medium', duration: 120, price: 0,
    creator_id: null, author_name: '澜序教研组', description: '', is_published: 0, share_code: null,
    created_at: '2026-11-20 09:00:00',
    questions: Array.from({ length: count }, (_, i) => generatedQuestion(id * 1000 + i + 1, i)),
  };
}

function addPapers(service, papers) {
  service.state.papers.push(...papers);
  return papers;
}

// The renderer's live DOM nodes and event listeners after a full garbage
// collection: a node that only a left page's leftovers still reach counts.
async function domCounters(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    return { nodes, listeners: jsEventListeners, heap: usedSize };
  } finally {
    await cdp.detach();
  }
}

const setHash = (page, hash) => page.evaluate((h) => { location.hash = h; }, hash);

// The page every leave ends on: the market with its list.
async function atMarket(page) {
  await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/exams');
  await expect(page.locator('.exams-page .exam-card').first()).toBeVisible();
  // Toasts, dialogs and the page transition of the shell have gone.
  await expect(page.locator('#toasts .toast, .modal-mask, .page-wa-leave')).toHaveCount(0, { timeout: 15000 });
}

// Exam taking: opened by its route, left by its back button.
const takePage = {
  async open(page, id) {
    await setHash(page, `#/take/${id}`);
    await expect(page.locator('.take-page .q-card')).toBeVisible();
  },
  async leave(page) {
    await page.locator('.take-page .take-back').click();
    await atMarket(page);
  },
};

// Leaves whatever page is shown by a change of the route to the market.
async function toMarket(page) {
  await setHash(page, '#/exams');
  await atMarket(page);
}

// The simulated exam: laid out and started; left by a change of the route
// (it has no way back of its own before submission).
const mockPage = {
  async open(page, id) {
    await setHash(page, `#/mock/${id}`);
    await expect(page.locator('.sim-opening')).toBeVisible({ timeout: 60000 });
    await expect(page.locator('.sim-layout')).toHaveClass(/hidden/, { timeout: 60000 });
    await page.locator('.sim-opening').click();
    await expect(page.locator('.sim-opening')).toHaveCount(0);
  },
  leave: toMarket,
};

// Practice in record mode: a paper never practised before opens without a
// dialog; left by "← 退出刷题".
const practicePage = {
  async open(page, id) {
    await setHash(page, `#/practice/${id}`);
    await expect(page.locator('.take-page.practice-page .q-card')).toBeVisible();
  },
  async leave(page) {
    await page.locator('.practice-page .topbar').getByRole('button', { name: '← 退出刷题' }).click();
    await atMarket(page);
  },
};

// At most this many nodes may stay per open and leave: a left page keeps
// none of its own, but the pages it passes through (the market) are drawn
// again each time.
const FEW_NODES = 40;

// Runs the visits (each opens a page and leaves it) one after another and
// expects the counts after the later visits to stay where they were after
// the first one, which sets up what stays for good (modules, fonts, the
// bridge's and the router's own state): no listener more, and no more than
// a few nodes per visit.
async function expectFlat(page, visits) {
  await visits[0]();
  const first = await domCounters(page);
  for (const visit of visits.slice(1)) await visit();
  const bound = FEW_NODES * (visits.length - 1);
  let last = first;
  await expect.poll(async () => {
    last = await domCounters(page);
    return last.nodes - first.nodes;
  }, { message: 'DOM nodes kept by left pages' }).toBeLessThanOrEqual(bound);
  expect(last.listeners - first.listeners, 'listeners kept by left pages').toBeLessThanOrEqual(0);
}

module.exports = {
  generatedPaper, addPapers, domCounters, expectFlat, atMarket, toMarket, takePage, mockPage, practicePage,
};
