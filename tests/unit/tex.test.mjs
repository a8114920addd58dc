// Formulas within a bound on their work: what KaTeX renders, and what stays
// TeX because it would cost more than one formula may. KaTeX and its
// chemistry extension are the ones the client ships (node_modules).

import './host-stub.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
globalThis.katex = require('katex');
require('katex/contrib/mhchem');

const { texToHtml, FORMULA_BUDGET } = await import('../../ui/js/tex.js');
const { kmMarkdown } = await import('../../ui/js/km_markdown.js');

const doublings = (n) => `\\def\\a{x}${'\\edef\\a{\\a\\a}'.repeat(n)}\\a`;

// Formulas of real papers: the fake service's, chemistry, a long matrix.
const ORDINARY = [
  ['a fraction', '\\frac{-b\\pm\\sqrt{b^2-4ac}}{2a}'],
  ['a limit', '\\lim_{x\\to 0}\\frac{\\sin x}{x}=1'],
  ['a small matrix', '\\begin{pmatrix}1&2\\\\3&4\\end{pmatrix}'],
  ['a matrix of 100 fractions',
    `\\begin{bmatrix}${Array.from({ length: 10 }, (_, i) =>
      Array.from({ length: 10 }, (_, j) => `\\frac{${i}}{${j + 1}}`).join('&')).join('\\\\')}\\end{bmatrix}`],
  ['a reaction', '\\ce{2H2 + O2 -> 2H2O}'],
  ['a reaction with conditions', '\\ce{CuSO4.5H2O ->[\\Delta] CuSO4 + 5H2O ^}'],
  ['ions', '\\ce{Fe^{3+} + 3OH- -> Fe(OH)3 v}'],
  ['macros of its own', '\\def\\R{\\mathbb{R}}\\newcommand{\\abs}[1]{\\left|#1\\right|} f:\\R\\to\\R,\\ \\abs{x}'],
  ['a few doublings', doublings(6)],
  ['a thousand letters', 'x'.repeat(1000)],
];

// Formulas whose tokens multiply: each would hold the page for seconds.
const TOO_COSTLY = [
  ['fifteen doublings by \\edef', doublings(15)],
  ['doublings by \\xdef', `\\gdef\\a{x}${'\\xdef\\a{\\a\\a}'.repeat(15)}\\a`],
  ['an argument passed on twice', `\\def\\e#1{#1}\\def\\d#1#2{#2{#1#1}}\\d{x}${'\\d'.repeat(14)}\\e`],
  ['copies dropped as they are made',
    `\\def\\g#1{}\\def\\r#1{\\g{#1}\\r{#1}}\\def\\d#1#2{#2{#1#1}}\\d{x}${'\\d'.repeat(13)}\\r`],
  ['more text than one formula may hold', 'x+'.repeat(FORMULA_BUDGET)],
];

test('ordinary formulas render within the bound', () => {
  for (const [name, tex] of ORDINARY) {
    const html = texToHtml(tex);
    assert.ok(html !== null, `${name}: rendered`);
    assert.match(html, /class="katex"/, name);
    assert.doesNotMatch(html, /katex-error/, name);
  }
});

test('formulas that would cost too much stay TeX', () => {
  for (const [name, tex] of TOO_COSTLY) {
    assert.equal(texToHtml(tex), null, name);
    assert.equal(texToHtml(tex, { display: true }), null, `${name}, displayed`);
  }
  // The bound is per formula: one refused formula leaves the next its own.
  assert.match(texToHtml('x^2'), /class="katex"/);
});

test('TeX that KaTeX cannot read is its own error, not a refusal', () => {
  assert.match(texToHtml('\\frac{1}{'), /katex-error/);
});

test('the Markdown renderer shows a formula that costs too much as code', () => {
  const html = kmMarkdown(`a $${doublings(15)}$ and $x^2$`);
  assert.ok(html.includes(`<code class="km-md-math-raw">${doublings(15)}</code>`), html.slice(0, 200));
  assert.match(html, /class="katex"/);
});

test('a KaTeX whose expander cannot be counted renders nothing', () => {
  const shipped = globalThis.katex;
  globalThis.katex = { renderToString: () => '<span class="katex">x</span>', ParseError: Error };
  try {
    assert.equal(texToHtml('x^2'), null);
  } finally {
    globalThis.katex = shipped;
  }
  assert.match(texToHtml('x^2'), /class="katex"/);
});
