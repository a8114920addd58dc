// Drawing a practice run: the page, the question with its answer slot and
// result, the answer sheet and the drawer. Methods of the run (run.js).

import {
  el, svgEl, chip, banner, toast, toastErr, modal, fmtScore, htmlToText, renderMathIn, autoGrow, scrollIntoViewOnFocus,
} from '../../ui.js';
import { windowControls } from '../../win.js';
import { LETTER, CHOICE_KINDS, choiceOptions, normalizeAnswer, rightIndices, answerDisplay } from './judging.js';
import { mountComments } from './comments.js';

const SWIPE_MIN_PX = 60;

const HINTS = {
  redo: '临时会话 · 覆盖前退出即丢失',
  no_record: '本次不记录 · 关闭后进度不保留',
  record: '作答即保存 · 可随时退出',
  local: '作答即保存 · 可随时退出',
};

function sheetIcon() {
  return svgEl('svg', { viewBox: '0 0 16 16', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.4', 'aria-hidden': 'true' },
    svgEl('rect', { x: '2.5', y: '1.5', width: '11', height: '13', rx: '1.5' }),
    svgEl('path', { d: 'M5 5h6M5 8h6M5 11h3' }));
}

// Keeps `item` visible inside the scrolling `box`, moving only the box.
function scrollWithin(box, item) {
  const outer = box.getBoundingClientRect();
  const inner = item.getBoundingClientRect();
  if (inner.top < outer.top) box.scrollTop -= outer.top - inner.top;
  else if (inner.bottom > outer.bottom) box.scrollTop += inner.bottom - outer.bottom;
}

export class RunView {
  build() {
    this.titleEl = el('div', { class: 'title', 'data-drag-region': '' }, `${this.title} · 练习模式`);
    this.posChip = chip('', 'sky');
    this.padButton = el('button', {
      class: 'btn sm ppad-toggle', type: 'button', title: '打开 / 收起草稿纸',
      onclick: () => { if (this.pad) this.pad.toggle(); },
    }, '草稿纸');
    this.exitButton = el('button', { class: 'btn sm', type: 'button', onclick: () => this.exit() },
      this.mode === 'redo' ? '← 退出重刷' : '← 退出刷题');
    const topbar = el('div', { class: 'topbar', 'data-drag-region': '' },
      this.titleEl, this.posChip, this.padButton, windowControls(), this.exitButton);

    this.trackFill = el('div', { class: 'tt-fill' });
    this.doneText = el('span');
    this.rateText = el('span');
    const progress = el('div', { class: 'tt-progress practice-progress' },
      el('div', { class: 'tt-track' }, this.trackFill), this.doneText, this.rateText);

    this.main = el('div', { class: 'take-main' });
    this.side = el('aside', { class: 'card take-side practice-sheet' });
    this.buildSheet();
    this.mask = el('div', { class: 'side-mask', onclick: () => this.toggleDrawer(false) });
    const toggle = el('button', { class: 'btn side-toggle', type: 'button', onclick: () => this.toggleDrawer() },
      sheetIcon(), '答题卡');

    this.root = el('div', { class: 'take-page practice-page' },
      topbar, progress, el('div', { class: 'take-body' }, this.main, this.side), this.mask, toggle);
  }

  toggleDrawer(open = !this.side.classList.contains('open')) {
    this.side.classList.toggle('open', open);
    this.mask.classList.toggle('show', open);
  }

  bindSwipe(node) {
    let from = null;
    node.addEventListener('touchstart', (ev) => {
      from = ev.touches.length === 1 ? { x: ev.touches[0].clientX, y: ev.touches[0].clientY } : null;
    }, { passive: true });
    node.addEventListener('touchend', (ev) => {
      const start = from;
      from = null;
      const touch = ev.changedTouches && ev.changedTouches[0];
      if (!start || !touch) return;
      const dx = touch.clientX - start.x;
      const dy = touch.clientY - start.y;
      if (Math.abs(dx) < SWIPE_MIN_PX || Math.abs(dx) < 1.5 * Math.abs(dy)) return;
      if (dx < 0) this.next();
      else this.prev();
    });
  }

  moveTo(index) {
    if (this.finished || index < 0 || index >= this.questions.length) return;
    this.cur = index;
    this.draw();
  }

  prev() { this.moveTo(this.cur - 1); }

  next() {
    if (this.cur >= this.questions.length - 1) this.finish();
    else this.moveTo(this.cur + 1);
  }

  // ---- Drawing

  draw() {
    this.drawStats();
    this.drawQuestion();
    renderMathIn(this.main);
    this.drawSheet();
  }

  drawStats() {
    const done = this.answeredCount();
    const correct = this.correctCount();
    const pct = done ? Math.round((correct / done) * 100) : 0;
    this.posChip.textContent = `${this.cur + 1} / ${this.questions.length} 题 · 已答 ${done} · 答对 ${correct}`;
    this.trackFill.style.width = `${Math.round(((this.cur + 1) / this.questions.length) * 100)}%`;
    this.doneText.textContent = `已刷 ${done} 题`;
    this.rateText.textContent = `本轮正确率 ${pct}%`;
  }

  drawQuestion() {
    const idx = this.cur;
    const q = this.questions[idx];
    const last = idx === this.questions.length - 1;
    const head = el('div', { class: 'q-head' },
      el('span', { class: 'q-no' }, `第 ${idx + 1} / ${this.questions.length} 题`),
      q.type_name ? chip(q.type_name, 'sky') : null,
      q.score !== 0 ? el('span', { class: 'q-score' }, `${fmtScore(q.score)} 分`) : null);
    const body = q.sub_questions.length
      ? q.sub_questions.map((s, i) => el('div', { class: 'q-sub' },
        el('div', { class: 'q-sub-head' }, `（${i + 1}）${s.type_name}`),
        // The sub-question's own text: without it the part could not be answered.
        s.content ? el('div', { class: 'q-stem' }, htmlToText(s.content)) : null,
        this.slot(s)))
      : this.slot(q);
    const footer = el('div', { class: 'q-foot' },
      el('button', { class: 'btn', type: 'button', disabled: idx === 0, onclick: () => this.prev() }, '← 上一题'),
      el('button', { class: 'btn primary', type: 'button', onclick: () => this.next() }, last ? '完成本次刷题' : '下一题 →'),
      el('span', { class: 'q-hint' }, HINTS[this.mode]));
    const card = el('div', { class: 'card q-card' },
      head, el('div', { class: 'q-stem' }, htmlToText(q.content)), body, footer);
    this.main.replaceChildren(card);
    if (this.isAnswered(q) && q.id !== 0) this.main.appendChild(mountComments(this, q));
    if (this.drawnPos !== idx) this.root.scrollTop = 0;
    this.drawnPos = idx;
  }

  slot(q) {
    if (this.answers.has(q.id)) return this.resultView(q);
    if (CHOICE_KINDS.has(q.qtype)) return this.choiceSlot(q);
    return this.textSlot(q);
  }

  optionRow(text, i, cls = 'opt') {
    return el('button', { class: cls, type: 'button' },
      el('span', { class: 'opt-letter' }, LETTER[i] || ''),
      el('span', { class: 'opt-text' }, htmlToText(text)));
  }

  choiceSlot(q) {
    const multi = q.qtype === 'multiple_choice';
    const picked = new Set();
    const rows = choiceOptions(q).map((text, i) => {
      const row = this.optionRow(text, i);
      row.addEventListener('click', () => {
        if (multi) {
          if (picked.has(i)) picked.delete(i); else picked.add(i);
          row.classList.toggle('chosen', picked.has(i));
          return;
        }
        row.classList.add('chosen');
        this.record(q, i);
      });
      return row;
    });
    const confirm = multi
      ? el('div', { class: 'q-confirm' }, el('button', {
        class: 'btn primary sm', type: 'button',
        onclick: () => this.record(q, [...picked].sort((x, y) => x - y)),
      }, '确认作答'))
      : null;
    return el('div', { class: 'opt-list' }, rows, confirm);
  }

  textSlot(q) {
    const box = el('textarea', { class: 'answer-box', placeholder: '在此作答…', rows: '4' });
    // What was typed survives a redraw (another sub-question answered, a
    // move and back) until it is submitted.
    box.value = this.typed.get(q.id) || '';
    box.addEventListener('input', () => this.typed.set(q.id, box.value));
    autoGrow(box);
    scrollIntoViewOnFocus(box);
    const submit = () => {
      if (!box.value.trim()) { toastErr('请先填写作答内容'); return; }
      const text = box.value;
      modal({
        title: '自评',
        body: el('div', null, el('p', null, '你的作答与参考答案一致吗？'), banner('info', `参考答案：${answerDisplay(q)}`)),
        actions: [
          { label: '答对了', kind: 'ok', onClick: () => this.record(q, text, true) },
          { label: '答错了', kind: 'danger', onClick: () => this.record(q, text, false) },
        ],
      });
    };
    return el('div', { class: 'q-text-slot' }, box,
      el('div', { class: 'q-confirm' },
        el('button', { class: 'btn sm', type: 'button', onclick: () => toast(`参考答案：${answerDisplay(q)}`) }, '看参考答案'),
        el('button', { class: 'btn primary sm', type: 'button', onclick: submit }, '提交自评')));
  }

  resultView(q) {
    const a = this.answers.get(q.id);
    const parts = [];
    if (CHOICE_KINDS.has(q.qtype)) {
      const right = new Set(rightIndices(q));
      const mine = new Set(normalizeAnswer(a.value));
      parts.push(el('div', { class: 'opt-list done' }, choiceOptions(q).map((text, i) => {
        let mark = '';
        if (right.has(i)) mark = ' right';
        else if (mine.has(i)) mark = ' wrong';
        const row = this.optionRow(text, i, `opt${mark}`);
        row.disabled = true;
        return row;
      })));
    } else {
      parts.push(a.ok === true
        ? el('div', { class: 'q-verdict ok' }, '✔ 回答正确')
        : el('div', { class: 'q-verdict no' }, `✘ 参考答案：${answerDisplay(q)}`));
    }
    if (a.ok !== true) parts.push(banner('info', `参考答案：${answerDisplay(q)}`));
    if (q.explanation !== '') parts.push(banner('sky', `解析：${htmlToText(q.explanation)}`));
    return el('div', { class: 'q-result' }, parts);
  }

  // The sheet is made once per view; each drawing only sets what changed on
  // its cells, so that an answer costs the same at any number of questions.
  buildSheet() {
    this.sheetCount = el('span', { class: 'sheet-count' });
    this.cells = this.questions.map((q, i) => el('button', {
      class: 'sheet-cell', type: 'button',
      onclick: () => { this.toggleDrawer(false); this.moveTo(i); },
    }, String(i + 1)));
    this.grid = el('div', { class: 'answer-grid' }, this.cells);
    this.side.replaceChildren(
      el('div', { class: 'sheet-head' }, el('h3', null, '答题卡'), this.sheetCount),
      this.grid,
      el('div', { class: 'sheet-legend' },
        el('span', null, el('i', { class: 'ok' }), '答对'),
        el('span', null, el('i', { class: 'no' }), '答错'),
        el('span', null, el('i'), '未答')));
  }

  drawSheet() {
    const count = `已答 ${this.answeredCount()}/${this.questions.length}`;
    if (this.sheetCount.textContent !== count) this.sheetCount.textContent = count;
    this.questions.forEach((q, i) => {
      let cls = 'sheet-cell';
      if (this.isAnswered(q)) cls += this.isCorrect(q) ? ' ok' : ' no';
      if (i === this.cur) cls += ' cur';
      const cell = this.cells[i];
      if (cell.className !== cls) cell.className = cls;
    });
    scrollWithin(this.grid, this.cells[this.cur]);
  }
}
