// The countdown and the submission of the simulated exam: the
// confirmation, the paper handed in, its retry once the time is up, a lost
// session, and the result. Methods of the page (see page.js).

import { api } from '../../api.js';
import { go } from '../../router.js';
import { el, confirmModal, fmtScore, fmtHms, failureText } from '../../ui.js';
import { isPluginActive } from '../../plugin-state.js';
import { SUBMIT } from '../../exam/paper.js';
import { examDrafts } from '../../exam/drafts.js';
import { LOW_S, usedText } from '../../exam/clock.js';
import { askToSignInAgain, submissionBody, resultData, isOpen } from '../../exam/submission.js';
import { unansweredNumbers } from '../../exam/answer-sheet.js';
import { endSession } from '../shell.js';
import { isAnsweredSim } from './layout.js';

const TIME_UP = '考试时间已到，系统已自动交卷。';

export class Submission {
  // ---- Countdown ----

  startCountdown() {
    this.countdown.start();
  }

  tick() {
    if (this.submitted || this.gone) return;
    this.remaining -= 1;
    this.clock.textContent = fmtHms(Math.max(0, this.remaining));
    this.clock.classList.toggle('low', this.remaining <= LOW_S);
    if (this.remaining <= 0) {
      this.stopCountdown();
      // The stored draft stays until the service takes the paper; if it
      // refuses, reopening must not give back the seconds of the last
      // save.
      this.dropPendingSave();
      this.writeDraft();
      this.forceFinish(TIME_UP);
    }
  }

  stopCountdown() {
    this.countdown.stop();
  }

  // ---- Submission ----

  askSubmit() {
    if (!this.running()) return;
    const missing = unansweredNumbers(this.questions, (q) => isAnsweredSim(q, this.answers[q.id]));
    const message = missing.length
      ? el('p', { class: 'sim-confirm-text' }, '还有 ', el('em', null, missing.join('、')), ` 共 ${missing.length} 题未作答。`,
        el('br'), '交卷后将无法继续修改，确定交卷吗？')
      : el('p', { class: 'sim-confirm-text' }, '所有题目均已作答。', el('br'), '交卷后将无法继续修改，确定交卷吗？');
    this.confirmLayer.replaceChildren(el('div', { class: 'sim-confirm-card' },
      el('div', { class: 'sim-confirm-title' }, '交 卷 确 认'),
      message,
      el('div', { class: 'sim-confirm-actions' },
        el('button', { class: 'sim-btn', type: 'button', onclick: () => this.closeConfirm() }, '继续作答'),
        el('button', { class: 'sim-btn primary', type: 'button', onclick: () => { this.closeConfirm(); this.submitExam(); } }, '确定交卷'))));
    this.confirmLayer.classList.add('show');
  }

  closeConfirm() {
    this.confirmLayer.classList.remove('show');
    this.confirmLayer.replaceChildren();
  }

  forceFinish(message) {
    if (this.submitted || this.gone) return;
    confirmModal('考试终止', message, () => {}, '我知道了');
    this.submitExam();
  }

  async submitExam() {
    if (this.submitted || !this.started || this.gone) return;
    this.submitted = true;
    this.stopCountdown();
    this.stopDraftInterval();
    this.dropPendingSave();
    this.closeCard();
    this.closeConfirm();
    this.closePad();
    this.lockFields(true);
    this.flushPad();
    await this.send();
  }

  submissionBody() {
    return submissionBody({
      examId: this.examId,
      recordId: this.recordId,
      answers: JSON.parse(JSON.stringify(this.answers)),
      marked: this.marked,
      violations: this.violations,
    });
  }

  async send() {
    let env;
    try {
      env = await api.postJSON(SUBMIT, this.submissionBody());
    } catch (error) {
      if (this.gone) return;
      const reason = failureText(error);
      // A lost session: the paper cannot go until the user signs in again,
      // and this page has no way out of its own.
      if (error && error.unauthorized && !isOpen(this.signInDialog)) {
        this.signInDialog = askToSignInAgain(() => this.writeDraft(), endSession);
      }
      if (this.remaining <= 0) {
        // The time is over: the paper stays locked and goes again, at a
        // growing pace, under the one dialog already shown.
        const delay = this.retryPace.next();
        this.showBanner(`交卷失败：${reason}（${Math.round(delay / 1000)} 秒后自动重试）`, true);
        this.retryTimer = this.later(() => { this.retryTimer = null; this.send(); }, delay);
        return;
      }
      this.submitted = false;
      this.lockFields(false);
      this.showBanner(`交卷失败：${reason}（已恢复考试状态）`, true);
      // The draft holds everything up to the refusal at once, for a user who
      // signs in again or closes the client now.
      this.writeDraft();
      this.startCountdown();
      this.startDraftInterval();
      return;
    }
    // Only a submission the service took removes the local copies.
    examDrafts.clear(this.examId);
    this.removePadPicture();
    if (this.gone) return;
    this.showResult(resultData(env));
  }

  showResult(result) {
    this.closeConfirm();
    this.closeSignIn();
    const passed = result.is_passed === true;
    const note = result.status === 'cheated'
      ? '（切屏超限，考试已被强制终止）'
      : this.remaining <= 0 ? '（考试时间到，自动交卷）' : '';
    const line = (label, value) => el('div', { class: 'sim-result-line' }, el('span', null, label), el('b', null, value));
    const history = el('button', { class: 'sim-btn', type: 'button', onclick: () => go('history') }, '查看历史成绩');
    history.hidden = !isPluginActive('study-records');
    this.resultLayer.replaceChildren(el('div', { class: 'sim-result-card' },
      el('div', { class: 'sim-result-title' }, '考 试 结 束'),
      el('div', { class: 'sim-result-score' },
        `得分 ${fmtScore(result.total_score ?? 0)} / ${fmtScore(this.exam.total_score)}`,
        el('span', { class: passed ? 'sim-pass' : 'sim-fail' }, passed ? '及　格' : '未及格')),
      line('用时：', usedText(this.fullTime, this.remaining)),
      line('已作答：', `${this.answeredCount()} / ${this.questions.length} 题`),
      line('答对：', `${fmtScore(result.correct_count ?? 0)} 题次（含材料小题）`),
      line('切出页面：', `${this.violations} 次`),
      note ? el('div', { class: 'sim-result-note' }, note) : null,
      el('div', { class: 'sim-result-actions' },
        el('button', { class: 'sim-btn primary', type: 'button', onclick: () => go('exams') }, '返回真题市场'),
        history)));
    this.resultLayer.classList.add('show');
  }
}
