// The exam market (route "exams"): the published papers page by page, with a
// keyword search, subject chips, a difficulty and a price filter and a pager.
// Each paper is a card with its price state, a favourite toggle, purchase
// with the account balance, the ways into the paper (exam, simulated exam,
// practice), caching on this machine and a read-only preview.
//
// The helpers for subjects, numbers and flags of the service and the search
// capsule, which the own-papers page shares, live in ../papers.js.

import { api } from '../api.js';
import {
  FAVORITE, FIXED_SUBJECTS, present, num, isSet, objectOr, messageOr, commandId, listAnswer, subjectName, subjectColor,
  subjectDot, searchCapsule,
} from '../papers.js';
import { go } from '../router.js';
import {
  el, modal, toastOk, toastErr, failureText, loadingBox, errorBox, emptyBox, chip, pager,
  fmtScore, htmlToText, renderMathIn, routeId, oneAtATime, utcStamp,
} from '../ui.js';
import { refreshShellBalance } from './shell.js';
import { normalizeQ, optionLetter as letterOf, PREVIEW_LETTERS } from '../exam/paper.js';

const LIST = 'backend/api/page/exam_list.php';
const PURCHASE = 'backend/api/purchase.php';
const EXAM = 'backend/api/exam.php';
const PREVIEW = 'backend/api/exam/practice.php';

// What the paper lists share moved below the pages; it stays reachable here.
export {
  FAVORITE, LIST_FORMAT_ERROR, FIXED_SUBJECTS, SUBJECT_NAME, SUBJECT_DOT, present, num, totalPagesOf, isSet,
  objectOr, messageOr, commandId, listAnswer, subjectName, subjectColor, subjectDot, searchCapsule,
} from '../papers.js';

const DIFFICULTY = { easy: '简单', medium: '中等', hard: '困难' };

const has = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const listOf = (v) => (Array.isArray(v) ? v : []);
const textOr = (v, fallback) => (present(v) ? String(v) : fallback);
const yuan = (v) => num(v).toFixed(2);

// ---- Paper facts ---------------------------------------------------------------

export function needsPurchase(e) {
  return num(e.price) > 0 && !isSet(e.is_purchased) && !isSet(e.is_creator);
}

export function difficultyText(e) {
  if (present(e.difficulty_name)) return String(e.difficulty_name);
  if (present(e.difficulty_label)) return String(e.difficulty_label);
  const d = String(e.difficulty ?? '').toLowerCase();
  return has(DIFFICULTY, d) ? DIFFICULTY[d] : '';
}

export function metaLine(e) {
  const parts = [subjectName(e.subject)];
  const difficulty = difficultyText(e);
  if (difficulty) parts.push(difficulty);
  if (present(e.question_count)) parts.push(`${num(e.question_count)} 题`);
  if (present(e.total_score)) parts.push(`满分 ${fmtScore(num(e.total_score))}`);
  if (present(e.duration)) parts.push(`${num(e.duration)} 分钟`);
  if (num(e.attempt_count) > 0) parts.push(`已考 ${num(e.attempt_count)} 次`);
  return parts.join(' · ');
}

export function priceState(e) {
  const price = num(e.price);
  if (isSet(e.is_creator)) return price > 0 ? `已发布 ¥${price.toFixed(2)}` : '我的发布 · 免费';
  if (needsPurchase(e)) return `¥ ${price.toFixed(2)}`;
  if (isSet(e.is_purchased)) return '已购';
  return '免费';
}

// What the balance lacks for a price, in cents, so that amounts such as
// 19.9 against a balance of 19.899999999 do not show a shortage of ¥0.00.
export function shortageCents(price, balance) {
  return Math.max(0, Math.round(num(price) * 100) - Math.round(num(balance) * 100));
}

function balanceOf(env) {
  const data = env && env.data;
  const value = data && typeof data === 'object' && data.balance !== undefined ? data.balance : env && env.balance;
  return num(value);
}

// ---- Market state -----------------------------------------------------------------

// One per running front end: the filters survive leaving the page.
const filters = { page: 1, subject: '', difficulty: '', free: '', keyword: '', totalPages: 1 };
let drawNo = 0;
// A purchase runs from "购买" until its dialog closes; a second one waits.
let purchaseOpen = false;

export function renderExams(container) {
  const root = el('div', { class: 'exams-page' });
  container.appendChild(root);
  draw(root);
}

function setFilter(root, patch) {
  Object.assign(filters, patch, { page: 1 });
  draw(root);
}

