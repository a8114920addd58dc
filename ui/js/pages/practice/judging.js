// Practice's plain logic: the option indices an answer names, judging and
// the rows marked right (one reading of the key for both), how answers are
// shown, and the small readers of the service's fields. The practice form
// of a question is the exam core's. Loads without a document.

import { htmlToText, utcStamp } from '../../ui.js';
import { text as asText, isObject } from '../../questions.js';
import { normalizePracticeQ, letters as letterRow, optionLetter, PRACTICE_LETTERS } from '../../exam/paper.js';

// The practice form of a service question: the shared fields plus the key
// and the explanation.
export { normalizePracticeQ as normalizeQ };

export const LETTER = letterRow(PRACTICE_LETTERS);
export const CHOICE_KINDS = new Set(['single_choice', 'multiple_choice', 'true_false']);
const TRUE_FALSE_DEFAULT = ['正确', '错误'];
const TRUE_WORDS = new Set(['正确', '对', 'TRUE', 'T']);
const FALSE_WORDS = new Set(['错误', '错', 'FALSE', 'F']);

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
  return optionLetter(n, PRACTICE_LETTERS) ?? String(n);
}

export function plainText(v) {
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
export function isOkFlag(v) {
  return v === true || v === 1 || v === '1' || v === 'true';
}

// A restored answer keeps the value it was given, whatever its form: the
// views read any value (a choice by the options it names), and the next
// snapshot or stored progress carries it back unchanged, so nothing the
// service or the file held is replaced by less.
export function restoredAnswer(value, ok, at) {
  const answer = { value, ok: isOkFlag(ok) };
  if (typeof at === 'number' && Number.isFinite(at)) answer.at = at;
  return answer;
}

// A service that turns the keys 0..n-1 into a JSON list sends an object of
// positions as a list: it is read as the object of its indices.
export function keyedByPosition(v) {
  if (Array.isArray(v)) return { ...v };
  return objectOr(v);
}

// The time of a statistics entry comes from the kit; exported for the tests.
export { utcStamp };

// The part of an answer that carries the fields: `data` when it has any,
// else the envelope itself.
export function payloadOf(env) {
  const data = env ? env.data : null;
  if (data && typeof data === 'object' && !Array.isArray(data) && Object.keys(data).length) return data;
  return env && typeof env === 'object' ? env : {};
}

export function objectOr(v) {
  return isObject(v) ? v : null;
}

// A form field: never the text "null" for a missing value.
export function formValue(v) {
  return v === null || v === undefined ? '' : v;
}
