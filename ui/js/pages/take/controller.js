// Exam taking's controller, the only part of the page that calls the host:
// it fetches the paper (or the copy cached on the machine), holds the
// session record (exam/session.js) and the timers, keeps the user's draft,
// hands the paper in (exam/hand-in.js) and has the views draw what the
// record says.

import { api, session as signedIn } from '../../api.js';
import { go } from '../../router.js';
import { endSession } from '../shell.js';
import { loadingBox, errorBox, confirmModal, toastOk, toastErr, failureText, routeId } from '../../ui.js';
import { dragBar } from '../../win.js';
import { text, isObject } from '../../questions.js';
import { TAKE, SUBMIT, normalizeQ } from '../../exam/paper.js';
import { takingRules as rules, DRAFT_EVERY_MS } from '../../exam/draft.js';
import { ownDraft } from '../../exam/drafts.js';
import { ownerOf } from '../../exam/owners.js';
import { Ticker, startSeconds, LOW_S, LAST_S } from '../../exam/clock.js';
import { watchLeaves, leavesEndExam, LEAVE_LIMIT } from '../../exam/leaves.js';
import { askToSignInAgain, isOpen } from '../../exam/submission.js';
import { handInner, refusalText } from '../../exam/hand-in.js';
import {
  RUNNING, openSession, restoredFrom, answered, markToggled, movedTo, ticked, timeIsUp, leftOnce, handingIn,
  handedIn, valueOf, isMarked, isAnsweredIn, answeredCount, draftOf,
} from '../../exam/session.js';
import { takeScreen, BACK_LABEL } from './screen.js';
import { questionCard } from './question.js';
import { answerSheet } from './sheet.js';
import { showResult } from './result.js';

const TEXT_SAVE_MS = 400;
const TIME_UP = '考试时间已到，系统自动交卷';

export class TakeExam {
  constructor(container, param) {
    this.container = container;
    this.examParam = routeId(param);
    this.owner = ownerOf(signedIn.user);
    this.disposed = false;
    this.session = null;
    // Each warning of the time is given once.
    this.warned = { low: false, last: false };
    this.countdown = new Ticker(() => this.tick());
    this.timers = { draft: null, text: null, retry: null };
    this.stopLeaves = null;
    this.dialogs = { confirm: null, leave: null, signIn: null };
  }

  // ---- Opening ----

  async open() {
    this.stopRunning();
    this.session = null;
    // Until the exam's own top bar is built, a drag bar carries the window
    // buttons (also over the error box).
    this.container.replaceChildren(dragBar(), loadingBox('正在拉取试卷…'));
    if (this.examParam === null) {
      this.showError('试卷编号无效');
      return;
    }
    let paper;
    let offline = false;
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
      offline = true;
    }
    if (this.disposed) return;
    if (!isObject(paper)) paper = {};
    const exam = isObject(paper.exam) ? paper.exam : {};
    const questions = (Array.isArray(paper.questions) ? paper.questions : []).map(normalizeQ);
    if (!questions.length) {
      this.showError('试卷中没有题目');
      return;
    }
    this.exam = exam;
    this.offline = offline;
    this.draft = ownDraft(exam.id, this.owner);
    this.handIn = handInner({
      rules, draft: this.draft, post: (body) => api.postJSON(SUBMIT, body), isLeft: () => this.disposed,
    });
    const opened = openSession({
      questions, examId: exam.id, recordId: paper.record_id, remaining: startSeconds(paper, exam),
    });
    const restored = restoredFrom(opened, await this.draft.read(), rules);
    // Left while the draft was on its way: nothing of this page shows any more.
    if (this.disposed) return;
    this.session = restored.session;
    if (restored.answered > 0) toastOk('已恢复上次作答进度');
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

