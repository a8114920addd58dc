// Practice (route "practice"): a paper question by question with instant
// judging, the answer sheet and a closing summary; the run's progress kept
// on the service (record runs) or in the data folder (local runs); and the
// review tools that belong to the page: the redo of a record's wrong
// answers, comments under an answered question and a floating scratch pad.

import { api, session } from '../api.js';
import { go, setCleanup, rerender } from '../router.js';
import {
  el, svgEl, clear, loadingBox, errorBox, chip, banner, toast, toastOk, toastErr, fmtScore, htmlToText,
  modal, maskedDialog, confirmModal, renderMathIn, autoGrow, scrollIntoViewOnFocus, routeId, failureText, utcStamp,
} from '../ui.js';
import { windowControls, dragBar } from '../win.js';
import { isPluginActive } from '../plugin-state.js';
import { questionBase, text as asText, finiteOr0, isObject } from '../questions.js';
import { PAD_PENS, PAD_SIZES, drawingSurface, drawPicture } from '../draw-pad.js';

const STATUS = 'backend/api/practice/status.php';
const START = 'backend/api/practice/start.php';
const SUBMIT = 'backend/api/practice/submit.php';
const COMPLETE = 'backend/api/practice/complete.php';
const RECORD_DETAIL = 'backend/api/practice/record_detail.php';
const REDO_APPLY = 'backend/api/practice/redo_apply.php';
const COMMENTS = 'backend/api/practice/comments.php';

const RECORDS_PLUGIN = 'study-records';
const RECORDS_ROUTE = 'history/practice';
const SYNC_DELAY_MS = 5000;
const COMMENT_MAX = 500;
const SWIPE_MIN_PX = 60;

export const LETTER = 'ABCDEFGHIJKLMNO';
const CHOICE_KINDS = new Set(['single_choice', 'multiple_choice', 'true_false']);
const TRUE_FALSE_DEFAULT = ['正确', '错误'];
const TRUE_WORDS = new Set(['正确', '对', 'TRUE', 'T']);
const FALSE_WORDS = new Set(['错误', '错', 'FALSE', 'F']);

// ---- Questions and answers (no DOM) -------------------------------------------

// The practice form of a service question: the shared fields plus the key
// and the explanation, sub-questions normalised the same way.
export function normalizeQ(v) {
  const q = v && typeof v === 'object' ? v : {};
  return {
    ...questionBase(q),
    answer: q.answer === null || q.answer === undefined ? '' : q.answer,
    explanation: asText(q.explanation),
    sub_questions: Array.isArray(q.sub_questions) ? q.sub_questions.map(normalizeQ) : [],
  };
}

// The rows a choice question offers: its options, or for a true/false
// question without any the pair "正确" and "错误".
export function choiceOptions(q) {
  if (q.qtype === 'true_false' && q.options.length === 0) return TRUE_FALSE_DEFAULT;
  return q.options;
}

// A key's text as it is compared: zero-width characters removed, full-width
// forms made ASCII, upper case, trimmed.
function cleanKey(a) {
  return asText(a)
    .replace(/[\u200B-\u200D\uFEFF]/g, '')
    .replace(/[\uFF01-\uFF5E]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0xFEE0))
    .toUpperCase()
    .trim();
}

function letterIndex(text) {
  return text.length === 1 ? LETTER.indexOf(text) : -1;
}

// The option indices an answer names, ascending for texts.
export function normalizeAnswer(a) {
  if (Array.isArray(a)) {
    const out = [];
    for (const item of a) {
      if (typeof item === 'number') out.push(item);
      else {
        const i = letterIndex(asText(item).trim().toUpperCase());
        if (i >= 0) out.push(i);
      }
    }
    return out;
  }
  if (typeof a === 'number') return [a];
  const text = cleanKey(a);
  if (text === '正确') return [0];
  if (text === '错误') return [1];
  const letters = [...new Set([...text].filter((c) => letterIndex(c) >= 0))];
  if (letters.length) return letters.map((c) => LETTER.indexOf(c)).sort((x, y) => x - y);
  if (/^[0-9]+$/.test(text)) {
    const n = Number(text);
    return n < LETTER.length ? [n] : [];
  }
  return [];
}

// The option a true/false key names, or null. Judging and the highlighted
// right row both come from here, so that they never disagree.
function trueFalseKey(q) {
  const key = q.answer;
  const options = choiceOptions(q);
  if (typeof key === 'boolean') return key ? 0 : 1;
  const text = cleanKey(key);
  if (text === '') return null;
  const own = options.findIndex((o) => cleanKey(htmlToText(o)) === text);
  if (own >= 0) return own;
  if (TRUE_WORDS.has(text)) return 0;
  if (FALSE_WORDS.has(text)) return 1;
  const letter = letterIndex(text);
  if (letter >= 0) return letter < options.length ? letter : null;
  if (/^[0-9]+$/.test(text)) {
    const n = Number(text);
    return n < options.length ? n : null;
  }
  return null;
}

