// The simulated exam's booklet without a document: placement of measured
// blocks on pages, Chinese numerals, writing lines, the paper's scale and
// place in the window, and sections with their headers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import './host-stub.mjs';
import * as m from '../../ui/js/pages/mock/layout.js';

test('placement of measured blocks on pages', () => {
  // [name, blocks as {h, header, lines}, pages of block indices, shrink calls]
  const cases = [
    ['a header moves with its next block', [{ h: 600 }, { h: 100, header: true }, { h: 100 }], [[0], [1, 2]], []],
    ['a header and its block filling the page exactly stay', [{ h: 558 }, { h: 100, header: true }, { h: 100 }], [[0, 1, 2]], []],
    ['a header on an empty page stays there', [{ h: 100, header: true }, { h: 700 }], [[0], [1]], []],
    ['a last header stays', [{ h: 700 }, { h: 50, header: true }], [[0, 1]], []],
    ['exactly 758 fits', [{ h: 658 }, { h: 100 }], [[0, 1]], []],
    ['759 does not', [{ h: 659 }, { h: 100 }], [[0], [1]], []],
    ['an oversized block shrinks its first writing area', [{ h: 900, lines: 12 }, { h: 20 }], [[0, 1]], [[0, 6]]],
    ['an oversized block moves to a new page first', [{ h: 300 }, { h: 900, lines: 12 }], [[0], [1]], [[1, 6]]],
    ['shrinking to exactly 4 lines', [{ h: 968, lines: 12 }], [[0]], [[0, 4]]],
    ['fewer than 4 lines: alone and full', [{ h: 969, lines: 12 }, { h: 10 }], [[0], [1]], []],
    ['a lone block without writing area', [{ h: 50 }, { h: 900 }, { h: 50 }], [[0], [1], [2]], []],
  ];
  for (const [name, blocks, pages, calls] of cases) {
    const items = blocks.map((b) => ({ height: b.h, header: !!b.header, areaLines: b.lines || 0 }));
    const made = [];
    const placed = m.placeBlocks(items, (i, lines) => {
      made.push([i, lines]);
      return items[i].height - items[i].areaLines * 28 + lines * 28;
    });
    assert.deepEqual({ pages: placed, calls: made }, { pages, calls }, name);
  }
});

test('Chinese numerals, writing lines and the paper scale', () => {
  assert.deepEqual([1, 9, 10, 11, 19, 20, 21, 35, 99, 0, 100].map(m.cnNum),
    ['一', '九', '十', '十一', '十九', '二十', '二十一', '三十五', '九十九', '0', '100']);
  assert.deepEqual([12, 3, 8, 24, 30, 0, 'abc', 0.4, 12.5, null, -5, '20'].map(m.linesForScore),
    [12, 8, 8, 24, 24, 12, 12, 12, 13, 12, 8, 20]);
  assert.deepEqual([8, 2, 20, 0, NaN, 10.4].map(m.subLinesForScore), [8, 6, 16, 8, 8, 10]);
  assert.deepEqual([0, 7, 8, 12].map(m.optionLetter), ['A', 'H', '·', '·']);
  assert.deepEqual([[1280, 820], [2000, 2000], [1024, 1200], [1100, 700]].map(([w, h]) => m.paperScale(w, h).toFixed(4)),
    ['0.8415', '1.0000', '0.7763', '0.7184']);
  // [window width, height, the time panel's left edge and bottom]
  const placement = [
    [1280, 820, { left: 1200, bottom: 235 }], // the text ends left of the panel
    [1024, 660, { left: 848, bottom: 237 }], // moved left
    [1024, 1200, { left: 848, bottom: 237 }], // the paper begins below the panel
    [1024, 760, { left: 700, bottom: 237 }], // moved as far as the desk's edge, and smaller
    [1024, 660, null],
  ].map(([w, h, panel]) => {
    const { scale, shift } = m.paperPlacement(w, h, panel);
    return [scale.toFixed(4), shift.toFixed(1)];
  });
  assert.deepEqual(placement, [['0.8415', '0.0'], ['0.6773', '-59.3'], ['0.7763', '0.0'], ['0.5695', '-146.9'], ['0.6773', '0.0']]);
});