// Draws the market anew. Only the newest drawing fills the page: answers of
// older list requests that arrive later are dropped.
async function draw(root) {
  const mine = ++drawNo;
  root.replaceChildren(loadingBox('正在加载考试列表…'));
  let list;
  try {
    const env = await api.get(LIST, {
      page: filters.page,
      subject: filters.subject,
      difficulty: filters.difficulty,
      free: filters.free,
      keyword: filters.keyword,
      search: filters.keyword,
    });
    list = listAnswer(env && env.data, 'exams');
  } catch (error) {
    if (mine === drawNo) root.replaceChildren(errorBox(error, () => draw(root)));
    return;
  }
  if (mine !== drawNo) return;
  filters.totalPages = list.totalPages;

  const cached = new Set();
  if (list.items.length) {
    try {
      for (const summary of listOf(await api.listCachedPapers())) cached.add(Number(summary && summary.exam_id));
    } catch { /* nothing is marked as cached */ }
    if (mine !== drawNo) return;
  }

  const redraw = () => draw(root);
  const head = el('div', { class: 'page-head' },
    el('div', null, el('h1', null, '真题市场')),
    searchCapsule('搜索试卷、知识点…', filters.keyword, (text) => setFilter(root, { keyword: text })));
  const body = list.items.length
    ? [
      el('div', { class: 'grid cols-2 exam-grid' }, list.items.map((e) => examCard(e, cached, redraw))),
      pager({ page: filters.page, totalPages: list.totalPages, onGo: (n) => { filters.page = n; draw(root); } }),
    ]
    : [emptyBox('没有符合条件的考试', '换个筛选条件试试')];
  root.replaceChildren(head, filterBar(root, list.items),
    el('h2', { class: 'section-title' }, '全部试卷'), ...body.filter(Boolean));
}

function filterBar(root, items) {
  const subjects = [...FIXED_SUBJECTS];
  const known = new Set(subjects.map((s) => s.code));
  for (const e of items) {
    if (!present(e.subject)) continue;
    const code = String(e.subject);
    if (known.has(code)) continue;
    known.add(code);
    subjects.push({ code, label: code });
  }
  const chips = el('div', { class: 'filter-chips' }, subjects.map((s) => el('button', {
    class: s.code === filters.subject ? 'filter-chip active' : 'filter-chip',
    type: 'button',
    'data-code': s.code,
    onclick: () => setFilter(root, { subject: filters.subject === s.code ? '' : s.code }),
  }, s.label)));
  const select = (key, options) => {
    const node = el('select', { class: 'filter-select', 'data-filter': key },
      options.map(([value, label]) => el('option', { value }, label)));
    node.value = filters[key];
    node.addEventListener('change', () => setFilter(root, { [key]: node.value }));
    return node;
  };
  return el('div', { class: 'filter-bar' }, chips,
    el('div', { class: 'filter-selects' },
      select('difficulty', [['', '全部难度'], ['easy', '简单'], ['medium', '中等'], ['hard', '困难']]),
      select('free', [['', '全部价格'], ['1', '只看公益免费']])));
}

// ---- Cards ------------------------------------------------------------------------

function examCard(e, cachedIds, redraw) {
  const paid = needsPurchase(e);
  const id = routeId(e.id);
  const price = num(e.price);
  const attempted = num(e.attempt_count) > 0;
  let favorite = isSet(e.is_favorite);

  const fav = el('button', { class: favorite ? 'ec-fav on' : 'ec-fav', type: 'button', title: '收藏' }, favorite ? '♥' : '♡');
  fav.addEventListener('click', oneAtATime(async () => {
    if (paid) { toastErr('付费试卷需先购买后再收藏'); return; }
    try {
      await api.postJSON(FAVORITE, { exam_id: e.id });
      favorite = !favorite;
      e.is_favorite = favorite;
      fav.textContent = favorite ? '♥' : '♡';
      fav.classList.toggle('on', favorite);
      toastOk(favorite ? '已收藏' : '已取消收藏');
    } catch (error) {
      toastErr(failureText(error));
    }
  }));

  const main = paid
    ? el('button', { class: 'btn primary sm', type: 'button', onclick: () => buyExam(e, redraw) }, `¥${price.toFixed(2)} 购买`)
    : el('button', { class: 'btn primary sm', type: 'button', disabled: id === null, onclick: () => go(`take/${id}`) },
      attempted ? '再考一次' : '开始考试');

  let second = null;
  if (!paid) {
    const cacheButton = el('button', { class: 'btn sm ec-cache', type: 'button' }, '缓存');
    if (cachedIds.has(Number(e.id))) markCached(cacheButton);
    else cacheButton.addEventListener('click', () => cachePaper(e, cacheButton));
    second = el('div', { class: 'ec-actions' },
      el('button', { class: 'btn sm', type: 'button', disabled: id === null, onclick: () => go(`mock/${id}`) }, '仿真'),
      el('button', { class: 'btn sm', type: 'button', disabled: id === null, onclick: () => go(`practice/${id}`) }, '刷题'),
      cacheButton);
  }

  const state = isSet(e.is_creator) ? 'mine' : paid ? 'paid' : isSet(e.is_purchased) ? 'owned' : 'free';
  const card = el('div', {
    class: 'card hoverable exam-card',
    title: paid ? '付费试卷，购买后可预览与作答' : '点击预览试卷',
    'data-id': present(e.id) ? String(e.id) : null,
  },
  el('div', { class: 'ec-head' }, el('div', { class: 'ec-title' }, textOr(e.title, '考试')), fav),
  el('div', { class: 'ec-meta' }, subjectDot(subjectColor(e.subject)), el('span', null, metaLine(e))),
  el('div', { class: 'ec-foot' }, el('span', { class: `ec-price ${state}` }, priceState(e)), main),
  second);
  card.addEventListener('click', (ev) => {
    if (ev.target instanceof Element && ev.target.closest('button')) return;
    if (paid) previewPurchase(e, redraw); else previewExam(e);
  });
  return card;
}

