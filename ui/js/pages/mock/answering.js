// Answering on the paper: the fields of each kind, the answer values they
// share, marks, the progress and the answer card.
// Methods of the page (see page.js).

import { el } from '../../ui.js';
import { isObject } from '../../questions.js';
import { answeredCount, cellClass, setClass } from '../../exam/answer-sheet.js';
import { isAnsweredSim, bracketText } from './layout.js';

const BLANK_MAX = 16;

function caretToEnd(node) {
  const sel = window.getSelection();
  if (!sel) return;
  const range = document.createRange();
  range.selectNodeContents(node);
  range.collapse(false);
  sel.removeAllRanges();
  sel.addRange(range);
}

export class Answering {
  // ---- Answers ----

  valueOf(qid, key) {
    const v = this.answers[qid];
    if (key === null) return v;
    return isObject(v) ? v[key] : undefined;
  }

  storeValue(qid, key, value) {
    if (key === null) {
      if (value === undefined) delete this.answers[qid];
      else this.answers[qid] = value;
      return;
    }
    const obj = isObject(this.answers[qid]) ? { ...this.answers[qid] } : {};
    if (value === undefined) delete obj[key];
    else obj[key] = value;
    if (Object.keys(obj).length) this.answers[qid] = obj;
    else delete this.answers[qid];
  }

  // One answer changed; every element showing that question's answer (two
  // questions with one id share it) but the field being typed in follows.
  change(qid, key, value, source = null) {
    this.storeValue(qid, key, value);
    for (const slot of this.slots) {
      if (slot.qid === qid && slot.key === key && slot !== source) slot.show(this.valueOf(qid, key));
    }
    this.setCurrent(qid);
    this.updateProgress();
    this.requestSave();
  }

  choiceSlot(qid, key, kind, opts, slotEl) {
    const slot = {
      qid, key,
      show: (v) => {
        opts.nodes.forEach((node, i) => {
          const value = opts.values[i];
          const chosen = kind === 'multiple_choice' ? Array.isArray(v) && v.includes(value) : v === value;
          node.classList.toggle('chosen', chosen);
        });
        slotEl.textContent = bracketText(kind, v);
      },
    };
    opts.nodes.forEach((node, i) => node.addEventListener('click', () => {
      if (!this.running()) return;
      const value = opts.values[i];
      let next = value;
      if (kind === 'multiple_choice') {
        const cur = this.valueOf(qid, key);
        const set = new Set(Array.isArray(cur) ? cur : []);
        if (set.has(value)) set.delete(value); else set.add(value);
        next = [...set].sort((a, b) => a - b);
        if (!next.length) next = undefined;
      }
      this.change(qid, key, next);
    }));
    this.slots.push(slot);
  }

