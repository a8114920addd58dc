'use strict';
// What one stem's formulas cost the page's main thread, in headless Chromium
// through the browser tests' machinery (bench/README.md): stems whose
// formulas double their tokens with a few macro expansions, and ordinary
// stems for comparison.
//   - `render`: the kit's renderMathIn over the stem's text, and the layout
//     of the result, timed inside the page (the thread is held for all of
//     it); median over BENCH_FORMULA_ROUNDS rounds (default 5), a single
//     round for a stem slower than 5 s;
//   - `take-open`: exam taking of a paper whose first question holds the
//     stem, from the change of route to the first frame with the question,
//     as TaskDuration (wall time of the renderer's main-thread tasks) and
//     the wall time of the wait.
// Prints one JSON line per figure; nothing is asserted.
const { test } = require('../../tests/web/support/fixtures');
const { openAsUser } = require('../../tests/web/support/flows');
const { expect } = require('@playwright/test');

const ROUNDS = Number(process.env.BENCH_FORMULA_ROUNDS || 5);
const DOUBLING = `\\def\\a{x}${'\\edef\\a{\\a\\a}'.repeat(15)}\\a`;
const MATRIX = `\\begin{bmatrix}${Array.from({ length: 10 }, (_, i) =>
  Array.from({ length: 10 }, (_, j) => `\\frac{${i}}{${j + 1}}`).join('&')).join('\\\\')}\\end{bmatrix}`;

const STEMS = [
  // A stem like the report's: two formulas of fifteen doublings, 431 characters.
  ['two doubling formulas (431 chars)', `设 $x^2$，化简 $${DOUBLING}$ 与 $${DOUBLING}$。`],
  ['six doubling formulas (1.3 KB)', `化简：${Array.from({ length: 6 }, (_, i) => `（${i + 1}）$${DOUBLING}$`).join('；')}。`],
  // The costliest formulas the bound lets through: plain text just under
  // it, and doublings by an argument passed on twice just under it.
  ['within the bound: 4,990 letters', `$${'x'.repeat(4990)}$`],
  ['within the bound: nine doublings by an argument', `$\\def\\e#1{#1}\\def\\d#1#2{#2{#1#1}}\\d{x}${'\\d'.repeat(8)}\\e$`],
  ['ordinary: the fake service\'s formulas',
    '已知 $a+b=3$，$ab=2$，则 $a^2+b^2=$；$\\lim_{x\\to 0}\\frac{\\sin x}{x}=$；矩阵 $\\begin{pmatrix}1&2\\\\3&4\\end{pmatrix}$ 的行列式是'],
  ['ordinary: a 10 × 10 matrix of fractions', `求 $${MATRIX}$ 的秩。`],
  ['ordinary: three reactions', '$\\ce{2H2 + O2 -> 2H2O}$，$\\ce{CuSO4.5H2O ->[\\Delta] CuSO4 + 5H2O ^}$，$\\ce{Fe^{3+} + 3OH- -> Fe(OH)3 v}$'],
];

function report(figure) {
  console.log(JSON.stringify(figure));
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

const round = (v, digits = 1) => Number(v.toFixed(digits));

function renderOnce(page, stem) {
  return page.evaluate(async (text) => {
    const { renderMathIn } = await import('/js/ui.js');
    const box = document.createElement('div');
    box.style.width = '760px';
    box.textContent = text;
    document.body.append(box);
    const start = performance.now();
    renderMathIn(box);
    void box.getBoundingClientRect().height;
    const ms = performance.now() - start;
    const nodes = box.querySelectorAll('*').length;
    box.remove();
    return { ms, nodes };
  }, stem);
}

test('a stem\'s formulas: rendering and laying them out', async ({ app }) => {
  test.setTimeout(60 * 60 * 1000);
  const page = await app.open('#/login');
  await renderOnce(page, STEMS.find(([name]) => name.startsWith('ordinary'))[1]); // loads the modules and KaTeX's fonts
  for (const [name, stem] of STEMS) {
    const times = [];
    let nodes = 0;
    for (let i = 0; i < ROUNDS; i++) {
      const once = await renderOnce(page, stem);
      times.push(once.ms);
      nodes = once.nodes;
      if (once.ms > 5000) break;
    }
    report({ figure: 'render', stem: name, chars: stem.length, ms: round(median(times)), rounds: times.length, nodes });
  }
});

test('exam taking opened on a stem\'s formulas', async ({ app, service }) => {
  test.setTimeout(60 * 60 * 1000);
  STEMS.forEach(([, stem], i) => {
    service.state.papers.push({
      id: 9500 + i, title: `公式 ${i}`, subject: 'math', difficulty: 'easy', duration: 30, price: 0,
      creator_id: null, author_name: '澜序教研组', description: '', is_published: 0, share_code: null,
      created_at: '2026-11-20 09:00:00',
      questions: [{ id: 950000 + i, question_type: 'text', type_name: '简答题', score: 2, content: stem, answer: '略', explanation: '' }],
    });
  });
  const page = await openAsUser(app, '#/dashboard');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskDuration = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
  };
  for (const [i, [name]] of STEMS.entries()) {
    await page.evaluate(() => { location.hash = '#/dashboard'; });
    await expect(page.locator('#__shell')).toBeVisible();
    const before = await taskDuration();
    const wall = await page.evaluate(async (hash) => {
      const start = performance.now();
      location.hash = hash;
      for (;;) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        if (document.querySelector('.take-page .q-card .q-stem :is(.katex, .katex-error)')) break;
      }
      await new Promise((resolve) => requestAnimationFrame(resolve));
      return performance.now() - start;
    }, `#/take/${9500 + i}`);
    const tasks = (await taskDuration()) - before;
    report({ figure: 'take-open', stem: name, taskMs: round(tasks), wallMs: round(wall) });
  }
  await cdp.detach();
});
