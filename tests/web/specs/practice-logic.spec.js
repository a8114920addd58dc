'use strict';
// Tables for the practice page's logic without a DOM: the practice form of
// a question, the option indices an answer names, judging together with
// the rows the result view marks right, and how answers are shown. Each
// runs in the page on the module the client loads.
const { test, expect } = require('../support/fixtures');
const { expectNoPageErrors } = require('../support/practice');

test.afterEach(async ({ app }) => { await expectNoPageErrors(app); });

const MODULE = '/js/pages/practice.js';

// Runs module[fnName](...args) in the page for every row.
function table(page, fnName, inputs) {
  return page.evaluate(async ([path, name, rows]) => {
    const mod = await import(path);
    return rows.map((args) => {
      try { return { value: mod[name](...args) }; } catch (e) { return { error: e.message }; }
    });
  }, [MODULE, fnName, inputs]);
}

async function check(page, fnName, rows) {
  const outputs = await table(page, fnName, rows.map(([args]) => args));
  rows.forEach(([args, expected], i) => {
    expect(outputs[i], `${fnName} case ${i}: ${JSON.stringify(args)}`).toEqual({ value: expected });
  });
}

test.describe('practice logic', () => {
  test.beforeEach(async ({ app }) => { await app.open('#/login'); });
  test('normalizeQ keeps the key and the explanation beside the shared fields', async ({ app }) => {
    await check(app.page, 'normalizeQ', [
      [[null], { id: 0, qtype: 'text', type_name: '', content: '', options: [], score: 0, answer: '', explanation: '', sub_questions: [] }],
      [['not an object'], { id: 0, qtype: 'text', type_name: '', content: '', options: [], score: 0, answer: '', explanation: '', sub_questions: [] }],
      [[{ id: '7', question_type: 'single_choice', type_name: '判断题', options: [{ text: 'a' }, { content: 'b' }, 'c', 5, null], answer: null, score: 'x' }],
        { id: 7, qtype: 'single_choice', type_name: '判断题', content: '', options: ['a', 'b', 'c', '5', ''], score: 0, answer: '', explanation: '', sub_questions: [] }],
      [[{ type: 'TRUE_FALSE', answer: false, explanation: '因为' }],
        { id: 0, qtype: 'true_false', type_name: 'TRUE_FALSE', content: '', options: [], score: 0, answer: false, explanation: '因为', sub_questions: [] }],
      [[{ question_type: '', type_name: '材料分析', answer: ['A', 'C'], sub_questions: [{ id: 5, type_name: '多选', answer: 'AB', sub_question_index: 1 }] }],
        { id: 0, qtype: 'material', type_name: '材料分析', content: '', options: [], score: 0, answer: ['A', 'C'], explanation: '', sub_questions: [
          { id: 5, qtype: 'multiple_choice', type_name: '多选', content: '', options: [], score: 0, answer: 'AB', explanation: '', sub_questions: [] }] }],
    ]);
  });

  test('normalizeAnswer names option indices', async ({ app }) => {
    await check(app.page, 'normalizeAnswer', [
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

  test('judging and the rows marked right use one reading of the key', async ({ app }) => {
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
    const out = await app.page.evaluate(async ([path, cases]) => {
      const m = await import(path);
      return cases.map(([raw, my]) => {
        const q = m.normalizeQ(raw);
        return [m.judge(q, my), m.rightIndices(q)];
      });
    }, [MODULE, rows]);
    rows.forEach(([raw, my, verdict, right], i) => {
      expect(out[i], `case ${i}: key ${JSON.stringify(raw.answer)}, chose ${JSON.stringify(my)}`).toEqual([verdict, right]);
    });
  });

  test('answerDisplay and fmtRedoAnswer show answers as text', async ({ app }) => {
    await check(app.page, 'answerDisplay', [
      [[{ answer: ['A', 2, 20] }], 'A、C、20'],
      [[{ answer: 3 }], 'D'],
      [[{ answer: 15 }], '15'],
      [[{ answer: '极大值 2' }], '极大值 2'],
      [[{ answer: '' }], ''],
    ]);
    await check(app.page, 'fmtRedoAnswer', [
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

  test('a statistics time is written in UTC', async ({ app }) => {
    const out = await app.page.evaluate(async (path) => {
      const m = await import(path);
      return [m.utcStamp(Date.UTC(2026, 10, 21, 0, 30, 5)), m.utcStamp(Date.UTC(2026, 0, 1, 23, 59, 59, 999))];
    }, MODULE);
    expect(out).toEqual(['2026-11-21 00:30:05', '2026-01-01 23:59:59']);
  });
});
