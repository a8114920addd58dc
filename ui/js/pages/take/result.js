// Exam taking's result: one card in place of the whole page.

import { go } from '../../router.js';
import { el, fmtScore } from '../../ui.js';
import { dragBar } from '../../win.js';
import { text, finiteOr0 } from '../../questions.js';
import { present } from '../../exam/session.js';
import { BACK_LABEL } from './screen.js';

// `result`: what `readResult` read of the service's answer (or the
// offline result); `offline`: nothing was handed in.
export function showResult(container, result, offline) {
  let verdict = el('div', { class: 'verdict' }, '已交卷');
  if (result.passed === true) verdict = el('div', { class: 'verdict pass' }, '✔ 恭喜通过');
  else if (result.passed === false) verdict = el('div', { class: 'verdict fail' }, '未通过');
  const score = present(result.score)
    ? el('div', { class: 'score' }, `${fmtScore(finiteOr0(result.score))} 分`)
    : el('div', { class: 'result-message' }, text(result.message) || '试卷已提交，成绩以历史记录为准');
  const total = present(result.total) ? String(finiteOr0(result.total)) : '—';
  const card = el('div', { class: 'card result-card' },
    verdict,
    score,
    present(result.correct) ? el('div', { class: 'result-line' }, `答对 ${finiteOr0(result.correct)}/${total} 题`) : null,
    offline ? el('div', { class: 'result-line offline' }, '离线模式：本次作答未提交') : null,
    el('div', { class: 'result-actions' },
      el('button', { class: 'btn', type: 'button', onclick: () => go('history') }, '查看历史成绩'),
      el('button', { class: 'btn primary', type: 'button', onclick: () => go('exams') }, BACK_LABEL)));
  // The top bar goes with the exam; the window keeps its drag bar and buttons.
  container.replaceChildren(dragBar(), el('div', { class: 'take-result' }, card));
}
