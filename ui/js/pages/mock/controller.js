// The simulated exam's controller, the only part of the page that calls
// the host: it fetches the paper, holds the session record
// (exam/session.js), the timers and the rules of the room, keeps the
// user's draft, hands the paper in (exam/hand-in.js) and has the parts of
// the page show what the record says: the room (room.js), the booklet
// (booklet.js), its spreads (turning.js), the answer card (card.js) and
// the scratch pad (pad.js).

import { api, session as signedIn } from '../../api.js';
import { go } from '../../router.js';
import { endSession } from '../shell.js';
import { loadingBox, errorBox, confirmModal, toastOk, failureText, htmlToText } from '../../ui.js';
import { dragBar } from '../../win.js';
import { isObject } from '../../questions.js';
import { TAKE, SUBMIT, normQ } from '../../exam/paper.js';
import { bookletRules as rules, DRAFT_EVERY_MS } from '../../exam/draft.js';
import { ownDraft } from '../../exam/drafts.js';
import { ownerOf } from '../../exam/owners.js';
import { Ticker, bookletTimes, usedText } from '../../exam/clock.js';
import { watchLeaves, leavesEndExam, LEAVE_LIMIT } from '../../exam/leaves.js';
import { askToSignInAgain, isOpen } from '../../exam/submission.js';
import { handInner, refusalText } from '../../exam/hand-in.js';
import { unansweredNumbers } from '../../exam/answer-sheet.js';
import {
  READY, RUNNING, openSession, restoredFrom, begun, answered, valueOf, markToggled, isMarked, movedTo, ticked, timeIsUp,
  leftOnce, handingIn, isAnsweredIn, answeredCount, draftOf,
} from '../../exam/session.js';
import { subjectName } from './layout.js';
import { lifetime } from './lifetime.js';
import { watchRoomKeys } from './rules.js';
import { Room } from './room.js';
import { Booklet } from './booklet.js';
import { Spreads } from './turning.js';
import { AnswerCard } from './card.js';
import { ScratchPad } from './pad.js';

const TIME_UP = '考试时间已到，系统已自动交卷。';
const DRAFT_DELAY_MS = 500;

export class MockExam {
  constructor(container, param) {
    this.container = container;
    this.param = param;
    this.hash = location.hash;
    this.owner = ownerOf(signedIn.user);
    this.scope = lifetime();
    this.session = null;
    this.currentId = null;
    this.restored = false;
    this.beginWanted = false;
    this.saveTimer = null;
    this.draftInterval = null;
    this.signInDialog = null;
    this.countdown = new Ticker(() => this.tick());
    this.scope.listen(window, 'hashchange', () => { if (location.hash !== this.hash) this.leave(); });
    // The developer tools stay shut on this page from its first moment:
    // while the paper loads and on its error box too.
    watchRoomKeys(this.scope, {
      running: () => this.running(),
      refused: (text) => this.room.showBanner(text, false),
      turn: (step) => this.spreads.flipTo(this.spreads.cur + step),
      mark: () => this.toggleMark(this.currentId),
      card: () => this.toggleCard(),
    });
  }

  get gone() {
    return this.scope.ended;
  }

  running() {
    return !this.gone && !!this.session && this.session.phase === RUNNING;
  }

  // ---- Loading ----

  async load() {
    if (this.gone) return;
    // Until the exam root with its top bar is built, a drag bar carries the
    // window buttons (also over the error box).
    this.container.replaceChildren(dragBar(), loadingBox('正在拉取试卷…'));
    let paper;
    try {
      const env = await api.get(TAKE, { exam_id: Number(this.param) });
      paper = env && env.data ? env.data : env;
      if (!isObject(paper) || !Array.isArray(paper.questions)) throw new Error('试卷数据格式错误');
    } catch (error) {
      if (this.gone) return;
      this.container.replaceChildren(dragBar(), errorBox(error, () => this.load(),
        { onBack: () => go('exams'), backLabel: '返回真题市场' }));
      return;
    }
    if (this.gone) return;
    // The address the module read at start-up, or, when that read failed,
    // the one read now: pictures go to the server, not to the page's own
    // origin.
    let baseUrl = api.baseUrlSync();
    if (!baseUrl) {
      try {
        const config = await api.getConfig();
        if (config && typeof config.base_url === 'string') baseUrl = config.base_url;
      } catch { /* pictures then fail like missing ones */ }
      if (this.gone) return;
    }
    await this.start(paper, baseUrl);
  }

