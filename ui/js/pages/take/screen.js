// Exam taking's screen around the question: the top bar with the clock,
// the progress row, the offline banner, the two columns (the question card
// and the answer sheet, a drawer in narrow windows) and the action bar.
// It reports what the user does through `on`, and draws what it is given.

import { el, banner, fmtHms } from '../../ui.js';
import { windowControls } from '../../win.js';
import { timeTone } from '../../exam/clock.js';
import { setText } from '../../exam/answer-sheet.js';

export const BACK_LABEL = '返回真题市场';

const CHEVRON = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" '
  + 'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M15 18l-6-6 6-6"/></svg>';

// `sheet`: the answer sheet's element. `on`: back, submit, previous, next.
export function takeScreen({ title, offline, sheet }, on) {
  const timer = el('span', { class: 'take-timer normal', role: 'timer' });
  const top = el('div', { class: 'topbar', 'data-drag-region': '' },
    el('button', {
      class: 'take-back', type: 'button', title: BACK_LABEL, 'aria-label': BACK_LABEL, html: CHEVRON, onclick: on.back,
    }),
    el('div', { class: 'title', 'data-drag-region': '' }, title),
    timer,
    windowControls(),
    el('button', { class: 'btn primary sm', type: 'button', onclick: on.submit }, '交 卷'));

  const fill = el('div', { class: 'tt-fill' });
  const position = el('span', { class: 'tt-position' });
  const counts = el('span', { class: 'tt-counts' });
  const progress = el('div', { class: 'tt-progress' }, el('div', { class: 'tt-track' }, fill), position, counts);

  const card = el('div', { class: 'card q-card' });
  const mask = el('div', { class: 'side-mask', onclick: () => showDrawer(false) });
  const prev = el('button', { class: 'btn', type: 'button', onclick: on.previous }, '‹ 上一题');
  const next = el('button', { class: 'btn primary', type: 'button', onclick: on.next });
  // The sheet is a drawer only in windows 1080 px wide or less; wider
  // windows show it in the right column and hide this button.
  const drawerButton = el('button', {
    class: 'btn ghost drawer-toggle', type: 'button', onclick: () => showDrawer(!sheet.classList.contains('open')),
  }, '答题卡');
  const actions = el('div', { class: 'take-actions' }, prev, drawerButton, next);

  const root = el('div', { class: 'take-page' },
    top,
    progress,
    offline ? banner('warn', '当前离线：显示的是本地缓存试卷，仅供浏览作答，恢复联网后请重新进入考试。') : null,
    el('div', { class: 'take-body' }, el('div', { class: 'take-main' }, card), sheet),
    mask,
    actions);

  function showDrawer(open) {
    sheet.classList.toggle('open', open);
    mask.classList.toggle('show', open);
  }

  return {
    root,
    card,
    showDrawer,
    // `answered` of `total`, the position (0-based) and the marks.
    drawProgress({ index, total, answered, marked }) {
      fill.style.width = `${Math.round((answered * 100) / Math.max(1, total))}%`;
      setText(position, `第 ${index + 1} / ${total} 题`);
      setText(counts, `已答 ${answered} · 标记 ${marked}`);
    },
    drawTimer(left) {
      timer.textContent = fmtHms(left);
      timer.className = `take-timer ${timeTone(left)}`;
    },
    drawNav({ first, last }) {
      prev.disabled = first;
      next.textContent = last ? '检查并交卷' : '下一题 ›';
    },
  };
}