  blankSlot(qid, key, blank) {
    const slot = { qid, key, field: blank, show: (v) => { blank.textContent = typeof v === 'string' ? v : ''; } };
    const take = () => {
      if (!this.running()) return;
      let text = blank.textContent;
      const chars = Array.from(text);
      if (chars.length > BLANK_MAX) {
        text = chars.slice(0, BLANK_MAX).join('');
        blank.textContent = text;
        caretToEnd(blank);
      }
      const v = text.trim();
      this.change(qid, key, v === '' ? undefined : v, slot);
    };
    blank.addEventListener('input', (ev) => { if (!ev.isComposing) take(); });
    blank.addEventListener('compositionend', take);
    blank.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        blank.blur();
      }
    });
    blank.addEventListener('paste', (ev) => {
      ev.preventDefault();
      if (!this.running()) return;
      const text = (ev.clipboardData ? ev.clipboardData.getData('text/plain') : '').replace(/\r\n|\r|\n/g, ' ').trim();
      if (text) document.execCommand('insertText', false, text);
    });
    blank.addEventListener('drop', (ev) => ev.preventDefault());
    this.slots.push(slot);
  }

  writeSlot(qid, key, area) {
    const slot = { qid, key, field: area, show: (v) => { area.value = typeof v === 'string' ? v : ''; } };
    area.addEventListener('input', () => {
      if (!this.running()) return;
      const v = area.value.replace(/\u00a0/g, ' ').trim();
      this.change(qid, key, v === '' ? undefined : v, slot);
    });
    area.addEventListener('focus', () => { if (this.running()) this.setCurrent(qid); });
    area.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter' || ev.isComposing) return;
      ev.preventDefault();
      document.execCommand('insertText', false, '\n');
      area.scrollTop = area.scrollHeight;
    });
    area.addEventListener('paste', (ev) => {
      ev.preventDefault();
      if (!this.running()) return;
      const text = (ev.clipboardData ? ev.clipboardData.getData('text/plain') : '').replace(/\r/g, '');
      if (text) document.execCommand('insertText', false, text);
    });
    area.addEventListener('drop', (ev) => ev.preventDefault());
    this.slots.push(slot);
  }

  // Fields take input only while the exam runs.
  lockFields(locked) {
    for (const slot of this.slots) {
      if (!slot.field) continue;
      if (slot.field.tagName === 'TEXTAREA') slot.field.readOnly = locked;
      else slot.field.contentEditable = locked ? 'false' : 'plaintext-only';
    }
  }

  setCurrent(id) {
    if (this.currentId === id) return;
    this.currentId = id;
    this.updateCardCells();
  }

  toggleMark(id) {
    if (this.submitted || !this.started || this.gone || id === null) return;
    if (this.marked.has(id)) this.marked.delete(id); else this.marked.add(id);
    this.updateMarks();
    this.requestSave();
  }

  updateMarks() {
    for (const block of this.root.querySelectorAll('.sim-q')) {
      block.classList.toggle('marked', this.marked.has(Number(block.dataset.qid)));
    }
    this.updateCardCells();
  }

  answeredCount() {
    return answeredCount(this.questions, (q) => isAnsweredSim(q, this.answers[q.id]));
  }

  updateProgress() {
    this.progressText.textContent = `已作答　${this.answeredCount()} / ${this.questions.length}`;
    this.updateCardCells();
  }

  // ---- The answer card ----

  buildCard() {
    this.cardStats = el('div', { class: 'sim-card-stats' });
    const groups = this.sections.map((section) => el('div', { class: 'sim-card-group' },
      el('div', { class: 'sim-card-group-title' }, `${section.name}（${section.count} 题）`),
      el('div', { class: 'sim-card-grid' }, section.ids.map((id, i) => {
        const number = this.sectionStart(section) + i;
        const cell = el('button', { class: 'sim-cell', type: 'button', 'data-no': String(number) }, String(number));
        cell.addEventListener('click', () => {
          this.closeCard();
          this.goToQuestion(id);
        });
        if (!this.cellsById.has(id)) this.cellsById.set(id, []);
        this.cellsById.get(id).push(cell);
        return cell;
      }))));
    const legend = (cls, label) => el('span', { class: 'sim-legend-item' }, el('i', { class: `sim-legend-swatch ${cls}` }), label);
    this.card.replaceChildren(
      el('div', { class: 'sim-card-head' },
        el('span', { class: 'sim-card-title' }, '答 题 卡'),
        el('button', { class: 'sim-card-close', type: 'button', title: '收起', onclick: () => this.closeCard() }, '✕')),
      this.cardStats,
      el('div', { class: 'sim-card-groups' }, groups),
      el('div', { class: 'sim-legend' }, legend('', '未答'), legend('answered', '已答'), legend('marked', '标记'), legend('cur', '当前')),
      el('button', { class: 'sim-card-submit', type: 'button', onclick: () => { this.closeCard(); this.askSubmit(); } }, '交　卷'));
    this.updateCardCells();
  }

  sectionStart(section) {
    let start = 1;
    for (const s of this.sections) {
      if (s === section) return start;
      start += s.count;
    }
    return start;
  }

  updateCardCells() {
    if (!this.cardStats) return;
    this.cardStats.replaceChildren(
      el('span', null, `已答 ${this.answeredCount()}/${this.questions.length}`),
      el('span', null, `标记 ${this.marked.size}`));
    for (const q of this.questions) {
      for (const cell of this.cellsById.get(q.id) || []) {
        const state = { answered: isAnsweredSim(q, this.answers[q.id]), marked: this.marked.has(q.id), current: this.currentId === q.id };
        setClass(cell, cellClass('sim-cell', state));
      }
    }
  }

  toggleCard() {
    if (!this.running()) return;
    this.card.classList.toggle('open');
    this.cardButton.classList.toggle('on', this.card.classList.contains('open'));
  }

  closeCard() {
    this.card.classList.remove('open');
    this.cardButton.classList.remove('on');
  }
}