// The rows that the result view marks right (choice questions only).
export function rightIndices(q) {
  if (!CHOICE_KINDS.has(q.qtype)) return [];
  if (q.qtype === 'true_false') {
    const i = trueFalseKey(q);
    return i === null ? [] : [i];
  }
  return normalizeAnswer(q.answer);
}

// The verdict on a choice; every other answer carries the user's own.
export function judge(q, my) {
  switch (q.qtype) {
    case 'single_choice': {
      const key = normalizeAnswer(q.answer);
      return key.length > 0 && my === key[0];
    }
    case 'multiple_choice': {
      const key = normalizeAnswer(q.answer);
      // With no usable key nothing is right, an empty selection included.
      return key.length > 0 && Array.isArray(my) && my.length === key.length && key.every((k) => my.includes(k));
    }
    case 'true_false': {
      const key = trueFalseKey(q);
      return key !== null && my === key;
    }
    default:
      return false;
  }
}

function letterOf(n) {
  return Number.isInteger(n) && n >= 0 && n < LETTER.length ? LETTER[n] : String(n);
}

function plainText(v) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'object') {
    try { return JSON.stringify(v); } catch { return ''; }
  }
  return String(v);
}

export function answerDisplay(q) {
  const a = q ? q.answer : '';
  if (Array.isArray(a)) return a.map((item) => (typeof item === 'number' ? letterOf(item) : plainText(item))).join('、');
  if (typeof a === 'number') return letterOf(a);
  return plainText(a);
}

function entriesInKeyOrder(obj) {
  return Object.keys(obj)
    .sort((x, y) => {
      const nx = Number(x), ny = Number(y);
      if (Number.isFinite(nx) && Number.isFinite(ny) && nx !== ny) return nx - ny;
      return x < y ? -1 : x > y ? 1 : 0;
    })
    .map((k) => [k, obj[k]]);
}

function subLabel(k) {
  const n = Number(k);
  return Number.isFinite(n) ? `第${n + 1}小题：` : `${k}：`;
}

// How the redo review shows an answer, the user's or the key.
export function fmtRedoAnswer(answer, qtype) {
  if (answer === null || answer === undefined || answer === '') return '未作答';
  if (typeof answer === 'boolean') return answer ? '正确' : '错误';
  if (typeof answer === 'number') return letterOf(answer);
  if (Array.isArray(answer)) {
    return answer.map((item) => (typeof item === 'number' ? letterOf(item) : asText(item).toUpperCase())).join(' , ');
  }
  if (typeof answer === 'object') {
    const subs = answer.subs;
    if (subs && typeof subs === 'object' && !Array.isArray(subs)) {
      const parts = entriesInKeyOrder(subs).map(([k, entry]) => {
        const hasV = entry && typeof entry === 'object' && Object.prototype.hasOwnProperty.call(entry, 'v');
        return subLabel(k) + fmtRedoAnswer(hasV ? entry.v : entry);
      });
      return parts.length ? parts.join('；') : '未作答';
    }
    const parts = entriesInKeyOrder(answer).map(([k, value]) => subLabel(k) + fmtRedoAnswer(value));
    return parts.length ? parts.join('；') : '未作答';
  }
  const text = String(answer);
  if (qtype === 'true_false') {
    const lower = text.toLowerCase();
    if (lower === 'true' || lower === '1') return '正确';
    if (lower === 'false' || lower === '0') return '错误';
  }
  return text;
}

// A verdict read back from storage or the service.
function isOkFlag(v) {
  return v === true || v === 1 || v === '1' || v === 'true';
}

// A restored answer keeps the value it was given, whatever its form: the
// views read any value (a choice by the options it names), and the next
// snapshot or stored progress carries it back unchanged, so nothing the
// service or the file held is replaced by less.
function restoredAnswer(value, ok, at) {
  const answer = { value, ok: isOkFlag(ok) };
  if (typeof at === 'number' && Number.isFinite(at)) answer.at = at;
  return answer;
}

// A service that turns the keys 0..n-1 into a JSON list sends an object of
// positions as a list: it is read as the object of its indices.
function keyedByPosition(v) {
  if (Array.isArray(v)) return { ...v };
  return objectOr(v);
}

// The time of a statistics entry comes from the kit; exported for the tests.
export { utcStamp };

// The part of an answer that carries the fields: `data` when it has any,
// else the envelope itself.
function payloadOf(env) {
  const data = env ? env.data : null;
  if (data && typeof data === 'object' && !Array.isArray(data) && Object.keys(data).length) return data;
  return env && typeof env === 'object' ? env : {};
}

function objectOr(v) {
  return isObject(v) ? v : null;
}

// A form field: never the text "null" for a missing value.
function formValue(v) {
  return v === null || v === undefined ? '' : v;
}

// ---- Local stores --------------------------------------------------------------

// The store calls of one exam run one after another, so that the clear
// before a restart lands before its first save and saves land in order.
// Every failure is swallowed: the stores never hold up a run.
const storeChains = new Map();

function inStoreOrder(examId, task) {
  const before = storeChains.get(examId) || Promise.resolve();
  const next = before.then(task).catch(() => null);
  storeChains.set(examId, next);
  return next;
}

// ---- Synchronisation of a record run ---------------------------------------------

