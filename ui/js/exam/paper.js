// The paper and its question forms. `normalizeQ` is the one question
// normaliser of the exam pages; the booklet's form (`normQ`) and
// practice's form (`normalizePracticeQ`, exported by practice as its
// `normalizeQ`) build on it or on the fields it shares with them.
//
// Plain logic only: this module loads without a document.

import { questionBase, text, isObject } from '../questions.js';

// Where a paper is fetched and where it is handed in.
export const TAKE = 'backend/api/exam/take.php';
export const SUBMIT = 'backend/api/exam/submit.php';

// The service's question object in the exam form. Lists that are not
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

export function hasSubs(q) {
  return q.sub_questions.length > 0;
}

// A booklet question: the exam form plus its pictures; each sub-question
// carries its sub key in `subIndex`. Entries that are not objects
// (sub-questions) or not texts (picture paths) are left out.
export function normQ(v) {
  const raw = isObject(v) ? v : {};
  const q = normalizeQ(raw);
  const rawOptions = Array.isArray(raw.options) ? raw.options : [];
  const picture = (p) => (typeof p === 'string' && p !== '' ? p : null);
  q.images = Array.isArray(raw.images) ? raw.images.map(picture).filter(Boolean) : [];
  q.optionImages = rawOptions.map((o) => (isObject(o) ? picture(o.image) : null));
  const rawSubs = Array.isArray(raw.sub_questions) ? raw.sub_questions : [];
  q.sub_questions = rawSubs
    .map((s, i) => {
      if (!isObject(s)) return null;
      const sub = normQ(s);
      // The key exam taking uses too, so that one draft serves both pages.
      sub.subIndex = subKey(sub, i);
      return sub;
    })
    .filter(Boolean);
  return q;
}

// The practice form: the shared fields plus the key and the explanation,
// sub-questions normalised the same way.
export function normalizePracticeQ(v) {
  const q = v && typeof v === 'object' ? v : {};
  return {
    ...questionBase(q),
    answer: q.answer === null || q.answer === undefined ? '' : q.answer,
    explanation: text(q.explanation),
    sub_questions: Array.isArray(q.sub_questions) ? q.sub_questions.map(normalizePracticeQ) : [],
  };
}

// ---- Answers ----

// Whether an answer value counts as given in exam taking: a text only
// when it holds more than blanks.
export function isSlotFilled(v) {
  if (v === undefined || v === null) return false;
  if (Array.isArray(v)) return v.length > 0;
  if (typeof v === 'string') return v.trim() !== '';
  return true;
}

// Whether a value counts as given on the booklet, where a field stores
// no text of blanks: absent, null, the empty text and an empty list do not.
export function isValueFilled(v) {
  if (v === undefined || v === null) return false;
  if (Array.isArray(v)) return v.length > 0;
  return String(v) !== '';
}

// ---- Option letters ----

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
// An exam paper names at most eight options, practice reads keys up to O,
// the market's preview letters the whole alphabet.
export const EXAM_LETTERS = 8;
export const PRACTICE_LETTERS = 15;
export const PREVIEW_LETTERS = 26;

// The letters `limit` options are named by, in order.
export function letters(limit = EXAM_LETTERS) {
  return ALPHABET.slice(0, limit);
}

// The letter of option `i`, or null past the first `limit`.
export function optionLetter(i, limit = EXAM_LETTERS) {
  return Number.isInteger(i) && i >= 0 && i < Math.min(limit, ALPHABET.length) ? ALPHABET[i] : null;
}