  build() {
    const ids = this.session.questions.map((q) => q.id);
    this.sheet = answerSheet(ids, {
      pick: (i) => { this.screen.showDrawer(false); this.moveTo(i); },
      mark: () => this.toggleMark(),
      submit: () => this.askSubmit(),
    });
    this.screen = takeScreen({ title: text(this.exam.title) || '考试', offline: this.offline, sheet: this.sheet.node }, {
      back: () => go('exams'),
      submit: () => this.askSubmit(),
      previous: () => this.moveTo(this.session.index - 1),
      next: () => { if (this.isLast()) this.askSubmit(); else this.moveTo(this.session.index + 1); },
    });
    this.drawQuestion = questionCard(this.screen.card, {
      choose: (q, key, value) => this.choose(q, key, value),
      type: (q, key, value) => this.type(q, key, value),
    });
    this.container.replaceChildren(this.screen.root);
  }

  // ---- Drawing what the record says ----

  view() {
    const s = this.session;
    const current = s.questions[s.index];
    return {
      index: s.index,
      answered: answeredCount(s, rules),
      currentMarked: isMarked(s, current.id),
      locked: s.phase !== RUNNING,
      cell: (i) => ({ answered: isAnsweredIn(s, s.questions[i], rules), marked: isMarked(s, s.questions[i].id), current: i === s.index }),
    };
  }

  isLast() {
    return this.session.index === this.session.questions.length - 1;
  }

  drawProgress(view) {
    const s = this.session;
    this.screen.drawProgress({ index: s.index, total: s.questions.length, answered: view.answered, marked: s.marked.length });
  }

  draw() {
    const s = this.session;
    const view = this.view();
    const q = s.questions[s.index];
    this.drawProgress(view);
    this.drawQuestion({
      q, position: s.index, total: s.questions.length, marked: view.currentMarked, locked: view.locked,
      value: (key) => valueOf(s, q, key),
    });
    this.sheet.draw(view);
    this.screen.drawNav({ first: s.index === 0, last: this.isLast() });
  }

  // ---- What the user does ----

  change(next) {
    if (next === this.session) return false;
    this.session = next;
    return true;
  }

  // A choice: stored, drawn and saved at once.
  choose(q, key, value) {
    if (!this.change(answered(this.session, q, key, value))) return;
    this.draw();
    this.saveDraft();
  }

  // A keystroke in a text answer: the sheet and the counts follow at once,
  // the draft 400 ms after the last key. The question is not drawn again,
  // which would take the focus out of the text area.
  type(q, key, value) {
    if (!this.change(answered(this.session, q, key, value))) return;
    const view = this.view();
    this.drawProgress(view);
    this.sheet.drawCount(view);
    this.sheet.drawCellsOf(view, q.id);
    clearTimeout(this.timers.text);
    this.timers.text = setTimeout(() => {
      this.timers.text = null;
      this.saveDraft();
    }, TEXT_SAVE_MS);
  }

  toggleMark() {
    const s = this.session;
    if (!this.change(markToggled(s, s.questions[s.index].id))) return;
    this.draw();
    this.saveDraft();
  }

  moveTo(index) {
    const moved = index !== this.session.index;
    if (!this.change(movedTo(this.session, index))) return;
    this.draw();
    if (moved) this.screen.root.scrollTo({ top: 0 });
  }

  // Nothing is written offline (the draft on disk waits for a real
  // submission), once the paper is on its way or handed in, or after the
  // page has been left.
  saveDraft() {
    if (this.offline || this.disposed || this.session.phase !== RUNNING) return;
    this.draft.write(draftOf(this.session, rules));
  }

  // ---- Countdown, draft interval and leave counting ----

  run() {
    this.timers.draft = setInterval(() => this.saveDraft(), DRAFT_EVERY_MS);
    this.stopLeaves = watchLeaves('visible', () => this.comeBack());
    this.countdown.start();
  }