// Every record run of this client that may still have answers to send,
// its page shown or left. A run stays until the service has taken what it
// holds (or has said that the record is finished), whatever page or user
// comes meanwhile: its own timer keeps trying, and it sends only while its
// own user is signed in.
const recordRuns = new Set();

// A new start of `examId`: the earlier runs of that paper by the same user
// hold their timers and try once to send what they have, so that the
// service's answer to the start includes it. Those the service did not
// take are returned; the new run takes over the answers of one that
// continues its record (`adoptHeldRun`), and `releaseHeldRuns` lets the
// others go on trying by themselves. Runs of another user are left alone.
async function holdEarlierRuns(examId) {
  const owner = session.id;
  const held = [...recordRuns].filter((run) => run.examId === examId && run.owner === owner);
  for (const run of held) {
    run.hold();
    await run.flush();
  }
  return held.filter((run) => recordRuns.has(run));
}

function releaseHeldRuns(held) {
  for (const run of held) run.resume();
}

// The answer state a held run of the record `progressId` still has to
// send, taken over by the new run of the same record: the service's own
// copy lacks it. Null when no held run belongs to that record.
function adoptHeldRun(held, progressId) {
  if (progressId === null || progressId === undefined || progressId === '') return null;
  let adopted = null;
  for (const run of held) {
    if (!recordRuns.has(run) || String(run.progressId) !== String(progressId)) continue;
    const fields = run.handOver();
    let answers = null;
    try { answers = keyedByPosition(JSON.parse(fields.answers)); } catch { answers = null; }
    adopted = { answers: { ...(adopted ? adopted.answers : {}), ...(answers || {}) }, index: fields.question_index };
  }
  return adopted;
}

class RecordSync {
  constructor(page) {
    this.page = page;
    this.examId = page.examId;
    this.owner = session.id;
    this.timer = null;
    this.unsynced = false;
    this.ended = false;
    this.stopped = false;
    this.held = false;
    this.released = false;
    this.inFlight = null;
  }

  get progressId() {
    const start = this.page.start || {};
    return start.progress_id;
  }

  get active() {
    const id = this.progressId;
    return !this.stopped && !this.ended && id !== null && id !== undefined && id !== '';
  }

  queue() {
    if (!this.active) return;
    this.unsynced = true;
    this.arm();
  }

  arm() {
    if (this.timer !== null || this.stopped || this.held) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.flush();
    }, SYNC_DELAY_MS);
  }

  disarm() {
    if (this.timer === null) return;
    clearTimeout(this.timer);
    this.timer = null;
  }

  // Sends the whole answer state when something is unsent. One submission
  // is on its way at a time: a flush waits for the one in flight, and
  // answers given meanwhile go with the next.
  async flush() {
    this.disarm();
    while (this.inFlight) await this.inFlight;
    if (!this.active || !this.unsynced) return;
    // Another account signed in meanwhile: the answers wait for their own
    // user instead of going to the service under someone else's session.
    if (!session.user || session.id !== this.owner) {
      this.arm();
      return;
    }
    this.unsynced = false;
    this.inFlight = api.post(SUBMIT, this.page.submitFields()).then(() => {}, (error) => {
      if (failureText(error).includes('已结束')) {
        this.ended = true;
        return;
      }
      this.unsynced = true;
      this.arm();
    }).finally(() => { this.inFlight = null; });
    await this.inFlight;
    this.forgetWhenDone();
  }

  // The page has been left. A submission still to come, and a completion
  // already under way, need only their fields as they stand (no answer is
  // taken any more), so those stay and the page with its view goes; once
  // nothing is left to send, the run leaves the registry too.
  release() {
    const fields = this.page.submitFields();
    const completion = this.page.completeFields();
    this.page = {
      examId: this.page.examId,
      start: { progress_id: this.progressId },
      submitFields: () => fields,
      completeFields: () => completion,
    };
    this.released = true;
    this.forgetWhenDone();
  }

  forgetWhenDone() {
    if (!this.released || this.inFlight || this.timer !== null || (this.active && this.unsynced)) return;
    recordRuns.delete(this);
  }

  // A new run of the same paper is starting: no timer of this one runs
  // until it is resumed or handed over.
  hold() {
    this.held = true;
    this.disarm();
  }

  resume() {
    if (!this.held) return;
    this.held = false;
    if (this.active && this.unsynced) this.arm();
    this.forgetWhenDone();
  }

  // The new run of the same record takes over what this one still has to
  // send; this one sends nothing more.
  handOver() {
    const fields = this.page.submitFields();
    this.stopped = true;
    this.held = false;
    this.disarm();
    recordRuns.delete(this);
    return fields;
  }

  // Closes the record on the service once everything unsent has gone.
  // True when the service took it; after that nothing more is sent.
  async complete() {
    this.disarm();
    await this.flush();
    try {
      await api.post(COMPLETE, this.page.completeFields());
    } catch (error) {
      toastErr(failureText(error) || '完成同步失败，请检查网络后重试');
      return false;
    }
    this.stopped = true;
    this.disarm();
    recordRuns.delete(this);
    return true;
  }
}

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
      el('p', null, `该试卷有一次进行中的刷题（已答 ${plainText(u.completed_count || 0)}/${figure(u.total_questions)} 题，最后活跃于 ${figure(u.last_activity_at)}）。`),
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

