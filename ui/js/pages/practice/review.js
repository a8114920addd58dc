// The redo review: what a redo of a record's wrong answers fixed, and
// writing the fixes back to the record.

import { api } from '../../api.js';
import { go } from '../../router.js';
import { el, chip, banner, confirmModal, toastOk, toastErr, failureText, htmlToText, renderMathIn } from '../../ui.js';
import { fmtRedoAnswer } from './judging.js';
import { fullWindow, RECORDS_ROUTE } from './screens.js';

const REDO_APPLY = 'backend/api/practice/redo_apply.php';

// ---- Redo review -------------------------------------------------------------

// One result per answered redo question. Its verdict is the run's own: a
// question with sub-questions is fixed only when every part is answered
// and right, as the answer sheet and the counts have it.
function redoResults(page) {
  let skipped = 0;
  const results = [];
  page.questions.forEach((q, i) => {
    const entry = page.entryOf(q);
    if (!entry) { skipped++; return; }
    results.push({ index: page.redo.positions[i], a: entry.a, ok: page.isCorrect(q), q });
  });
  results.sort((x, y) => x.index - y.index);
  return { results, skipped };
}

export function showRedoReview(page) {
  const { results, skipped } = redoResults(page);
  const fixed = results.filter((r) => r.ok).length;
  const stillWrong = results.length - fixed;
  const rate = results.length ? Math.round((fixed / results.length) * 100) : 0;
  let line = `重刷 ${results.length} 题 · 纠正 ${fixed} · 仍答错 ${stillWrong}`;
  if (skipped) line += ` · 未重刷 ${skipped}`;
  line += ` · 二刷正确率 ${rate}%`;

  const applyButton = el('button', { class: 'btn primary', type: 'button' }, '覆盖本次记录');
  applyButton.addEventListener('click', () => applyRedo(page, results, applyButton));
  const head = el('div', { class: 'card redo-head' },
    el('h2', { class: rate >= 60 ? 'ps-title ok' : 'ps-title no' }, '错题回顾 · 二刷结果'),
    el('div', { class: 'redo-line' }, line),
    banner('warn', '回顾为临时展示：覆盖后二刷结果才附加到原记录，在此之前退出即丢失。'),
    el('div', { class: 'ps-actions' },
      el('button', { class: 'btn', type: 'button', onclick: () => go(RECORDS_ROUTE) }, '返回记录列表'),
      applyButton));
  const cards = results.map((r) => el('div', { class: `card redo-item ${r.ok ? 'ok' : 'no'}` },
    el('div', { class: 'q-head' },
      el('span', { class: 'q-no' }, `原卷第 ${r.index + 1} 题`),
      r.q.type_name ? chip(r.q.type_name, 'sky') : null,
      el('span', { class: `redo-verdict ${r.ok ? 'ok' : 'no'}` }, r.ok ? '✓ 已纠正' : '✗ 仍答错')),
    el('div', { class: 'q-stem' }, htmlToText(r.q.content)),
    el('div', { class: 'redo-answer' }, '二刷作答：', fmtRedoAnswer(r.a, r.q.qtype)),
    el('div', { class: 'redo-answer' }, '正确答案：', fmtRedoAnswer(r.q.answer, r.q.qtype)),
    r.q.explanation !== '' ? el('div', { class: 'redo-expl' }, `解析：${htmlToText(r.q.explanation)}`) : null));
  const column = el('div', { class: 'redo-review' }, head, cards,
    skipped ? banner('info', `另有 ${skipped} 题未作答，保持原记录中的错题状态（不参与覆盖）。`) : null);
  fullWindow(page.container, column);
  renderMathIn(column);
}

export function applyRedo(page, results, button) {
  if (page.redo.applied || page.redo.applying) return;
  if (!results.length) { toastErr('本次没有作答任何错题，无可覆盖的内容'); return; }
  confirmModal('覆盖本次记录',
    `确定把 ${results.length} 题的二刷结果覆盖到原刷题记录吗？二刷明细将附加到对应题目上，记录统计按最新状态重算。`,
    async () => {
      if (page.redo.applied || page.redo.applying) return;
      page.redo.applying = true;
      button.disabled = true;
      const sent = results.map(({ index, a, ok }) => ({ index, a, ok }));
      try {
        const env = await api.post(REDO_APPLY, { record_id: page.redo.recordId, results: JSON.stringify(sent) });
        page.redo.applied = true;
        button.textContent = '已覆盖本次记录';
        toastOk((env && env.message) || '已覆盖本次记录');
      } catch (error) {
        button.disabled = false;
        toastErr(failureText(error) || '覆盖失败，请重试');
      } finally {
        page.redo.applying = false;
      }
    }, '覆盖', 'primary');
}
