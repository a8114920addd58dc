// The exam core's paper: the question forms, answers that count as given
// and option letters.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeQ, normQ, normalizePracticeQ, subKey, isSlotFilled, isValueFilled, optionLetter, letters,
  EXAM_LETTERS, PRACTICE_LETTERS, PREVIEW_LETTERS,
} from '../../ui/js/exam/paper.js';

test('normalizeQ turns service questions into the exam form', () => {
  const base = { id: 0, qtype: 'text', type_name: '', content: '', options: [], score: 0, subIndex: null, sub_questions: [] };
  const rows = [
    ['a full single choice',
      { id: 5, question_type: 'single_choice', type_name: '单选题', content: '<p>x</p>', score: '2.5',
        options: ['a', { text: 'b' }, { content: 'c' }, { image: 'i.png' }, 7, null, { text: '', content: 'd' }] },
      { id: 5, qtype: 'single_choice', type_name: '单选题', content: '<p>x</p>', score: 2.5, options: ['a', 'b', 'c', '', '7', '', 'd'] }],
    ['the raw type decides before the name', { question_type: 'single_choice', type_name: '判断题' }, { qtype: 'single_choice', type_name: '判断题' }],
    ['a name alone', { type_name: '多选题' }, { qtype: 'multiple_choice', type_name: '多选题' }],
    ['"type" when there is no question_type, any case', { type: 'JUDGE' }, { qtype: 'true_false', type_name: 'JUDGE' }],
    ['true_false by its "true"', { question_type: 'true_false' }, { qtype: 'true_false', type_name: 'true_false' }],
    ['fill in', { type_name: '填空题' }, { qtype: 'fill_blank', type_name: '填空题' }],
    ['material', { question_type: 'Material' }, { qtype: 'material', type_name: 'Material' }],
    ['anything else is text', { question_type: 'essay', type_name: '论述题' }, { qtype: 'text', type_name: '论述题' }],
    ['numbers that are not numbers', { id: 'abc', score: 'x' }, {}],
    ['an infinite score', { id: 7, score: 'Infinity' }, { id: 7 }],
    ['lists that are not lists', { options: 'A,B', sub_questions: { 0: { id: 1 } } }, {}],
    ['null content', { content: null, type_name: null }, {}],
    ['not an object', null, {}],
    ['a text', 'single', {}],
    ['sub-questions and their indices',
      { id: 9, question_type: 'material', sub_questions: [
        { id: 91, type: 'single', sub_question_index: 0, options: ['x'] },
        { id: 92, type: 'fill', sub_question_index: '2' },
        { id: 93, sub_question_index: null },
        { id: 94, sub_question_index: 'second' },
      ] },
      { id: 9, qtype: 'material', type_name: 'material', sub_questions: [
        { ...base, id: 91, qtype: 'single_choice', type_name: 'single', subIndex: 0, options: ['x'] },
        { ...base, id: 92, qtype: 'fill_blank', type_name: 'fill', subIndex: 2 },
        { ...base, id: 93 },
        { ...base, id: 94 },
      ] }],
  ];
  for (const [name, input, expected] of rows) {
    const before = JSON.stringify(input);
    assert.deepEqual(normalizeQ(input), { ...base, ...expected }, name);
    assert.equal(JSON.stringify(input), before, `${name}: the input stays as it was`);
  }
});

test('the booklet form adds pictures and gives every sub-question its key', () => {
  const q = normQ({
    id: 3, question_type: 'material', images: ['a.png', '', 5, null, 'b.png'],
    options: [{ text: 'x', image: 'o.png' }, 'y', { text: 'z', image: '' }],
    sub_questions: [{ id: 31, sub_question_index: 4 }, 'not an object', { id: 32 }, { id: 33, sub_question_index: 'x' }],
  });
  assert.deepEqual(q.images, ['a.png', 'b.png']);
  assert.deepEqual(q.optionImages, ['o.png', null, null]);
  // The position counts among the entries the service sent, objects or not.
  assert.deepEqual(q.sub_questions.map((s) => [s.id, s.subIndex]), [[31, 4], [32, 2], [33, 3]]);
  assert.equal(normQ(null).id, 0);
  assert.deepEqual(normQ('x').sub_questions, []);
});

test('the practice form keeps the key and the explanation beside the shared fields', () => {
  const empty = { id: 0, qtype: 'text', type_name: '', content: '', options: [], score: 0, answer: '', explanation: '', sub_questions: [] };
  const rows = [
    [null, empty],
    ['not an object', empty],
    [{ id: '7', question_type: 'single_choice', type_name: '判断题', options: [{ text: 'a' }, { content: 'b' }, 'c', 5, null], answer: null, score: 'x' },
      { ...empty, id: 7, qtype: 'single_choice', type_name: '判断题', options: ['a', 'b', 'c', '5', ''] }],
    [{ type: 'TRUE_FALSE', answer: false, explanation: '因为' },
      { ...empty, qtype: 'true_false', type_name: 'TRUE_FALSE', answer: false, explanation: '因为' }],
    [{ question_type: '', type_name: '材料分析', answer: ['A', 'C'], sub_questions: [{ id: 5, type_name: '多选', answer: 'AB', sub_question_index: 1 }] },
      { ...empty, qtype: 'material', type_name: '材料分析', answer: ['A', 'C'], sub_questions: [
        { ...empty, id: 5, qtype: 'multiple_choice', type_name: '多选', answer: 'AB' }] }],
  ];
  rows.forEach(([input, expected], i) => assert.deepEqual(normalizePracticeQ(input), expected, `case ${i}`));
});

test('sub keys, given answers and option letters', () => {
  assert.deepEqual([{ subIndex: 3 }, { subIndex: 0 }, { subIndex: null }].map((s) => subKey(s, 9)), [3, 0, 9]);
  // [value, given in exam taking, given on the booklet]
  const rows = [
    [undefined, false, false], [null, false, false], ['', false, false], ['  ', false, true], ['a', true, true],
    [[], false, false], [[0], true, true], [0, true, true], [false, true, true], [{}, true, true],
  ];
  for (const [v, slot, value] of rows) {
    assert.equal(isSlotFilled(v), slot, `isSlotFilled(${JSON.stringify(v)})`);
    assert.equal(isValueFilled(v), value, `isValueFilled(${JSON.stringify(v)})`);
  }
  assert.deepEqual([0, 7, 8, -1, 1.5, '0'].map((i) => optionLetter(i)), ['A', 'H', null, null, null, null]);
  assert.deepEqual([14, 15].map((i) => optionLetter(i, PRACTICE_LETTERS)), ['O', null]);
  assert.deepEqual([25, 26].map((i) => optionLetter(i, PREVIEW_LETTERS)), ['Z', null]);
  assert.equal(letters(EXAM_LETTERS), 'ABCDEFGH');
  assert.equal(letters(PRACTICE_LETTERS), 'ABCDEFGHIJKLMNO');
});
