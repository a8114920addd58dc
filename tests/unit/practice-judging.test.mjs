// Practice's plain logic: the option indices an answer names, judging
// together with the rows the result view marks right, how answers are
// shown, and the time of a statistics entry. The practice form of a
// question is in exam-paper.test.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import './host-stub.mjs';
import * as m from '../../ui/js/pages/practice/judging.js';

// Every row [args, expected] of fn.
function check(fn, rows) {
  rows.forEach(([args, expected], i) => assert.deepEqual(fn(...args), expected, `case ${i}: ${JSON.stringify(args)}`));
}

test('normalizeAnswer names option indices', () => {
  check(m.normalizeAnswer, [
    [['ＡＣ'], [0, 2]],
    [['Ａ、Ｃ'], [0, 2]],
    [['2'], [2]],
    [['14'], [14]],
    [['15'], []],
    [['正确'], [0]],
    [[' 错误 '], [1]],
    [['a,b,c'], [0, 1, 2]],
    [['A、B、C'], [0, 1, 2]],
    [['ABC'], [0, 1, 2]],
    [['C、A、C'], [0, 2]],
    [['\u200BC\uFEFF'], [2]],
    [['ZZ'], []],
    [[''], []],
    [[null], []],
    [[undefined], []],
    [[3], [3]],
    [[['A', ' c ', 3, 'Z', 'AB', '', null]], [0, 2, 3]],
    [[[]], []],
  ]);
});

test('judging and the rows marked right use one reading of the key', () => {
  const tf = (answer, options = []) => ({ question_type: 'true_false', options, answer });
  const single = (answer) => ({ question_type: 'single_choice', options: ['a', 'b', 'c', 'd'], answer });
  const multi = (answer) => ({ question_type: 'multiple_choice', options: ['a', 'b', 'c', 'd'], answer });
  // [raw question, the value chosen, verdict, rows marked right]
  const rows = [
    [tf('正确'), 0, true, [0]],
    [tf('正确'), 1, false, [0]],
    [tf('错误'), 1, true, [1]],
    [tf('A'), 0, true, [0]],
    [tf('B', ['对', '错']), 1, true, [1]],
    [tf('false', ['正确', '错误']), 1, true, [1]],
    [tf('false', ['正确', '错误']), 0, false, [1]],
    [tf('对'), 0, true, [0]],
    [tf('错'), 1, true, [1]],
    [tf(true), 0, true, [0]],
    [tf(false), 1, true, [1]],
    [tf('TRUE'), 0, true, [0]],
    [tf('t'), 0, true, [0]],
    [tf('F'), 1, true, [1]],
    [tf('ｆａｌｓｅ'), 1, true, [1]],
    [tf('1'), 1, true, [1]],
    [tf(0), 0, true, [0]],
    [tf('正确', ['错误', '正确']), 1, true, [1]],
    [tf('maybe'), 0, false, []],
    [tf('maybe'), 1, false, []],
    [tf(''), 0, false, []],
    [tf('C'), 0, false, []],
    [single('C'), 2, true, [2]],
    [single('C'), 1, false, [2]],
    [single('Ｃ'), 2, true, [2]],
    [single(''), 0, false, []],
    [multi('A、B、C'), [2, 0, 1], true, [0, 1, 2]],
    [multi('A、B、C'), [0, 1], false, [0, 1, 2]],
    [multi('A、B、C'), [0, 1, 3], false, [0, 1, 2]],
    [multi(['A', 'C']), [0, 2], true, [0, 2]],
    [multi(''), [], false, []],
    [{ question_type: 'fill_blank', answer: '1' }, '1', false, []],
  ];
  rows.forEach(([raw, my, verdict, right], i) => {
    const q = m.normalizeQ(raw);
    assert.deepEqual([m.judge(q, my), m.rightIndices(q)], [verdict, right],
      `case ${i}: key ${JSON.stringify(raw.answer)}, chose ${JSON.stringify(my)}`);
  });
});

test('answerDisplay and fmtRedoAnswer show answers as text', () => {
  check(m.answerDisplay, [
    [[{ answer: ['A', 2, 20] }], 'A、C、20'],
    [[{ answer: 3 }], 'D'],
    [[{ answer: 15 }], '15'],
    [[{ answer: '极大值 2' }], '极大值 2'],
    [[{ answer: '' }], ''],
  ]);
  check(m.fmtRedoAnswer, [
    [[null], '未作答'],
    [[undefined], '未作答'],
    [[''], '未作答'],
    [[true], '正确'],
    [[false], '错误'],
    [[2, 'single_choice'], 'C'],
    [[15], '15'],
    [[[0, 2, 'b']], 'A , C , B'],
    [[{ subs: { 1: { v: 2, ok: true }, 0: { v: 'x', ok: false } } }], '第1小题：x；第2小题：C'],
    [[{ subs: { 0: { v: 'true' } } }, 'true_false'], '第1小题：true'],
    [[{ subs: { 0: 3 } }], '第1小题：D'],
    [[{ subs: {} }], '未作答'],
    [[{ 0: 'a', 1: [1] }], '第1小题：a；第2小题：B'],
    [[{}], '未作答'],
    [['true', 'true_false'], '正确'],
    [['1', 'true_false'], '正确'],
    [['FALSE', 'true_false'], '错误'],
    [['0', 'true_false'], '错误'],
    [['1'], '1'],
    [['答案 x=400'], '答案 x=400'],
  ]);
});

test('a statistics time is written in UTC', () => {
  assert.deepEqual([m.utcStamp(Date.UTC(2026, 10, 21, 0, 30, 5)), m.utcStamp(Date.UTC(2026, 0, 1, 23, 59, 59, 999))],
    ['2026-11-21 00:30:05', '2026-01-01 23:59:59']);
});

test('the practice page keeps its form of a question', () => {
  // The route's module hands out the core's practice form under its name.
  assert.deepEqual(m.normalizeQ({ id: 3, answer: 'A', explanation: 'e' }),
    { id: 3, qtype: 'text', type_name: '', content: '', options: [], score: 0, answer: 'A', explanation: 'e', sub_questions: [] });
});