function markCached(button) {
  button.textContent = '已缓存';
  button.disabled = true;
  button.title = '已缓存到本地题库，更新或删除请到「本地题库」页';
}

// ---- Caching ------------------------------------------------------------------------

// The detail answer: the record is data.exam, else exam, else data; the
// questions data.questions, else questions, else the record's own.
function detailOf(env) {
  const data = objectOr(env && env.data);
  const exam = objectOr(data.exam ?? (env && env.exam) ?? data);
  const questions = data.questions ?? (env && env.questions) ?? exam.questions;
  return { exam, questions: listOf(questions) };
}

export function cachedPaperOf(exam, questions, cachedAt) {
  const record = { ...exam };
  delete record.questions;
  delete record.questions_json;
  record.cached_at = cachedAt;
  return { exam: record, questions };
}

// The store reports nothing about its writes, so the copy is read back: only
// a copy carrying the time just written counts as cached.
async function cachePaper(e, button) {
  if (button.disabled) return;
  button.disabled = true;
  button.textContent = '缓存中…';
  try {
    const examId = commandId(e.id);
    const { exam, questions } = detailOf(await api.get(EXAM, { action: 'detail', id: e.id }));
    const cachedAt = utcStamp();
    await api.cachePaper(examId, cachedPaperOf(exam, questions, cachedAt));
    const stored = await api.getCachedPaper(examId);
    if (objectOr(objectOr(stored).exam).cached_at !== cachedAt) throw new Error('未能写入本地题库');
    markCached(button);
    toastOk('已缓存到本地题库，可离线刷题');
  } catch (error) {
    toastErr(`缓存失败：${failureText(error)}`);
    button.textContent = '缓存';
    button.disabled = false;
  }
}

// ---- Purchase -------------------------------------------------------------------------

async function buyExam(e, redraw) {
  if (purchaseOpen) return;
  purchaseOpen = true;
  let opened = false;
  try {
    const price = num(e.price);
    let balance = 0;
    try {
      balance = balanceOf(await api.get(PURCHASE, { action: 'get_balance' }));
    } catch { balance = 0; }
    const shortage = shortageCents(price, balance);
    const body = el('div', { class: 'buy-body' },
      el('p', { class: 'buy-title' }, textOr(e.title, '考试')),
      el('p', null, '价格：', el('span', { class: 'buy-price' }, `¥${price.toFixed(2)}`)),
      el('p', null, `当前余额：¥${balance.toFixed(2)}`),
      shortage > 0
        ? el('p', { class: 'buy-short' }, `余额不足，还需 ¥${(shortage / 100).toFixed(2)}。请先在侧边栏「充值」补充余额后再购买。`)
        : el('p', { class: 'buy-note' }, '支付使用账户余额，购买后永久可用。'));
    const actions = shortage > 0 ? [] : [{
      label: `确认支付 ¥${price.toFixed(2)}`,
      kind: 'primary',
      onClick: async () => {
        const env = await api.postJSON(PURCHASE, { product_type: 'exam', product_id: e.id }, { action: 'pay' });
        toastOk(messageOr(env, '购买成功，已可开始考试'));
        refreshShellBalance().catch(() => {});
        redraw();
      },
    }];
    modal({ title: '确认购买', body, actions, onClose: () => { purchaseOpen = false; } });
    opened = true;
  } finally {
    if (!opened) purchaseOpen = false;
  }
}

function factsLine(e) {
  return [
    present(e.duration) ? `${num(e.duration)} 分钟` : null,
    present(e.question_count) ? `${num(e.question_count)} 题` : null,
    present(e.total_score) ? `满分 ${fmtScore(num(e.total_score))}` : null,
  ].filter(Boolean).join(' · ');
}

