// Own papers (route "mybank"): the user's papers and questions in five lists
// (papers uploaded, bought and favoured; questions uploaded and favoured),
// with a search, a pager and import by share code, and per paper the ways to
// take or practise it, publish or withdraw it, share or delete it. Every
// action goes to the service; nothing is kept on this machine.

import { api } from '../api.js';
import { go } from '../router.js';
import {
  el, modal, confirmModal, toastOk, toastErr, failureText, loadingBox, errorBox, emptyBox, chip, pager,
  fmtScore, htmlToText, renderMathIn, routeId, oneAtATime,
} from '../ui.js';
import {
  FAVORITE, present, num, isSet, objectOr, messageOr, listAnswer, subjectColor, subjectDot, searchCapsule,
} from '../papers.js';

const MY_EXAMS = 'backend/api/page/my_exams.php';
const IMPORT = 'backend/api/import_by_share.php';
const PUBLISH = 'backend/api/publish_exam.php';
const SHARE = 'backend/api/generate_share.php';
const DELETE_EXAM = 'backend/api/exam.php?action=delete';
const DELETE_QUESTION = 'backend/api/question.php?action=delete';

export const TABS = [
  { key: 'uploaded', label: '我上传', kind: 'papers' },
  { key: 'my_purchases', label: '已购', kind: 'papers' },
  { key: 'favorite_exams', label: '收藏', kind: 'papers' },
  { key: 'uploaded_questions', label: '我上传的题目', kind: 'questions' },
  { key: 'favorite_questions', label: '我收藏的题目', kind: 'questions' },
];

const EMPTY = {
  uploaded: ['还没有上传过试卷', '用「编辑器」组卷或「真题上传」导入'],
  favorite_exams: ['还没有收藏试卷', ''],
  my_purchases: ['还没有购买过试卷', '去「真题市场」逛逛吧'],
  uploaded_questions: ['还没有上传过题目', '用「题目编辑器」录入题目'],
  favorite_questions: ['还没有收藏题目', ''],
};

const NO_SUBJECT_DOT = '#A8A198';
const STEM_CHARS = 160;
const MAX_PRICE_CENTS = 999999;

// One per running front end: tab, page and search survive leaving the page.
const state = { tab: 'uploaded', page: 1, search: '', totalPages: 1 };
// Only the answer to the newest list request is drawn.
let requestNo = 0;

// ---- Share codes and prices ---------------------------------------------------

// The field's text as the user types: capitals and digits only, at most
// eight, with "-" after the fourth once there are more than four.
export function formatShareCode(raw) {
  const s = String(raw ?? '').toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 8);
  return s.length > 4 ? `${s.slice(0, 4)}-${s.slice(4)}` : s;
}

export function isShareCode(v) {
  return /^[A-Z0-9]{4}-[A-Z0-9]{4}$/.test(String(v ?? '').trim());
}

// The price typed for a paid publication, in yuan rounded to cents. The
// rounding comes first, with a small guard against binary fractions (1.005
// is stored as 1.00499999…, and still means 1.01), so that a price that
// rounds to 0 (0.004) is refused like 0 itself.
export function parsePublishPrice(text) {
  const t = String(text ?? '').trim();
  const x = t === '' ? NaN : Number(t);
  const cents = Number.isFinite(x) ? Math.round(x * 100 + 1e-6) : NaN;
  if (!(cents > 0)) throw new Error('请输入有效的定价（大于 0，最多两位小数）');
  if (cents > MAX_PRICE_CENTS) throw new Error('定价不能超过 ¥9999.99');
  return cents / 100;
}

// ---- Page ------------------------------------------------------------------------

