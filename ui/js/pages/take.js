// Exam taking (route "take", full window): one timed exam on one paper, one
// question at a time, with an answer sheet, marks for review, a local draft
// that survives a restart, counting of the times the user leaves the window,
// and submission with an inline result. Without the service the page falls
// back to the paper cached on the machine, for browsing only.
//
// This module also owns the question normaliser and the draft store that the
// market's preview and the simulated exam share.

import { api } from '../api.js';
import { go, setCleanup } from '../router.js';
import { endSession } from './shell.js';
import {
  el, loadingBox, errorBox, banner, chip, modal, confirmModal, toastOk, toastErr, failureText,
  fmtScore, fmtHms, htmlToText, renderMathIn, autoGrow, scrollIntoViewOnFocus, routeId,
} from '../ui.js';
import { windowControls, dragBar } from '../win.js';
import { questionBase, text, finiteOr0, isObject } from '../questions.js';

const TAKE = 'backend/api/exam/take.php';
const SUBMIT = 'backend/api/exam/submit.php';

const LETTERS = 'ABCDEFGH';
const TICK_MS = 1000;
const TEXT_SAVE_MS = 400;
const DRAFT_EVERY_MS = 30000;
const LEAVE_LIMIT = 3;
// After the time has run out a failed submission is tried again after a
// pause that doubles from 2 s up to 30 s, instead of at once and for ever.
const RETRY_FIRST_MS = 2000;
const RETRY_MAX_MS = 30000;
const TIME_UP = '考试时间已到，系统自动交卷';
const BACK_LABEL = '返回真题市场';

const CHEVRON = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" '
  + 'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M15 18l-6-6 6-6"/></svg>';

// ---- The question normaliser ---------------------------------------------------

// The service's question object in the front end's form. Lists that are not
// arrays count as none; `v` is left as it is.
export function normalizeQ(v) {
  const q = isObject(v) ? v : {};
  // A sub-question index that is not a number would give every such
  // sub-question the same key; it falls back to the position instead.
  const subIndex = q.sub_question_index === undefined || q.sub_question_index === null
    ? null : Number(q.sub_question_index);
  return {
    ...questionBase(q),
    subIndex: Number.isFinite(subIndex) ? subIndex : null,
    sub_questions: Array.isArray(q.sub_questions) ? q.sub_questions.map(normalizeQ) : [],
  };
}

// The key of a sub-answer: the sub-question's own index, else its position.
export function subKey(sub, position) {
  return sub.subIndex !== null ? sub.subIndex : position;
}

// Whether an answer value counts as given.
export function isSlotFilled(v) {
  if (v === undefined || v === null) return false;
  if (Array.isArray(v)) return v.length > 0;
  if (typeof v === 'string') return v.trim() !== '';
  return true;
}

function hasSubs(q) {
  return q.sub_questions.length > 0;
}

// ---- The draft store ------------------------------------------------------------

// The commands of one exam's draft run one after another, so that a save
// still on its way cannot land after a clear and bring the draft back. An id
// that is not an integer gets no command at all (the host would refuse it).
// Failures are ignored: a draft is a convenience, never a reason to stop.
const draftChains = new Map();

function chainDraft(examId, command) {
  if (!Number.isSafeInteger(examId)) return Promise.resolve(null);
  const previous = draftChains.get(examId) || Promise.resolve();
  const next = previous.then(command).catch(() => null);
  draftChains.set(examId, next);
  next.then(() => { if (draftChains.get(examId) === next) draftChains.delete(examId); });
  return next;
}

export const examDrafts = {
  load: (examId) => chainDraft(examId, () => api.loadDraft(examId)),
  save: (examId, draft) => chainDraft(examId, () => api.saveDraft(examId, draft)),
  clear: (examId) => chainDraft(examId, () => api.clearDraft(examId)),
};

// ---- What a page keeps of a draft ------------------------------------------------

