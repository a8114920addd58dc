'use strict';
// Formulas from a paper's author that would hold the page: a few macro
// expansions that double their tokens again and again. They stay TeX, as a
// formula KaTeX cannot read does, while the ordinary formulas beside them
// render; in the kit's rendering that every page uses, and on exam taking.
const { test, expect } = require('../support/fixtures');
const { openExam } = require('../support/exam');

// Fifteen doublings: 32,768 letters from 206 characters of TeX.
const DOUBLING = `\\def\\a{x}${'\\edef\\a{\\a\\a}'.repeat(15)}\\a`;
// A stem of the kind that held exam taking for seconds: two such formulas
// between ordinary ones.
const STEM = `已知 $x^2+y^2=1$，化简 $${DOUBLING}$ 与 $${DOUBLING}$，并求 $\\frac{1}{2}$ 的值。`;
const PAPER_ID = 351;

function hostilePaper() {
  return {
    id: PAPER_ID, title: '公式过长的试卷', subject: 'math', difficulty: 'easy', duration: 30, price: 0,
    creator_id: null, author_name: '某作者', description: '', is_published: 0, share_code: null,
    created_at: '2026-11-20 09:00:00',
    questions: [{
      id: 35101, question_type: 'single_choice', type_name: '单选题', score: 2, content: STEM,
      options: ['$\\sqrt{2}$', `$${DOUBLING}$`, '3', '4'], answer: 'A', explanation: '',
    }],
  };
}

// What became of the formulas in `root`: the TeX of those shown as TeX,
// how many rendered, and how many letters KaTeX drew in all.
function formulasOf(root) {
  return root.evaluate((node) => ({
    asTex: [...node.querySelectorAll('.katex-error')].map((e) => e.textContent),
    rendered: node.querySelectorAll('.katex:not(.katex-error)').length,
    letters: node.querySelectorAll('.katex .mord').length,
  }));
}

test('in the kit, a formula that would cost too much stays TeX beside ordinary ones', async ({ app }) => {
  const page = await app.open('#/login');
  await page.evaluate(async (stem) => {
    const { renderMathIn } = await import('/js/ui.js');
    const box = document.createElement('div');
    box.id = 'formula-box';
    box.textContent = stem;
    document.body.append(box);
    renderMathIn(box);
  }, STEM);
  const out = await formulasOf(page.locator('#formula-box'));
  expect(out.asTex).toEqual([DOUBLING, DOUBLING]);
  expect(out.rendered).toBe(2);
  expect(out.letters).toBeLessThan(100);
});

test('exam taking shows the hostile stem and option as TeX and renders the rest', async ({ app, service }) => {
  service.state.papers.push(hostilePaper());
  const page = await openExam(app, PAPER_ID);
  const stem = page.locator('.take-page .q-card .q-stem');
  await expect(stem.locator('.katex').first()).toBeVisible();
  const out = await formulasOf(stem);
  expect(out.asTex).toEqual([DOUBLING, DOUBLING]);
  expect(out.rendered).toBe(2);
  const options = await formulasOf(page.locator('.take-page .q-card .opt').nth(1));
  expect(options.asTex).toEqual([DOUBLING]);
  await expect(page.locator('.take-page .q-card .opt').first().locator('.katex')).toBeVisible();
  // The page answers at once: a click on an option chooses it.
  await page.locator('.take-page .q-card .opt').first().click();
  await expect(page.locator('.take-page .q-card .opt').first()).toHaveClass(/chosen/);
  await app.picture('take-formula-as-tex.png');
});
