// The simulated paper exam (route "mock"): the paper of an exam printed as
// an A3 booklet lying on a desk, two pages per spread, answered directly on
// the paper. Every block of the booklet is measured once in a hidden box and
// then placed on pages; turning a page animates copies of the pages, so the
// live pages with their answer fields never move. It shares the answer
// values, the draft record and the submission with exam taking.

import { api, session } from '../api.js';
import { go, setCleanup } from '../router.js';
import {
  el, loadingBox, errorBox, confirmModal, toastOk, fmtScore, fmtHms, htmlToText, renderMathIn, failureText,
} from '../ui.js';
import { windowControls, dragBar } from '../win.js';
import { isPluginActive } from '../plugin-state.js';
import { drawingSurface, drawPicture, PAD_PENS, PAD_SIZES } from '../draw-pad.js';
import { normalizeQ, subKey, examDrafts, askToSignInAgain, keptOfDraft, withKept } from './take.js';
import { isObject } from '../questions.js';

const TAKE = 'backend/api/exam/take.php';
const SUBMIT = 'backend/api/exam/submit.php';

export const PAGE_BUDGET = 758;
export const LINE_PX = 28;
const PAPER_W = 1240;
const PAPER_H = 877;
const LETTERS = 'ABCDEFGH';
const BLANK_MAX = 16;
const MIN_SHRUNK_LINES = 4;
// Room kept below a shrunk writing area for the block's own bottom padding.
const SHRINK_SLACK = 14;

const DRAFT_DELAY_MS = 500;
const DRAFT_INTERVAL_MS = 30000;
const PAD_DELAY_MS = 800;
const TICK_MS = 1000;
const LOW_TIME_S = 300;
const BANNER_MS = 5000;
const BANNER_RED_MS = 8000;
const OPENING_FADE_MS = 900;
const FLASH_MS = 1600;
const STEP_NEAR_MS = 640;
const STEP_FAR_MS = 360;
const RETRY_FIRST_MS = 2000;
const RETRY_MAX_MS = 30000;
const TILT_EASE = 0.075;
// The last hundredth of a degree is not worth a frame: the tilt jumps there.
const TILT_REST = 0.01;
const PAD_W = 452;
const PAD_H = 560;
const PAD_KEY = 'sim_pad_';

const SIM_MATH = [
  { left: '$$', right: '$$', display: true },
  { left: '$', right: '$', display: false },
  { left: '\\(', right: '\\)', display: false },
];

export const SECTION_DEFS = Object.freeze({
  single_choice: { name: '单选题', instruction: '在每小题给出的四个选项中，只有一项是符合题目要求的。' },
  multiple_choice: { name: '多选题', instruction: '在每小题给出的选项中，有多项符合题目要求，全部选对得满分，错选、多选不得分。' },
  true_false: { name: '判断题', instruction: '判断下列命题是否正确，正确的填“√”，错误的填“×”。' },
  fill_blank: { name: '填空题', instruction: '请将答案填写在题中横线上。' },
  text: { name: '简答题', instruction: '解答应写出文字说明、证明过程或演算步骤。' },
  material: { name: '材料分析题', instruction: '阅读材料，回答下列问题。' },
});

export const SUBJECT_NAMES = Object.freeze({
  math: '数学', chinese: '语文', english: '英语', physics: '物理', chemistry: '化学', biology: '生物',
  history: '历史', geography: '地理', politics: '政治', computer_science: '计算机科学',
  information_technology: '信息技术', general_technology: '通用技术', other: '其他',
});

const NOTICE_LINES = [
  '答卷前，请将姓名、考号、班级填写在试卷规定的位置。',
  '选择题用 2B 铅笔填涂，非选择题用 0.5 毫米黑色签字笔书写。',
  '请在各题目的答题区域内作答，超出答题区域的答案无效。',
  '切换屏幕 3 次将被视为违规，系统将强制收卷。',
];

const TIME_UP = '考试时间已到，系统已自动交卷。';

// ---- Pure helpers ---------------------------------------------------------------

function hasOwn(obj, key) {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

// A number the service sent as a number or as a text of one; anything else
// counts as absent (null).
function numberField(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && /^\s*-?\d+(\.\d+)?\s*$/.test(v)) return Number(v);
  return null;
}

export function cnNum(n) {
  const digits = '一二三四五六七八九';
  if (!Number.isInteger(n) || n < 1 || n > 99) return String(n);
  if (n < 10) return digits[n - 1];
  if (n === 10) return '十';
  if (n < 20) return `十${digits[n - 11]}`;
  const unit = n % 10;
  return `${digits[Math.floor(n / 10) - 1]}十${unit ? digits[unit - 1] : ''}`;
}

function clampLines(score, min, max, fallback) {
  const n = Math.round(Number(score));
  if (!Number.isFinite(n) || n === 0) return fallback;
  return Math.min(max, Math.max(min, n));
}

// Ruled lines of a text question's writing area, and of a material
// sub-question's.
export function linesForScore(score) {
  return clampLines(score, 8, 24, 12);
}

export function subLinesForScore(score) {
  return clampLines(score, 6, 16, 8);
}

export function optionLetter(i) {
  return i < LETTERS.length ? LETTERS[i] : '·';
}

// A booklet question: the normalised question plus its pictures; each
// sub-question carries its sub key in `subIndex`. Entries that are not
// objects (sub-questions) or not texts (picture paths) are left out.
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

// The points a question counts for in its section: a material question's
// are its sub-questions'.
export function sectionScore(q) {
  if (q.qtype === 'material') return q.sub_questions.reduce((sum, s) => sum + (Number(s.score) || 0), 0);
  return Number(q.score) || 0;
}

// Runs of one kind in paper order, numbered from 1.
export function buildSections(questions) {
  const sections = [];
  questions.forEach((q) => {
    const last = sections[sections.length - 1];
    if (last && last.kind === q.qtype) {
      last.questions.push(q);
      return;
    }
    sections.push({ no: sections.length + 1, kind: q.qtype, questions: [q] });
  });
  return sections.map((s) => {
    const def = SECTION_DEFS[s.kind] || SECTION_DEFS.text;
    let name = def.name;
    const typeName = htmlToText(s.questions[0].type_name);
    if (s.kind === 'text' && typeName) name = `${typeName.replace(/题$/, '')}题`;
    const scores = s.questions.map(sectionScore);
    const total = scores.reduce((a, b) => a + b, 0);
    const even = scores.every((x) => Math.abs(x - scores[0]) <= 0.001);
    return {
      no: s.no,
      kind: s.kind,
      name,
      instruction: def.instruction,
      ids: s.questions.map((q) => q.id),
      count: s.questions.length,
      total,
      perScore: even ? scores[0] : null,
    };
  });
}

export function sectionHeaderText(section) {
  const per = section.perScore === null ? '' : `每小题 ${fmtScore(section.perScore)} 分，`;
  return `${cnNum(section.no)}、${section.name}（本大题共 ${section.count} 小题，${per}共 ${fmtScore(section.total)} 分。${section.instruction}）`;
}

export function sectionHeaderBlock(section) {
  return el('div', { class: 'sim-section' }, sectionHeaderText(section));
}

