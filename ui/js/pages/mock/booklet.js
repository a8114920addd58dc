// The booklet of the simulated exam: every block of the paper (the head,
// section headers, questions with their answer fields) is built, measured
// once in a hidden box and placed on pages, two pages to a spread.
// Methods of the page (see page.js).

import { session } from '../../api.js';
import { el, fmtScore, htmlToText, renderMathIn } from '../../ui.js';
import { bookletKind as answerKind } from '../../exam/draft.js';
import {
  LINE_PX, optionLetter, sectionScore, buildSections, sectionHeaderBlock, placeBlocks, linesForScore, subLinesForScore,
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

export class Booklet {
  // ---- The booklet ----

  pictureUrl(path) {
    const base = String(this.baseUrl || '').replace(/\/$/, '');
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
    mark.addEventListener('click', () => this.toggleMark(q.id));
    block.appendChild(mark);
    block.addEventListener('mousedown', () => { if (this.running()) this.setCurrent(q.id); });
    const no = el('span', { class: 'sim-no' }, `${number}.`);
    const scoreNote = el('span', { class: 'sim-q-score' }, `（${fmtScore(sectionScore(q))} 分）`);
    const pictures = this.pictures(q.images, '题目图片', 'sim-pics');

    switch (q.qtype) {
      case 'single_choice':
      case 'multiple_choice':
      case 'true_false': {
        const b = this.bracket();
        const opts = this.choiceOptions(q, q.qtype, true);
        appendAll(block, el('div', { class: 'sim-q-line' }, no, b.node, this.stem(q)), pictures, opts.box);
        this.choiceSlot(q.id, null, q.qtype, opts, b.slot);
        break;
      }
      case 'fill_blank': {
        const blank = this.blank();
        appendAll(block, el('div', { class: 'sim-q-line' }, no, this.stem(q), '　', blank), pictures);
        this.blankSlot(q.id, null, blank);
        break;
      }
      case 'material': {
        appendAll(block, el('div', { class: 'sim-q-line' }, no, scoreNote, this.stem(q)), pictures);
        q.sub_questions.forEach((s, i) => block.appendChild(this.subPart(q, s, i)));
        break;
      }
      default: {
        const area = this.writingArea(linesForScore(q.score));
        appendAll(block, el('div', { class: 'sim-q-line' }, no, scoreNote, this.stem(q)), pictures,
          el('div', { class: 'sim-answer-label' }, '解：'), area);
        this.writeSlot(q.id, null, area);
      }
    }
    return block;
  }

  subPart(q, s, i) {
    const key = String(s.subIndex);
    const kind = answerKind(s);
    const part = el('div', { class: 'sim-sub', 'data-sub': key, 'data-kind': kind });
    const head = el('span', { class: 'sim-sub-no' }, `（${i + 1}）`);
    const text = el('span', { class: 'sim-stem' }, htmlToText(s.content));
    if (kind === 'single_choice' || kind === 'multiple_choice' || kind === 'true_false') {
      const b = this.bracket();
      const opts = this.choiceOptions(s, kind, false);
      appendAll(part, el('div', { class: 'sim-q-line' }, head, text, b.node), opts.box);
      this.choiceSlot(q.id, key, kind, opts, b.slot);
    } else if (kind === 'fill_blank') {
      const blank = this.blank();
      appendAll(part, el('div', { class: 'sim-q-line' }, head, text, '　', blank));
      this.blankSlot(q.id, key, blank);
    } else {
      const area = this.writingArea(subLinesForScore(s.score));
      appendAll(part, el('div', { class: 'sim-q-line' }, head, text), el('div', { class: 'sim-answer-label' }, '答：'), area);
      this.writeSlot(q.id, key, area);
    }
    return part;
  }

  paperHeadBlock() {
    const user = session.user || {};
    const fullName = htmlToText(user.full_name) || htmlToText(user.username);
    const underline = (text, cls = '') => el('span', { class: `sim-u ${cls}`.trim() }, text);
    return el('div', { class: 'sim-head' },
      el('div', { class: 'sim-head-title' }, this.title),
      el('div', { class: 'sim-head-subject' }, this.subjectName),
      el('div', { class: 'sim-head-meta' },
        `（满分 ${fmtScore(this.exam.total_score)} 分　　考试时间 ${this.duration} 分钟）`),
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
    this.sections = buildSections(this.questions);
    const blocks = [{ node: this.paperHeadBlock(), header: false }];
    let index = 0;
    for (const section of this.sections) {
      blocks.push({ node: sectionHeaderBlock(section), header: true });
      for (let n = 0; n < section.count; n++) {
        const q = this.questions[index];
        const node = this.questionBlock(q, index + 1);
        if (!this.blocksById.has(q.id)) this.blocksById.set(q.id, node);
        blocks.push({ node, header: false, qid: q.id });
        index++;
      }
    }
    return blocks;
  }

  async paginate() {
    const blocks = this.buildPaper();
    this.measureBox.replaceChildren(...blocks.map((b) => b.node));
    renderMathIn(this.measureBox, SIM_MATH);
    await waitForPictures(this.measureBox);
    if (document.fonts && document.fonts.ready) await document.fonts.ready;
    if (this.gone) return;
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
    this.measureBox.replaceChildren();
    this.buildSpreads(pages.map((list) => list.map((i) => blocks[i])));
  }

  buildSpreads(pages) {
    const total = pages.length;
    const pageEls = pages.map((list, p) => {
      list.forEach((b) => { if (b.qid !== undefined && !this.spreadOf.has(b.qid)) this.spreadOf.set(b.qid, Math.floor(p / 2)); });
      return el('div', { class: `sim-page ${p % 2 ? 'right' : 'left'}` },
        el('div', { class: 'sim-page-body' }, list.map((b) => b.node)),
        el('div', { class: 'sim-page-foot' }, `第 ${p + 1} 页　共 ${total} 页`));
    });
    if (total % 2) {
      pageEls.push(el('div', { class: 'sim-page right blank' },
        el('div', { class: 'sim-page-body' }, el('div', { class: 'sim-end' }, '—— 全 卷 完 ——')),
        el('div', { class: 'sim-page-foot' }, '（本面空白）')));
    }
    for (let i = 0; i < pageEls.length; i += 2) {
      this.spreads.push(el('div', { class: 'sim-spread', 'data-spread': String(i / 2) }, pageEls[i], pageEls[i + 1]));
    }
    this.flipLayer = el('div', { class: 'sim-flip' });
    this.paper.replaceChildren(...this.spreads, el('div', { class: 'sim-spine' }), this.flipLayer, el('div', { class: 'sim-pen' }));
    this.showSpread(0, true);
    this.updateNav();
  }

  showSpread(index, fade) {
    this.spreads.forEach((s, i) => {
      s.classList.toggle('shown', i === index);
      if (i !== index) s.classList.remove('fade-in');
    });
    const spread = this.spreads[index];
    if (spread && fade) {
      spread.classList.remove('fade-in');
      void spread.offsetWidth; // restart the fade
      spread.classList.add('fade-in');
    }
  }

  updateNav() {
    const count = this.spreads.length;
    this.navText.textContent = `第 ${count ? this.cur + 1 : 0} / ${count} 册`;
    this.prevButton.disabled = this.turning || this.cur <= 0;
    this.nextButton.disabled = this.turning || this.cur >= count - 1;
  }
}