export function renderMybank(container) {
  const list = el('div', { class: 'mb-list' });
  const tabButtons = new Map();
  const seg = el('div', { class: 'seg', role: 'tablist' });
  const chips = el('div', { class: 'filter-chips mb-qtabs', role: 'tablist' });
  for (const tab of TABS) {
    const button = el('button', {
      class: tab.kind === 'papers' ? 'seg-item' : 'filter-chip',
      type: 'button', role: 'tab', 'data-tab': tab.key,
      onclick: () => pick(tab.key),
    }, tab.label);
    tabButtons.set(tab.key, button);
    (tab.kind === 'papers' ? seg : chips).appendChild(button);
  }
  const highlight = () => {
    for (const [key, button] of tabButtons) {
      button.classList.toggle('active', key === state.tab);
      button.setAttribute('aria-selected', String(key === state.tab));
    }
  };

  const load = async () => {
    const mine = ++requestNo;
    const tab = state.tab;
    if (!list.firstChild) list.replaceChildren(loadingBox('正在加载我的题库…'));
    else list.classList.add('dim');
    let answer;
    try {
      const env = await api.get(MY_EXAMS, { tab, page: state.page, limit: 10, search: state.search });
      answer = listAnswer(env && env.data, 'items', 'exams');
    } catch (error) {
      if (mine !== requestNo) return;
      list.classList.remove('dim');
      list.replaceChildren(errorBox(error, load));
      return;
    }
    if (mine !== requestNo) return;
    list.classList.remove('dim');
    state.totalPages = answer.totalPages;
    // Also under an empty page (the last item of page 2 was deleted), so
    // that the other pages stay within reach.
    const more = pager({ page: state.page, totalPages: answer.totalPages, onGo: (n) => { state.page = n; load(); } });
    if (!answer.items.length) {
      const [text, hint] = EMPTY[tab];
      list.replaceChildren(...[emptyBox(text, hint), more].filter(Boolean));
      return;
    }
    const questions = TABS.find((t) => t.key === tab).kind === 'questions';
    const items = questions
      ? el('div', { class: 'bank-questions' }, answer.items.map((q) => questionItemCard(q, load)))
      : el('div', { class: 'grid cols-2 paper-grid' }, answer.items.map((p) => paperCard(p, tab, load)));
    list.replaceChildren(...[items, more].filter(Boolean));
    if (questions) renderMathIn(list);
  };

  const pick = (key) => {
    if (key === state.tab) return;
    state.tab = key;
    state.page = 1;
    highlight();
    load();
  };

  const search = searchCapsule('搜索试卷名称…', state.search, (text) => {
    state.search = text;
    state.page = 1;
    load();
  });
  container.appendChild(el('div', { class: 'mybank-page' },
    el('div', { class: 'page-head' }, el('div', null, el('h1', null, '我的卷'))),
    el('div', { class: 'mb-tabs' }, seg, chips),
    el('div', { class: 'mb-toolbar' }, search,
      el('button', { class: 'btn primary', type: 'button', onclick: () => importShareModal(load) }, '⊕ 分享码导入')),
    list));
  highlight();
  load();
}

// ---- Cards -------------------------------------------------------------------------

function questionItemCard(q, reload) {
  const id = q.question_id ?? q.id;
  const type = present(q.type_name) ? q.type_name : q.question_type;
  const stem = Array.from(htmlToText(q.content)).slice(0, STEM_CHARS).join('');
  const remove = () => confirmDelete('删除题目', '删除后不可恢复，确定吗？', DELETE_QUESTION, id, reload);
  return el('div', { class: 'card bank-question' },
    el('div', { class: 'bq-head' },
      chip(present(type) ? String(type) : '题目', 'sky'),
      present(q.score) ? el('span', { class: 'bq-score' }, `${num(q.score)} 分`) : null),
    el('div', { class: 'bq-stem' }, stem || '（空题干）'),
    el('div', { class: 'bq-foot' }, el('button', { class: 'btn sm danger', type: 'button', onclick: remove }, '删除')));
}

function paperMeta(p) {
  const count = present(p.question_count) ? p.question_count : p.total_questions;
  const parts = [
    present(p.exam_type_name) ? String(p.exam_type_name) : null,
    present(count) ? `${num(count)} 题` : null,
    present(p.duration) ? `${num(p.duration)} 分钟` : null,
    present(p.total_score) ? `满分 ${fmtScore(num(p.total_score))}` : null,
    num(p.attempt_count) > 0 ? `已考 ${num(p.attempt_count)} 次` : null,
  ].filter(Boolean);
  return parts.length ? parts.join(' · ') : '—';
}

