// The session of one paper on one exam page, from the first answer to the
// result, as a plain record in the draft's shape:
//   { questions, examId, recordId, answers, kept, marked, index, remaining,
//     violations, phase }
// `answers` maps a question id (as text) to its value, or for a question
// with sub-questions to an object of sub-values by sub key; `kept` is what
// the stored draft held that this page cannot show. Each function below
// returns a new record and leaves the one it got unchanged; a change the
// phase does not allow returns the record it got. The page's own rules of
// answering come in as `rules` (draft.js).
//
// The phases: "ready" (the booklet before its opening click), "running",
// "sending" (the paper is on its way: nothing changes), "locked" (the time
// is up and the service refused the paper: it stays as it was handed in,
// and goes again), "done".
//
// Plain logic only: this module loads without a document.

import { isObject } from '../questions.js';
import { readDraft, draftRecord, answersFor } from './draft.js';

export const READY = 'ready';
export const RUNNING = 'running';
export const SENDING = 'sending';
export const LOCKED = 'locked';
export const DONE = 'done';

export function present(v) {
  return v !== undefined && v !== null;
}

// `recordId`: the service's record of this sitting as the paper gave it;
// a paper without one is handed in with 0.
export function openSession({ questions, examId, recordId, remaining = 0, phase = RUNNING }) {
  return {
    questions, examId, recordId: present(recordId) ? recordId : 0, answers: {}, kept: {}, marked: [], index: 0, remaining,
    violations: 0, phase,
  };
}

const running = (s) => s.phase === RUNNING;

// The session once a stored draft (the user's own record, or null) is
// read into it, and how much it gave: `taken` answers, and the `answered`
// questions they leave answered on this page.
export function restoredFrom(session, stored, rules) {
  const d = readDraft(session.questions, stored, rules.fit);
  const next = {
    ...session,
    answers: { ...d.taken },
    kept: d.kept,
    marked: [...d.marked],
    index: rules.keepsPosition && d.index !== null ? d.index : session.index,
    remaining: d.remaining !== null ? d.remaining : session.remaining,
  };
  return { session: next, taken: d.answers.size, answered: answeredCount(next, rules) };
}

export function begun(session) {
  return session.phase === READY ? { ...session, phase: RUNNING } : session;
}

// The value of question `q`, or of its sub-question `key` (null for the
// question's own).
export function valueOf(session, q, key = null) {
  const member = session.answers[String(q.id)];
  if (key === null) return member;
  return isObject(member) ? member[key] : undefined;
}

// An answer given: `value` undefined takes it back. A question whose
// object of sub-values becomes empty has no member any more.
export function answered(session, q, key, value) {
  if (!running(session)) return session;
  const id = String(q.id);
  const answers = { ...session.answers };
  if (key === null) {
    if (value === undefined) delete answers[id]; else answers[id] = value;
  } else {
    const subs = isObject(answers[id]) ? { ...answers[id] } : {};
    if (value === undefined) delete subs[key]; else subs[key] = value;
    if (Object.keys(subs).length) answers[id] = subs; else delete answers[id];
  }
  return { ...session, answers };
}

export function isMarked(session, id) {
  return session.marked.includes(id);
}

export function markToggled(session, id) {
  if (!running(session)) return session;
  const marked = isMarked(session, id) ? session.marked.filter((m) => m !== id) : [...session.marked, id];
  return { ...session, marked };
}

export function movedTo(session, index) {
  if (!Number.isInteger(index) || index < 0 || index >= session.questions.length) return session;
  return { ...session, index };
}

// One second less; only while the exam runs.
export function ticked(session) {
  if (!running(session)) return session;
  return { ...session, remaining: session.remaining - 1 };
}

export function timeIsUp(session) {
  return session.remaining <= 0;
}

// One more leave of the window; only while the exam runs.
export function leftOnce(session) {
  if (!running(session)) return session;
  return { ...session, violations: session.violations + 1 };
}

// ---- Handing in ----

// The paper on its way, or null when it cannot go now (not yet begun,
// already on its way or handed in).
export function handingIn(session) {
  return running(session) || session.phase === LOCKED ? { ...session, phase: SENDING } : null;
}

// The service refused the paper: the exam goes on, unless the time is up,
// in which case the paper stays as it was handed in until it goes again.
export function refused(session) {
  return { ...session, phase: timeIsUp(session) ? LOCKED : RUNNING };
}

export function handedIn(session) {
  return { ...session, phase: DONE };
}

export function isAnsweredIn(session, q, rules) {
  return rules.isAnswered(q, session.answers[String(q.id)]);
}

export function answeredCount(session, rules) {
  return session.questions.filter((q) => isAnsweredIn(session, q, rules)).length;
}

// The `ExamDraft` the page stores.
export function draftOf(session, rules) {
  return draftRecord({
    questions: session.questions,
    answers: answersFor(session.questions, session.answers, rules, 'draftMember'),
    kept: session.kept,
    marked: session.marked,
    index: session.index,
    remaining: session.remaining,
  });
}

// The body of the submission.
export function submissionOf(session, rules) {
  return {
    exam_id: session.examId,
    record_id: session.recordId,
    answers: answersFor(session.questions, session.answers, rules, 'handedIn'),
    marked_questions: [...session.marked],
    cheat_violations: session.violations,
  };
}

// ---- The result ----

// Whether the service's pass flag says passed: true, a number other than
// 0, or the text "1" or "true".
export function isPassed(v) {
  if (typeof v === 'string') return /^(1|true)$/i.test(v.trim());
  if (typeof v === 'number') return v !== 0 && !Number.isNaN(v);
  return v === true;
}

// The fields of the service's answer to a submission, from its "data"
// object when it has one, else from the answer itself. `passed` is null
// when the answer has no pass flag.
export function readResult(env) {
  const r = env && isObject(env.data) ? env.data : (isObject(env) ? env : {});
  const flag = present(r.is_passed) ? r.is_passed : r.passed;
  return {
    passed: present(flag) ? isPassed(flag) : null,
    score: present(r.score) ? r.score : r.total_score,
    totalScore: r.total_score,
    correct: r.correct_count,
    total: [r.total_count, r.total, r.question_count].find(present),
    message: r.message,
    status: r.status,
  };
}