// Exam taking and the simulated exam read and write the one draft of a
// paper, each in its own shape. What a page cannot show (a member for a
// question it does not know, a value of a form it has no field for, a
// sub-answer under a key it does not use) it keeps as it came and writes
// back beside its own answers, so that the other page finds it unchanged.

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const isGiven = (v) => v !== null && v !== undefined;

// The part of a stored member that a page did not take: all of it when
// nothing was taken, the sub-answers under keys the page did not take when
// it took some; undefined when nothing is left. Null carries nothing.
function untaken(member, taken) {
  if (!isGiven(member)) return undefined;
  if (taken === undefined) return member;
  if (!isObject(member) || !isObject(taken)) return undefined;
  const rest = {};
  for (const [key, value] of Object.entries(member)) {
    if (isGiven(value) && !hasOwn(taken, key)) rest[key] = value;
  }
  return Object.keys(rest).length ? rest : undefined;
}

// `stored`: the draft's "answers"; `taken`: question id (as text) to what
// the page took of its member. The result is what the page keeps.
export function keptOfDraft(stored, taken) {
  const kept = {};
  if (!isObject(stored)) return kept;
  for (const [key, member] of Object.entries(stored)) {
    const rest = untaken(member, hasOwn(taken, key) ? taken[key] : undefined);
    if (rest !== undefined) kept[key] = rest;
  }
  return kept;
}

// Whether a written member says anything: not null, and for an object of
// sub-answers at least one that is given.
function carries(v) {
  if (!isGiven(v)) return false;
  return !isObject(v) || Object.values(v).some(isGiven);
}

// The "answers" to write: the page's own, with what it kept beside them.
// A question the page has answered anew is its own; sub-answers it kept go
// with those it has.
export function withKept(own, kept) {
  const out = { ...own };
  for (const [key, value] of Object.entries(kept || {})) {
    const mine = own[key];
    if (!carries(mine)) out[key] = value;
    else if (isObject(mine) && isObject(value)) out[key] = { ...value, ...mine };
  }
  return out;
}

// ---- A submission refused for a lost session --------------------------------------

// Trying again cannot mend a lost session, and the simulated exam has no
// way out of its own: the dialog leads to the sign-in page. `writeDraft`
// stores the page's draft first, so that after signing in again the paper
// opens with every answer and the time left.
export function askToSignInAgain(writeDraft) {
  return modal({
    title: '交卷失败',
    body: el('p', null, '登录已失效，本次作答与剩余时间已保存在本机。重新登录后再次打开本试卷，即可继续作答并交卷。'),
    actions: [{
      label: '重新登录',
      kind: 'primary',
      onClick: () => {
        writeDraft();
        return endSession();
      },
    }],
  });
}

// ---- Paper and result fields -----------------------------------------------------

function startSeconds(paper, exam) {
  const left = Number(paper.remaining_seconds);
  if (Number.isFinite(left) && left !== 0) return left;
  const minutes = Number(exam.duration);
  if (Number.isFinite(minutes) && minutes !== 0) return minutes * 60;
  return 0;
}

function isPassed(v) {
  if (typeof v === 'string') return /^(1|true)$/i.test(v.trim());
  if (typeof v === 'number') return v !== 0 && !Number.isNaN(v);
  return v === true;
}

function present(v) {
  return v !== undefined && v !== null;
}

// The fields of the service's answer to a submission.
function resultOf(env) {
  const r = env && isObject(env.data) ? env.data : (isObject(env) ? env : {});
  const total = [r.total_count, r.total, r.question_count].find(present);
  return {
    passed: present(r.is_passed) ? r.is_passed : r.passed,
    score: present(r.score) ? r.score : r.total_score,
    correct: r.correct_count,
    total,
    message: r.message,
  };
}

// A text that stays the same is not written again: a keystroke then lays
// out only what it changed.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function isOpen(dialog) {
  return !!dialog && dialog.isOpen();
}

// ---- The page ------------------------------------------------------------------

class TakePage {
  constructor(container, param) {
    this.container = container;
    this.examParam = routeId(param);
    this.disposed = false;
    this.reset();
  }

