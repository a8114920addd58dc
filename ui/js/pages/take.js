// Exam taking (route "take", full window): one timed exam on one paper, one
// question at a time, with an answer sheet, marks for review, a local draft
// that survives a restart, counting of the times the user leaves the window,
// and submission with an inline result. Without the service the page falls
// back to the paper cached on the machine, for browsing only.
//
// The paper, the draft, the clock, leave counting and the submission's
// rules come from the exam core (../exam/); this module lays them out.

import { api } from '../api.js';
import { go, setCleanup } from '../router.js';
import { endSession } from './shell.js';
import {
  el, loadingBox, errorBox, banner, chip, confirmModal, toastOk, toastErr, failureText,
  fmtScore, fmtHms, htmlToText, renderMathIn, autoGrow, scrollIntoViewOnFocus, routeId,
} from '../ui.js';
import { windowControls, dragBar } from '../win.js';
import { text, finiteOr0, isObject } from '../questions.js';
import { TAKE, SUBMIT, normalizeQ, subKey, hasSubs, isSlotFilled, optionLetter } from '../exam/paper.js';
import { readDraft, draftRecord, fitForTaking, DRAFT_EVERY_MS } from '../exam/draft.js';
import { examDrafts } from '../exam/drafts.js';
import { Ticker, startSeconds, timeTone, retryPace, LOW_S, LAST_S } from '../exam/clock.js';
import { watchLeaves, leavesEndExam, LEAVE_LIMIT } from '../exam/leaves.js';
import { askToSignInAgain, submissionBody, resultData, present, isOpen } from '../exam/submission.js';
import {
  answeredCount, unansweredNumbers, cellClass, setText, setClass, keepCellInView, cellsById,
} from '../exam/answer-sheet.js';

// The question normaliser and the draft store stay importable from exam
// taking, where plugins and tests have found them.
export { normalizeQ } from '../exam/paper.js';
export { examDrafts } from '../exam/drafts.js';

const TEXT_SAVE_MS = 400;
const TIME_UP = '考试时间已到，系统自动交卷';
const BACK_LABEL = '返回真题市场';

const CHEVRON = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" '
  + 'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M15 18l-6-6 6-6"/></svg>';

// ---- Result fields -----------------------------------------------------------------

function isPassed(v) {
  if (typeof v === 'string') return /^(1|true)$/i.test(v.trim());
  if (typeof v === 'number') return v !== 0 && !Number.isNaN(v);
  return v === true;
}

