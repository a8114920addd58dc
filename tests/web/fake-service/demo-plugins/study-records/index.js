// The plugin "学习记录" of the demo service: the practice records of the
// signed-in user, each with the way back into practice and, for a finished
// record with wrong answers, into the redo of those answers. The client
// leads here ("history/practice") from the practice pages.

import { api } from 'api';
import { el, chip, loadingBox, errorBox, emptyBox, fmtDate } from 'ui';
import { go } from 'router';

const RECORDS = 'backend/api/practice/records.php';

const STATES = {
  completed: ['已完成', 'mint'],
  in_progress: ['进行中', 'sky'],
  abandoned: ['未完成', ''],
};

function count(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

function recordCard(record) {
  const [stateText, tone] = STATES[record.status] || ['—', ''];
  const wrong = count(record.wrong_count);
  const actions = [
    el('button', { class: 'btn sm', type: 'button', onclick: () => go(`practice/${record.exam_id}`) },
      record.status === 'in_progress' ? '继续刷题' : '再刷一遍'),
  ];
  if (record.status === 'completed' && wrong > 0) {
    actions.push(el('button', {
      class: 'btn sm primary', type: 'button', onclick: () => go(`practice/${record.exam_id}/redo/${record.id}`),
    }, `重刷错题（${wrong}）`));
  }
  return el('div', { class: 'card sr-record' },
    el('div', { class: 'sr-head' },
      el('div', { class: 'sr-title' }, String(record.exam_title || '刷题')),
      chip(stateText, tone)),
    el('div', { class: 'sr-line' },
      `已答 ${count(record.completed_count)}/${count(record.total_questions)} 题 · 错 ${wrong} 题 · 最后活跃于 ${fmtDate(record.last_activity_at)}`),
    el('div', { class: 'sr-actions' }, actions));
}

async function renderRecords(container) {
  container.replaceChildren(loadingBox('正在载入刷题记录…'));
  let records;
  try {
    const env = await api.get(RECORDS, { action: 'list' });
    records = env && env.data && Array.isArray(env.data.records) ? env.data.records : [];
  } catch (error) {
    container.replaceChildren(errorBox(error, () => renderRecords(container)));
    return;
  }
  container.replaceChildren(el('div', { class: 'sr-page' },
    el('h2', null, '刷题记录'),
    el('p', { class: 'sr-lead' }, '每次刷题一条记录；做完的记录可只重刷其中的错题，覆盖后记录按最新结果重算。'),
    records.length
      ? el('div', { class: 'sr-list' }, records.map(recordCard))
      : emptyBox('还没有刷题记录', '在真题市场选一份试卷开始刷题吧')));
}

export default {
  routes: [{
    // "history" and the pages below it, such as "history/practice".
    name: 'history',
    render: renderRecords,
    menu: {
      title: '学习记录',
      order: 300,
      icon: '<svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round"><circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/></svg>',
    },
  }],
};
