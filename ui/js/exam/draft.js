// The draft record `ExamDraft` of one paper, read and written through one
// codec by exam taking and by the simulated exam:
//   { question_ids, answers: {"<question id>": member}, marked, index, remaining }
// Each page fits a stored member to the form it shows (`fit`); what a page
// cannot show (a member for a question it does not know, a value of a form
// it has no field for, a sub-answer under a key it does not use) it keeps
// as it came and writes back beside its own answers, so that the other
// page finds it unchanged.
//
// Plain logic only: this module loads without a document.

import { isObject } from '../questions.js';
import { subKey, hasSubs, isSlotFilled, isValueFilled } from './paper.js';

// Both pages write the whole draft again every 30 s as well.
export const DRAFT_EVERY_MS = 30000;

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

// Reads a stored draft for the paper `questions` (each with a numeric
// `id`). `fit(q, member)` gives what the page takes of a member that is
// not null, in the page's own form, or undefined for nothing; the first
// question of an id decides. Returns
//   answers:   question id (number) to what was taken
//   taken:     question id (text) to what was taken, the form written back
//   kept:      what the page keeps to write back unchanged
//   marked:    the marked ids that are questions of the paper, once each
//   index:     the stored position when it is one of the paper's, else null
//   remaining: the stored seconds, 0 at least, or null without a number
// Without an "answers" object nothing is taken at all.
export function readDraft(questions, stored, fit) {
  const out = { answers: new Map(), taken: {}, kept: {}, marked: [], index: null, remaining: null };
  if (!isObject(stored) || !isObject(stored.answers)) return out;
  const byId = new Map();
  for (const q of questions) if (!byId.has(q.id)) byId.set(q.id, q);
  for (const [key, member] of Object.entries(stored.answers)) {
    if (!isGiven(member)) continue;
    const id = Number(key);
    if (String(id) !== key || !byId.has(id)) continue;
    const value = fit(byId.get(id), member);
    if (value === undefined) continue;
    out.answers.set(id, value);
    out.taken[key] = value;
  }
  out.kept = keptOfDraft(stored.answers, out.taken);
  if (Array.isArray(stored.marked)) {
    for (const m of stored.marked) if (typeof m === 'number' && byId.has(m) && !out.marked.includes(m)) out.marked.push(m);
  }
  if (Number.isInteger(stored.index) && stored.index >= 0 && stored.index < questions.length) out.index = stored.index;
  // 0 or less: the time had run out when the draft was written, so the
  // paper reopens with none left and the first tick hands in the restored
  // answers instead of starting the whole time again.
  const r = stored.remaining;
  if (typeof r === 'number' && Number.isFinite(r)) out.remaining = Math.max(0, r);
  return out;
}

// The record to store: the page's own `answers` (question id as text to
// member) with what it `kept` beside them.
export function draftRecord({ questions, answers, kept, marked, index, remaining }) {
  return {
    question_ids: questions.map((q) => q.id),
    answers: withKept(answers, kept),
    marked: [...marked],
    index,
    remaining: Math.max(0, remaining),
  };
}

// ---- What each page takes of a member ----

const subKeys = (q) => q.sub_questions.map((s, i) => String(subKey(s, i)));
const subValue = (member, key) => (isObject(member) && member[key] !== undefined ? member[key] : null);
// Exam taking's form of a member of a question with sub-questions: one
// sub-value under each of its sub keys, null where none is given.
const subValues = (q, member) => Object.fromEntries(subKeys(q).map((k) => [k, subValue(member, k)]));

// Exam taking: every sub-answer under its own keys (null where none is
// stored) for a question with sub-questions; any given value or list for
// any other.
export function fitForTaking(q, member) {
  if (hasSubs(q)) return isObject(member) ? subValues(q, member) : undefined;
  return isSlotFilled(member) || Array.isArray(member) ? member : undefined;
}

// The kind whose answer field a booklet (sub-)question gets.
export function bookletKind(q) {
  return q.qtype === 'material' ? 'text' : q.qtype;
}

function fitValue(kind, q, v) {
  const inRange = (i) => Number.isInteger(i) && i >= 0 && i < q.options.length;
  switch (kind) {
    case 'single_choice': return inRange(v) ? v : undefined;
    case 'multiple_choice':
      if (!Array.isArray(v) || !v.length || !v.every(inRange)) return undefined;
      return [...new Set(v)].sort((a, b) => a - b);
    case 'true_false': return v === '正确' || v === '错误' ? v : undefined;
    default: return typeof v === 'string' && v.trim() !== '' ? v : undefined;
  }
}

// The booklet (questions in the booklet form, sub-questions keyed by
// `subIndex`): a value unfit for its field's kind is not taken, nor a
// sub-answer under a key it has no field for. Every question with
// sub-questions is answered per sub-question, whatever its own kind.
export function fitForBooklet(q, member) {
  if (hasSubs(q)) {
    if (!isObject(member)) return undefined;
    const out = {};
    for (const s of q.sub_questions) {
      const key = String(s.subIndex);
      if (!hasOwn(member, key)) continue;
      const fit = fitValue(bookletKind(s), s, member[key]);
      if (fit !== undefined) out[key] = fit;
    }
    return Object.keys(out).length ? out : undefined;
  }
  return fitValue(bookletKind(q), q, member);
}

// ---- Each page's rules for its answers ----
//
// Both pages keep their answers in the draft's shape: question id (as
// text) to a value, or for a question with sub-questions to an object of
// sub-values by sub key. What counts as answered, what the draft holds and
// what is handed in are each page's own, below; `fit` is what the page
// takes of a stored member.

// Exam taking: a question with sub-questions is answered with one filled
// sub-value; its draft member names every sub key (null where none is
// given) and its submission only the filled ones.
export const takingRules = {
  fit: fitForTaking,
  // A stored position is where the paper opens again.
  keepsPosition: true,
  isAnswered(q, member) {
    if (hasSubs(q)) return subKeys(q).some((k) => isSlotFilled(subValue(member, k)));
    return isSlotFilled(member);
  },
  draftMember(q, member) {
    if (hasSubs(q)) return subValues(q, member);
    return member === undefined ? null : member;
  },
  handedIn(q, member) {
    if (!hasSubs(q)) return isSlotFilled(member) ? member : undefined;
    const filled = Object.fromEntries(Object.entries(subValues(q, member)).filter(([, v]) => isSlotFilled(v)));
    return Object.keys(filled).length ? filled : undefined;
  },
};

// The booklet: a question with sub-questions counts only once every one of
// them is answered; unanswered questions are left out of the draft, and the
// answers go in whole.
export const bookletRules = {
  fit: fitForBooklet,
  isAnswered(q, member) {
    if (hasSubs(q)) return q.sub_questions.every((s) => isValueFilled(subValue(member, String(s.subIndex))));
    // A material question without parts has no field to answer.
    if (q.qtype === 'material') return false;
    return isValueFilled(member);
  },
  draftMember: (q, member) => member,
  handedIn: (q, member) => member,
};

// The "answers" a page writes (`part` = 'draftMember') or hands in
// (`part` = 'handedIn'), by its `rules`; questions sharing an id share one
// member, and members that say nothing are left out.
export function answersFor(questions, answers, rules, part) {
  const out = {};
  for (const q of questions) {
    const key = String(q.id);
    const member = rules[part](q, hasOwn(answers, key) ? answers[key] : undefined);
    if (member !== undefined) out[key] = JSON.parse(JSON.stringify(member));
  }
  return out;
}