  reset() {
    this.exam = {};
    this.questions = [];
    this.recordId = 0;
    this.remaining = 0;
    this.offline = false;
    this.draftId = null;
    this.cur = 0;
    this.answers = new Map();
    // What the stored draft held that this page cannot show; written back
    // with every save.
    this.kept = {};
    this.marked = new Set();
    this.violations = 0;
    this.submitted = false;
    this.warned5 = false;
    this.warned1 = false;
    this.countdown = null;
    this.draftTimer = null;
    this.textTimer = null;
    this.retryTimer = null;
    this.retryDelay = RETRY_FIRST_MS;
    this.listening = false;
    this.confirmDialog = null;
    this.leaveDialog = null;
    this.signInDialog = null;
  }

  // ---- Opening ----

  async open() {
    this.reset();
    // Until the exam's own top bar is built, a drag bar carries the window
    // buttons (also over the error box).
    this.container.replaceChildren(dragBar(), loadingBox('正在拉取试卷…'));
    if (this.examParam === null) {
      this.showError('试卷编号无效');
      return;
    }
    let paper;
    try {
      const env = await api.get(TAKE, { exam_id: this.examParam });
      paper = env && env.data ? env.data : env;
    } catch (error) {
      if (this.disposed) return;
      let cached = null;
      try { cached = await api.getCachedPaper(this.examParam); } catch { cached = null; }
      if (this.disposed) return;
      if (!isObject(cached)) {
        this.showError(error);
        return;
      }
      paper = cached;
      this.offline = true;
    }
    if (this.disposed) return;
    if (!isObject(paper)) paper = {};
    this.exam = isObject(paper.exam) ? paper.exam : {};
    this.questions = (Array.isArray(paper.questions) ? paper.questions : []).map(normalizeQ);
    if (!this.questions.length) {
      this.showError('试卷中没有题目');
      return;
    }
    this.recordId = this.offline || !present(paper.record_id) ? 0 : paper.record_id;
    this.remaining = startSeconds(paper, this.exam);
    this.draftId = Number.isSafeInteger(this.exam.id) ? this.exam.id : null;
    await this.restoreDraft();
    if (this.disposed) return;
    this.build();
    this.draw();
    this.run();
  }

  // `failure`: a text, or the failure itself, so that a lost session's box
  // also leads to the sign-in page.
  showError(failure) {
    this.container.replaceChildren(dragBar(), errorBox(failure, () => { this.open(); }, {
      onBack: () => go('exams'), backLabel: BACK_LABEL,
    }));
  }

  async restoreDraft() {
    if (this.draftId === null) return;
    const draft = await examDrafts.load(this.draftId);
    if (!isObject(draft) || !isObject(draft.answers)) return;
    let restored = 0;
    const taken = {};
    for (const q of this.questions) {
      const key = String(q.id);
      if (!Object.prototype.hasOwnProperty.call(draft.answers, key)) continue;
      const member = draft.answers[key];
      if (hasSubs(q)) {
        if (!isObject(member)) continue;
        const keys = q.sub_questions.map((s, i) => String(subKey(s, i)));
        const values = keys.map((k) => (member[k] === undefined ? null : member[k]));
        this.answers.set(q.id, values);
        taken[key] = Object.fromEntries(keys.map((k, i) => [k, values[i]]));
      } else if (isSlotFilled(member) || Array.isArray(member)) {
        this.answers.set(q.id, member);
        taken[key] = member;
      }
      if (this.isAnswered(q)) restored += 1;
    }
    this.kept = keptOfDraft(draft.answers, taken);
    if (Array.isArray(draft.marked)) {
      for (const id of draft.marked) {
        if (typeof id === 'number' && this.questions.some((q) => q.id === id)) this.marked.add(id);
      }
    }
    if (Number.isInteger(draft.index) && draft.index >= 0 && draft.index < this.questions.length) this.cur = draft.index;
    // 0 or less: the time had run out when the draft was written, so the
    // first tick submits the restored answers.
    if (typeof draft.remaining === 'number' && Number.isFinite(draft.remaining)) {
      this.remaining = Math.max(0, draft.remaining);
    }
    if (restored > 0) toastOk('已恢复上次作答进度');
  }

