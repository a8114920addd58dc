// Entering practice: the route's parameter, the mode dialog, the start of
// a run (from the service, else from the paper cached on the machine), and
// the redo of a record's wrong answers.

import { api } from '../../api.js';
import { go } from '../../router.js';
import { el, banner, loadingBox, maskedDialog, failureText, routeId, toastOk } from '../../ui.js';
import { isPluginActive } from '../../plugin-state.js';
import { text as asText, finiteOr0 } from '../../questions.js';
import { payloadOf, objectOr, plainText } from './judging.js';
import { holdEarlierRuns, releaseHeldRuns } from './sync.js';
import { fullWindow, errorCard, RECORDS_PLUGIN, RECORDS_ROUTE } from './screens.js';
import { PracticePage } from './run.js';

const STATUS = 'backend/api/practice/status.php';
const START = 'backend/api/practice/start.php';
const RECORD_DETAIL = 'backend/api/practice/record_detail.php';

// ---- The mode dialog ---------------------------------------------------------------

// A dialog that only its buttons close: neither Escape nor a click on the
// mask. Resolves with the chosen value, null for "取消". It sits on the
// kit's dialog frame, which keeps the keyboard in it.
function askDialog(title, body, choices) {
  return new Promise((resolve) => {
    let frame = null;
    const choose = (value) => {
      if (frame.isClosed()) return;
      frame.close();
      resolve(value);
    };
    const buttons = [
      el('button', { class: 'btn', type: 'button', onclick: () => choose(null) }, '取消'),
      ...choices.map((c) => el('button', { class: `btn ${c.kind || ''}`.trim(), type: 'button', onclick: () => choose(c.value) }, c.label)),
    ];
    frame = maskedDialog(el('div', { class: 'modal', role: 'dialog', 'aria-modal': 'true' },
      el('h3', null, title), body, el('div', { class: 'modal-actions' }, buttons)));
  });
}

function figure(v) {
  return v === null || v === undefined || v === '' ? '—' : plainText(v);
}

// The mode of a run from the service's status: "record", "restart",
// "no_record", "manage" or null (cancelled).
export async function askPracticeChoice(status) {
  const u = objectOr(status.unfinished);
  if (u) {
    const body = el('div', null,
      el('p', null, `该试卷有一次进行中的刷题（已答 ${plainText(u.completed_count || 0)}/${figure(u.total_questions)} 题，最后活跃于 `,
        el('span', { class: 'practice-when' }, figure(u.last_activity_at)), '）。'),
      banner('info', '继续将恢复上次的作答与进度；重新开始会把该次记录标记为“未完成”。'));
    return askDialog('检测到未完成的刷题进度', body, [
      { label: '重新开始', kind: 'danger', value: 'restart' },
      { label: '继续上次进度', kind: 'primary', value: 'record' },
    ]);
  }
  const count = Number(status.record_count ?? 0);
  const max = Number(status.max_records ?? 10);
  if (count >= max) {
    const body = el('p', null, `该试卷的刷题记录已有 ${count}/${max} 条。可前往刷题记录删除旧记录后重试，或选择本次不记录（不保存进度与记录）。`);
    const choices = [];
    if (isPluginActive(RECORDS_PLUGIN)) choices.push({ label: '管理刷题记录', value: 'manage' });
    choices.push({ label: '本次不记录，直接刷题', kind: 'primary', value: 'no_record' });
    return askDialog('刷题记录已达上限', body, choices);
  }
  return 'record';
}

// ---- Entry -----------------------------------------------------------------------

const PARAM = /^([0-9]+)(?:\/redo\/([0-9]+))?$/;

export async function renderPractice(container, param) {
  const match = PARAM.exec(param === null || param === undefined ? '' : String(param));
  if (!match) return;
  const examId = routeId(match[1]);
  const recordId = match[2] === undefined ? null : routeId(match[2]);
  if (examId === null || (match[2] !== undefined && recordId === null)) return;

  fullWindow(container, loadingBox(recordId === null ? '正在载入试卷…' : '正在载入错题…'));
  const held = await holdEarlierRuns(examId);
  try {
    if (recordId !== null) return await startRedo(container, examId, recordId);
    return await startRun(container, examId, held);
  } finally {
    releaseHeldRuns(held);
  }
}

