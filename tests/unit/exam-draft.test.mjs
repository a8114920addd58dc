// The one codec of the draft record that exam taking and the simulated
// exam share: what each page takes of a stored draft, what it keeps for
// the other, and what it writes back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeQ, normQ } from '../../ui/js/exam/paper.js';
import {
  readDraft, draftRecord, keptOfDraft, withKept, fitForTaking, fitForBooklet,
} from '../../ui/js/exam/draft.js';

const single = { id: 1, question_type: 'single_choice', options: ['a', 'b', 'c'] };
const multi = { id: 2, question_type: 'multiple_choice', options: ['a', 'b', 'c'] };
const judge = { id: 3, question_type: 'true_false' };
const essay = { id: 4, question_type: 'text' };
const material = {
  id: 5, question_type: 'material', sub_questions: [
    { id: 51, question_type: 'single_choice', options: ['x', 'y'], sub_question_index: 0 },
    { id: 52, question_type: 'text', sub_question_index: 1 },
  ],
};
const raw = [single, multi, judge, essay, material];
const taking = raw.map(normalizeQ);
const booklet = raw.map(normQ);

test('what exam taking takes of each member', () => {
  const byId = new Map(taking.map((q) => [q.id, q]));
  // [question id, stored member, taken]
  const rows = [
    [1, 2, 2], [1, 9, 9], [1, '', undefined], [1, '  ', undefined], [1, [], []], [1, false, false],
    [4, 'text', 'text'], [4, { a: 1 }, { a: 1 }],
    [5, { 0: 1, 1: 'w', 7: 'z' }, { 0: 1, 1: 'w' }], [5, { 1: 'w' }, { 0: null, 1: 'w' }], [5, 'flat', undefined], [5, [1], undefined],
  ];
  for (const [id, member, expected] of rows) {
    assert.deepEqual(fitForTaking(byId.get(id), member), expected, `${id}: ${JSON.stringify(member)}`);
  }
});

test('what the booklet takes of each member, by shape', () => {
  const byId = new Map(booklet.map((q) => [q.id, q]));
  const rows = [
    [1, 2, 2], [1, 3, undefined], [1, -1, undefined], [1, 1.5, undefined], [1, '1', undefined],
    [2, [2, 0, 2], [0, 2]], [2, [], undefined], [2, [0, 5], undefined], [2, 1, undefined],
    [3, '正确', '正确'], [3, '错误', '错误'], [3, 'true', undefined], [3, 0, undefined],
    [4, 'text', 'text'], [4, '   ', undefined], [4, 7, undefined],
    [5, { 0: 1, 1: 'w', 7: 'z' }, { 0: 1, 1: 'w' }], [5, { 0: 5, 1: '' }, undefined], [5, { 1: 'w' }, { 1: 'w' }], [5, 'flat', undefined],
  ];
  for (const [id, member, expected] of rows) {
    assert.deepEqual(fitForBooklet(byId.get(id), member), expected, `${id}: ${JSON.stringify(member)}`);
  }
});

test('reading a draft: marks, position and time; nothing without an answers object', () => {
  const stored = {
    answers: { 1: 2, '01': 1, 2: null, 3: '正确', 99: 'gone', x: 1 },
    marked: [3, 3, 99, '1', 1], index: 4, remaining: -12,
  };
  const d = readDraft(taking, stored, fitForTaking);
  assert.deepEqual([...d.answers], [[1, 2], [3, '正确']]);
  assert.deepEqual(d.taken, { 1: 2, 3: '正确' });
  assert.deepEqual(d.kept, { '01': 1, 99: 'gone', x: 1 });
  assert.deepEqual(d.marked, [3, 1]);
  assert.equal(d.index, 4);
  assert.equal(d.remaining, 0);
  // [stored, index, remaining]
  const rows = [
    [{ answers: {}, index: 5, remaining: 61 }, null, 61],
    [{ answers: {}, index: -1, remaining: 'x' }, null, null],
    [{ answers: {}, index: 1.5, remaining: Infinity }, null, null],
    [{ answers: {}, index: 0, remaining: 0 }, 0, 0],
  ];
  for (const [s, index, remaining] of rows) {
    const r = readDraft(taking, s, fitForTaking);
    assert.deepEqual([r.index, r.remaining], [index, remaining], JSON.stringify(s));
  }
  for (const s of [null, 'x', { answers: [1] }, { marked: [1], remaining: 5 }]) {
    const r = readDraft(taking, s, fitForTaking);
    assert.deepEqual([r.answers.size, r.kept, r.marked, r.remaining], [0, {}, [], null], JSON.stringify(s));
  }
});

