// What the paper lists share (the exam market and the own papers): the
// readings of the service's numbers, flags and list answers, the subjects
// and their colours, and the search field of a list page.

import { el, svgEl, routeId } from './ui.js';

export const FAVORITE = 'backend/api/toggle_favorite.php';

// Shown when a list answer holds no list where one belongs.
export const LIST_FORMAT_ERROR = '列表数据格式不正确';

export const FIXED_SUBJECTS = [
  { code: '', label: '全部' },
  { code: 'math', label: '数学' },
  { code: 'chinese', label: '语文' },
  { code: 'english', label: '英语' },
  { code: 'physics', label: '物理' },
  { code: 'chemistry', label: '化学' },
  { code: 'history', label: '历史' },
  { code: 'biology', label: '生物' },
  { code: 'other', label: '综合' },
];

export const SUBJECT_NAME = {
  math: '数学', chinese: '语文', english: '英语', physics: '物理',
  chemistry: '化学', history: '历史', biology: '生物', other: '综合',
};

export const SUBJECT_DOT = {
  math: '#93A98C', chinese: '#8098AC', english: '#DFB3AD', physics: '#8098AC',
  chemistry: '#93A98C', history: '#C4694F', biology: '#93A98C', other: '#A8A198',
};
const DOT_CYCLE = ['#93A98C', '#8098AC', '#DFB3AD', '#C4694F'];

const has = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

// ---- Reading the service's values -------------------------------------------

export const present = (v) => v !== null && v !== undefined && v !== '';

// A number the service sent; anything that is not a finite number counts 0.
export function num(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// A page count: whole, and at least 1.
export function totalPagesOf(v) {
  const n = Math.floor(num(v));
  return n < 1 ? 1 : n;
}

// A yes/no member: true, or a number (or a text of one) other than 0. The
// service may send 0 and 1 as texts, and the text "0" must not count as yes.
export function isSet(v) {
  if (v === true) return true;
  if (typeof v === 'number') return Number.isFinite(v) && v !== 0;
  if (typeof v === 'string') {
    const t = v.trim();
    if (t === 'true') return true;
    return t !== '' && Number.isFinite(Number(t)) && Number(t) !== 0;
  }
  return false;
}

export const objectOr = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});

export function messageOr(env, fallback) {
  return env && present(env.message) ? String(env.message) : fallback;
}

// The id handed to the paper commands: a route id where there is one (so a
// text of digits goes as a number), else the service's value as it is.
export function commandId(v) {
  return routeId(v) ?? v;
}

// The items of a list answer, and its page count from "pagination" or from
// beside the items.
export function listAnswer(data, ...keys) {
  const d = objectOr(data);
  const key = keys.find((k) => d[k] !== undefined && d[k] !== null);
  const items = key === undefined ? null : d[key];
  if (!Array.isArray(items)) throw new Error(LIST_FORMAT_ERROR);
  const pagination = objectOr(d.pagination);
  const pages = present(pagination.total_pages) ? pagination.total_pages : d.total_pages;
  return { items: items.filter((x) => x && typeof x === 'object'), totalPages: totalPagesOf(pages) };
}

// ---- Subjects ----------------------------------------------------------------

export function subjectName(code) {
  if (!present(code)) return '综合';
  const c = String(code);
  return has(SUBJECT_NAME, c) ? SUBJECT_NAME[c] : c;
}

export function subjectColor(code) {
  const c = present(code) ? String(code) : '';
  if (has(SUBJECT_DOT, c)) return SUBJECT_DOT[c];
  let h = 0;
  for (const ch of c || '?') h = (h * 31 + ch.charCodeAt(0)) % 997;
  return DOT_CYCLE[h % 4];
}

// ---- Shared pieces of the list pages ------------------------------------------

export function subjectDot(color) {
  return el('span', { class: 'subject-dot', style: `background:${color}`, 'aria-hidden': 'true' });
}

// The rounded search field of the list pages: Enter hands the trimmed text
// to `onSearch` (not while an input method is composing).
export function searchCapsule(placeholder, value, onSearch) {
  const input = el('input', { class: 'search-input', type: 'text', placeholder, spellcheck: 'false' });
  input.value = value ?? '';
  input.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' || ev.isComposing) return;
    ev.preventDefault();
    onSearch(input.value.trim());
  });
  const icon = svgEl('svg', {
    class: 'search-icon', viewBox: '0 0 24 24', width: 16, height: 16, fill: 'none', stroke: 'currentColor',
    'stroke-width': 1.6, 'stroke-linecap': 'round', 'aria-hidden': 'true',
  }, svgEl('circle', { cx: 11, cy: 11, r: 6.5 }), svgEl('path', { d: 'M16 16l4.5 4.5' }));
  return el('label', { class: 'search-capsule' }, icon, input);
}