  tick() {
    if (!this.change(ticked(this.session))) return;
    const left = this.session.remaining;
    if (left <= LOW_S && !this.warned.low) {
      this.warned.low = true;
      toastErr('考试时间不足 5 分钟');
    }
    if (left <= LAST_S && !this.warned.last) {
      this.warned.last = true;
      toastErr('考试时间不足 1 分钟！');
    }
    this.screen.drawTimer(left);
    if (timeIsUp(this.session)) {
      this.countdown.stop();
      this.submit(TIME_UP);
    }
  }

  // The user has come back to the window: one more leave.
  comeBack() {
    if (!this.change(leftOnce(this.session))) return;
    const count = this.session.violations;
    if (leavesEndExam(count)) {
      if (!isOpen(this.dialogs.leave)) {
        this.dialogs.leave = confirmModal('警告：离开考场', '已多次离开考试页面，系统将自动交卷。', () => {}, '我知道了');
      }
      this.submit('cheating');
      return;
    }
    toastErr(`警告：离开考试页面（第 ${count}/${LEAVE_LIMIT} 次），达到 ${LEAVE_LIMIT} 次将自动交卷`);
  }

  // Stops everything that runs by itself: the countdown, the draft interval,
  // a pending text save, a pending retry and leave counting.
  stopRunning() {
    this.countdown.stop();
    clearInterval(this.timers.draft);
    clearTimeout(this.timers.text);
    clearTimeout(this.timers.retry);
    this.timers = { draft: null, text: null, retry: null };
    if (this.stopLeaves) {
      this.stopLeaves();
      this.stopLeaves = null;
    }
  }

  // ---- Submission ----

  askSubmit() {
    if (this.session.phase !== RUNNING || isOpen(this.dialogs.confirm)) return;
    const unanswered = this.session.questions.length - answeredCount(this.session, rules);
    const message = unanswered > 0 ? `还有 ${unanswered} 题未作答，确定交卷吗？` : '全部作答完成，确定交卷吗？';
    // The dialog stays open until the submission has finished.
    this.dialogs.confirm = confirmModal('交卷确认', message, () => this.submit(), '确认交卷');
  }

  // `reason`: the toast of an automatic submission.
  async submit(reason = null) {
    const sending = handingIn(this.session);
    if (!sending) return;
    this.session = sending;
    this.stopRunning();
    if (reason) toastErr(reason);
    this.draw();
    // Offline nothing is sent, so the draft stays for a later, real submission.
    if (this.offline) {
      this.session = handedIn(sending);
      this.showResult({ passed: null, message: '离线状态下无法计分交卷' });
      return;
    }
    const out = await this.handIn(sending);
    if (out.left) return;
    this.session = out.session;
    if (out.accepted) {
      this.showResult(out.result);
      return;
    }
    const error = out.error;
    toastErr(refusalText(failureText(error), out.retryIn));
    if (error && error.unauthorized && !isOpen(this.dialogs.signIn)) {
      this.dialogs.signIn = askToSignInAgain(() => this.draft.write(draftOf(this.session, rules)), endSession);
    }
    this.draw();
    this.resume(out.retryIn);
  }

  // After a refusal the exam goes on; once the time is up the paper stays
  // as it was handed in and goes again after `retryIn` ms.
  resume(retryIn) {
    if (retryIn !== null) {
      this.timers.retry = setTimeout(() => {
        this.timers.retry = null;
        this.submit(TIME_UP);
      }, retryIn);
      return;
    }
    this.run();
  }

  showResult(result) {
    for (const name of ['confirm', 'signIn']) if (isOpen(this.dialogs[name])) this.dialogs[name].close();
    showResult(this.container, result, this.offline);
  }

  // ---- Leaving the route ----

  // Stops the timers and listeners and closes the page's dialogs; nothing is
  // submitted. A text answer still waiting for its save is written now, so
  // that the draft keeps what was typed.
  dispose() {
    if (this.disposed) return;
    if (this.timers.text !== null) this.saveDraft();
    this.disposed = true;
    this.stopRunning();
    for (const dialog of Object.values(this.dialogs)) if (isOpen(dialog)) dialog.close();
  }
}
