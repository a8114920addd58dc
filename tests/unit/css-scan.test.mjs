// The nesting bound of the page's theme checks, on the scanner itself. The
// shared table (tests/cases/theme-css.json) judges sheets and values through
// the page's validation, whose token values have at most 64 characters: a
// value nested as deep as the bound is longer than that, so only here does
// the value rule meet one. A value counts the rule it is written into, so it
// may nest one level less than a sheet.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_NESTING, cssIsOneValue, cssLoadsOnlyData } from '../../ui/js/css-scan.js';

const KINDS = [['parentheses', '(', ')'], ['brackets', '[', ']'], ['functions', 'a(', ')'], ['blocks', '{', '}']];
const nest = (open, close, depth) => open.repeat(depth) + close.repeat(depth);

test('a sheet nests as deep as the bound, closed or not, and no deeper', () => {
  for (const [kind, open, close] of KINDS) {
    // The rule's own block is the first level.
    assert.equal(cssLoadsOnlyData(`x{y:${nest(open, close, MAX_NESTING - 1)}}`), true, `${kind} at the bound`);
    assert.equal(cssLoadsOnlyData(`x{y:${nest(open, close, MAX_NESTING)}}`), false, `${kind} one past`);
    assert.equal(cssLoadsOnlyData(open.repeat(MAX_NESTING)), true, `${kind} left open at the bound`);
    assert.equal(cssLoadsOnlyData(open.repeat(MAX_NESTING + 1)), false, `${kind} left open one past`);
  }
});

test('a token value nests one level less than a sheet', () => {
  // Blocks end a value anyway.
  for (const [kind, open, close] of KINDS.slice(0, 3)) {
    assert.equal(cssIsOneValue(nest(open, close, MAX_NESTING - 1)), true, `${kind} at the bound`);
    assert.equal(cssIsOneValue(nest(open, close, MAX_NESTING)), false, `${kind} one past`);
  }
});