// Places blocks on pages. `items` are {height, header, areaLines} (the
// line count of the block's first writing area, 0 without one);
// `shrink(i, lines)` gives that area `lines` lines and returns the block's
// new height. Returns the pages as lists of block indices.
export function placeBlocks(items, shrink = () => 0, budget = PAGE_BUDGET) {
  const pages = [[]];
  let used = 0;
  const newPage = () => { pages.push([]); used = 0; };
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    const page = pages[pages.length - 1];
    const height = Number(item.height) || 0;
    if (used + height <= budget) {
      const next = items[i + 1];
      if (item.header && page.length && next && used + height + (Number(next.height) || 0) > budget) {
        newPage();
        pages[pages.length - 1].push(i);
        used = height;
      } else {
        page.push(i);
        used += height;
      }
      continue;
    }
    if (page.length) {
      newPage();
      i--;
      continue;
    }
    if (item.areaLines > 0) {
      const other = height - item.areaLines * LINE_PX;
      const lines = Math.floor((budget - other - SHRINK_SLACK) / LINE_PX);
      if (lines >= MIN_SHRUNK_LINES) {
        page.push(i);
        used = Number(shrink(i, lines)) || 0;
        continue;
      }
    }
    // Alone on its page, cut off at the bottom edge; nothing joins it.
    page.push(i);
    used = Infinity;
  }
  return pages;
}

export function paperScale(width, height) {
  return Math.min((height * 0.9) / PAPER_H, (width * 0.94) / PAPER_W, 1);
}

// The time panel stands over the desk at the top right. In a small window
// the centred paper reaches under it, and the panel would hide the right
// page's text (section headers, mark flags). Then the paper moves left until
// only its outer margin lies under the panel, and when its left edge would
// leave the window, it is made smaller as well. `panel` is the panel's box
// in the root ({left, bottom}); the result is the scale and the horizontal
// offset of the paper's centre in pixels.
const PAGE_OUTER_MARGIN = 60; // px at scale 1, the right page's margin beside the panel
const PANEL_GAP = 16;         // px between the text and the panel, room for the tilt
const DESK_EDGE = 12;         // px of desk left of the paper at least
export function paperPlacement(width, height, panel) {
  const scale = paperScale(width, height);
  if (!panel || !(panel.left > 0)) return { scale, shift: 0 };
  const limit = panel.left - PANEL_GAP;
  const textHalf = PAPER_W / 2 - PAGE_OUTER_MARGIN;
  const clearBelow = height / 2 - (PAPER_H / 2) * scale >= panel.bottom + PANEL_GAP;
  if (clearBelow || width / 2 + textHalf * scale <= limit) return { scale, shift: 0 };
  const fitted = Math.min(scale, (limit - DESK_EDGE) / (textHalf + PAPER_W / 2));
  return { scale: fitted, shift: limit - (width / 2 + textHalf * fitted) };
}

// A value is filled unless absent, null, the empty text or an empty list.
function isValueFilled(v) {
  if (v === undefined || v === null) return false;
  if (Array.isArray(v)) return v.length > 0;
  return String(v) !== '';
}

// This page's rule: a material question counts only once every one of its
// sub-questions is answered.
export function isAnsweredSim(q, value) {
  if (q.qtype === 'material') {
    if (!q.sub_questions.length) return false;
    const obj = isObject(value) ? value : {};
    return q.sub_questions.every((s) => isValueFilled(obj[String(s.subIndex)]));
  }
  return isValueFilled(value);
}