// The fields of the service's answer to a submission.
function resultOf(env) {
  const r = resultData(env);
  const total = [r.total_count, r.total, r.question_count].find(present);
  return {
    passed: present(r.is_passed) ? r.is_passed : r.passed,
    score: present(r.score) ? r.score : r.total_score,
    correct: r.correct_count,
    total,
    message: r.message,
  };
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
    this.countdown = new Ticker(() => this.tick());
    this.draftTimer = null;
    this.textTimer = null;
    this.retryTimer = null;
    this.retryPace = retryPace();
    this.stopLeaves = null;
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
    const draft = readDraft(this.questions, await examDrafts.load(this.draftId), fitForTaking);
    let restored = 0;
    for (const q of this.questions) {
      if (!draft.answers.has(q.id)) continue;
      const member = draft.answers.get(q.id);
      this.answers.set(q.id, hasSubs(q) ? q.sub_questions.map((s, i) => member[String(subKey(s, i))]) : member);
      if (this.isAnswered(q)) restored += 1;
    }
    this.kept = draft.kept;
    draft.marked.forEach((id) => this.marked.add(id));
    if (draft.index !== null) this.cur = draft.index;
    if (draft.remaining !== null) this.remaining = draft.remaining;
    if (restored > 0) toastOk('已恢复上次作答进度');
  }

  // ---- Answers ----

  isAnswered(q) {
    const value = this.answers.get(q.id);
    if (hasSubs(q)) return Array.isArray(value) && value.some(isSlotFilled);
    return isSlotFilled(value);
  }

  answeredCount() {
    return answeredCount(this.questions, (q) => this.isAnswered(q));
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
    return draftRecord({
      questions: this.questions, answers, kept: this.kept, marked: this.marked, index: this.cur, remaining: this.remaining,
    });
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
    this.timerEl.className = `take-timer ${timeTone(left)}`;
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
      return el('div', { class: 'opt-list' }, part.options.map((o, i) => row(htmlToText(o), value === i, optionLetter(i) ?? '',
        () => { if (value !== i) this.choose(owner, position, i); })));
    }
    if (part.qtype === 'multiple_choice') {
      const chosen = Array.isArray(value) ? value.filter((v) => Number.isInteger(v)) : [];
      return el('div', { class: 'opt-list' }, part.options.map((o, i) => row(htmlToText(o), chosen.includes(i), optionLetter(i) ?? '',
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

  // The cells are made once; each drawing only sets what changed on them.
  buildSheet() {
    this.cells = this.questions.map((q, i) => el('button', {
      class: 'sheet-cell', type: 'button', 'aria-label': `第 ${i + 1} 题`,
      onclick: () => { this.showDrawer(false); this.moveTo(i); },
    }, String(i + 1)));
    this.positionsById = cellsById(this.questions.map((q) => q.id), this.questions.map((_, i) => i));
    this.gridEl.replaceChildren(...this.cells);
  }

  drawSheetCount() {
    setText(this.sheetCountEl, `已答 ${this.answeredCount()}/${this.questions.length}`);
  }

  drawCell(i) {
    const q = this.questions[i];
    const state = { answered: this.isAnswered(q), marked: this.marked.has(q.id), current: i === this.cur };
    setClass(this.cells[i], cellClass('sheet-cell', state, { markHidesAnswer: true }));
  }

  drawSheet() {
    this.drawSheetCount();
    this.cells.forEach((_, i) => this.drawCell(i));
    keepCellInView(this.gridEl, this.cells[this.cur]);
    setText(this.markBtn, this.marked.has(this.questions[this.cur].id) ? '取消标记' : '标记本题');
  }

  // ---- Countdown, draft interval and leave counting ----

  run() {
    this.draftTimer = setInterval(() => this.saveDraft(), DRAFT_EVERY_MS);
    this.listen();
    this.startCountdown();
  }

  startCountdown() {
    this.countdown.start();
  }

  tick() {
    if (this.submitted) return;
    this.remaining -= 1;
    if (this.remaining <= LOW_S && !this.warned5) {
      this.warned5 = true;
      toastErr('考试时间不足 5 分钟');
    }
    if (this.remaining <= LAST_S && !this.warned1) {
      this.warned1 = true;
      toastErr('考试时间不足 1 分钟！');
    }
    this.drawTimer();
    if (this.remaining <= 0) {
      this.countdown.stop();
      this.submit({ auto: true, reason: TIME_UP });
    }
  }

  listen() {
    if (this.stopLeaves) return;
    this.stopLeaves = watchLeaves('visible', () => this.comeBack());
  }

  // The user has come back to the window: one more leave.
  comeBack() {
    if (this.submitted) return;
    this.violations += 1;
    if (leavesEndExam(this.violations)) {
      if (!isOpen(this.leaveDialog)) {
        this.leaveDialog = confirmModal('警告：离开考场', '已多次离开考试页面，系统将自动交卷。', () => {}, '我知道了');
      }
      this.submit({ auto: true, reason: 'cheating' });
      return;
    }
    toastErr(`警告：离开考试页面（第 ${this.violations}/${LEAVE_LIMIT} 次），达到 ${LEAVE_LIMIT} 次将自动交卷`);
  }

  // Stops everything that runs by itself: the countdown, the draft interval,
  // a pending text save, a pending retry and leave counting.
  stopRunning() {
    this.countdown.stop();
    clearInterval(this.draftTimer);
    clearTimeout(this.textTimer);
    clearTimeout(this.retryTimer);
    this.draftTimer = null;
    this.textTimer = null;
    this.retryTimer = null;
    if (this.stopLeaves) {
      this.stopLeaves();
      this.stopLeaves = null;
    }
  }

  // ---- Submission ----

  askSubmit() {
    if (this.submitted || isOpen(this.confirmDialog)) return;
    const unanswered = unansweredNumbers(this.questions, (q) => this.isAnswered(q)).length;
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
    return submissionBody({
      examId: this.exam.id, recordId: this.recordId, answers, marked: this.marked, violations: this.violations,
    });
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
        this.signInDialog = askToSignInAgain(() => this.writeDraftNow(), endSession);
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
    const delay = this.retryPace.next();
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