// Everything but the run itself fills the whole window under a drag bar,
// so that the frameless window can still be moved and closed.
function fullWindow(container, ...children) {
  container.replaceChildren(dragBar({ height: 40 }), ...children);
}

// `failure`: a text, or a failure whose text is shown (a lost session's
// box also leads to the sign-in page).
function errorCard(container, failure, backLabel, target) {
  fullWindow(container, errorBox(failure, () => go(target), { onBack: () => go(target), backLabel }));
}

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

// ---- The run ---------------------------------------------------------------------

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

class PracticePage {
  constructor(container, { examId, exam, questions, start, redo = null, held = [] }) {
    this.container = container;
    this.held = held;
    this.examId = examId;
    this.exam = objectOr(exam) || {};
    this.questions = questions.map(normalizeQ);
    this.start = start;
    this.redo = redo ? { ...redo, applied: false } : null;
    if (redo) this.mode = 'redo';
    else if (!start) this.mode = 'local';
    else if (start.record_mode === 'no_record') this.mode = 'no_record';
    else this.mode = 'record';
    this.cur = 0;
    this.answers = new Map();
    this.typed = new Map();
    this.startedAt = Date.now();
    this.drawnPos = null;
    this.finishing = false;
    this.finished = false;
    this.left = false;
    this.sync = this.mode === 'record' ? new RecordSync(this) : null;
    this.pad = null;
    this.comments = { questionId: null, list: null };
  }

  get title() {
    return asText(this.exam.title) || '刷题';
  }

  // ---- Counting

  isAnswered(q) {
    if (q.sub_questions.length) return q.sub_questions.some((s) => this.answers.has(s.id));
    return this.answers.has(q.id);
  }

  isCorrect(q) {
    if (q.sub_questions.length) return q.sub_questions.every((s) => this.answers.has(s.id) && this.answers.get(s.id).ok === true);
    return this.answers.has(q.id) && this.answers.get(q.id).ok === true;
  }

  answeredCount() {
    return this.questions.filter((q) => this.isAnswered(q)).length;
  }

  correctCount() {
    return this.questions.filter((q) => this.isCorrect(q)).length;
  }

  // The answer state of one question as the service and the redo review
  // take it: {a, ok}, or null when nothing of it is answered.
  entryOf(q) {
    if (q.sub_questions.length) {
      const subs = {};
      let any = false;
      let all = true;
      q.sub_questions.forEach((s, si) => {
        const a = this.answers.get(s.id);
        if (!a) return;
        any = true;
        if (a.ok !== true) all = false;
        subs[si] = { v: a.value, ok: a.ok === true };
      });
      return any ? { a: { subs }, ok: all } : null;
    }
    const a = this.answers.get(q.id);
    return a ? { a: a.value, ok: a.ok === true } : null;
  }

  snapshot() {
    const snap = {};
    this.questions.forEach((q, i) => {
      const entry = this.entryOf(q);
      if (entry) snap[i] = entry;
    });
    return snap;
  }

  positionLists() {
    const completed = [];
    const wrong = [];
    this.questions.forEach((q, i) => {
      if (!this.isAnswered(q)) return;
      completed.push(i);
      if (!this.isCorrect(q)) wrong.push(i);
    });
    return { completed, wrong };
  }

  submitFields() {
    const { completed, wrong } = this.positionLists();
    return {
      progress_id: formValue(this.start && this.start.progress_id),
      question_index: this.cur,
      completed_questions: JSON.stringify(completed),
      wrong_questions: JSON.stringify(wrong),
      answers: JSON.stringify(this.snapshot()),
    };
  }

  completeFields() {
    const { completed, wrong } = this.positionLists();
    const correct = this.correctCount();
    return {
      progress_id: formValue(this.start && this.start.progress_id),
      completed_questions: JSON.stringify(completed),
      correct_count: correct,
      wrong_count: this.answeredCount() - correct,
      wrong_questions: JSON.stringify(wrong),
      answers: JSON.stringify(this.snapshot()),
      validation_key: formValue(this.start && this.start.validation_key),
    };
  }

  // ---- Restore and save

  keep(q, value, ok, at) {
    if (this.answers.has(q.id)) return;
    this.answers.set(q.id, restoredAnswer(value, ok, at));
  }

  // `adopted`: what an earlier run of this record had not sent yet. It is
  // newer than the service's copy, so it goes first and the start answer
  // fills in the rest.
  restoreFromStart(adopted = null) {
    for (const source of [adopted && adopted.answers, this.start.answers]) {
      const given = keyedByPosition(source) || {};
      for (const [key, entry] of Object.entries(given)) {
        const q = /^[0-9]+$/.test(key) ? this.questions[Number(key)] : undefined;
        if (!q || !objectOr(entry)) continue;
        if (q.sub_questions.length) {
          const subs = keyedByPosition(objectOr(entry.a) && entry.a.subs) || {};
          q.sub_questions.forEach((s, si) => {
            const sub = objectOr(subs[si]);
            if (sub && sub.v !== null && sub.v !== undefined) this.keep(s, sub.v, sub.ok);
          });
        } else if (entry.a !== null && entry.a !== undefined) {
          this.keep(q, entry.a, entry.ok);
        }
      }
    }
    const index = Number(adopted ? adopted.index : this.start.current_index);
    if (Number.isInteger(index) && index >= 0 && index < this.questions.length) this.cur = index;
  }