async function startRun(container, examId, held) {
  let status = null;
  try { status = payloadOf(await api.get(STATUS, { exam_id: examId })); } catch { status = null; }
  let mode = 'record';
  if (status) {
    const choice = await askPracticeChoice(status);
    if (choice === null) { go('exams'); return; }
    if (choice === 'manage') { go(RECORDS_ROUTE); return; }
    mode = choice;
  }

  let start;
  try {
    start = payloadOf(await api.post(START, { exam_id: examId, mode }));
  } catch (error) {
    const message = failureText(error);
    if (message.includes('上限')) {
      errorCard(container, message, '返回真题市场', 'exams');
      return;
    }
    let cached = null;
    try { cached = await api.getCachedPaper(examId); } catch { cached = null; }
    if (!objectOr(cached)) {
      // The card's own words; a lost session still offers the way to sign in.
      const text = '试卷加载失败：请联网重试，或先缓存试卷后离线刷题';
      errorCard(container, error && error.unauthorized ? { message: text, unauthorized: true } : text, '返回真题市场', 'exams');
      return;
    }
    await openRun(container, { examId, exam: cached.exam, questions: cached.questions, start: null });
    return;
  }
  await openRun(container, { examId, exam: start.exam, questions: start.questions, start, held });
}

async function openRun(container, options) {
  if (!Array.isArray(options.questions) || options.questions.length === 0) {
    errorCard(container, '试卷没有可练习的题目', '返回真题市场', 'exams');
    return null;
  }
  const page = new PracticePage(container, options);
  await page.mount();
  return page;
}

// ---- Redo of a record's wrong answers ------------------------------------------

function nonNegativeIndex(v) {
  if (typeof v === 'number') return Number.isSafeInteger(v) && v >= 0 ? v : null;
  if (typeof v === 'string' && /^[0-9]+$/.test(v)) {
    const n = Number(v);
    return Number.isSafeInteger(n) ? n : null;
  }
  return null;
}

// The redo paper from a record's detail: its wrong items with a usable
// position in the full paper, in the service's order.
export function redoPaper(detail) {
  const items = Array.isArray(detail.questions) ? detail.questions : [];
  const questions = [];
  const positions = [];
  for (const item of items) {
    if (!objectOr(item) || item.is_correct !== false) continue;
    const index = nonNegativeIndex(item.index);
    if (index === null) continue;
    questions.push({
      id: item.question_id,
      question_type: item.question_type,
      type_name: item.type_name,
      content: item.content,
      answer: item.answer,
      explanation: item.explanation,
      options: Array.isArray(item.options) ? item.options : [],
      score: finiteOr0(item.score),
      sub_questions: Array.isArray(item.sub_questions)
        ? item.sub_questions.map((s) => (objectOr(s)
          ? { ...s, type: s.type || s.question_type, type_name: s.type_name || s.question_type }
          : s))
        : [],
    });
    positions.push(index);
  }
  const record = objectOr(detail.record) || {};
  return { title: `${asText(record.exam_title) || '刷题'} · 错题重刷`, questions, positions };
}

export async function startRedo(container, examId, recordId) {
  fullWindow(container, loadingBox('正在载入错题…'));
  let detail;
  try {
    detail = payloadOf(await api.get(RECORD_DETAIL, { record_id: recordId }));
  } catch (error) {
    errorCard(container, failureText(error) ? error : '加载记录详情失败', '返回刷题记录', RECORDS_ROUTE);
    return null;
  }
  const paper = redoPaper(detail);
  if (paper.questions.length === 0) {
    toastOk('该记录当前没有错题，无需重刷');
    go(RECORDS_ROUTE);
    return null;
  }
  return openRun(container, {
    examId, exam: { title: paper.title }, questions: paper.questions, start: null,
    redo: { recordId, positions: paper.positions },
  });
}