  // ---- Answers ----

  isAnswered(q) {
    const value = this.answers.get(q.id);
    if (hasSubs(q)) return Array.isArray(value) && value.some(isSlotFilled);
    return isSlotFilled(value);
  }

  answeredCount() {
    return this.questions.filter((q) => this.isAnswered(q)).length;
  }

  subValues(q) {
    const value = this.answers.get(q.id);
    return q.sub_questions.map((_, i) => (Array.isArray(value) && value[i] !== undefined ? value[i] : null));
  }

  store(q, position, value) {
    if (position === null) {
      this.answers.set(q.id, value);
      return;
    }
    const values = this.subValues(q);
    values[position] = value;
    this.answers.set(q.id, values);
  }

  // A choice: stored, drawn and saved at once.
  choose(q, position, value) {
    this.store(q, position, value);
    this.draw();
    this.saveDraft();
  }

  // A keystroke in a text answer: the sheet and the counts follow at once,
  // the draft 400 ms after the last key. The question is not drawn again,
  // which would take the focus out of the text area.
  type(q, position, value) {
    this.store(q, position, value);
    this.drawProgress();
    this.drawSheetCount();
    for (const i of this.positionsById.get(q.id)) this.drawCell(i);
    clearTimeout(this.textTimer);
    this.textTimer = setTimeout(() => {
      this.textTimer = null;
      this.saveDraft();
    }, TEXT_SAVE_MS);
  }

  toggleMark() {
    const q = this.questions[this.cur];
    if (this.marked.has(q.id)) this.marked.delete(q.id); else this.marked.add(q.id);
    this.draw();
    this.saveDraft();
  }

  moveTo(index) {
    if (index < 0 || index >= this.questions.length) return;
    const moved = index !== this.cur;
    this.cur = index;
    this.draw();
    if (moved) this.root.scrollTo({ top: 0 });
  }

  // ---- Draft ----

  draftRecord() {
    const answers = {};
    for (const q of this.questions) {
      if (hasSubs(q)) {
        const values = this.subValues(q);
        const subs = {};
        q.sub_questions.forEach((s, i) => { subs[String(subKey(s, i))] = values[i]; });
        answers[String(q.id)] = subs;
      } else {
        const value = this.answers.get(q.id);
        answers[String(q.id)] = value === undefined ? null : value;
      }
    }
    return {
      question_ids: this.questions.map((q) => q.id),
      answers: withKept(answers, this.kept),
      marked: [...this.marked],
      index: this.cur,
      remaining: Math.max(0, this.remaining),
    };
  }

  // Nothing is written offline, once the paper is submitted, or after the
  // page has been left.
  saveDraft() {
    if (this.offline || this.submitted || this.disposed || this.draftId === null) return;
    examDrafts.save(this.draftId, this.draftRecord());
  }

  // The draft as it stands, also while the paper is being submitted (the
  // submission and its refusal write it); never offline.
  writeDraftNow() {
    if (this.offline || this.draftId === null) return Promise.resolve(null);
    return examDrafts.save(this.draftId, this.draftRecord());
  }

  // ---- Screen ----