  async restoreFromStore() {
    const stored = await inStoreOrder(this.examId, () => api.loadPractice(this.examId));
    const progress = objectOr(stored);
    if (!progress || !Array.isArray(progress.answers) || progress.answers.length !== this.questions.length) return;
    const own = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
    progress.answers.forEach((entry, i) => {
      const q = this.questions[i];
      if (!objectOr(entry)) return;
      const subs = objectOr(entry.subs);
      if (subs) {
        for (const s of q.sub_questions) {
          const a = own(subs, String(s.id)) ? objectOr(subs[String(s.id)]) : null;
          if (a && own(a, 'value')) this.keep(s, a.value, a.ok, a.at);
        }
      } else if (q.sub_questions.length === 0 && own(entry, 'value')) {
        this.keep(q, entry.value, entry.ok, entry.at);
      }
    });
    const index = progress.index;
    if (typeof index === 'number' && Number.isInteger(index) && index >= 0 && index < this.questions.length) this.cur = index;
  }

  progressRecord() {
    return {
      index: this.cur,
      answers: this.questions.map((q) => {
        if (q.sub_questions.length) {
          const subs = {};
          for (const s of q.sub_questions) if (this.answers.has(s.id)) subs[s.id] = this.answers.get(s.id);
          return Object.keys(subs).length ? { subs } : null;
        }
        return this.answers.has(q.id) ? this.answers.get(q.id) : null;
      }),
    };
  }

  save() {
    if (this.mode !== 'local') return Promise.resolve();
    const progress = this.progressRecord();
    return inStoreOrder(this.examId, () => api.savePractice(this.examId, progress));
  }

  // ---- Building the page

  async mount() {
    if (this.mode === 'local') await this.restoreFromStore();
    // The route may have been left meanwhile (the start or the stored
    // progress took their time): then nothing is taken over either.
    if (!this.container.isConnected) return;
    let adopted = null;
    if (this.mode === 'record') {
      // An earlier run of this record that the service has not fully taken
      // hands its answers over: this run sends them.
      adopted = adoptHeldRun(this.held, this.start.progress_id);
      this.restoreFromStart(adopted);
    }
    if (this.sync) recordRuns.add(this.sync);
    this.mountView();
    if (adopted && this.sync) this.sync.queue();
  }

  mountView() {
    this.build();
    this.container.replaceChildren(this.root);
    this.bindSwipe(this.main);
    this.draw();
    this.save();
    this.pad = mountPad(this);
    setCleanup(() => this.leave(), this.container);
  }

  // Leaving the route: the pad goes, no answer is taken any more, and the
  // run's synchronisation keeps only what it still has to send.
  leave() {
    if (this.left) return;
    this.left = true;
    if (this.pad) { this.pad.remove(); this.pad = null; }
    if (this.sync) this.sync.release();
  }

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

  // ---- Answering

  async record(q, value, verdict) {
    if (this.left || this.finishing || this.finished || this.answers.has(q.id)) return;
    const ok = verdict === undefined ? judge(q, value) : verdict === true;
    this.answers.set(q.id, { value, ok, at: Date.now() });
    this.typed.delete(q.id);
    await this.save();
    if (this.sync) this.sync.queue();
    if (!this.finished) this.draw();
  }

  // ---- Leaving and finishing

  async exit() {
    if (this.mode === 'redo') { go(RECORDS_ROUTE); return; }
    this.exitButton.disabled = true;
    if (this.sync) await this.sync.flush();
    go('exams');
  }

  statsEntry() {
    return {
      exam_id: this.examId,
      title: this.title,
      question_count: this.answeredCount(),
      correct_count: this.correctCount(),
      total: this.questions.length,
      duration: Math.round((Date.now() - this.startedAt) / 1000),
      at: utcStamp(),
      offline: true,
    };
  }

  async finish() {
    if (this.finishing || this.finished) return;
    this.finishing = true;
    this.root.classList.add('finishing');
    if (this.sync) this.sync.disarm();
    if (this.pad) { this.pad.remove(); this.pad = null; }
    if (this.mode === 'redo') {
      this.finished = true;
      showRedoReview(this);
      return;
    }
    const done = this.answeredCount();
    const correct = this.correctCount();
    const rate = done ? Math.round((correct / done) * 100) : 0;
    let completed = false;
    if (this.mode === 'record') {
      completed = await this.sync.complete();
      if (completed) inStoreOrder(this.examId, () => api.clearPractice(this.examId));
    } else if (this.mode === 'local') {
      const entry = this.statsEntry();
      await inStoreOrder(this.examId, () => api.recordPractice(entry));
    }
    this.finished = true;
    this.finishing = false;
    this.showSummary({ done, correct, rate, completed });
  }

