// Exam taking's question card: the head, the stem and the answer areas of
// one question, or of each of its sub-questions. It is drawn anew for each
// question and after each choice; a keystroke in a text answer is only
// reported, so that the text area keeps the focus. While the paper cannot
// be answered (it is on its way, or handed in with the time up) the areas
// are shown but take nothing.

import { el, chip, fmtScore, htmlToText, renderMathIn, autoGrow, scrollIntoViewOnFocus } from '../../ui.js';
import { subKey, hasSubs, optionLetter } from '../../exam/paper.js';

// `card`: the element to draw into. `on.choose(q, key, value)` and
// `on.type(q, key, value)` report an answer; `key` is the sub key, or null
// for the question's own value.
export function questionCard(card, on) {
  function row(label, chosen, letter, locked, onPick) {
    return el('button', {
      class: chosen ? 'opt chosen' : 'opt', type: 'button', 'aria-pressed': chosen ? 'true' : 'false',
      disabled: locked, onclick: onPick,
    }, el('span', { class: 'opt-letter' }, letter), el('span', { class: 'opt-text' }, label));
  }

  // The answer area of `part` (the question or one of its sub-questions),
  // whose value is stored under question `q` and `key`.
  function answerArea(part, value, q, key, locked) {
    if (part.qtype === 'single_choice') {
      return el('div', { class: 'opt-list' }, part.options.map((o, i) => row(htmlToText(o), value === i, optionLetter(i) ?? '', locked,
        () => { if (value !== i) on.choose(q, key, i); })));
    }
    if (part.qtype === 'multiple_choice') {
      const chosen = Array.isArray(value) ? value.filter((v) => Number.isInteger(v)) : [];
      return el('div', { class: 'opt-list' }, part.options.map((o, i) => row(htmlToText(o), chosen.includes(i), optionLetter(i) ?? '', locked,
        () => {
          const next = chosen.includes(i) ? chosen.filter((v) => v !== i) : [...chosen, i];
          on.choose(q, key, next.sort((a, b) => a - b));
        })));
    }
    if (part.qtype === 'true_false') {
      return el('div', { class: 'opt-list tf' }, [['正确', '√'], ['错误', '×']].map(([label, mark]) => row(label, value === label, mark, locked,
        () => { if (value !== label) on.choose(q, key, label); })));
    }
    const box = el('textarea', { class: 'answer-box', placeholder: '在此作答…', rows: 4 });
    box.value = typeof value === 'string' || typeof value === 'number' ? String(value) : '';
    box.readOnly = locked;
    box.addEventListener('input', () => on.type(q, key, box.value));
    autoGrow(box);
    scrollIntoViewOnFocus(box, 320);
    return box;
  }

  // `view`: the question `q`, its `position` of `total`, whether it is
  // `marked`, whether the paper is `locked`, and `value(key)`, its value or
  // that of a sub-question.
  return function draw({ q, position, total, marked, locked, value }) {
    const head = el('div', { class: 'q-head' },
      el('span', { class: 'q-no' }, `第 ${position + 1} / ${total} 题`),
      q.type_name ? chip(q.type_name, 'sky') : null,
      marked ? chip('待复查', 'pink') : null,
      el('span', { class: 'q-score' }, `${fmtScore(q.score)} 分`));
    const stem = el('div', { class: 'q-stem' }, htmlToText(q.content));
    let body;
    if (hasSubs(q)) {
      body = q.sub_questions.map((sub, i) => {
        const key = String(subKey(sub, i));
        return el('div', { class: 'q-sub' },
          el('div', { class: 'q-sub-head' },
            el('span', { class: 'q-no' }, `（${i + 1}）`),
            el('span', null, sub.type_name),
            el('span', { class: 'q-score' }, `${fmtScore(sub.score)} 分`)),
          // The sub-question's own text: without it the part could not be answered.
          sub.content ? el('div', { class: 'q-stem' }, htmlToText(sub.content)) : null,
          answerArea(sub, value(key), q, key, locked));
      });
    } else {
      body = [answerArea(q, value(null), q, null, locked)];
    }
    card.replaceChildren(head, stem, ...body);
    renderMathIn(card);
  };
}