  build() {
    this.timerEl = el('span', { class: 'take-timer normal', role: 'timer' });
    const top = el('div', { class: 'topbar', 'data-drag-region': '' },
      el('button', {
        class: 'take-back', type: 'button', title: BACK_LABEL, 'aria-label': BACK_LABEL, html: CHEVRON,
        onclick: () => go('exams'),
      }),
      el('div', { class: 'title', 'data-drag-region': '' }, text(this.exam.title) || '考试'),
      this.timerEl,
      windowControls(),
      el('button', { class: 'btn primary sm', type: 'button', onclick: () => this.askSubmit() }, '交 卷'));

    this.fillEl = el('div', { class: 'tt-fill' });
    this.positionEl = el('span', { class: 'tt-position' });
    this.countsEl = el('span', { class: 'tt-counts' });
    const progress = el('div', { class: 'tt-progress' },
      el('div', { class: 'tt-track' }, this.fillEl), this.positionEl, this.countsEl);

    this.cardEl = el('div', { class: 'card q-card' });
    this.sheetCountEl = el('span', { class: 'sheet-count' });
    this.gridEl = el('div', { class: 'answer-grid' });
    this.markBtn = el('button', { class: 'btn block', type: 'button', onclick: () => this.toggleMark() });
    this.sheetEl = el('aside', { class: 'card take-side' },
      el('div', { class: 'sheet-head' }, el('h3', null, '答题卡'), this.sheetCountEl),
      this.gridEl,
      el('div', { class: 'sheet-legend' },
        el('span', null, el('i', { class: 'answered' }), '已答'),
        el('span', null, el('i'), '未答'),
        el('span', null, el('i', { class: 'marked' }), '标记')),
      el('div', { class: 'sheet-actions' },
        this.markBtn,
        el('button', { class: 'btn primary block', type: 'button', onclick: () => this.askSubmit() }, '交 卷')));
    this.maskEl = el('div', { class: 'side-mask', onclick: () => this.showDrawer(false) });

    this.prevBtn = el('button', { class: 'btn', type: 'button', onclick: () => this.moveTo(this.cur - 1) }, '‹ 上一题');
    this.nextBtn = el('button', {
      class: 'btn primary', type: 'button',
      onclick: () => { if (this.isLast()) this.askSubmit(); else this.moveTo(this.cur + 1); },
    });
    const actions = el('div', { class: 'take-actions' },
      this.prevBtn,
      el('button', { class: 'btn ghost', type: 'button', onclick: () => this.showDrawer(!this.sheetEl.classList.contains('open')) }, '答题卡'),
      this.nextBtn);

    this.root = el('div', { class: 'take-page' },
      top,
      progress,
      this.offline ? banner('warn', '当前离线：显示的是本地缓存试卷，仅供浏览作答，恢复联网后请重新进入考试。') : null,
      el('div', { class: 'take-body' }, el('div', { class: 'take-main' }, this.cardEl), this.sheetEl),
      this.maskEl,
      actions);
    this.buildSheet();
    this.container.replaceChildren(this.root);
  }

  isLast() {
    return this.cur === this.questions.length - 1;
  }

  showDrawer(open) {
    this.sheetEl.classList.toggle('open', open);
    this.maskEl.classList.toggle('show', open);
  }

  draw() {
    this.drawProgress();
    this.drawQuestion();
    this.drawSheet();
    this.prevBtn.disabled = this.cur === 0;
    this.nextBtn.textContent = this.isLast() ? '检查并交卷' : '下一题 ›';
  }

  drawProgress() {
    const total = this.questions.length;
    const answered = this.answeredCount();
    this.fillEl.style.width = `${Math.round((answered * 100) / Math.max(1, total))}%`;
    setText(this.positionEl, `第 ${this.cur + 1} / ${total} 题`);
    setText(this.countsEl, `已答 ${answered} · 标记 ${this.marked.size}`);
  }

  drawTimer() {
    const left = this.remaining;
    this.timerEl.textContent = fmtHms(left);
    const tone = left <= 60 ? 'danger' : (left <= 300 ? 'warn' : 'normal');
    this.timerEl.className = `take-timer ${tone}`;
  }