  showSummary({ done, correct, rate, completed }) {
    const left = this.questions.length - done;
    const actions = [el('button', { class: 'btn primary', type: 'button', onclick: () => this.again() }, '重新刷一遍')];
    if (this.mode === 'record' && completed && isPluginActive(RECORDS_PLUGIN)) {
      actions.push(el('button', { class: 'btn', type: 'button', onclick: () => go(RECORDS_ROUTE) }, '查看刷题记录'));
    }
    actions.push(el('button', { class: 'btn', type: 'button', onclick: () => go('exams') }, '返回真题市场'));
    fullWindow(this.container, el('div', { class: 'card practice-summary' },
      el('h2', { class: rate >= 60 ? 'ps-title ok' : 'ps-title no' }, '本次刷题完成'),
      el('div', { class: 'ps-figure' }, el('b', null, String(correct)), ` / ${done} 题答对`),
      el('div', { class: 'ps-line' }, `正确率 ${rate}%${left > 0 ? ` · 还有 ${left} 题未答` : ''}`),
      el('div', { class: 'ps-actions' }, actions)));
  }

  // "重新刷一遍": a local run starts again in place; any other run enters
  // the route afresh, so that status, mode choice and start run again.
  again() {
    if (this.mode !== 'local') { rerender(); return; }
    this.answers.clear();
    this.typed.clear();
    inStoreOrder(this.examId, () => api.clearPractice(this.examId));
    this.cur = 0;
    this.drawnPos = null;
    this.startedAt = Date.now();
    this.finished = false;
    this.mountView();
  }
}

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

// ---- Comments under an answered question ----------------------------------------

function avatarOf(comment, name) {
  const first = Array.from(name)[0];
  const letter = el('span', { class: 'cm-avatar' }, first ? first.toUpperCase() : '友');
  const avatar = asText(comment.avatar);
  if (!avatar) return letter;
  const src = avatar.startsWith('data:') ? avatar : `${api.baseUrlSync()}/${avatar.replace(/^\/+/, '')}`;
  const img = el('img', { class: 'cm-avatar', alt: '', src });
  img.addEventListener('error', () => img.replaceWith(letter), { once: true });
  return img;
}

function commentRow(page, comment, onDelete) {
  const name = asText(comment.full_name) || asText(comment.username) || '用户';
  const mine = comment.is_mine === true;
  let role = null;
  if (comment.user_type === 'admin') role = chip('管理员', 'mint');
  else if (comment.user_type === 'teacher') role = chip('教师', 'sky');
  let badge = null;
  if (mine && comment.status === 'pending') badge = el('span', { class: 'cm-badge pending' }, '审核中 · 仅自己可见');
  else if (mine && comment.status === 'rejected') badge = el('span', { class: 'cm-badge rejected' }, '未通过 · 仅自己可见');
  return el('div', { class: 'cm-item' },
    avatarOf(comment, name),
    el('div', { class: 'cm-main' },
      el('div', { class: 'cm-meta' },
        el('span', { class: 'cm-name' }, name), role, badge,
        el('span', { class: 'cm-time' }, asText(comment.created_at).slice(0, 16)),
        mine ? el('button', { class: 'btn ghost sm cm-del', type: 'button', title: '删除这条评论', onclick: () => onDelete(comment) }, '删除') : null),
      el('div', { class: 'cm-content' }, asText(comment.content))));
}

export function mountComments(page, q) {
  const state = { questionId: q.id, list: null };
  page.comments = state;
  const count = el('span', { class: 'cm-count' }, '…');
  const list = el('div', { class: 'cm-list' }, el('div', { class: 'cm-empty' }, '正在加载评论…'));
  const box = el('textarea', { class: 'input cm-input', placeholder: '写下你的评论或解题记录…（500 字以内）' });
  const post = el('button', { class: 'btn primary sm', type: 'button' }, '发表');
  const shown = () => page.comments === state;

  const drawList = () => {
    if (state.list === null) return;
    count.textContent = String(state.list.length);
    list.replaceChildren(...(state.list.length
      ? state.list.map((c) => commentRow(page, c, remove))
      : [el('div', { class: 'cm-empty' }, '还没有评论，来写下第一条记录吧。')]));
  };

  function remove(comment) {
    confirmModal('删除评论', '确定删除这条评论吗？', async () => {
      try {
        await api.post(COMMENTS, { action: 'delete', comment_id: comment.id });
      } catch (error) {
        toastErr(failureText(error) || '删除失败');
        return;
      }
      if (state.list) {
        state.list = state.list.filter((c) => c.id !== comment.id);
        drawList();
      }
      toastOk('已删除');
    }, '删除', 'danger');
  }

  post.addEventListener('click', async () => {
    const content = box.value.trim();
    if (!content) { toastErr('请输入评论内容'); return; }
    if (content.length > COMMENT_MAX) { toastErr('评论最多 500 字'); return; }
    post.disabled = true;
    try {
      const env = await api.post(COMMENTS, { action: 'add', question_id: q.id, content });
      const data = objectOr(env && env.data);
      const added = data ? objectOr(data.comment) : null;
      box.value = '';
      if (added && state.list) {
        state.list = [added, ...state.list];
        drawList();
      }
      toastOk((env && env.message) || '已发表，审核通过后对其他人可见');
    } catch (error) {
      toastErr(failureText(error) || '发表失败');
    } finally {
      post.disabled = false;
    }
  });

  api.get(COMMENTS, { action: 'list', question_id: q.id }).then((env) => {
    if (!shown()) return;
    const data = objectOr(env && env.data);
    state.list = data && Array.isArray(data.comments) ? data.comments.filter(isObject) : [];
    drawList();
  }, () => {
    if (!shown()) return;
    count.textContent = '—';
    list.replaceChildren(el('div', { class: 'cm-empty' }, '评论加载失败（离线或网络异常）'));
  });

  return el('div', { class: 'card cm-card' },
    el('div', { class: 'cm-head' }, el('h3', null, '评论与记录'), count),
    list,
    box,
    el('div', { class: 'cm-foot' },
      el('span', { class: 'cm-note' }, '发表后需管理员审核，通过后对其他人可见；自己可立即查看。'),
      post));
}

