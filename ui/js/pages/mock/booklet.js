// The booklet of the simulated exam: every block of the paper (the head,
// section headers, questions with their answer fields) is built, measured
// once in a hidden box and placed on pages, two pages to a spread. The
// fields own their elements: they report what the user enters (`on`) and
// show the values they are given.

import { el, fmtScore, htmlToText, renderMathIn } from '../../ui.js';
import { hasSubs } from '../../exam/paper.js';
import { bookletKind as answerKind } from '../../exam/draft.js';
import {
  LINE_PX, optionLetter, sectionScore, buildSections, sectionHeaderBlock, placeBlocks, linesForScore, subLinesForScore,
  bracketText,
} from './layout.js';

const SIM_MATH = [
  { left: '$$', right: '$$', display: true },
  { left: '$', right: '$', display: false },
  { left: '\\(', right: '\\)', display: false },
];

const NOTICE_LINES = [
  '答卷前，请将姓名、考号、班级填写在试卷规定的位置。',
  '选择题用 2B 铅笔填涂，非选择题用 0.5 毫米黑色签字笔书写。',
  '请在各题目的答题区域内作答，超出答题区域的答案无效。',
  '切换屏幕 3 次将被视为违规，系统将强制收卷。',
];

const BLANK_MAX = 16;
const CHOICE_KINDS = new Set(['single_choice', 'multiple_choice', 'true_false']);

// Element.append would turn a missing part (null) into the text "null".
function appendAll(parent, ...nodes) {
  for (const node of nodes) if (node) parent.appendChild(node);
}

function waitForPictures(root) {
  const waits = [...root.querySelectorAll('img')].map((img) => (img.complete ? null : new Promise((resolve) => {
    img.addEventListener('load', resolve, { once: true });
    img.addEventListener('error', resolve, { once: true });
  })));
  return Promise.all(waits);
}

function caretToEnd(node) {
  const sel = window.getSelection();
  if (!sel) return;
  const range = document.createRange();
  range.selectNodeContents(node);
  range.collapse(false);
  sel.removeAllRanges();
  sel.addRange(range);
}

export class Booklet {
  // `paper`: {questions, title, subjectName, exam, duration, baseUrl, user}.
  // `on`: canAnswer() (whether input is taken now), value(q, key) (the
  // answer as it stands), answer(q, key, value, field), mark(id),
  // current(id).
  constructor(paper, on) {
    this.paper = paper;
    this.on = on;
    this.fields = [];
    this.blocksById = new Map();
  }

  // ---- Blocks ----

  pictureUrl(path) {
    const base = String(this.paper.baseUrl || '').replace(/\/$/, '');
    return `${base}/${path.replace(/^\//, '')}`;
  }

  pictures(paths, alt, cls) {
    if (!paths.length) return null;
    return el('div', { class: cls }, paths.map((p) => el('img', { src: this.pictureUrl(p), alt, draggable: 'false' })));
  }

  stem(q) {
    return el('span', { class: 'sim-stem' }, htmlToText(q.content));
  }

  optionText(text) {
    const t = htmlToText(text);
    return t.includes('\\') && !t.includes('$') ? `$${t}$` : t;
  }

  bracket() {
    const slot = el('span', { class: 'sim-slot' });
    return { node: el('span', { class: 'sim-bracket' }, '（', slot, '）'), slot };
  }

  choiceOptions(q, kind, withPictures) {
    const entries = kind === 'true_false'
      ? [['A', '正确'], ['B', '错误']].map(([letter, value]) => ({ letter, text: value, value, picture: null }))
      : q.options.map((text, i) => ({
        letter: optionLetter(i), text: this.optionText(text), value: i,
        picture: withPictures ? q.optionImages[i] : null,
      }));
    const nodes = entries.map((o, i) => el('div', { class: 'sim-opt', 'data-index': String(i) },
      el('span', { class: 'sim-opt-letter' }, `${o.letter}．`),
      el('span', { class: 'sim-opt-text' }, o.text),
      o.picture ? this.pictures([o.picture], '选项图片', 'sim-opt-pic') : null));
    return { box: el('div', { class: 'sim-opts' }, nodes), nodes, values: entries.map((o) => o.value) };
  }