  drawQuestion() {
    const q = this.questions[this.cur];
    const head = el('div', { class: 'q-head' },
      el('span', { class: 'q-no' }, `第 ${this.cur + 1} / ${this.questions.length} 题`),
      q.type_name ? chip(q.type_name, 'sky') : null,
      this.marked.has(q.id) ? chip('待复查', 'pink') : null,
      el('span', { class: 'q-score' }, `${fmtScore(q.score)} 分`));
    const stem = el('div', { class: 'q-stem' }, htmlToText(q.content));
    let body;
    if (hasSubs(q)) {
      const values = this.subValues(q);
      body = q.sub_questions.map((sub, i) => el('div', { class: 'q-sub' },
        el('div', { class: 'q-sub-head' },
          el('span', { class: 'q-no' }, `（${i + 1}）`),
          el('span', null, sub.type_name),
          el('span', { class: 'q-score' }, `${fmtScore(sub.score)} 分`)),
        // The sub-question's own text: without it the part could not be answered.
        sub.content ? el('div', { class: 'q-stem' }, htmlToText(sub.content)) : null,
        this.answerArea(sub, values[i], q, i)));
    } else {
      body = this.answerArea(q, this.answers.get(q.id), q, null);
    }
    this.cardEl.replaceChildren(head, stem, ...[body].flat());
    renderMathIn(this.cardEl);
  }

  // The answer area of one question or sub-question `part`; its value is
  // stored under `owner` (the question) at `position` (null, or the
  // sub-question's place).
  answerArea(part, value, owner, position) {
    const row = (label, chosen, letter, onPick) => el('button', {
      class: chosen ? 'opt chosen' : 'opt', type: 'button', 'aria-pressed': chosen ? 'true' : 'false', onclick: onPick,
    }, el('span', { class: 'opt-letter' }, letter), el('span', { class: 'opt-text' }, label));

    if (part.qtype === 'single_choice') {
      return el('div', { class: 'opt-list' }, part.options.map((o, i) => row(htmlToText(o), value === i, LETTERS[i] || '',
        () => { if (value !== i) this.choose(owner, position, i); })));
    }
    if (part.qtype === 'multiple_choice') {
      const chosen = Array.isArray(value) ? value.filter((v) => Number.isInteger(v)) : [];
      return el('div', { class: 'opt-list' }, part.options.map((o, i) => row(htmlToText(o), chosen.includes(i), LETTERS[i] || '',
        () => {
          const next = chosen.includes(i) ? chosen.filter((v) => v !== i) : [...chosen, i];
          this.choose(owner, position, next.sort((a, b) => a - b));
        })));
    }
    if (part.qtype === 'true_false') {
      return el('div', { class: 'opt-list tf' }, [['正确', '√'], ['错误', '×']].map(([label, mark]) => row(label, value === label, mark,
        () => { if (value !== label) this.choose(owner, position, label); })));
    }
    const box = el('textarea', { class: 'answer-box', placeholder: '在此作答…', rows: 4 });
    box.value = typeof value === 'string' || typeof value === 'number' ? String(value) : '';
    box.addEventListener('input', () => this.type(owner, position, box.value));
    autoGrow(box);
    scrollIntoViewOnFocus(box, 320);
    return box;
  }

  // The cells are made once; each drawing only sets what changed on them,
  // so that an answer costs the same at any number of questions.
  buildSheet() {
    this.positionsById = new Map();
    this.cells = this.questions.map((q, i) => {
      if (!this.positionsById.has(q.id)) this.positionsById.set(q.id, []);
      this.positionsById.get(q.id).push(i);
      return el('button', {
        class: 'sheet-cell', type: 'button', 'aria-label': `第 ${i + 1} 题`,
        onclick: () => { this.showDrawer(false); this.moveTo(i); },
      }, String(i + 1));
    });
    this.gridEl.replaceChildren(...this.cells);
  }

  drawSheetCount() {
    setText(this.sheetCountEl, `已答 ${this.answeredCount()}/${this.questions.length}`);
  }

  drawCell(i) {
    const q = this.questions[i];
    let cls = 'sheet-cell';
    if (this.marked.has(q.id)) cls += ' marked';
    else if (this.isAnswered(q)) cls += ' answered';
    if (i === this.cur) cls += ' cur';
    const cell = this.cells[i];
    if (cell.className !== cls) cell.className = cls;
  }