function paperCard(p, tab, reload) {
  const id = routeId(p.id);
  const title = present(p.title) ? String(p.title) : '试卷';
  const price = num(p.price);
  const isPublic = isSet(p.is_public);
  let tag = null;
  if (tab === 'my_purchases') tag = '已购';
  else if (tab === 'uploaded' && isPublic) tag = price > 0 ? `已发布 ¥${price.toFixed(2)}` : '公益免费';
  const description = htmlToText(p.description);

  const actions = [];
  if (tab === 'favorite_exams') {
    actions.push(el('button', { class: 'btn sm', type: 'button', onclick: oneAtATime(() => dropFavorite(p, reload)) }, '取消收藏'));
  } else if (tab === 'uploaded') {
    actions.push(
      el('button', { class: 'btn sm', type: 'button', disabled: id === null, onclick: () => go(`practice/${id}`) }, '刷题'),
      isPublic
        ? el('button', { class: 'btn sm', type: 'button', onclick: () => withdraw(p, title, reload) }, '下架')
        : el('button', { class: 'btn sm', type: 'button', onclick: () => publishModal(p, title, reload) }, '发布到市场'),
      el('button', { class: 'btn sm', type: 'button', onclick: oneAtATime(() => showShareCode(p)) }, '分享码'),
      el('button', {
        class: 'btn sm danger', type: 'button',
        onclick: () => confirmDelete('删除试卷', `确定删除「${title}」吗？该操作不可恢复。`, DELETE_EXAM, p.id, reload),
      }, '删除'));
  }

  let foot = null;
  if (tab === 'my_purchases') {
    foot = `购买于 ${present(p.purchased_at) ? p.purchased_at : '—'}`
      + (present(p.purchase_amount) ? ` · 实付 ¥${num(p.purchase_amount).toFixed(2)}` : '');
  } else if (tab === 'favorite_exams' && present(p.favorite_at)) {
    foot = `收藏于 ${p.favorite_at}`;
  }

  return el('div', { class: 'card paper-card', 'data-id': present(p.id) ? String(p.id) : null },
    el('div', { class: 'pc-head' },
      el('div', { class: 'pc-title' }, title),
      tag ? el('span', { class: 'pc-tag' }, tag) : null),
    el('div', { class: 'pc-meta' },
      subjectDot(present(p.subject) ? subjectColor(p.subject) : NO_SUBJECT_DOT),
      el('span', null, paperMeta(p))),
    description ? el('div', { class: 'pc-desc' }, description) : null,
    el('div', { class: 'pc-actions' },
      el('button', { class: 'btn primary sm', type: 'button', disabled: id === null, onclick: () => go(`take/${id}`) },
        num(p.attempt_count) > 0 ? '再考一次' : '开始'),
      actions),
    foot ? el('div', { class: 'pc-foot' }, foot) : null);
}

// ---- Paper actions ------------------------------------------------------------------

async function dropFavorite(p, reload) {
  try {
    await api.postJSON(FAVORITE, { exam_id: p.id });
    toastOk('已取消收藏');
    reload();
  } catch (error) {
    toastErr(failureText(error));
  }
}

function withdraw(p, title, reload) {
  confirmModal('从真题市场下架', `「${title}」将不再在市场展示，已购用户不受影响。确定下架吗？`, async () => {
    const env = await api.postJSON(PUBLISH, { action: 'unpublish', exam_id: p.id });
    toastOk(messageOr(env, '已下架'));
    reload();
  }, '下架');
}

// A deletion after a question; the dialog closes whether the service agreed
// or not, and a refusal shows as a toast.
function confirmDelete(title, message, path, id, reload) {
  confirmModal(title, message, async () => {
    try {
      await api.postJSON(path, { id });
      toastOk('已删除');
      reload();
    } catch (error) {
      toastErr(failureText(error));
    }
  }, '删除', 'danger');
}

async function showShareCode(p) {
  let env;
  try {
    env = await api.postJSON(SHARE, { type: 'exam', id: p.id });
  } catch (error) {
    toastErr(failureText(error));
    return;
  }
  const data = objectOr(env.data);
  const code = env.share_code ?? data.share_code;
  const info = objectOr(env.share_info ?? data.share_info);
  const facts = [
    present(info.remaining_days) ? `有效期 ${num(info.remaining_days)} 天` : null,
    present(info.remaining_uses) ? `可用 ${num(info.remaining_uses)} 次` : null,
  ].filter(Boolean);
  modal({
    title: '分享码已生成',
    body: el('div', { class: 'share-box' },
      el('div', { class: 'share-code' }, present(code) ? String(code) : '—'),
      el('div', { class: 'share-facts' }, facts.length ? facts.join(' · ') : '将分享码提供给其他教师导入')),
  });
}

