// One practice run: its answers and counts, its progress restored and
// saved, mounting and leaving, and finishing with the summary. Drawing the
// run is view.js's; the practice tools are review.js, comments.js and
// pad.js.

import { api, session } from '../../api.js';
import { go, setCleanup, rerender } from '../../router.js';
import { el, utcStamp } from '../../ui.js';
import { isPluginActive } from '../../plugin-state.js';
import { text as asText } from '../../questions.js';
import { normalizePracticeQ as normalizeQ } from '../../exam/paper.js';
import { answeredCount } from '../../exam/answer-sheet.js';
import { judge, restoredAnswer, keyedByPosition, formValue, objectOr } from './judging.js';
import { ownerOf } from '../../exam/owners.js';
import { RecordSync, recordRuns, adoptHeldRun, inStoreOrder, ownProgress } from './sync.js';
import { fullWindow, RECORDS_PLUGIN, RECORDS_ROUTE } from './screens.js';
import { showRedoReview } from './review.js';
import { mountPad } from './pad.js';
import { RunView } from './view.js';

export class PracticePage {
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
    this.progress = ownProgress(examId, ownerOf(session.user));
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
    return answeredCount(this.questions, (q) => this.isAnswered(q));
  }

  correctCount() {
    return answeredCount(this.questions, (q) => this.isCorrect(q));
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
    const progress = objectOr(await this.progress.read());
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
    return this.progress.write(progress);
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
      if (completed) this.progress.remove();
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
    this.progress.remove();
    this.cur = 0;
    this.drawnPos = null;
    this.startedAt = Date.now();
    this.finished = false;
    this.mountView();
  }
}

// The drawing of the run joins its own methods; none may be named alike.
for (const name of Object.getOwnPropertyNames(RunView.prototype)) {
  if (name === 'constructor') continue;
  if (Object.prototype.hasOwnProperty.call(PracticePage.prototype, name)) throw new Error(`practice: ${name} is defined twice`);
  Object.defineProperty(PracticePage.prototype, name, Object.getOwnPropertyDescriptor(RunView.prototype, name));
}