  writingArea(lines) {
    const area = el('textarea', { class: 'sim-write', spellcheck: 'false', 'data-lines': String(lines) });
    area.style.height = `${lines * LINE_PX}px`;
    return area;
  }

  blank() {
    return el('span', { class: 'sim-blank', contenteditable: 'plaintext-only', spellcheck: 'false' });
  }

  questionBlock(q, number) {
    const block = el('div', { class: 'sim-q', 'data-qid': String(q.id), 'data-kind': q.qtype });
    const mark = el('button', { class: 'sim-mark', type: 'button', tabindex: '-1', title: '标记本题（M）' }, '⚑');
    mark.addEventListener('click', () => this.on.mark(q.id));
    block.appendChild(mark);
    block.addEventListener('mousedown', () => this.on.current(q.id));
    const no = el('span', { class: 'sim-no' }, `${number}.`);
    const scoreNote = el('span', { class: 'sim-q-score' }, `（${fmtScore(sectionScore(q))} 分）`);
    const pictures = this.pictures(q.images, '题目图片', 'sim-pics');

    // A question with sub-questions, whatever its own kind, is answered
    // part by part, as a material question is.
    if (hasSubs(q) || q.qtype === 'material') {
      appendAll(block, el('div', { class: 'sim-q-line' }, no, scoreNote, this.stem(q)), pictures);
      q.sub_questions.forEach((s, i) => block.appendChild(this.subPart(q, s, i)));
      return block;
    }
    if (CHOICE_KINDS.has(q.qtype)) {
      const b = this.bracket();
      const opts = this.choiceOptions(q, q.qtype, true);
      appendAll(block, el('div', { class: 'sim-q-line' }, no, b.node, this.stem(q)), pictures, opts.box);
      this.choiceField(q, null, q.qtype, opts, b.slot);
    } else if (q.qtype === 'fill_blank') {
      const blank = this.blank();
      appendAll(block, el('div', { class: 'sim-q-line' }, no, this.stem(q), '　', blank), pictures);
      this.blankField(q, null, blank);
    } else {
      const area = this.writingArea(linesForScore(q.score));
      appendAll(block, el('div', { class: 'sim-q-line' }, no, scoreNote, this.stem(q)), pictures,
        el('div', { class: 'sim-answer-label' }, '解：'), area);
      this.writeField(q, null, area);
    }
    return block;
  }

  subPart(q, s, i) {
    const key = String(s.subIndex);
    const kind = answerKind(s);
    const part = el('div', { class: 'sim-sub', 'data-sub': key, 'data-kind': kind });
    const head = el('span', { class: 'sim-sub-no' }, `（${i + 1}）`);
    const text = el('span', { class: 'sim-stem' }, htmlToText(s.content));
    if (CHOICE_KINDS.has(kind)) {
      const b = this.bracket();
      const opts = this.choiceOptions(s, kind, false);
      appendAll(part, el('div', { class: 'sim-q-line' }, head, text, b.node), opts.box);
      this.choiceField(q, key, kind, opts, b.slot);
    } else if (kind === 'fill_blank') {
      const blank = this.blank();
      appendAll(part, el('div', { class: 'sim-q-line' }, head, text, '　', blank));
      this.blankField(q, key, blank);
    } else {
      const area = this.writingArea(subLinesForScore(s.score));
      appendAll(part, el('div', { class: 'sim-q-line' }, head, text), el('div', { class: 'sim-answer-label' }, '答：'), area);
      this.writeField(q, key, area);
    }
    return part;
  }