function publishModal(p, title, reload) {
  const current = num(p.price);
  let paid = current > 0;
  const choice = (label, hint, value) => el('button', {
    class: 'pub-choice', type: 'button', role: 'radio', onclick: () => { paid = value; sync(); },
  }, el('span', { class: 'pub-choice-label' }, label), el('span', { class: 'pub-choice-hint' }, hint));
  const free = choice('公益免费', '所有用户可直接使用，市场展示「公益免费」标识', false);
  const priced = choice('付费定价', '其他用户购买后可用，卖出收入全额进入你的账户余额', true);
  const priceInput = el('input', {
    class: 'input pub-price-input', type: 'number', min: '0.01', max: '9999.99', step: '0.01', placeholder: '0.01 ~ 9999.99',
  });
  if (current > 0) priceInput.value = current.toFixed(2);
  const priceRow = el('label', { class: 'pub-price' }, el('span', null, '定价（元）'), priceInput);
  const sync = () => {
    for (const [node, on] of [[free, !paid], [priced, paid]]) {
      node.classList.toggle('on', on);
      node.setAttribute('aria-checked', String(on));
    }
    priceRow.hidden = !paid;
  };
  sync();
  modal({
    title: '发布到真题市场',
    body: el('div', { class: 'pub-body' },
      el('p', { class: 'pub-title' }, `《${title}》`),
      el('div', { class: 'pub-choices', role: 'radiogroup' }, free, priced),
      priceRow,
      el('p', { class: 'pub-note' }, '发布后试卷将在真题市场展示；下架不影响已购买的用户，重新发布可修改价格。')),
    actions: [{
      label: '发布',
      kind: 'primary',
      onClick: async () => {
        const price = paid ? parsePublishPrice(priceInput.value) : 0;
        const env = await api.postJSON(PUBLISH, { action: 'publish', exam_id: p.id, price });
        toastOk(messageOr(env, '发布成功'));
        reload();
      },
    }],
  });
}

// Import by share code. Enter and the "导入" button share one import: while
// one is on its way, Enter does nothing and the button waits for it. Through
// the button a success closes the dialog; through Enter the dialog stays.
function importShareModal(reload) {
  const input = el('input', {
    class: 'share-input', type: 'text', maxlength: '9', placeholder: 'XXXX-XXXX', autocomplete: 'off', spellcheck: 'false',
  });
  input.addEventListener('input', () => { input.value = formatShareCode(input.value); });

  let inflight = null;
  const submit = async () => {
    const code = input.value.trim();
    if (!isShareCode(code)) throw new Error('分享码格式不正确，应为 XXXX-XXXX');
    const env = await api.postJSON(IMPORT, { share_code: code });
    toastOk(messageOr(env, '导入成功'));
    reload();
  };
  // The running import, or a new one. `joined` tells whether the button
  // waits for it, in which case the dialog reports its failure.
  const start = () => {
    if (!inflight) {
      const run = { joined: false };
      run.promise = submit().finally(() => { if (inflight === run) inflight = null; });
      inflight = run;
    }
    return inflight;
  };
  input.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' || ev.isComposing) return;
    ev.preventDefault();
    if (inflight) return;
    const run = start();
    run.promise.catch((error) => { if (!run.joined) toastErr(failureText(error)); });
  });

  modal({
    title: '分享码导入试卷',
    body: el('div', { class: 'share-import' },
      el('p', null, '输入其他教师分享的 8 位分享码（如 AB12-CD34），导入后试卷将出现在「我上传的试卷」中。'),
      input),
    actions: [{
      label: '导入',
      kind: 'primary',
      onClick: async () => {
        const run = start();
        run.joined = true;
        await run.promise;
      },
    }],
  });
  setTimeout(() => input.focus(), 100);
}