function previewPurchase(e, redraw) {
  const facts = factsLine(e);
  const description = htmlToText(e.description);
  modal({
    title: textOr(e.title, '试卷'),
    body: el('div', { class: 'pv-buy' },
      present(e.author_name) ? el('p', { class: 'pv-author' }, `作者：${e.author_name}`) : null,
      facts ? el('p', { class: 'pv-facts' }, facts) : null,
      el('p', { class: 'pv-desc' }, description || '暂无描述'),
      el('p', { class: 'pv-note' }, '题目详情购买后可见；支付使用账户余额，购买后永久可用。')),
    actions: [{ label: `¥${yuan(e.price)} 立即购买`, kind: 'primary', onClick: () => { buyExam(e, redraw); } }],
  });
}

// ---- Paper preview ---------------------------------------------------------------------

export function optionLetter(i) {
  return letterOf(i, PREVIEW_LETTERS) ?? String(i + 1);
}

function optionLines(options) {
  if (!options.length) return null;
  return el('div', { class: 'pv-options' },
    options.map((text, i) => el('div', { class: 'pv-option' }, `${optionLetter(i)}. ${text}`)));
}

function pvQ(q, index, count) {
  return el('div', { class: 'pv-q' },
    el('div', { class: 'pv-q-head' },
      el('span', { class: 'pv-q-no' }, `第 ${index + 1}/${count} 题`),
      chip(q.type_name || '题目'),
      q.score !== 0 ? el('span', { class: 'pv-q-score' }, `${q.score} 分`) : null),
    el('div', { class: 'pv-stem' }, htmlToText(q.content) || '（空题干）'),
    optionLines(q.options),
    q.sub_questions.map((s, k) => el('div', { class: 'pv-sub' },
      el('div', { class: 'pv-sub-head' },
        `（${k + 1}）`, s.type_name ? s.type_name : '', s.score !== 0 ? ` · ${s.score} 分` : ''),
      el('div', { class: 'pv-stem' }, htmlToText(s.content) || '（空题干）'),
      optionLines(s.options))));
}

function previewHead(info, count) {
  const chips = [
    present(info.subject) ? chip(String(info.subject), 'sky') : null,
    present(info.difficulty_name) || present(info.difficulty_label)
      ? chip(String(present(info.difficulty_name) ? info.difficulty_name : info.difficulty_label), 'warn') : null,
    present(info.duration) ? chip(`${num(info.duration)} 分钟`) : null,
    chip(`${count} 题`),
    present(info.total_score) ? chip(`满分 ${fmtScore(num(info.total_score))}`, 'mint') : null,
  ];
  return el('div', { class: 'pv-head' },
    el('div', { class: 'pv-chips' }, chips),
    el('span', { class: 'pv-hint' }, '预览不含答案与解析'));
}

function previewExam(e) {
  const id = routeId(e.id);
  const body = el('div', { class: 'pv-body' });
  modal({
    title: `预览：${textOr(e.title, '考试')}`,
    body,
    wide: true,
    actions: [{ label: '开始考试', kind: 'primary', disabled: id === null, onClick: () => go(`take/${id}`) }],
  });
  let loadNo = 0;
  // The service's preview, else the copy cached on this machine; the retry
  // of the error box loads again.
  const load = async () => {
    const mine = ++loadNo;
    body.replaceChildren(loadingBox('正在加载试卷…'));
    let exam = {};
    let questions = [];
    let refused = null;
    try {
      const env = await api.get(PREVIEW, { exam_id: e.id });
      const data = objectOr(env && env.data);
      exam = objectOr(data.exam ?? (env && env.exam));
      questions = listOf(data.questions ?? (env && env.questions));
    } catch (error) {
      questions = [];
      if (error && error.unauthorized) refused = error;
    }
    if (!questions.length) {
      let stored = null;
      try { stored = await api.getCachedPaper(commandId(e.id)); } catch { stored = null; }
      const paper = objectOr(stored);
      questions = listOf(paper.questions);
      if (questions.length) exam = objectOr(paper.exam);
    }
    if (mine !== loadNo) return;
    if (!questions.length) {
      // A lost session is no offline state: the box says what the service
      // said and leads to the sign-in page.
      body.replaceChildren(errorBox(refused || '无法获取试卷内容（离线且无本地缓存）', load));
      return;
    }
    const normalized = questions.map(normalizeQ);
    body.replaceChildren(previewHead({ ...e, ...exam }, normalized.length),
      ...normalized.map((q, i) => pvQ(q, i, normalized.length)));
    renderMathIn(body);
  };
  load();
}