  drawSheet() {
    this.drawSheetCount();
    this.cells.forEach((_, i) => this.drawCell(i));
    const current = this.cells[this.cur];
    const grid = this.gridEl;
    if (current.offsetTop < grid.scrollTop) grid.scrollTop = current.offsetTop;
    else if (current.offsetTop + current.offsetHeight > grid.scrollTop + grid.clientHeight) {
      grid.scrollTop = current.offsetTop + current.offsetHeight - grid.clientHeight;
    }
    setText(this.markBtn, this.marked.has(this.questions[this.cur].id) ? '取消标记' : '标记本题');
  }

  // ---- Countdown, draft interval and leave counting ----

  run() {
    this.draftTimer = setInterval(() => this.saveDraft(), DRAFT_EVERY_MS);
    this.listen();
    this.startCountdown();
  }

  startCountdown() {
    clearInterval(this.countdown);
    this.countdown = setInterval(() => this.tick(), TICK_MS);
    this.tick();
  }

  tick() {
    if (this.submitted) return;
    this.remaining -= 1;
    if (this.remaining <= 300 && !this.warned5) {
      this.warned5 = true;
      toastErr('考试时间不足 5 分钟');
    }
    if (this.remaining <= 60 && !this.warned1) {
      this.warned1 = true;
      toastErr('考试时间不足 1 分钟！');
    }
    this.drawTimer();
    if (this.remaining <= 0) {
      clearInterval(this.countdown);
      this.countdown = null;
      this.submit({ auto: true, reason: TIME_UP });
    }
  }

  listen() {
    if (this.listening) return;
    this.listening = true;
    this.onVisibility = () => { if (document.visibilityState === 'visible') this.comeBack(); };
    document.addEventListener('visibilitychange', this.onVisibility);
  }

  // The user has come back to the window: one more leave.
  comeBack() {
    if (this.submitted) return;
    this.violations += 1;
    if (this.violations >= LEAVE_LIMIT) {
      if (!isOpen(this.leaveDialog)) {
        this.leaveDialog = confirmModal('警告：离开考场', '已多次离开考试页面，系统将自动交卷。', () => {}, '我知道了');
      }
      this.submit({ auto: true, reason: 'cheating' });
      return;
    }
    toastErr(`警告：离开考试页面（第 ${this.violations}/3 次），达到 3 次将自动交卷`);
  }

  // Stops everything that runs by itself: the countdown, the draft interval,
  // a pending text save, a pending retry and leave counting.
  stopRunning() {
    clearInterval(this.countdown);
    clearInterval(this.draftTimer);
    clearTimeout(this.textTimer);
    clearTimeout(this.retryTimer);
    this.countdown = null;
    this.draftTimer = null;
    this.textTimer = null;
    this.retryTimer = null;
    if (this.listening) {
      document.removeEventListener('visibilitychange', this.onVisibility);
      this.listening = false;
    }
  }

  // ---- Submission ----

  askSubmit() {
    if (this.submitted || isOpen(this.confirmDialog)) return;
    const unanswered = this.questions.length - this.answeredCount();
    const message = unanswered > 0 ? `还有 ${unanswered} 题未作答，确定交卷吗？` : '全部作答完成，确定交卷吗？';
    this.confirmDialog = confirmModal('交卷确认', message, () => this.submit(), '确认交卷');
  }

  submissionBody() {
    const answers = {};
    for (const q of this.questions) {
      if (hasSubs(q)) {
        const filled = {};
        this.subValues(q).forEach((v, i) => { if (isSlotFilled(v)) filled[String(subKey(q.sub_questions[i], i))] = v; });
        if (Object.keys(filled).length) answers[String(q.id)] = filled;
      } else if (this.isAnswered(q)) {
        answers[String(q.id)] = this.answers.get(q.id);
      }
    }
    return {
      exam_id: this.exam.id,
      record_id: this.recordId,
      answers,
      marked_questions: [...this.marked],
      cheat_violations: this.violations,
    };
  }