  paperHeadBlock() {
    const { title, subjectName, exam, duration, user } = this.paper;
    const fullName = htmlToText(user.full_name) || htmlToText(user.username);
    const underline = (text, cls = '') => el('span', { class: `sim-u ${cls}`.trim() }, text);
    return el('div', { class: 'sim-head' },
      el('div', { class: 'sim-head-title' }, title),
      el('div', { class: 'sim-head-subject' }, subjectName),
      el('div', { class: 'sim-head-meta' },
        `（满分 ${fmtScore(exam.total_score)} 分　　考试时间 ${duration} 分钟）`),
      el('div', { class: 'sim-head-info' },
        el('span', null, '姓名：', underline(fullName)),
        el('span', null, '考号：', underline(htmlToText(user.username))),
        el('span', null, '班级：', underline('', 'empty'))),
      el('div', { class: 'sim-notice' },
        el('div', { class: 'sim-notice-title' }, '注意事项：'),
        NOTICE_LINES.map((line, i) => el('div', { class: 'sim-notice-line' }, `${i + 1}. ${line}`))),
      el('div', { class: 'sim-rule thick' }),
      el('div', { class: 'sim-rule thin' }));
  }

  buildPaper() {
    const questions = this.paper.questions;
    this.sections = buildSections(questions);
    const blocks = [{ node: this.paperHeadBlock(), header: false }];
    let index = 0;
    for (const section of this.sections) {
      blocks.push({ node: sectionHeaderBlock(section), header: true });
      for (let n = 0; n < section.count; n++) {
        const q = questions[index];
        const node = this.questionBlock(q, index + 1);
        if (!this.blocksById.has(q.id)) this.blocksById.set(q.id, node);
        blocks.push({ node, header: false, qid: q.id });
        index++;
      }
    }
    return blocks;
  }

  // ---- Fields ----
  //
  // Each field reports what the user enters while the exam takes input
  // (`on.answer`); a field typed in names itself, so that it is not drawn
  // again under the caret.

