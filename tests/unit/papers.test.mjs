// The readings of the service's values that the paper lists share (exam
// market and own papers), on the kit module both pages import.

import './host-stub.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  present, num, totalPagesOf, isSet, objectOr, messageOr, commandId, listAnswer, subjectName, subjectColor,
  LIST_FORMAT_ERROR, SUBJECT_DOT,
} from '../../ui/js/papers.js';

test('numbers, flags and members as the service sends them', () => {
  assert.deepEqual(['', null, undefined, 0, false, 'x'].map(present), [false, false, false, true, true, true]);
  assert.deepEqual([3, '2.5', '', 'x', null, Infinity, Number.NaN].map(num), [3, 2.5, 0, 0, 0, 0, 0]);
  assert.deepEqual([3, 2.7, 0, -2, '4', 'x'].map(totalPagesOf), [3, 2, 1, 1, 4, 1]);
  // The service may send 0 and 1 as texts: "0" is no.
  assert.deepEqual([true, 1, -1, '1', ' 2 ', 'true', false, 0, '0', ' 0 ', '', 'yes', 'false', null, Number.NaN, {}]
    .map(isSet), [true, true, true, true, true, true, false, false, false, false, false, false, false, false, false, false]);
  assert.deepEqual([{ a: 1 }, [1], null, 'x'].map(objectOr), [{ a: 1 }, {}, {}, {}]);
  assert.deepEqual([[{ message: '好' }, 'f'], [{ message: '' }, 'f'], [{ message: 0 }, 'f'], [null, 'f']].map(([env, f]) => messageOr(env, f)),
    ['好', 'f', '0', 'f']);
  assert.deepEqual([5, '42', 'abc', 0].map(commandId), [5, 42, 'abc', 0]);
});

test('list answers: the first key present, page counts, items that are objects', () => {
  assert.deepEqual(listAnswer({ exams: [{ id: 1 }, null, 3, { id: 2 }], pagination: { total_pages: 4 } }, 'exams'),
    { items: [{ id: 1 }, { id: 2 }], totalPages: 4 });
  assert.deepEqual(listAnswer({ list: [], items: [{ id: 1 }], total_pages: '2' }, 'papers', 'items', 'list'),
    { items: [{ id: 1 }], totalPages: 2 });
  assert.deepEqual(listAnswer({ items: null, list: [{ id: 3 }] }, 'items', 'list'), { items: [{ id: 3 }], totalPages: 1 });
  for (const data of [{ items: 'x' }, {}, null, []]) assert.throws(() => listAnswer(data, 'items'), { message: LIST_FORMAT_ERROR });
});

test('subjects: names and dot colours', () => {
  assert.deepEqual(['math', 'other', '', null, 'astronomy', 'constructor'].map(subjectName), ['数学', '综合', '综合', '综合', 'astronomy', 'constructor']);
  assert.equal(subjectColor('history'), SUBJECT_DOT.history);
  // Any other code takes one of four colours by its hash, the same each time.
  const palette = ['#93A98C', '#8098AC', '#DFB3AD', '#C4694F'];
  for (const code of ['astronomy', 'constructor', '', null]) {
    assert.ok(palette.includes(subjectColor(code)), String(code));
    assert.equal(subjectColor(code), subjectColor(code));
  }
  assert.equal(subjectColor(''), subjectColor(null));
});