test('sections and their headers', () => {
  const q = (question_type, score, extra = {}) => ({ question_type, score, content: 'x', ...extra });
  const cases = [
    ['alternating kinds give three sections',
      [q('single_choice', 5), q('single_choice', 5), q('text', 12, { type_name: '解答题' }), q('single_choice', 4)],
      ['一、单选题（本大题共 2 小题，每小题 5 分，共 10 分。在每小题给出的四个选项中，只有一项是符合题目要求的。）',
        '二、解答题（本大题共 1 小题，每小题 12 分，共 12 分。解答应写出文字说明、证明过程或演算步骤。）',
        '三、单选题（本大题共 1 小题，每小题 4 分，共 4 分。在每小题给出的四个选项中，只有一项是符合题目要求的。）']],
    ['unequal scores show no per-question score', [q('multiple_choice', 2), q('multiple_choice', 3)],
      ['一、多选题（本大题共 2 小题，共 5 分。在每小题给出的选项中，有多项符合题目要求，全部选对得满分，错选、多选不得分。）']],
    ['scores within 0.001 count as equal', [q('fill_blank', 2), q('fill_blank', 2.001)],
      ['一、填空题（本大题共 2 小题，每小题 2 分，共 4.0 分。请将答案填写在题中横线上。）']],
    ['0.002 apart they do not', [q('fill_blank', 2), q('fill_blank', 2.002)],
      ['一、填空题（本大题共 2 小题，共 4.0 分。请将答案填写在题中横线上。）']],
    ['a material question counts its sub-questions',
      [q('material', 0, { sub_questions: [q('single_choice', 4), q('text', 8), 'not an object'] })],
      ['一、材料分析题（本大题共 1 小题，每小题 12 分，共 12 分。阅读材料，回答下列问题。）']],
    ['the type name of a text run names it, with one 题',
      [q('text', 6, { type_name: '证明' }), q('true_false', 2, { type_name: '判断题' }), { content: 'no type' }],
      ['一、证明题（本大题共 1 小题，每小题 6 分，共 6 分。解答应写出文字说明、证明过程或演算步骤。）',
        '二、判断题（本大题共 1 小题，每小题 2 分，共 2 分。判断下列命题是否正确，正确的填“√”，错误的填“×”。）',
        '三、简答题（本大题共 1 小题，每小题 0 分，共 0 分。解答应写出文字说明、证明过程或演算步骤。）']],
  ];
  for (const [name, questions, headers] of cases) {
    assert.deepEqual(m.buildSections(questions.map(m.normQ)).map(m.sectionHeaderText), headers, name);
  }
});

test('the booklet counts a material question answered only with every sub-answer, and shows choices in brackets', () => {
  const material = m.normQ({ question_type: 'material', sub_questions: [{ id: 1 }, { id: 2, sub_question_index: 5 }] });
  // [value, answered]
  const rows = [[{ 0: 'a', 5: 'b' }, true], [{ 0: 'a' }, false], [{ 0: 'a', 5: '' }, false], ['flat', false], [undefined, false]];
  for (const [v, answered] of rows) assert.equal(m.isAnsweredSim(material, v), answered, JSON.stringify(v));
  assert.equal(m.isAnsweredSim(m.normQ({ question_type: 'material' }), {}), false, 'a material question without parts');
  assert.deepEqual([[m.normQ({ question_type: 'text' }), ' '], [m.normQ({ question_type: 'text' }), '']].map(([q, v]) => m.isAnsweredSim(q, v)),
    [true, false]);
  assert.deepEqual([
    ['single_choice', 2], ['single_choice', 'x'], ['multiple_choice', [0, 2, 9]], ['multiple_choice', 'AB'],
    ['true_false', '正确'], ['true_false', '错误'], ['true_false', 'x'], ['text', 'w'],
  ].map(([kind, v]) => m.bracketText(kind, v)), ['C', '', 'AC·', '', '√', '×', '', '']);
});