  choiceField(q, key, kind, opts, slotEl) {
    const field = {
      q, key,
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
      if (!this.on.canAnswer()) return;
      const value = opts.values[i];
      let next = value;
      if (kind === 'multiple_choice') {
        const cur = this.on.value(q, key);
        const set = new Set(Array.isArray(cur) ? cur : []);
        if (set.has(value)) set.delete(value); else set.add(value);
        next = [...set].sort((a, b) => a - b);
        if (!next.length) next = undefined;
      }
      this.on.answer(q, key, next, null);
    }));
    this.fields.push(field);
  }

  blankField(q, key, blank) {
    const field = { q, key, input: blank, show: (v) => { blank.textContent = typeof v === 'string' ? v : ''; } };
    const take = () => {
      if (!this.on.canAnswer()) return;
      let text = blank.textContent;
      const chars = Array.from(text);
      if (chars.length > BLANK_MAX) {
        text = chars.slice(0, BLANK_MAX).join('');
        blank.textContent = text;
        caretToEnd(blank);
      }
      const v = text.trim();
      this.on.answer(q, key, v === '' ? undefined : v, field);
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
      if (!this.on.canAnswer()) return;
      const text = (ev.clipboardData ? ev.clipboardData.getData('text/plain') : '').replace(/\r\n|\r|\n/g, ' ').trim();
      if (text) document.execCommand('insertText', false, text);
    });
    blank.addEventListener('drop', (ev) => ev.preventDefault());
    this.fields.push(field);
  }

  writeField(q, key, area) {
    const field = { q, key, input: area, show: (v) => { area.value = typeof v === 'string' ? v : ''; } };
    area.addEventListener('input', () => {
      if (!this.on.canAnswer()) return;
      const v = area.value.replace(/\u00a0/g, ' ').trim();
      this.on.answer(q, key, v === '' ? undefined : v, field);
    });
    area.addEventListener('focus', () => this.on.current(q.id));
    area.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter' || ev.isComposing) return;
      ev.preventDefault();
      document.execCommand('insertText', false, '\n');
      area.scrollTop = area.scrollHeight;
    });
    area.addEventListener('paste', (ev) => {
      ev.preventDefault();
      if (!this.on.canAnswer()) return;
      const text = (ev.clipboardData ? ev.clipboardData.getData('text/plain') : '').replace(/\r/g, '');
      if (text) document.execCommand('insertText', false, text);
    });
    area.addEventListener('drop', (ev) => ev.preventDefault());
    this.fields.push(field);
  }

  // Shows every field's value (`value(q, key)`); with `only`, the fields of
  // that question and key, but the one being typed in (`except`).
  show(value, { only = null, except = null } = {}) {
    for (const f of this.fields) {
      if (only && (f.q.id !== only.q.id || f.key !== only.key)) continue;
      if (f !== except) f.show(value(f.q, f.key));
    }
  }

  // Fields take input only while the exam runs.
  lock(locked) {
    for (const f of this.fields) {
      if (!f.input) continue;
      if (f.input.tagName === 'TEXTAREA') f.input.readOnly = locked;
      else f.input.contentEditable = locked ? 'false' : 'plaintext-only';
    }
  }

  drawMarks(isMarked) {
    for (const block of (this.pages || []).flatMap((p) => [...p.querySelectorAll('.sim-q')])) {
      block.classList.toggle('marked', isMarked(Number(block.dataset.qid)));
    }
  }

  // ---- Pages ----

  // Measures every block in `measureBox` and places them on pages; returns
  // the spreads, each an element of two pages, and the spread of each
  // question id. Resolves with null when `gone()` says the page was left
  // while it waited for pictures and fonts.
  async layOut(measureBox, gone) {
    const blocks = this.buildPaper();
    measureBox.replaceChildren(...blocks.map((b) => b.node));
    renderMathIn(measureBox, SIM_MATH);
    await waitForPictures(measureBox);
    if (document.fonts && document.fonts.ready) await document.fonts.ready;
    if (gone()) return null;
    const items = blocks.map((b) => {
      const area = b.node.querySelector('textarea.sim-write');
      return { height: b.node.offsetHeight, header: b.header, areaLines: area ? Number(area.dataset.lines) : 0 };
    });
    const pages = placeBlocks(items, (i, lines) => {
      const area = blocks[i].node.querySelector('textarea.sim-write');
      area.dataset.lines = String(lines);
      area.style.height = `${lines * LINE_PX}px`;
      return blocks[i].node.offsetHeight;
    });
    measureBox.replaceChildren();
    return this.spreadsOf(pages.map((list) => list.map((i) => blocks[i])));
  }

  spreadsOf(pages) {
    const total = pages.length;
    const spreadOf = new Map();
    const pageEls = pages.map((list, p) => {
      list.forEach((b) => { if (b.qid !== undefined && !spreadOf.has(b.qid)) spreadOf.set(b.qid, Math.floor(p / 2)); });
      return el('div', { class: `sim-page ${p % 2 ? 'right' : 'left'}` },
        el('div', { class: 'sim-page-body' }, list.map((b) => b.node)),
        el('div', { class: 'sim-page-foot' }, `第 ${p + 1} 页　共 ${total} 页`));
    });
    if (total % 2) {
      pageEls.push(el('div', { class: 'sim-page right blank' },
        el('div', { class: 'sim-page-body' }, el('div', { class: 'sim-end' }, '—— 全 卷 完 ——')),
        el('div', { class: 'sim-page-foot' }, '（本面空白）')));
    }
    this.pages = pageEls;
    const spreads = [];
    for (let i = 0; i < pageEls.length; i += 2) {
      spreads.push(el('div', { class: 'sim-spread', 'data-spread': String(i / 2) }, pageEls[i], pageEls[i + 1]));
    }
    return { spreads, spreadOf };
  }
}