  async start(paper, baseUrl) {
    const exam = isObject(paper.exam) ? paper.exam : {};
    const questions = paper.questions.filter(isObject).map(normQ);
    const times = bookletTimes(paper, exam);
    this.exam = exam;
    this.fullTime = times.fullTime;
    this.session = openSession({
      questions, examId: exam.id, recordId: paper.record_id, remaining: times.remaining, phase: READY,
    });
    this.draft = ownDraft(exam.id, this.owner);
    this.handIn = handInner({ rules, draft: this.draft, post: (body) => api.postJSON(SUBMIT, body), isLeft: () => this.gone });
    const title = htmlToText(exam.title) || '考试';
    const sheet = { title, subjectName: subjectName(htmlToText(exam.subject)), exam, duration: times.duration, count: questions.length };
    this.build(sheet, { ...sheet, questions, baseUrl, user: signedIn.user || {} });
    this.container.replaceChildren(this.room.root);
    this.pad.restore();
    this.stopLeaves = watchLeaves('hidden', () => this.leftWindow());
    await this.restoreDraft();
    if (this.gone) return;
    const laid = await this.booklet.layOut(this.room.measureBox, () => this.gone);
    if (!laid) return;
    this.spreads.place(laid, this.booklet.blocksById);
    this.card.build(this.booklet.sections);
    this.booklet.show((q, key) => valueOf(this.session, q, key));
    // The time may have run out while the booklet was being laid out.
    this.booklet.lock(this.session.phase !== RUNNING && this.session.phase !== READY);
    this.drawMarks();
    this.drawProgress();
    this.room.laidOut();
    this.spreads.fitPaper();
    this.scope.listen(window, 'resize', () => this.spreads.fitPaper());
    // The panel's width follows its texts (the clock drops its hours).
    if (typeof ResizeObserver === 'function') {
      this.panelWatch = new ResizeObserver(() => this.spreads.fitPaper());
      this.panelWatch.observe(this.room.hud);
    }
    this.startDraftInterval();
    this.spreads.startTilt();
  }

  build(sheet, paper) {
    const canDraw = () => this.running();
    this.card = new AnswerCard({
      pick: (id) => this.spreads.goToQuestion(id),
      submit: () => this.askSubmit(),
      toggled: (open) => this.room.cardButton.classList.toggle('on', open),
    });
    this.pad = new ScratchPad(this.scope, { examId: this.session.examId, owner: this.owner, canDraw }, {
      toggled: (open) => this.room.padButton.classList.toggle('on', open),
    });
    this.booklet = new Booklet(paper, {
      canAnswer: () => this.running(),
      value: (q, key) => valueOf(this.session, q, key),
      answer: (q, key, value, field) => this.answer(q, key, value, field),
      mark: (id) => this.toggleMark(id),
      current: (id) => { if (this.running()) this.setCurrent(id); },
    });
    this.spreads = new Spreads(this.scope, (id) => this.setCurrent(id));
    this.room = new Room(this.scope, sheet, { nav: this.spreads.nav, card: this.card.node, pad: this.pad.node, padTab: this.pad.tab }, {
      toggleCard: () => this.toggleCard(),
      openPad: () => this.pad.open(),
      submit: () => this.askSubmit(),
      begin: () => this.begin(),
    });
    this.spreads.attach(this.room);
    this.room.drawClock(this.session.remaining);
  }

  // The opening click. A click before the stored draft is in is kept: the
  // time and the rules must not run on an empty answer map, or a paper
  // without time would post nothing and remove the draft that held the
  // answers.
  begin() {
    if (this.gone || this.session.phase !== READY) return;
    if (!this.restored) {
      this.beginWanted = true;
      return;
    }
    this.session = begun(this.session);
    this.room.opened();
    this.countdown.start();
  }

  // ---- The draft ----

  async restoreDraft() {
    const stored = await this.draft.read();
    if (this.gone) return;
    const restored = restoredFrom(this.session, stored, rules);
    this.session = restored.session;
    this.room.drawClock(this.session.remaining);
    this.restored = true;
    if (restored.taken > 0) toastOk('已恢复上次作答进度');
    if (this.beginWanted) this.begin();
  }

  // Every change and every 30 s ask for a save; the save comes 500 ms after
  // the last request.
  requestSave() {
    if (!this.restored || !this.running()) return;
    this.dropPendingSave();
    this.saveTimer = this.scope.later(() => {
      this.saveTimer = null;
      this.writeDraft();
    }, DRAFT_DELAY_MS);
  }

  dropPendingSave() {
    this.scope.cancel(this.saveTimer);
    this.saveTimer = null;
  }

  writeDraft() {
    if (!this.running()) return;
    this.draft.write(draftOf(this.session, rules));
  }

  startDraftInterval() {
    this.stopDraftInterval();
    this.draftInterval = setInterval(() => this.requestSave(), DRAFT_EVERY_MS);
  }

  stopDraftInterval() {
    clearInterval(this.draftInterval);
    this.draftInterval = null;
  }

  // ---- Answers, marks and the current question ----

  change(next) {
    if (next === this.session) return false;
    this.session = next;
    return true;
  }

  // One answer changed; every field showing that answer (two questions with
  // one id share it) but the one being typed in follows.
  answer(q, key, value, field) {
    if (!this.running() || !this.change(answered(this.session, q, key, value))) return;
    this.booklet.show((p, k) => valueOf(this.session, p, k), { only: { q, key }, except: field });
    this.setCurrent(q.id);
    this.drawProgress();
    this.requestSave();
  }