test('what a page keeps, and how it goes back beside its own answers', () => {
  assert.deepEqual(keptOfDraft({ 1: 'a', 2: { 0: 'x', 1: 'y', 2: null }, 3: null, 4: { 0: 'q' } }, { 2: { 0: 'x' }, 4: { 0: 'q' } }),
    { 1: 'a', 2: { 1: 'y' } });
  assert.deepEqual(keptOfDraft('x', {}), {});
  // [own, kept, written]
  const rows = [
    [{ 1: 'mine' }, { 1: 'theirs', 2: 'other' }, { 1: 'mine', 2: 'other' }],
    [{ 1: null }, { 1: 'theirs' }, { 1: 'theirs' }],
    [{ 5: { 0: 1, 1: null } }, { 5: { 7: 'z' } }, { 5: { 7: 'z', 0: 1, 1: null } }],
    [{ 5: { 0: null } }, { 5: { 7: 'z' } }, { 5: { 7: 'z' } }],
    [{ 5: 'flat' }, { 5: { 7: 'z' } }, { 5: 'flat' }],
    [{ 1: 'a' }, undefined, { 1: 'a' }],
  ];
  rows.forEach(([own, kept, written], i) => assert.deepEqual(withKept(own, kept), written, `case ${i}`));
  assert.deepEqual(draftRecord({ questions: taking, answers: { 1: 0 }, kept: { 9: 'k' }, marked: new Set([2]), index: 1, remaining: -3 }),
    { question_ids: [1, 2, 3, 4, 5], answers: { 1: 0, 9: 'k' }, marked: [2], index: 1, remaining: 0 });
});

test('one draft, two pages: neither drops what the other wrote', () => {
  // Exam taking wrote a sub-answer under a key the booklet has no field
  // for, a value the booklet cannot show and a question of another paper.
  const written = {
    question_ids: [1, 2, 3, 4, 5],
    answers: { 1: 7, 2: [0, 1], 3: 'true', 4: 'essay', 5: { 0: 1, 1: 'w', 9: 'extra' }, 77: 'elsewhere' },
    marked: [5], index: 2, remaining: 300,
  };
  const mine = readDraft(booklet, written, fitForBooklet);
  const own = Object.fromEntries([...mine.answers].map(([id, v]) => [String(id), v]));
  own[4] = 'essay, longer';
  const back = draftRecord({ questions: booklet, answers: own, kept: mine.kept, marked: mine.marked, index: 0, remaining: 250 });
  assert.deepEqual(back.answers, { 1: 7, 2: [0, 1], 3: 'true', 4: 'essay, longer', 5: { 0: 1, 1: 'w', 9: 'extra' }, 77: 'elsewhere' });
  // And exam taking reads everything it wrote, with the booklet's change.
  const again = readDraft(taking, back, fitForTaking);
  assert.deepEqual(Object.fromEntries(again.answers), { 1: 7, 2: [0, 1], 3: 'true', 4: 'essay, longer', 5: { 0: 1, 1: 'w' } });
  assert.deepEqual(again.kept, { 5: { 9: 'extra' }, 77: 'elsewhere' });
  assert.equal(again.remaining, 250);
});