// The kind whose answer element a (sub-)question gets on the paper.
function answerKind(q) {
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

function fitAnswer(q, v) {
  if (q.qtype === 'material' && q.sub_questions.length) {
    if (!isObject(v)) return undefined;
    const out = {};
    for (const s of q.sub_questions) {
      const key = String(s.subIndex);
      if (!hasOwn(v, key)) continue;
      const fit = fitValue(answerKind(s), s, v[key]);
      if (fit !== undefined) out[key] = fit;
    }
    return Object.keys(out).length ? out : undefined;
  }
  return fitValue(answerKind(q), q, v);
}

// What a stored draft (written here or by exam taking) gives back, by
// shape: a member unfit for its question's kind, a null sub-value or a
// marked id that is not one of the paper's is left out; without an
// "answers" object nothing is taken at all. "remaining" is null when the
// draft holds no usable number.
export function draftFromStore(questions, draft) {
  const out = { answers: {}, kept: {}, marked: [], remaining: null, taken: 0 };
  if (!isObject(draft) || !isObject(draft.answers)) return out;
  const byId = new Map();
  for (const q of questions) if (!byId.has(q.id)) byId.set(q.id, q);
  const taken = {};
  for (const [key, value] of Object.entries(draft.answers)) {
    if (value === null || value === undefined) continue;
    const id = Number(key);
    if (String(id) !== key || !byId.has(id)) continue;
    const fit = fitAnswer(byId.get(id), value);
    if (fit === undefined) continue;
    out.answers[id] = fit;
    taken[key] = fit;
    out.taken++;
  }
  // What this page cannot show stays as it came, for exam taking.
  out.kept = keptOfDraft(draft.answers, taken);
  if (Array.isArray(draft.marked)) {
    for (const m of draft.marked) if (typeof m === 'number' && byId.has(m) && !out.marked.includes(m)) out.marked.push(m);
  }
  // A draft of 0 seconds or less was written once the time had run out: the
  // exam reopens with none left, so that the first tick hands in the
  // restored answers instead of starting the whole time again.
  const r = draft.remaining;
  if (typeof r === 'number' && Number.isFinite(r)) out.remaining = Math.max(0, r);
  return out;
}

function bracketText(kind, v) {
  if (kind === 'single_choice') return Number.isInteger(v) ? optionLetter(v) : '';
  if (kind === 'multiple_choice') return Array.isArray(v) ? v.map(optionLetter).join('') : '';
  if (kind === 'true_false') return v === '正确' ? '√' : v === '错误' ? '×' : '';
  return '';
}

// ---- Small DOM helpers ---------------------------------------------------------

function isTypingTarget(node) {
  if (!node || node === document.body) return false;
  const tag = node.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || node.isContentEditable === true;
}

// Element.append would turn a missing part (null) into the text "null".
function appendAll(parent, ...nodes) {
  for (const node of nodes) if (node) parent.appendChild(node);
}

function caretToEnd(node) {
  const sel = window.getSelection();
  if (!sel) return;
  const range = document.createRange();
  range.selectNodeContents(node);
  range.collapse(false);
  sel.removeAllRanges();
  sel.addRange(range);
}

function waitForPictures(root) {
  const waits = [...root.querySelectorAll('img')].map((img) => (img.complete ? null : new Promise((resolve) => {
    img.addEventListener('load', resolve, { once: true });
    img.addEventListener('error', resolve, { once: true });
  })));
  return Promise.all(waits);
}

function reducedMotion() {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// A page copy for the turning leaf: the same look, no live fields.
function pageCopy(page) {
  const copy = page.cloneNode(true);
  const live = page.querySelectorAll('textarea');
  copy.querySelectorAll('textarea').forEach((ta, i) => { ta.value = live[i].value; });
  copy.inert = true;
  return copy;
}

// ---- The page ------------------------------------------------------------------------

class MockExam {
  constructor(container, param) {
    this.container = container;
    this.param = param;
    this.hash = location.hash;
    this.gone = false;
    this.listeners = [];
    this.timers = new Set();
    this.started = false;
    this.submitted = false;
    this.signInDialog = null;
    this.restored = false;
    this.beginWanted = false;
    this.violations = 0;
    this.answers = {};
    this.kept = {};
    this.marked = new Set();
    this.currentId = null;
    this.slots = [];
    this.blocksById = new Map();
    this.cellsById = new Map();
    this.spreadOf = new Map();
    this.spreads = [];
    this.cur = 0;
    this.turning = false;
    this.saveTimer = null;
    this.padTimer = null;
    this.retryTimer = null;
    this.retryDelay = RETRY_FIRST_MS;
    this.tick = null;
    this.draftInterval = null;
    this.raf = 0;
    this.bannerTimer = null;
    this.tilt = { x: 13, y: 0, z: -0.4, tx: 13, ty: 0, tz: -0.4 };
    this.listen(window, 'hashchange', () => { if (location.hash !== this.hash) this.teardown(); });
    // The developer tools stay shut on this page from its first moment:
    // while the paper loads and on its error box too.
    this.listen(document, 'keydown', (ev) => this.onKey(ev), true);
  }

  listen(target, type, fn, options) {
    target.addEventListener(type, fn, options);
    this.listeners.push([target, type, fn, options]);
  }

  unlisten(target, type, fn, options) {
    target.removeEventListener(type, fn, options);
    this.listeners = this.listeners.filter((l) => !(l[0] === target && l[1] === type && l[2] === fn));
  }

  later(fn, ms) {
    const id = setTimeout(() => { this.timers.delete(id); fn(); }, ms);
    this.timers.add(id);
    return id;
  }

  cancel(id) {
    if (id === null || id === undefined) return;
    clearTimeout(id);
    this.timers.delete(id);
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
    this.baseUrl = api.baseUrlSync();
    if (!this.baseUrl) {
      try {
        const config = await api.getConfig();
        if (config && typeof config.base_url === 'string') this.baseUrl = config.base_url;
      } catch { /* pictures then fail like missing ones */ }
      if (this.gone) return;
    }
    await this.start(paper);
  }

  async start(paper) {
    this.exam = isObject(paper.exam) ? paper.exam : {};
    this.examId = this.exam.id;
    this.recordId = paper.record_id === undefined || paper.record_id === null ? 0 : paper.record_id;
    this.questions = paper.questions.filter(isObject).map(normQ);
    this.duration = numberField(this.exam.duration) ?? 0;
    this.fullTime = this.duration * 60;
    const given = numberField(paper.remaining_seconds);
    this.remaining = given ? given : this.fullTime;
    this.title = htmlToText(this.exam.title) || '考试';
    const code = htmlToText(this.exam.subject);
    this.subjectName = hasOwn(SUBJECT_NAMES, code) ? SUBJECT_NAMES[code] : code;

    this.buildRoot();
    this.container.replaceChildren(this.root);
    this.restorePad();
    this.installRules();
    await this.restoreDraft();
    if (this.gone) return;
    await this.paginate();
    if (this.gone) return;
    this.buildCard();
    this.slots.forEach((slot) => slot.show(this.valueOf(slot.qid, slot.key)));
    // The time may have run out while the booklet was being laid out.
    if (this.submitted) this.lockFields(true);
    this.updateMarks();
    this.updateProgress();
    this.layoutLayer.classList.add('hidden');
    this.fitPaper();
    this.listen(window, 'resize', () => this.fitPaper());
    // The panel's width follows its texts (the clock drops its hours).
    if (typeof ResizeObserver === 'function') {
      this.panelWatch = new ResizeObserver(() => this.fitPaper());
      this.panelWatch.observe(this.hud);
    }
    this.startDraftInterval();
    this.parallaxLoop();
  }

  // ---- The exam root and its layers ----

  buildRoot() {
    const hudButton = (label, onClick) => el('button', { class: 'sim-hud-btn', type: 'button', onclick: onClick }, label);
    this.clock = el('div', { class: 'sim-clock' }, fmtHms(this.remaining));
    this.progressText = el('div', { class: 'sim-progress' });
    this.cardButton = hudButton('答 题 卡', () => this.toggleCard());
    this.padButton = hudButton('草 稿 纸', () => this.openPad());
    this.hud = el('div', { class: 'sim-hud' },
      el('div', { class: 'sim-clock-label' }, '考试剩余时间'),
      this.clock,
      this.progressText,
      el('div', { class: 'sim-hud-btns' }, this.cardButton, this.padButton));

    this.prevButton = el('button', { class: 'sim-nav-btn', type: 'button', title: '上一册（←）', onclick: () => this.flipTo(this.cur - 1) }, '‹');
    this.nextButton = el('button', { class: 'sim-nav-btn', type: 'button', title: '下一册（→）', onclick: () => this.flipTo(this.cur + 1) }, '›');
    this.navText = el('span', { class: 'sim-nav-text' });
    this.nav = el('div', { class: 'sim-nav' }, this.prevButton, this.navText, this.nextButton);
    this.submitButton = el('button', { class: 'sim-submit', type: 'button', onclick: () => this.askSubmit() }, '交　卷');

    this.paper = el('div', { class: 'sim-paper' });
    this.stage = el('div', { class: 'sim-stage' }, this.paper);
    this.measureBox = el('div', { class: 'sim-measure', 'aria-hidden': 'true' });

    this.card = el('aside', { class: 'sim-card' });
    this.buildPad();

    this.bannerText = el('span', { class: 'sim-banner-text' });
    this.banner = el('div', { class: 'sim-banner', role: 'alert' }, this.bannerText,
      el('button', { class: 'sim-banner-close', type: 'button', onclick: () => this.hideBanner() }, '✕'));

    this.layoutLayer = el('div', { class: 'sim-layout' }, el('div', { class: 'sim-layout-text' }, '正 在 排 版 试 卷 …'));
    this.confirmLayer = el('div', { class: 'sim-confirm' });
    this.opening = this.buildOpening();
    this.resultLayer = el('div', { class: 'sim-result' });

    const top = el('div', { class: 'sim-top', 'data-drag-region': '' },
      el('div', { class: 'sim-top-title', 'data-drag-region': '' }, `${this.title} · 仿真模拟`),
      windowControls());

    // Until the opening click nothing below the opening screen can be
    // reached, not even with the Tab key.
    this.examLayers = [this.stage, this.hud, this.nav, this.submitButton, this.card, this.pad, this.padTab];
    this.examLayers.forEach((n) => { n.inert = true; });

    this.root = el('div', { class: 'sim-root' },
      el('div', { class: 'sim-desk' }),
      this.stage,
      el('div', { class: 'sim-vignette' }),
      this.hud,
      this.nav,
      this.submitButton,
      this.card,
      this.pad,
      this.padTab,
      top,
      this.banner,
      this.layoutLayer,
      this.confirmLayer,
      this.opening,
      this.resultLayer,
      this.measureBox);
    this.updateNav();
  }

  buildOpening() {
    const layer = el('div', { class: 'sim-opening' },
      el('div', { class: 'sim-opening-title' }, '考 试 开 始'),
      el('div', { class: 'sim-opening-sub' }, this.subjectName ? `${this.title} · ${this.subjectName}` : `${this.title} · `),
      el('div', { class: 'sim-opening-meta' },
        `满分 ${fmtScore(this.exam.total_score)} 分　·　考试时间 ${this.duration} 分钟　·　共 ${this.questions.length} 题`),
      el('div', { class: 'sim-opening-hint' }, '点 击 任 意 位 置 开 始 答 题'));
    layer.addEventListener('click', () => this.begin(), { once: true });
    return layer;
  }

  begin() {
    if (this.started || this.gone) return;
    // A click before the stored draft is in is kept: the time and the
    // rules must not run on an empty answer map, or a paper without time
    // would post nothing and clear the draft that held the answers.
    if (!this.restored) {
      this.beginWanted = true;
      return;
    }
    this.started = true;
    this.examLayers.forEach((n) => { n.inert = false; });
    this.opening.classList.add('leaving');
    this.later(() => this.opening.remove(), OPENING_FADE_MS);
    this.startCountdown();
  }

  running() {
    return this.started && !this.submitted && !this.gone;
  }

  // ---- The booklet ----

  pictureUrl(path) {
    const base = String(this.baseUrl || '').replace(/\/$/, '');
    return `${base}/${path.replace(/^\//, '')}`;
  }

  pictures(paths, alt, cls) {
    if (!paths.length) return null;
    return el('div', { class: cls }, paths.map((p) => el('img', { src: this.pictureUrl(p), alt, draggable: 'false' })));
  }

  stem(q) {
    return el('span', { class: 'sim-stem' }, htmlToText(q.content));
  }

  optionText(text) {
    const t = htmlToText(text);
    return t.includes('\\') && !t.includes('$') ? `$${t}$` : t;
  }

  bracket() {
    const slot = el('span', { class: 'sim-slot' });
    return { node: el('span', { class: 'sim-bracket' }, '（', slot, '）'), slot };
  }

  choiceOptions(q, kind, withPictures) {
    const entries = kind === 'true_false'
      ? [['A', '正确'], ['B', '错误']].map(([letter, value]) => ({ letter, text: value, value, picture: null }))
      : q.options.map((text, i) => ({
        letter: optionLetter(i), text: this.optionText(text), value: i,
        picture: withPictures ? q.optionImages[i] : null,
      }));
    const nodes = entries.map((o, i) => el('div', { class: 'sim-opt', 'data-index': String(i) },
      el('span', { class: 'sim-opt-letter' }, `${o.letter}．`),
      el('span', { class: 'sim-opt-text' }, o.text),
      o.picture ? this.pictures([o.picture], '选项图片', 'sim-opt-pic') : null));
    return { box: el('div', { class: 'sim-opts' }, nodes), nodes, values: entries.map((o) => o.value) };
  }

  writingArea(lines) {
    const area = el('textarea', { class: 'sim-write', spellcheck: 'false', 'data-lines': String(lines) });
    area.style.height = `${lines * LINE_PX}px`;
    return area;
  }

  blank() {
    return el('span', { class: 'sim-blank', contenteditable: 'plaintext-only', spellcheck: 'false' });
  }

  questionBlock(q, number) {
    const block = el('div', { class: 'sim-q', 'data-qid': String(q.id), 'data-kind': q.qtype });
    const mark = el('button', { class: 'sim-mark', type: 'button', tabindex: '-1', title: '标记本题（M）' }, '⚑');
    mark.addEventListener('click', () => this.toggleMark(q.id));
    block.appendChild(mark);
    block.addEventListener('mousedown', () => { if (this.running()) this.setCurrent(q.id); });
    const no = el('span', { class: 'sim-no' }, `${number}.`);
    const scoreNote = el('span', { class: 'sim-q-score' }, `（${fmtScore(sectionScore(q))} 分）`);
    const pictures = this.pictures(q.images, '题目图片', 'sim-pics');

    switch (q.qtype) {
      case 'single_choice':
      case 'multiple_choice':
      case 'true_false': {
        const b = this.bracket();
        const opts = this.choiceOptions(q, q.qtype, true);
        appendAll(block, el('div', { class: 'sim-q-line' }, no, b.node, this.stem(q)), pictures, opts.box);
        this.choiceSlot(q.id, null, q.qtype, opts, b.slot);
        break;
      }
      case 'fill_blank': {
        const blank = this.blank();
        appendAll(block, el('div', { class: 'sim-q-line' }, no, this.stem(q), '　', blank), pictures);
        this.blankSlot(q.id, null, blank);
        break;
      }
      case 'material': {
        appendAll(block, el('div', { class: 'sim-q-line' }, no, scoreNote, this.stem(q)), pictures);
        q.sub_questions.forEach((s, i) => block.appendChild(this.subPart(q, s, i)));
        break;
      }
      default: {
        const area = this.writingArea(linesForScore(q.score));
        appendAll(block, el('div', { class: 'sim-q-line' }, no, scoreNote, this.stem(q)), pictures,
          el('div', { class: 'sim-answer-label' }, '解：'), area);
        this.writeSlot(q.id, null, area);
      }
    }
    return block;
  }

  subPart(q, s, i) {
    const key = String(s.subIndex);
    const kind = answerKind(s);
    const part = el('div', { class: 'sim-sub', 'data-sub': key, 'data-kind': kind });
    const head = el('span', { class: 'sim-sub-no' }, `（${i + 1}）`);
    const text = el('span', { class: 'sim-stem' }, htmlToText(s.content));
    if (kind === 'single_choice' || kind === 'multiple_choice' || kind === 'true_false') {
      const b = this.bracket();
      const opts = this.choiceOptions(s, kind, false);
      appendAll(part, el('div', { class: 'sim-q-line' }, head, text, b.node), opts.box);
      this.choiceSlot(q.id, key, kind, opts, b.slot);
    } else if (kind === 'fill_blank') {
      const blank = this.blank();
      appendAll(part, el('div', { class: 'sim-q-line' }, head, text, '　', blank));
      this.blankSlot(q.id, key, blank);
    } else {
      const area = this.writingArea(subLinesForScore(s.score));
      appendAll(part, el('div', { class: 'sim-q-line' }, head, text), el('div', { class: 'sim-answer-label' }, '答：'), area);
      this.writeSlot(q.id, key, area);
    }
    return part;
  }

  paperHeadBlock() {
    const user = session.user || {};
    const fullName = htmlToText(user.full_name) || htmlToText(user.username);
    const underline = (text, cls = '') => el('span', { class: `sim-u ${cls}`.trim() }, text);
    return el('div', { class: 'sim-head' },
      el('div', { class: 'sim-head-title' }, this.title),
      el('div', { class: 'sim-head-subject' }, this.subjectName),
      el('div', { class: 'sim-head-meta' },
        `（满分 ${fmtScore(this.exam.total_score)} 分　　考试时间 ${this.duration} 分钟）`),
      el('div', { class: 'sim-head-info' },
        el('span', null, '姓名：', underline(fullName)),
        el('span', null, '考号：', underline(htmlToText(user.username))),
        el('span', null, '班级：', underline('', 'empty'))),
      el('div', { class: 'sim-notice' },
        el('div', { class: 'sim-notice-title' }, '注意事项：'),
        NOTICE_LINES.map((line, i) => el('div', { class: 'sim-notice-line' }, `${i + 1}. ${line}`))),
      el('div', { class: 'sim-rule thick' }),
      el('div', { class: 'sim-rule thin' }));
  }

  buildPaper() {
    this.sections = buildSections(this.questions);
    const blocks = [{ node: this.paperHeadBlock(), header: false }];
    let index = 0;
    for (const section of this.sections) {
      blocks.push({ node: sectionHeaderBlock(section), header: true });
      for (let n = 0; n < section.count; n++) {
        const q = this.questions[index];
        const node = this.questionBlock(q, index + 1);
        if (!this.blocksById.has(q.id)) this.blocksById.set(q.id, node);
        blocks.push({ node, header: false, qid: q.id });
        index++;
      }
    }
    return blocks;
  }

  async paginate() {
    const blocks = this.buildPaper();
    this.measureBox.replaceChildren(...blocks.map((b) => b.node));
    renderMathIn(this.measureBox, SIM_MATH);
    await waitForPictures(this.measureBox);
    if (document.fonts && document.fonts.ready) await document.fonts.ready;
    if (this.gone) return;
    const items = blocks.map((b) => {
      const area = b.node.querySelector('textarea.sim-write');
      return { height: b.node.offsetHeight, header: b.header, areaLines: area ? Number(area.dataset.lines) : 0 };
    });
    const pages = placeBlocks(items, (i, lines) => {
      const area = blocks[i].node.querySelector('textarea.sim-write');
      area.dataset.lines = String(lines);
      area.style.height = `${lines * LINE_PX}px`;
      return blocks[i].node.offsetHeight;
    });
    this.measureBox.replaceChildren();
    this.buildSpreads(pages.map((list) => list.map((i) => blocks[i])));
  }

  buildSpreads(pages) {
    const total = pages.length;
    const pageEls = pages.map((list, p) => {
      list.forEach((b) => { if (b.qid !== undefined && !this.spreadOf.has(b.qid)) this.spreadOf.set(b.qid, Math.floor(p / 2)); });
      return el('div', { class: `sim-page ${p % 2 ? 'right' : 'left'}` },
        el('div', { class: 'sim-page-body' }, list.map((b) => b.node)),
        el('div', { class: 'sim-page-foot' }, `第 ${p + 1} 页　共 ${total} 页`));
    });
    if (total % 2) {
      pageEls.push(el('div', { class: 'sim-page right blank' },
        el('div', { class: 'sim-page-body' }, el('div', { class: 'sim-end' }, '—— 全 卷 完 ——')),
        el('div', { class: 'sim-page-foot' }, '（本面空白）')));
    }
    for (let i = 0; i < pageEls.length; i += 2) {
      this.spreads.push(el('div', { class: 'sim-spread', 'data-spread': String(i / 2) }, pageEls[i], pageEls[i + 1]));
    }
    this.flipLayer = el('div', { class: 'sim-flip' });
    this.paper.replaceChildren(...this.spreads, el('div', { class: 'sim-spine' }), this.flipLayer, el('div', { class: 'sim-pen' }));
    this.showSpread(0, true);
    this.updateNav();
  }

  showSpread(index, fade) {
    this.spreads.forEach((s, i) => {
      s.classList.toggle('shown', i === index);
      if (i !== index) s.classList.remove('fade-in');
    });
    const spread = this.spreads[index];
    if (spread && fade) {
      spread.classList.remove('fade-in');
      void spread.offsetWidth; // restart the fade
      spread.classList.add('fade-in');
    }
  }

  updateNav() {
    const count = this.spreads.length;
    this.navText.textContent = `第 ${count ? this.cur + 1 : 0} / ${count} 册`;
    this.prevButton.disabled = this.turning || this.cur <= 0;
    this.nextButton.disabled = this.turning || this.cur >= count - 1;
  }

  // ---- Page turning ----

  flipTo(target, done) {
    if (!this.spreads.length || this.gone) return;
    const to = Math.max(0, Math.min(this.spreads.length - 1, Math.trunc(Number(target)) || 0));
    if (this.turning) return;
    if (to === this.cur) {
      if (done) done();
      return;
    }
    this.turning = true;
    this.updateNav();
    const stepMs = Math.abs(to - this.cur) > 1 ? STEP_FAR_MS : STEP_NEAR_MS;
    const step = () => {
      if (this.gone) return;
      if (this.cur === to) {
        this.turning = false;
        this.updateNav();
        if (done) done();
        return;
      }
      this.flipStep(to > this.cur ? 1 : -1, stepMs, step);
    };
    step();
  }

  flipStep(dir, ms, next) {
    const from = this.spreads[this.cur];
    const target = this.spreads[this.cur + dir];
    const [fromLeft, fromRight] = from.children;
    const [toLeft, toRight] = target.children;
    const forward = dir > 0;
    const cover = el('div', { class: `sim-cover ${forward ? 'left' : 'right'}` }, pageCopy(forward ? fromLeft : fromRight));
    const leaf = el('div', { class: `sim-leaf ${forward ? 'fwd' : 'back'}` },
      el('div', { class: 'sim-leaf-face front' }, pageCopy(forward ? fromRight : fromLeft)),
      el('div', { class: 'sim-leaf-face rear' }, pageCopy(forward ? toLeft : toRight)));
    const shadow = el('div', { class: 'sim-flip-shadow' });
    this.showSpread(this.cur + dir, false);
    this.flipLayer.replaceChildren(cover, leaf, shadow);

    const duration = reducedMotion() ? 0.01 : ms;
    const sign = forward ? -1 : 1;
    const turn = leaf.animate([
      { transform: 'rotateY(0deg)' },
      { transform: `rotateY(${92 * sign}deg) scale(1.012)`, offset: 0.5 },
      { transform: `rotateY(${180 * sign}deg)` },
    ], { duration, easing: 'cubic-bezier(.5,.05,.32,1)', fill: 'forwards' });
    shadow.animate([{ opacity: 0 }, { opacity: 0.9, offset: 0.28 }, { opacity: 0 }], { duration, fill: 'forwards' });

    let ended = false;
    const end = () => {
      if (ended || this.gone) return;
      ended = true;
      this.cancel(fallback);
      this.flipLayer.replaceChildren();
      this.cur += dir;
      this.updateNav();
      next();
    };
    // A turn whose animation never reports its end (a hidden window, for
    // one) still ends.
    const fallback = this.later(end, ms * 2 + 400);
    turn.addEventListener('finish', end);
  }

  goToQuestion(id) {
    if (this.turning) return;
    const spread = this.spreadOf.get(id);
    if (spread === undefined) return;
    this.flipTo(spread, () => {
      const block = this.blocksById.get(id);
      if (block) {
        block.classList.remove('flash');
        void block.offsetWidth;
        block.classList.add('flash');
        this.later(() => block.classList.remove('flash'), FLASH_MS);
      }
      this.setCurrent(id);
    });
  }

  // ---- Scaling and tilt ----

  fitPaper() {
    if (this.gone) return;
    const panel = { left: this.hud.offsetLeft, bottom: this.hud.offsetTop + this.hud.offsetHeight };
    const { scale, shift } = paperPlacement(this.root.clientWidth, this.root.clientHeight, panel);
    const move = shift ? `translateX(${shift.toFixed(1)}px) ` : '';
    this.stage.style.transform = `${move}scale(${scale.toFixed(4)})`;
  }

  // The tilt follows the pointer: each frame moves every angle 0.075 of the
  // way to its target. Frames are asked for only while the angles are on
  // their way, so a paper at rest costs nothing; with reduced motion the
  // paper stays at its start and no frame is asked for at all.
  parallaxLoop() {
    this.writeTilt();
    if (reducedMotion()) return;
    this.listen(window, 'pointermove', (ev) => {
      const w = this.root.clientWidth || 1;
      const h = this.root.clientHeight || 1;
      const nx = ev.clientX / w - 0.5;
      const ny = ev.clientY / h - 0.5;
      const t = this.tilt;
      const [tx, ty, tz] = [13 - ny * 3.4, nx * 2.8, -0.4 + nx * 0.45];
      // A move to where the pointer already was changes nothing.
      if (tx === t.tx && ty === t.ty && tz === t.tz) return;
      Object.assign(t, { tx, ty, tz });
      if (!this.raf) this.raf = requestAnimationFrame(() => this.tiltFrame());
    });
  }

  tiltFrame() {
    this.raf = 0;
    if (this.gone) return;
    const t = this.tilt;
    let moving = false;
    for (const [angle, target] of [['x', 'tx'], ['y', 'ty'], ['z', 'tz']]) {
      const gap = t[target] - t[angle];
      if (Math.abs(gap) < TILT_REST) {
        t[angle] = t[target];
      } else {
        t[angle] += gap * TILT_EASE;
        moving = true;
      }
    }
    this.writeTilt();
    if (moving) this.raf = requestAnimationFrame(() => this.tiltFrame());
  }

  writeTilt() {
    const t = this.tilt;
    const transform = `rotateX(${t.x.toFixed(3)}deg) rotateY(${t.y.toFixed(3)}deg) rotateZ(${t.z.toFixed(3)}deg)`;
    if (transform !== this.paperTransform) {
      this.paperTransform = transform;
      this.paper.style.transform = transform;
    }
  }

  // ---- Answers ----

  valueOf(qid, key) {
    const v = this.answers[qid];
    if (key === null) return v;
    return isObject(v) ? v[key] : undefined;
  }

  storeValue(qid, key, value) {
    if (key === null) {
      if (value === undefined) delete this.answers[qid];
      else this.answers[qid] = value;
      return;
    }
    const obj = isObject(this.answers[qid]) ? { ...this.answers[qid] } : {};
    if (value === undefined) delete obj[key];
    else obj[key] = value;
    if (Object.keys(obj).length) this.answers[qid] = obj;
    else delete this.answers[qid];
  }

  // One answer changed; every element showing that question's answer (two
  // questions with one id share it) but the field being typed in follows.
  change(qid, key, value, source = null) {
    this.storeValue(qid, key, value);
    for (const slot of this.slots) {
      if (slot.qid === qid && slot.key === key && slot !== source) slot.show(this.valueOf(qid, key));
    }
    this.setCurrent(qid);
    this.updateProgress();
    this.requestSave();
  }

  choiceSlot(qid, key, kind, opts, slotEl) {
    const slot = {
      qid, key,
      show: (v) => {
        opts.nodes.forEach((node, i) => {
          const value = opts.values[i];
          const chosen = kind === 'multiple_choice' ? Array.isArray(v) && v.includes(value) : v === value;
          node.classList.toggle('chosen', chosen);
        });
        slotEl.textContent = bracketText(kind, v);
      },
    };
    opts.nodes.forEach((node, i) => node.addEventListener('click', () => {
      if (!this.running()) return;
      const value = opts.values[i];
      let next = value;
      if (kind === 'multiple_choice') {
        const cur = this.valueOf(qid, key);
        const set = new Set(Array.isArray(cur) ? cur : []);
        if (set.has(value)) set.delete(value); else set.add(value);
        next = [...set].sort((a, b) => a - b);
        if (!next.length) next = undefined;
      }
      this.change(qid, key, next);
    }));
    this.slots.push(slot);
  }

  blankSlot(qid, key, blank) {
    const slot = { qid, key, field: blank, show: (v) => { blank.textContent = typeof v === 'string' ? v : ''; } };
    const take = () => {
      if (!this.running()) return;
      let text = blank.textContent;
      const chars = Array.from(text);
      if (chars.length > BLANK_MAX) {
        text = chars.slice(0, BLANK_MAX).join('');
        blank.textContent = text;
        caretToEnd(blank);
      }
      const v = text.trim();
      this.change(qid, key, v === '' ? undefined : v, slot);
    };
    blank.addEventListener('input', (ev) => { if (!ev.isComposing) take(); });
    blank.addEventListener('compositionend', take);
    blank.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        blank.blur();
      }
    });
    blank.addEventListener('paste', (ev) => {
      ev.preventDefault();
      if (!this.running()) return;
      const text = (ev.clipboardData ? ev.clipboardData.getData('text/plain') : '').replace(/\r\n|\r|\n/g, ' ').trim();
      if (text) document.execCommand('insertText', false, text);
    });
    blank.addEventListener('drop', (ev) => ev.preventDefault());
    this.slots.push(slot);
  }

  writeSlot(qid, key, area) {
    const slot = { qid, key, field: area, show: (v) => { area.value = typeof v === 'string' ? v : ''; } };
    area.addEventListener('input', () => {
      if (!this.running()) return;
      const v = area.value.replace(/\u00a0/g, ' ').trim();
      this.change(qid, key, v === '' ? undefined : v, slot);
    });
    area.addEventListener('focus', () => { if (this.running()) this.setCurrent(qid); });
    area.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter' || ev.isComposing) return;
      ev.preventDefault();
      document.execCommand('insertText', false, '\n');
      area.scrollTop = area.scrollHeight;
    });
    area.addEventListener('paste', (ev) => {
      ev.preventDefault();
      if (!this.running()) return;
      const text = (ev.clipboardData ? ev.clipboardData.getData('text/plain') : '').replace(/\r/g, '');
      if (text) document.execCommand('insertText', false, text);
    });
    area.addEventListener('drop', (ev) => ev.preventDefault());
    this.slots.push(slot);
  }

  // Fields take input only while the exam runs.
  lockFields(locked) {
    for (const slot of this.slots) {
      if (!slot.field) continue;
      if (slot.field.tagName === 'TEXTAREA') slot.field.readOnly = locked;
      else slot.field.contentEditable = locked ? 'false' : 'plaintext-only';
    }
  }

  setCurrent(id) {
    if (this.currentId === id) return;
    this.currentId = id;
    this.updateCardCells();
  }

  toggleMark(id) {
    if (this.submitted || !this.started || this.gone || id === null) return;
    if (this.marked.has(id)) this.marked.delete(id); else this.marked.add(id);
    this.updateMarks();
    this.requestSave();
  }

  updateMarks() {
    for (const block of this.root.querySelectorAll('.sim-q')) {
      block.classList.toggle('marked', this.marked.has(Number(block.dataset.qid)));
    }
    this.updateCardCells();
  }

  answeredCount() {
    return this.questions.filter((q) => isAnsweredSim(q, this.answers[q.id])).length;
  }

  updateProgress() {
    this.progressText.textContent = `已作答　${this.answeredCount()} / ${this.questions.length}`;
    this.updateCardCells();
  }

  // ---- The answer card ----

  buildCard() {
    this.cardStats = el('div', { class: 'sim-card-stats' });
    const groups = this.sections.map((section) => el('div', { class: 'sim-card-group' },
      el('div', { class: 'sim-card-group-title' }, `${section.name}（${section.count} 题）`),
      el('div', { class: 'sim-card-grid' }, section.ids.map((id, i) => {
        const number = this.sectionStart(section) + i;
        const cell = el('button', { class: 'sim-cell', type: 'button', 'data-no': String(number) }, String(number));
        cell.addEventListener('click', () => {
          this.closeCard();
          this.goToQuestion(id);
        });
        if (!this.cellsById.has(id)) this.cellsById.set(id, []);
        this.cellsById.get(id).push(cell);
        return cell;
      }))));
    const legend = (cls, label) => el('span', { class: 'sim-legend-item' }, el('i', { class: `sim-legend-swatch ${cls}` }), label);
    this.card.replaceChildren(
      el('div', { class: 'sim-card-head' },
        el('span', { class: 'sim-card-title' }, '答 题 卡'),
        el('button', { class: 'sim-card-close', type: 'button', title: '收起', onclick: () => this.closeCard() }, '✕')),
      this.cardStats,
      el('div', { class: 'sim-card-groups' }, groups),
      el('div', { class: 'sim-legend' }, legend('', '未答'), legend('answered', '已答'), legend('marked', '标记'), legend('cur', '当前')),
      el('button', { class: 'sim-card-submit', type: 'button', onclick: () => { this.closeCard(); this.askSubmit(); } }, '交　卷'));
    this.updateCardCells();
  }

  sectionStart(section) {
    let start = 1;
    for (const s of this.sections) {
      if (s === section) return start;
      start += s.count;
    }
    return start;
  }

  updateCardCells() {
    if (!this.cardStats) return;
    this.cardStats.replaceChildren(
      el('span', null, `已答 ${this.answeredCount()}/${this.questions.length}`),
      el('span', null, `标记 ${this.marked.size}`));
    for (const q of this.questions) {
      for (const cell of this.cellsById.get(q.id) || []) {
        cell.classList.toggle('answered', isAnsweredSim(q, this.answers[q.id]));
        cell.classList.toggle('marked', this.marked.has(q.id));
        cell.classList.toggle('cur', this.currentId === q.id);
      }
    }
  }

  toggleCard() {
    if (!this.running()) return;
    this.card.classList.toggle('open');
    this.cardButton.classList.toggle('on', this.card.classList.contains('open'));
  }

  closeCard() {
    this.card.classList.remove('open');
    this.cardButton.classList.remove('on');
  }

  // ---- Rules: leaves, context menu, keys, banner ----

  installRules() {
    this.listen(document, 'visibilitychange', () => {
      if (document.visibilityState !== 'hidden' || !this.running()) return;
      this.violations++;
      if (this.violations === 1) {
        this.showBanner('警告：检测到您离开了考试页面，已记录 1/3 次', false);
      } else if (this.violations === 2) {
        this.showBanner(`严重警告：检测到您离开了考试页面，已记录 ${this.violations}/3 次，再次离开将自动终止考试！`, true);
      } else {
        this.forceFinish(`检测到您第 ${this.violations} 次离开考试页面，根据反作弊规则，考试已被强制终止。`);
      }
    });
    this.listen(document, 'contextmenu', (ev) => {
      if (!this.running()) return;
      ev.preventDefault();
      this.showBanner('考试期间禁止使用右键菜单', false);
    });
  }

  onKey(ev) {
    const key = String(ev.key || '');
    if (key === 'F12' || (ev.ctrlKey && ev.shiftKey && key.toLowerCase() === 'i')) {
      ev.preventDefault();
      ev.stopPropagation();
      if (this.running()) this.showBanner('考试期间禁止打开开发者工具', false);
      return;
    }
    if (!this.running() || ev.ctrlKey || ev.metaKey || ev.altKey || isTypingTarget(document.activeElement)) return;
    if (key === 'ArrowLeft') this.flipTo(this.cur - 1);
    else if (key === 'ArrowRight') this.flipTo(this.cur + 1);
    else if (key.toLowerCase() === 'm') this.toggleMark(this.currentId);
    else if (key.toLowerCase() === 'c') this.toggleCard();
    else return;
    ev.preventDefault();
  }

  showBanner(text, red) {
    this.bannerText.textContent = text;
    this.banner.classList.toggle('red', !!red);
    this.banner.classList.add('show');
    this.cancel(this.bannerTimer);
    this.bannerTimer = this.later(() => this.hideBanner(), red ? BANNER_RED_MS : BANNER_MS);
  }

  hideBanner() {
    this.banner.classList.remove('show');
  }

  // ---- Countdown ----

  startCountdown() {
    this.stopCountdown();
    const tick = () => {
      if (this.submitted || this.gone) return;
      this.remaining -= 1;
      this.clock.textContent = fmtHms(Math.max(0, this.remaining));
      this.clock.classList.toggle('low', this.remaining <= LOW_TIME_S);
      if (this.remaining <= 0) {
        this.stopCountdown();
        // The stored draft stays until the service takes the paper; if it
        // refuses, reopening must not give back the seconds of the last
        // save.
        this.dropPendingSave();
        this.writeDraft();
        this.forceFinish(TIME_UP);
      }
    };
    this.tick = setInterval(tick, TICK_MS);
    tick();
  }

  stopCountdown() {
    clearInterval(this.tick);
    this.tick = null;
  }

  // ---- Drafts ----

  async restoreDraft() {
    const stored = await examDrafts.load(this.examId);
    if (this.gone) return;
    const draft = draftFromStore(this.questions, stored);
    this.answers = draft.answers;
    this.kept = draft.kept;
    draft.marked.forEach((id) => this.marked.add(id));
    if (draft.remaining !== null) {
      this.remaining = draft.remaining;
      this.clock.textContent = fmtHms(this.remaining);
    }
    this.restored = true;
    if (draft.taken > 0) toastOk('已恢复上次作答进度');
    if (this.beginWanted) this.begin();
  }

  draft() {
    const index = this.questions.findIndex((q) => q.id === this.currentId);
    return {
      question_ids: this.questions.map((q) => q.id),
      answers: withKept(JSON.parse(JSON.stringify(this.answers)), this.kept),
      marked: [...this.marked],
      index: index < 0 ? 0 : index,
      remaining: Math.max(0, this.remaining),
    };
  }

  requestSave() {
    if (!this.restored || this.submitted || this.gone) return;
    this.dropPendingSave();
    this.saveTimer = this.later(() => {
      this.saveTimer = null;
      this.writeDraft();
    }, DRAFT_DELAY_MS);
  }

  dropPendingSave() {
    this.cancel(this.saveTimer);
    this.saveTimer = null;
  }

  writeDraft() {
    if (this.submitted) return;
    const draft = this.draft();
    examDrafts.save(this.examId, draft);
  }

  startDraftInterval() {
    this.stopDraftInterval();
    this.draftInterval = setInterval(() => this.requestSave(), DRAFT_INTERVAL_MS);
  }

  stopDraftInterval() {
    clearInterval(this.draftInterval);
    this.draftInterval = null;
  }

  // ---- Submission ----

  askSubmit() {
    if (!this.running()) return;
    const missing = this.questions.map((q, i) => (isAnsweredSim(q, this.answers[q.id]) ? null : i + 1)).filter((n) => n !== null);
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
    return {
      exam_id: this.examId,
      record_id: this.recordId,
      answers: JSON.parse(JSON.stringify(this.answers)),
      marked_questions: [...this.marked],
      cheat_violations: this.violations,
    };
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
      if (error && error.unauthorized && !(this.signInDialog && this.signInDialog.isOpen())) {
        this.signInDialog = askToSignInAgain(() => this.writeDraft());
      }
      if (this.remaining <= 0) {
        // The time is over: the paper stays locked and goes again, at a
        // growing pace, under the one dialog already shown.
        const delay = this.retryDelay;
        this.retryDelay = Math.min(this.retryDelay * 2, RETRY_MAX_MS);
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
    const data = env && isObject(env.data) ? env.data : env;
    this.showResult(isObject(data) ? data : {});
  }

  showResult(result) {
    this.closeConfirm();
    this.closeSignIn();
    const used = Math.max(0, this.fullTime - this.remaining);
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
      line('用时：', `${Math.floor(used / 60)} 分 ${Math.floor(used % 60)} 秒`),
      line('已作答：', `${this.answeredCount()} / ${this.questions.length} 题`),
      line('答对：', `${fmtScore(result.correct_count ?? 0)} 题次（含材料小题）`),
      line('切出页面：', `${this.violations} 次`),
      note ? el('div', { class: 'sim-result-note' }, note) : null,
      el('div', { class: 'sim-result-actions' },
        el('button', { class: 'sim-btn primary', type: 'button', onclick: () => go('exams') }, '返回真题市场'),
        history)));
    this.resultLayer.classList.add('show');
  }

  // ---- Scratch pad ----

  buildPad() {
    this.canvas = el('canvas', { class: 'sim-pad-canvas', width: String(PAD_W), height: String(PAD_H) });
    this.surface = drawingSurface(this.canvas, { onChange: () => this.requestPadSave(), canDraw: () => this.running() });
    const tool = (label, title, onClick) => el('button', { class: 'sim-pad-tool', type: 'button', title, onclick: onClick }, label);
    const pens = PAD_PENS.map((p) => {
      const b = tool('', p.title, () => { this.surface.setPen(p.color); this.syncPadTools(); });
      b.classList.add('pen');
      b.style.setProperty('--pen', p.color);
      b.dataset.color = p.color;
      return b;
    });
    const eraser = tool('◖', '橡皮', () => { this.surface.toggleEraser(); this.syncPadTools(); });
    eraser.classList.add('eraser');
    const sizes = PAD_SIZES.map((s) => {
      const b = tool('', s.title, () => { this.surface.setSize(s.size); this.syncPadTools(); });
      b.classList.add('size');
      b.dataset.size = String(s.size);
      b.style.setProperty('--dot', `${s.size + 2}px`);
      return b;
    });
    const undo = tool('↶', '撤销', () => { this.surface.undo(); });
    const wipe = tool('✕', '清空', () => { if (this.running()) this.surface.clear(); });
    this.padTools = { pens, eraser, sizes };
    this.padHead = el('div', { class: 'sim-pad-head' },
      el('span', { class: 'sim-pad-title' }, '草 稿 纸'),
      el('div', { class: 'sim-pad-tools' }, pens, eraser, el('i', { class: 'sim-pad-sep' }), sizes, el('i', { class: 'sim-pad-sep' }), undo, wipe));
    this.pad = el('div', { class: 'sim-pad' }, this.padHead, this.canvas,
      el('div', { class: 'sim-pad-tip' }, '按住头部可拖动 · 内容自动保存'));
    this.padTab = el('button', { class: 'sim-pad-tab', type: 'button', onclick: () => this.openPad() }, '草 稿 纸');
    this.padHead.addEventListener('pointerdown', (ev) => this.dragPad(ev));
    this.syncPadTools();
  }

  syncPadTools() {
    const s = this.surface;
    this.padTools.pens.forEach((b) => b.classList.toggle('on', !s.erasing && b.dataset.color === s.color));
    this.padTools.eraser.classList.toggle('on', s.erasing);
    this.padTools.sizes.forEach((b) => b.classList.toggle('on', Number(b.dataset.size) === s.size));
  }

  openPad() {
    if (!this.running()) return;
    this.pad.classList.add('open');
    this.padButton.classList.add('on');
    this.padTab.classList.remove('show');
  }

  closePad() {
    if (!this.pad.classList.contains('open')) return;
    this.pad.classList.remove('open');
    this.padButton.classList.remove('on');
    this.padTab.classList.add('show');
  }

  dragPad(ev) {
    if (ev.target.closest('button') || ev.button !== 0) return;
    ev.preventDefault();
    const rect = this.pad.getBoundingClientRect();
    const dx = ev.clientX - rect.left;
    const dy = ev.clientY - rect.top;
    this.pad.classList.add('moved');
    const move = (e) => {
      const maxLeft = this.root.clientWidth - 80;
      const maxTop = this.root.clientHeight - 60;
      this.pad.style.left = `${Math.max(8, Math.min(maxLeft, e.clientX - dx))}px`;
      this.pad.style.top = `${Math.max(46, Math.min(maxTop, e.clientY - dy))}px`;
    };
    const stop = () => {
      this.unlisten(window, 'pointermove', move);
      this.unlisten(window, 'pointerup', stop);
      this.unlisten(window, 'pointercancel', stop);
    };
    this.listen(window, 'pointermove', move);
    this.listen(window, 'pointerup', stop);
    this.listen(window, 'pointercancel', stop);
    move(ev);
  }

  padKey() {
    return this.examId === undefined || this.examId === null ? null : `${PAD_KEY}${this.examId}`;
  }

  restorePad() {
    const key = this.padKey();
    if (!key) return;
    let stored = null;
    try { stored = localStorage.getItem(key); } catch { /* no storage: an empty pad */ }
    // Only a PNG that the pad wrote itself is drawn: a picture from
    // another address would taint the canvas, and every later save fails.
    if (typeof stored === 'string' && /^data:image\/png[;,]/.test(stored)) drawPicture(this.canvas, stored);
  }

  requestPadSave() {
    if (this.gone) return;
    this.cancel(this.padTimer);
    this.padTimer = this.later(() => { this.padTimer = null; this.writePad(); }, PAD_DELAY_MS);
  }

  writePad() {
    const key = this.padKey();
    if (!key) return;
    try { localStorage.setItem(key, this.surface.picture()); } catch { /* storage full or refused */ }
  }

  flushPad() {
    if (this.padTimer === null) return;
    this.cancel(this.padTimer);
    this.padTimer = null;
    this.writePad();
  }

  removePadPicture() {
    const key = this.padKey();
    if (!key) return;
    try { localStorage.removeItem(key); } catch { /* nothing stored */ }
  }

  // ---- Leaving ----

  closeSignIn() {
    if (this.signInDialog && this.signInDialog.isOpen()) this.signInDialog.close();
  }

  teardown() {
    if (this.gone) return;
    this.closeSignIn();
    // The last answers still waiting for their merged save go to disk now;
    // a pad stroke still waiting is dropped.
    const pendingSave = this.saveTimer !== null;
    this.dropPendingSave();
    if (pendingSave) this.writeDraft();
    this.gone = true;
    if (this.panelWatch) this.panelWatch.disconnect();
    this.stopCountdown();
    this.stopDraftInterval();
    cancelAnimationFrame(this.raf);
    this.timers.forEach((id) => clearTimeout(id));
    this.timers.clear();
    this.padTimer = null;
    this.retryTimer = null;
    for (const [target, type, fn, options] of this.listeners) target.removeEventListener(type, fn, options);
    this.listeners = [];
    if (this.surface) this.surface.detach();
    if (this.root) this.root.remove();
  }
}

export async function renderMockExam(container, param) {
  const page = new MockExam(container, param);
  setCleanup(() => page.teardown(), container);
  await page.load();
}