// ---- Floating scratch pad ---------------------------------------------------------

const PAD_MIN_W = 216;
const PAD_MIN_H = 240;

function padMaxW() { return Math.max(PAD_MIN_W, Math.min(760, window.innerWidth - 64)); }
function padMaxH() { return Math.max(PAD_MIN_H, Math.min(920, window.innerHeight - 140)); }
function clampLeft(x) { return Math.min(Math.max(x, 8), window.innerWidth - 80); }
function clampTop(y) { return Math.min(Math.max(y, 8), window.innerHeight - 60); }
function isNumber(v) { return typeof v === 'number' && Number.isFinite(v); }

// Follows one pointer from a press on `node` (that `start` accepts) until
// it is let go, the pointer captured by the node.
function followPointer(node, { start, move, end }) {
  let id = null;
  node.addEventListener('pointerdown', (ev) => {
    if (id !== null || !start(ev)) return;
    id = ev.pointerId;
    try { node.setPointerCapture(id); } catch { /* moves still follow inside the node */ }
  });
  node.addEventListener('pointermove', (ev) => { if (ev.pointerId === id) move(ev); });
  const drop = (ev) => {
    if (ev.pointerId !== id) return;
    id = null;
    end();
  };
  node.addEventListener('pointerup', drop);
  node.addEventListener('pointercancel', drop);
}

export function padKey(examId) {
  return `practice_pad_${examId}`;
}

