// The answer card: one group of cells per section of the booklet, the
// counts, the legend and the card's own "交　卷". It reports a picked cell
// and the submission, and draws the cells' states it is given.

import { el } from '../../ui.js';
import { cellClass, setClass } from '../../exam/answer-sheet.js';

export class AnswerCard {
  // `on`: pick(id) (the card has closed itself), submit() (likewise),
  // toggled(open).
  constructor(on) {
    this.on = on;
    this.node = el('aside', { class: 'sim-card' });
    this.cellsById = new Map();
    this.stats = null;
  }

  // `sections` of the booklet (layout.js): the cells, numbered as the paper.
  build(sections) {
    this.stats = el('div', { class: 'sim-card-stats' });
    let number = 1;
    const groups = sections.map((section) => el('div', { class: 'sim-card-group' },
      el('div', { class: 'sim-card-group-title' }, `${section.name}（${section.count} 题）`),
      el('div', { class: 'sim-card-grid' }, section.ids.map((id) => {
        const no = number++;
        const cell = el('button', { class: 'sim-cell', type: 'button', 'data-no': String(no) }, String(no));
        cell.addEventListener('click', () => {
          this.close();
          this.on.pick(id);
        });
        if (!this.cellsById.has(id)) this.cellsById.set(id, []);
        this.cellsById.get(id).push(cell);
        return cell;
      }))));
    const legend = (cls, label) => el('span', { class: 'sim-legend-item' }, el('i', { class: `sim-legend-swatch ${cls}` }), label);
    this.node.replaceChildren(
      el('div', { class: 'sim-card-head' },
        el('span', { class: 'sim-card-title' }, '答 题 卡'),
        el('button', { class: 'sim-card-close', type: 'button', title: '收起', onclick: () => this.close() }, '✕')),
      this.stats,
      el('div', { class: 'sim-card-groups' }, groups),
      el('div', { class: 'sim-legend' }, legend('', '未答'), legend('answered', '已答'), legend('marked', '标记'), legend('cur', '当前')),
      el('button', { class: 'sim-card-submit', type: 'button', onclick: () => { this.close(); this.on.submit(); } }, '交　卷'));
  }

  // `view`: the `answered` and `marked` counts of `total`, and `cell(id)`,
  // the {answered, marked, current} of a question.
  draw(view) {
    if (!this.stats) return;
    this.stats.replaceChildren(
      el('span', null, `已答 ${view.answered}/${view.total}`),
      el('span', null, `标记 ${view.marked}`));
    for (const [id, cells] of this.cellsById) {
      const cls = cellClass('sim-cell', view.cell(id));
      for (const cell of cells) setClass(cell, cls);
    }
  }

  get isOpen() {
    return this.node.classList.contains('open');
  }

  toggle() {
    if (this.isOpen) this.close();
    else {
      this.node.classList.add('open');
      this.on.toggled(true);
    }
  }

  close() {
    this.node.classList.remove('open');
    this.on.toggled(false);
  }
}
