// Exam taking's answer sheet: one cell per question (made once; each
// drawing only sets what changed on a cell), the legend, the mark button
// and the sheet's own "交 卷". It reports a picked cell, the mark and the
// submission through `on`.

import { el } from '../../ui.js';
import { cellClass, setText, setClass, keepCellInView, cellsById } from '../../exam/answer-sheet.js';

// `ids`: the questions' ids in paper order.
export function answerSheet(ids, on) {
  const count = el('span', { class: 'sheet-count' });
  const grid = el('div', { class: 'answer-grid' });
  const markButton = el('button', { class: 'btn block', type: 'button', onclick: on.mark });
  const node = el('aside', { class: 'card take-side' },
    el('div', { class: 'sheet-head' }, el('h3', null, '答题卡'), count),
    grid,
    el('div', { class: 'sheet-legend' },
      el('span', null, el('i', { class: 'answered' }), '已答'),
      el('span', null, el('i'), '未答'),
      el('span', null, el('i', { class: 'marked' }), '标记')),
    el('div', { class: 'sheet-actions' },
      markButton,
      el('button', { class: 'btn primary block', type: 'button', onclick: on.submit }, '交 卷')));
  const cells = ids.map((_, i) => el('button', {
    class: 'sheet-cell', type: 'button', 'aria-label': `第 ${i + 1} 题`, onclick: () => on.pick(i),
  }, String(i + 1)));
  const positionsById = cellsById(ids, ids.map((_, i) => i));
  grid.replaceChildren(...cells);

  // `view.cell(i)`: {answered, marked, current} of the question at i.
  const drawCount = (view) => setText(count, `已答 ${view.answered}/${ids.length}`);
  const drawCell = (view, i) => setClass(cells[i], cellClass('sheet-cell', view.cell(i), { markHidesAnswer: true }));

  return {
    node,
    drawCount,
    // The cells of question `id` (two questions may share an id).
    drawCellsOf(view, id) {
      for (const i of positionsById.get(id)) drawCell(view, i);
    },
    // `view.index`: the current position; `view.currentMarked`, `view.locked`.
    draw(view) {
      drawCount(view);
      cells.forEach((_, i) => drawCell(view, i));
      keepCellInView(grid, cells[view.index]);
      setText(markButton, view.currentMarked ? '取消标记' : '标记本题');
      markButton.disabled = view.locked;
    },
  };
}