// The pad of one exam: a panel on the document body (outside the page, so
// that page transitions leave it alone), its picture, size, opacity and
// place kept in local storage and shared by every run of that exam.
export function mountPad(page) {
  const key = padKey(page.examId);
  const ratio = window.devicePixelRatio || 1;
  let w = Math.min(360, padMaxW());
  let h = 440;
  let op = 1;
  let pos = null;
  let saveTimer = null;
  let unsaved = false;
  let removed = false;

  const canvas = el('canvas', { class: 'ppad-canvas' });
  const setSize = (width, height, source = null) => {
    w = width;
    h = height;
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    canvas.style.width = `${w}px`;
    canvas.style.height = `${h}px`;
    if (source) canvas.getContext('2d').drawImage(source, 0, 0);
  };
  setSize(w, h);

  const write = () => {
    clearTimeout(saveTimer);
    saveTimer = null;
    const record = { img: surface.picture(), w, h, op };
    if (pos) Object.assign(record, pos);
    try {
      localStorage.setItem(key, JSON.stringify(record));
      unsaved = false;
    } catch {
      // A full storage: the change stays unsaved until the next write.
    }
  };
  const changed = () => {
    unsaved = true;
    clearTimeout(saveTimer);
    saveTimer = setTimeout(write, 800);
  };
  const surface = drawingSurface(canvas, { lineScale: ratio, onChange: changed });

  const tool = (label, title, onclick, cls = '') => el('button', { class: `ppad-tool ${cls}`.trim(), type: 'button', title, onclick }, label);
  const pens = PAD_PENS.map((pen, i) => {
    const b = el('button', { class: i === 0 ? 'ppad-tool ppad-pen on' : 'ppad-tool ppad-pen', type: 'button', title: pen.title },
      el('i', { style: `background:${pen.color}` }));
    b.addEventListener('click', () => {
      surface.setPen(pen.color);
      pens.forEach((p) => p.classList.toggle('on', p === b));
      eraser.classList.remove('on');
    });
    return b;
  });
  const eraser = tool('◖', '橡皮', () => eraser.classList.toggle('on', surface.toggleEraser()));
  const sizes = PAD_SIZES.map((s) => {
    const b = el('button', { class: s.size === surface.size ? 'ppad-tool ppad-size on' : 'ppad-tool ppad-size', type: 'button', title: s.title },
      el('i', { style: `width:${s.size + 2}px;height:${s.size + 2}px` }));
    b.addEventListener('click', () => {
      surface.setSize(s.size);
      sizes.forEach((x) => x.classList.toggle('on', x === b));
    });
    return b;
  });
  const slider = el('input', { type: 'range', min: '30', max: '100', step: '5', value: '100', title: '整块画板透明度' });
  const sliderValue = el('span', { class: 'ppad-op-value' }, '100%');
  const popover = el('div', { class: 'ppad-pop', hidden: true }, el('span', null, '透明度'), slider, sliderValue);
  const opButton = tool('◐', '透明度', () => { popover.hidden = !popover.hidden; });
  const closePop = () => { popover.hidden = true; };
  const setOpacity = (value) => {
    op = value;
    panel.style.opacity = String(value);
    slider.value = String(Math.round(value * 100));
    sliderValue.textContent = `${Math.round(value * 100)}%`;
  };
  slider.addEventListener('input', () => {
    setOpacity(Number(slider.value) / 100);
    changed();
  });

  const head = el('div', { class: 'ppad-head' },
    pens, eraser, el('span', { class: 'ppad-sep' }), sizes, el('span', { class: 'ppad-sep' }),
    tool('↶', '撤销', () => surface.undo()),
    tool('🗑', '清空', () => surface.clear()),
    opButton,
    tool('✕', '收起草稿纸', () => toggle(false)));
  const grip = el('div', { class: 'ppad-grip', title: '拖动调整大小' });
  const panel = el('div', { class: 'ppad', hidden: true },
    head, popover, el('div', { class: 'ppad-area' }, canvas), grip,
    el('div', { class: 'ppad-tip' }, '按住头部可拖动 · 右下角可缩放'));

  const place = (x, y) => {
    pos = { x: clampLeft(x), y: clampTop(y) };
    panel.style.left = `${pos.x}px`;
    panel.style.top = `${pos.y}px`;
    panel.style.bottom = 'auto';
  };

  // Moving by the head, outside its buttons.
  let grab = null;
  followPointer(head, {
    start(ev) {
      if (ev.target.closest('button')) return false;
      const rect = panel.getBoundingClientRect();
      grab = { dx: ev.clientX - rect.left, dy: ev.clientY - rect.top };
      place(rect.left, rect.top);
      return true;
    },
    move: (ev) => place(ev.clientX - grab.dx, ev.clientY - grab.dy),
    end: changed,
  });

  // Resizing by the grip: the ink stays at the top-left corner, cut where
  // the canvas shrinks; every move starts from the picture at the press.
  let sizing = null;
  followPointer(grip, {
    start(ev) {
      ev.preventDefault();
      const copy = document.createElement('canvas');
      copy.width = canvas.width;
      copy.height = canvas.height;
      copy.getContext('2d').drawImage(canvas, 0, 0);
      sizing = { x: ev.clientX, y: ev.clientY, w, h, copy };
      return true;
    },
    move(ev) {
      const nw = Math.round(Math.min(Math.max(sizing.w + ev.clientX - sizing.x, PAD_MIN_W), padMaxW()));
      const nh = Math.round(Math.min(Math.max(sizing.h + ev.clientY - sizing.y, PAD_MIN_H), padMaxH()));
      if (nw !== w || nh !== h) setSize(nw, nh, sizing.copy);
    },
    end: changed,
  });

  const onPointerDown = (ev) => {
    if (!popover.hidden && !popover.contains(ev.target) && !opButton.contains(ev.target)) closePop();
  };
  const onKey = (ev) => { if (ev.key === 'Escape') closePop(); };
  document.addEventListener('pointerdown', onPointerDown, true);
  document.addEventListener('keydown', onKey);

  function toggle(show = panel.hidden) {
    panel.hidden = !show;
    closePop();
    if (page.padButton) page.padButton.classList.toggle('ppad-on', show);
  }

  function remove() {
    if (removed) return;
    removed = true;
    closePop();
    if (unsaved) write();
    clearTimeout(saveTimer);
    surface.detach();
    document.removeEventListener('pointerdown', onPointerDown, true);
    document.removeEventListener('keydown', onKey);
    panel.remove();
    if (page.padButton) page.padButton.classList.remove('ppad-on');
  }

  // Restore: a bare picture (an older form), or the record; values that
  // are missing, out of range or not numbers keep the defaults.
  let stored = null;
  try { stored = localStorage.getItem(key); } catch { stored = null; }
  let picture = null;
  if (typeof stored === 'string' && stored.startsWith('data:')) {
    picture = stored;
  } else if (typeof stored === 'string') {
    let record = null;
    try { record = JSON.parse(stored); } catch { record = null; }
    if (objectOr(record)) {
      if (isNumber(record.w) && isNumber(record.h) && record.w >= PAD_MIN_W && record.h >= PAD_MIN_H) {
        setSize(Math.min(record.w, padMaxW()), Math.min(record.h, padMaxH()));
      }
      if (isNumber(record.op) && record.op >= 0.3 && record.op <= 1) setOpacity(record.op);
      if (isNumber(record.x) && isNumber(record.y)) place(record.x, record.y);
      picture = record.img;
    }
  }
  drawPicture(canvas, picture);

  document.body.appendChild(panel);
  setCleanup(remove, page.container);
  return { toggle, remove, panel, get shown() { return !panel.hidden; } };
}