  async submit({ auto = false, reason = '' } = {}) {
    if (this.submitted) return;
    this.submitted = true;
    this.stopRunning();
    if (auto) toastErr(reason);
    // Offline nothing is sent, so the draft stays for a later, real submission.
    if (this.offline) {
      this.showResult({ message: '离线状态下无法计分交卷' });
      return;
    }
    // The draft is written before the paper goes: a client closed while the
    // service takes its time finds everything up to this moment, and once
    // the time is up no second of it back. The paper waits until the host
    // has written it (and every save still on its way before it).
    await this.writeDraftNow();
    let env;
    try {
      env = await api.postJSON(SUBMIT, this.submissionBody());
    } catch (error) {
      this.submitted = false;
      // The stored draft stays; it is written again so that it holds
      // everything up to the refusal.
      this.writeDraftNow();
      if (this.disposed) return;
      toastErr(`交卷失败：${failureText(error)}（已恢复考试状态）`);
      if (error && error.unauthorized && !isOpen(this.signInDialog)) {
        this.signInDialog = askToSignInAgain(() => this.writeDraftNow());
      }
      this.resume();
      return;
    }
    // Only an accepted submission ends the draft.
    examDrafts.clear(this.draftId);
    if (this.disposed) return;
    this.showResult(resultOf(env));
  }

  // After a failed submission the exam goes on. Once the time is up the
  // countdown would submit again at its first tick; a paced retry takes its
  // place.
  resume() {
    this.draftTimer = setInterval(() => this.saveDraft(), DRAFT_EVERY_MS);
    this.listen();
    if (this.remaining > 0) {
      this.startCountdown();
      return;
    }
    const delay = this.retryDelay;
    this.retryDelay = Math.min(delay * 2, RETRY_MAX_MS);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.submit({ auto: true, reason: TIME_UP });
    }, delay);
  }

  showResult(result) {
    if (isOpen(this.confirmDialog)) this.confirmDialog.close();
    if (isOpen(this.signInDialog)) this.signInDialog.close();
    const passed = present(result.passed);
    let verdict = el('div', { class: 'verdict' }, '已交卷');
    if (passed && isPassed(result.passed)) verdict = el('div', { class: 'verdict pass' }, '✔ 恭喜通过');
    else if (passed) verdict = el('div', { class: 'verdict fail' }, '未通过');
    const score = present(result.score)
      ? el('div', { class: 'score' }, `${fmtScore(finiteOr0(result.score))} 分`)
      : el('div', { class: 'result-message' }, text(result.message) || '试卷已提交，成绩以历史记录为准');
    const total = present(result.total) ? String(finiteOr0(result.total)) : '—';
    const card = el('div', { class: 'card result-card' },
      verdict,
      score,
      present(result.correct) ? el('div', { class: 'result-line' }, `答对 ${finiteOr0(result.correct)}/${total} 题`) : null,
      this.offline ? el('div', { class: 'result-line offline' }, '离线模式：本次作答未提交') : null,
      el('div', { class: 'result-actions' },
        el('button', { class: 'btn', type: 'button', onclick: () => go('history') }, '查看历史成绩'),
        el('button', { class: 'btn primary', type: 'button', onclick: () => go('exams') }, BACK_LABEL)));
    // The top bar goes with the exam; the window keeps its drag bar and buttons.
    this.container.replaceChildren(dragBar(), el('div', { class: 'take-result' }, card));
  }

  // ---- Leaving the route ----

  // Stops the timers and listeners and closes the page's dialogs; nothing is
  // submitted. A text answer still waiting for its save is written now, so
  // that the draft keeps what was typed.
  dispose() {
    if (this.disposed) return;
    if (this.textTimer !== null) this.saveDraft();
    this.disposed = true;
    this.stopRunning();
    if (isOpen(this.confirmDialog)) this.confirmDialog.close();
    if (isOpen(this.leaveDialog)) this.leaveDialog.close();
    if (isOpen(this.signInDialog)) this.signInDialog.close();
  }
}

export async function renderTake(container, param) {
  const page = new TakePage(container, param);
  setCleanup(() => page.dispose(), container);
  await page.open();
}