  setCurrent(id) {
    if (this.currentId === id) return;
    this.currentId = id;
    const index = this.session.questions.findIndex((q) => q.id === id);
    this.session = movedTo(this.session, index < 0 ? 0 : index);
    this.drawCard();
  }

  toggleMark(id) {
    if (id === null || !this.running() || !this.change(markToggled(this.session, id))) return;
    this.drawMarks();
    this.requestSave();
  }

  toggleCard() {
    if (this.running()) this.card.toggle();
  }

  drawMarks() {
    this.booklet.drawMarks((id) => isMarked(this.session, id));
    this.drawCard();
  }

  drawProgress() {
    this.room.drawProgress(answeredCount(this.session, rules), this.session.questions.length);
    this.drawCard();
  }

  drawCard() {
    const s = this.session;
    const byId = new Map(s.questions.map((q) => [q.id, q]).reverse());
    this.card.draw({
      answered: answeredCount(s, rules), marked: s.marked.length, total: s.questions.length,
      cell: (id) => ({ answered: isAnsweredIn(s, byId.get(id), rules), marked: isMarked(s, id), current: this.currentId === id }),
    });
  }

  // ---- The clock and the rules ----

  tick() {
    if (this.gone || !this.change(ticked(this.session))) return;
    this.room.drawClock(this.session.remaining);
    if (timeIsUp(this.session)) {
      this.countdown.stop();
      this.forceFinish(TIME_UP);
    }
  }

  // The window was hidden: one more leave.
  leftWindow() {
    if (!this.running() || !this.change(leftOnce(this.session))) return;
    const count = this.session.violations;
    if (leavesEndExam(count)) {
      this.forceFinish(`检测到您第 ${count} 次离开考试页面，根据反作弊规则，考试已被强制终止。`);
    } else if (count === 1) {
      this.room.showBanner(`警告：检测到您离开了考试页面，已记录 1/${LEAVE_LIMIT} 次`, false);
    } else {
      this.room.showBanner(`严重警告：检测到您离开了考试页面，已记录 ${count}/${LEAVE_LIMIT} 次，再次离开将自动终止考试！`, true);
    }
  }

  // ---- Submission ----

  askSubmit() {
    if (!this.running()) return;
    const s = this.session;
    const missing = unansweredNumbers(s.questions, (q) => isAnsweredIn(s, q, rules));
    this.room.askToConfirm(missing, () => this.submit());
  }

  forceFinish(message) {
    if (!this.running()) return;
    confirmModal('考试终止', message, () => {}, '我知道了');
    this.submit();
  }

  async submit() {
    const sending = this.gone ? null : handingIn(this.session);
    if (!sending) return;
    this.session = sending;
    this.countdown.stop();
    this.stopDraftInterval();
    // The draft goes to disk with the paper, so the save still waiting
    // is not needed any more.
    this.dropPendingSave();
    this.card.close();
    this.room.closeConfirm();
    this.pad.close();
    this.booklet.lock(true);
    this.pad.flush();
    const out = await this.handIn(sending);
    if (out.accepted) this.pad.removeStored();
    if (out.left) return;
    this.session = out.session;
    if (out.accepted) {
      this.showResult(out.result);
      return;
    }
    const { error, retryIn } = out;
    // A lost session: the paper cannot go until the user signs in again,
    // and this page has no way out of its own.
    if (error && error.unauthorized && !isOpen(this.signInDialog)) {
      this.signInDialog = askToSignInAgain(() => this.draft.write(draftOf(this.session, rules)), endSession);
    }
    this.room.showBanner(refusalText(failureText(error), retryIn), true);
    if (retryIn !== null) {
      // The time is over: the paper stays locked and goes again, at a
      // growing pace, under the one dialog already shown.
      this.scope.later(() => this.submit(), retryIn);
      return;
    }
    this.booklet.lock(false);
    this.countdown.start();
    this.startDraftInterval();
  }

  showResult(result) {
    this.closeSignIn();
    const s = this.session;
    this.room.showResult(result, {
      used: usedText(this.fullTime, s.remaining),
      answered: answeredCount(s, rules),
      count: s.questions.length,
      violations: s.violations,
      timeUp: timeIsUp(s),
    }, this.exam.total_score);
  }

  closeSignIn() {
    if (isOpen(this.signInDialog)) this.signInDialog.close();
  }

  // ---- Leaving ----

  // Everything the page started stops; nothing is submitted. The last
  // answers still waiting for their merged save go to disk now; a pad
  // stroke still waiting is dropped.
  leave() {
    if (this.gone) return;
    this.closeSignIn();
    if (this.saveTimer !== null) {
      this.dropPendingSave();
      this.writeDraft();
    }
    this.scope.end();
    if (this.panelWatch) this.panelWatch.disconnect();
    this.countdown.stop();
    this.stopDraftInterval();
    if (this.stopLeaves) this.stopLeaves();
    this.stopLeaves = null;
    if (this.spreads) this.spreads.stopTilt();
    if (this.pad) this.pad.leave();
    if (this.room) this.room.root.remove();
  }
}
