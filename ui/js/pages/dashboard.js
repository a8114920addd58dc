// The dashboard: greeting, progress ring with three figures and a seven-day
// chart, up to four exams to take, and a side column with the study
// calendar, the week's overview and the latest exam records.

import { api, session } from '../api.js';
import { go } from '../router.js';
import {
  el, svgEl, loadingBox, errorBox, emptyBox, fmtScore, fmtDate, botanical,
  toastOk, toastErr, modal, confirmModal, field, oneAtATime, failureText, routeId,
} from '../ui.js';

const DASHBOARD = 'backend/api/page/dashboard.php';
const CALENDAR = 'backend/api/calendar.php';

export const DOW = ['一', '二', '三', '四', '五', '六', '日'];
export const LESSON_COLORS = ['#93A98C', '#8098AC', '#DFB3AD', '#C4694F'];
export const SUBJECT_LABEL = {
  math: '数学', chinese: '语文', english: '英语', physics: '物理', chemistry: '化学',
  history: '历史', biology: '生物', geography: '地理', other: '综合',
};
export const TAG_COLORS = ['#667eea', '#f59e0b', '#10b981', '#ef4444', '#8b5cf6', '#ec4899'];
const DEFAULT_TAG = '#667eea';
const RADIUS = 52;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

// ---- Logic without a DOM --------------------------------------------------------

export function greetingFor(hour) {
  if (hour < 6) return '夜深了';
  if (hour < 12) return '早上好';
  if (hour < 14) return '中午好';
  if (hour < 18) return '下午好';
  return '晚上好';
}

export function displayName(user) {
  const name = user ? (user.full_name || user.username || '') : '';
  return String(name).split(' ')[0];
}

export function dateLine(now) {
  return `${now.getMonth() + 1} 月 ${now.getDate()} 日 · 星期${DOW[(now.getDay() + 6) % 7]}`;
}

export function clampPct(value) {
  const n = Number(value);
  if (Number.isNaN(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

export function ringDash(pct) {
  return {
    dasharray: CIRCUMFERENCE.toFixed(1),
    dashoffset: (CIRCUMFERENCE * (1 - pct / 100)).toFixed(1),
  };
}

// Bar heights in percent of the track: the largest count fills it, and no
// bar is lower than 6 % so that an empty day still shows.
export function barHeights(daily) {
  const list = Array.isArray(daily) ? daily : [];
  const counts = list.map((d) => Number(d && d.count) || 0);
  const max = Math.max(1, ...counts);
  return counts.map((c) => Math.max(6, Math.round((c / max) * 100)));
}

export function attemptsBar(attempts) {
  return Math.min(100, Math.round(((Number(attempts) || 0) / 3) * 100));
}

export function subjectLabel(subject) {
  if (Object.prototype.hasOwnProperty.call(SUBJECT_LABEL, subject)) return SUBJECT_LABEL[subject];
  return subject ? String(subject) : '综合';
}

// Empty cells before the 1st, so that weeks start on Monday. `month0` is 0-11.
export function leadingBlanks(year, month0) {
  return (new Date(year, month0, 1).getDay() + 6) % 7;
}

export function daysInMonth(year, month0) {
  return new Date(year, month0 + 1, 0).getDate();
}

const pad2 = (n) => String(n).padStart(2, '0');

export function dayKey(year, month0, day) {
  return `${year}-${pad2(month0 + 1)}-${pad2(day)}`;
}

// Today's date from the local calendar, never from UTC.
export function todayKey(now = new Date()) {
  return dayKey(now.getFullYear(), now.getMonth(), now.getDate());
}

export function fillRgba(color) {
  let hex = String(color || DEFAULT_TAG).replace('#', '');
  if (hex.length === 3) hex = hex.split('').map((c) => c + c).join('');
  let value = /^[0-9a-fA-F]{6}$/.test(hex) ? parseInt(hex, 16) : NaN;
  if (Number.isNaN(value)) value = parseInt(DEFAULT_TAG.slice(1), 16);
  return `rgba(${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255}, 0.4)`;
}

// Only plain hexadecimal colours reach a style; anything else draws in the
// default tag colour.
export function safeColor(color) {
  return /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(String(color || '')) ? String(color) : DEFAULT_TAG;
}

export function isDone(event) {
  return Number(event && event.is_completed) !== 0 && !Number.isNaN(Number(event && event.is_completed));
}

// The month answer as a map of "YYYY-MM-DD" to a non-empty list of events.
export function monthEvents(data) {
  const map = new Map();
  if (!data || typeof data !== 'object' || Array.isArray(data)) return map;
  for (const [key, events] of Object.entries(data)) {
    if (Array.isArray(events) && events.length) map.set(String(key).slice(0, 10), events);
  }
  return map;
}

// ---- Page -------------------------------------------------------------------

function greetingBlock(now) {
  return el('div', { class: 'dash-greet' },
    el('div', { class: 'dash-date' }, dateLine(now)),
    el('h1', { class: 'dash-hello' }, `${greetingFor(now.getHours())}，${displayName(session.user)}`));
}

function focusCard(data) {
  const stats = data.statistics && typeof data.statistics === 'object' ? data.statistics : {};
  const progress = data.progress && typeof data.progress === 'object' ? data.progress : {};
  const pct = clampPct(progress.percentage);
  const dash = ringDash(pct);
  const ring = svgEl('svg', { class: 'ring', width: 110, height: 110, viewBox: '0 0 110 110', 'aria-hidden': 'true' },
    svgEl('circle', { class: 'ring-track', cx: 55, cy: 55, r: RADIUS, fill: 'none', stroke: 'var(--faint-bg)', 'stroke-width': 4 }),
    svgEl('circle', {
      class: 'ring-arc', cx: 55, cy: 55, r: RADIUS, fill: 'none', stroke: 'var(--sky)', 'stroke-width': 4,
      'stroke-linecap': 'round', 'stroke-dasharray': dash.dasharray, 'stroke-dashoffset': dash.dashoffset,
      transform: 'rotate(-90 55 55)',
    }));
  const figure = (label, value, unit) => el('div', { class: 'dash-fig' },
    el('div', { class: 'fig-label' }, label),
    el('div', { class: 'fig-value' }, String(value), el('span', { class: 'fig-unit' }, unit)));
  const divider = () => el('div', { class: 'fig-div' });
  const daily = Array.isArray(stats.daily) ? stats.daily : [];
  const heights = barHeights(daily);
  const chart = el('div', { class: 'dash-chart' }, daily.map((d, i) => el('div', {
    class: i === daily.length - 1 ? 'bar-col today' : 'bar-col',
  },
  el('div', { class: 'bar-track' }, el('div', { class: 'bar', style: `height:${heights[i]}%` })),
  el('div', { class: 'bar-label' }, d && d.dow !== undefined && d.dow !== null ? String(d.dow) : ''))));
  const get = (obj, key) => (obj && typeof obj === 'object' ? obj[key] : undefined);
  return el('div', { class: 'card dash-focus' },
    el('div', { class: 'ring-box' }, ring,
      el('div', { class: 'ring-center' },
        el('div', { class: 'ring-value' }, String(fmtScore(pct))),
        el('div', { class: 'ring-unit' }, '进度 %'))),
    el('div', { class: 'dash-figs' },
      figure('本周考试', get(stats.week, 'exam_count') ?? 0, '次'), divider(),
      figure('本月均分', fmtScore(get(stats.month, 'avg_score') ?? 0), '分'), divider(),
      figure('历史最高', fmtScore(get(stats.overall, 'max_score') ?? 0), '分')),
    chart);
}

function lessonsBlock(data) {
  const exams = Array.isArray(data.available_exams) ? data.available_exams : [];
  const head = el('div', { class: 'dash-section-head' },
    el('h3', null, '继续学习'),
    el('a', { class: 'dash-more', href: '#/exams', onclick: (e) => { e.preventDefault(); go('exams'); } }, '全部 ›'));
  if (!exams.length) {
    const empty = emptyBox('暂无可参加的考试', '去「题库」看看 ›');
    const hint = empty.querySelector('.hint');
    hint.classList.add('link');
    hint.addEventListener('click', () => go('exams'));
    return el('div', { class: 'dash-lessons' }, head, empty);
  }
  const cards = exams.slice(0, 4).map((e, i) => {
    const c = LESSON_COLORS[i % 4];
    const attempts = Number(e.attempts) || 0;
    // Only a positive whole id becomes a route; a card without one stays put.
    const id = routeId(e.id);
    return el('div', {
      class: id === null ? 'lesson-card disabled' : 'lesson-card',
      role: 'button', tabindex: id === null ? null : '0', 'aria-disabled': id === null ? 'true' : null, style: `--c:${c}`,
      onclick: () => { if (id !== null) go(`take/${id}`); },
      onkeydown: (ev) => { if (ev.key === 'Enter' && id !== null) go(`take/${id}`); },
    },
    el('div', { class: 'lesson-top' },
      el('span', { class: 'lesson-tag', style: `color:${c};background:${c}1F` }, subjectLabel(e.subject)),
      el('span', { class: 'lesson-meta' }, attempts > 0 ? `已考 ${e.attempts} 次` : `${e.duration || 0} 分钟`)),
    el('div', { class: 'lesson-title' }, e.title ? String(e.title) : '考试'),
    el('div', { class: 'lesson-sub' }, `${e.total_questions || 0} 题 · 满分 ${e.total_score ?? 0}`),
    el('div', { class: 'lesson-bar' }, el('div', { class: 'lesson-bar-fill', style: `width:${attemptsBar(attempts)}%` })));
  });
  return el('div', { class: 'dash-lessons' }, head, el('div', { class: 'lesson-grid' }, cards));
}

function overviewCard(data) {
  const progress = data.progress && typeof data.progress === 'object' ? data.progress : {};
  const stats = data.statistics && typeof data.statistics === 'object' ? data.statistics : {};
  const week = stats.week && typeof stats.week === 'object' ? stats.week : {};
  const pct = clampPct(progress.percentage);
  return el('div', { class: 'card dash-overview' },
    el('div', { class: 'eyebrow' }, el('span', null, '本周学习'),
      el('span', { class: 'eyebrow-sub' }, `已通过 ${progress.completed ?? 0}/${progress.total ?? 0} 卷`)),
    el('div', { class: 'ov-number' }, `${week.exam_count || 0} 次`),
    el('div', { class: 'ov-track' }, el('div', { class: 'ov-fill', style: `width:${pct}%` })),
    el('div', { class: 'ov-foot' }, el('span', null, '累计通过进度'), el('span', null, `${fmtScore(pct)}%`)));
}

function recentCard(data) {
  const records = Array.isArray(data.exam_records) ? data.exam_records : [];
  const body = records.length
    ? records.slice(0, 4).map((r, i) => {
      const examId = routeId(r.exam_id);
      const recordId = routeId(r.id);
      const linked = examId !== null && recordId !== null;
      return el('div', {
        class: linked ? 'recent-row' : 'recent-row disabled', role: 'button', tabindex: linked ? '0' : null,
        'aria-disabled': linked ? null : 'true',
        onclick: () => { if (linked) go(`review/${examId},${recordId}`); },
      },
      el('span', { class: 'recent-dot', style: `background:${LESSON_COLORS[i % 4]}` }),
      el('div', { class: 'recent-text' },
        el('div', { class: 'recent-title' }, r.title ? String(r.title) : '考试'),
        el('div', { class: 'recent-sub' }, `得分 ${fmtScore(r.score)} · ${fmtDate(r.completed_at)}`)));
    })
    : el('div', { class: 'recent-empty' }, '还没有考试记录');
  return el('div', { class: 'card dash-recent' }, el('div', { class: 'eyebrow' }, el('span', null, '最近考试')), body);
}

function checkMark(event) {
  const color = safeColor(event.color);
  return el('span', { class: 'cal-chk', style: `background:${fillRgba(color)};border-color:${color}` });
}

export function calendarCard(now = new Date()) {
  let year = now.getFullYear();
  let month = now.getMonth();
  let events = new Map();
  const grid = el('div', { class: 'cal-grid' });
  const title = el('div', { class: 'cal-title' });
  const card = el('div', { class: 'card dash-cal' },
    botanical('leaf', 'top:-8px;right:-6px;width:90px;height:100px;opacity:0.25'),
    el('div', { class: 'cal-head' },
      el('button', { class: 'cal-nav prev', type: 'button', 'aria-label': '上个月', onclick: () => shift(-1) }, '‹'),
      title,
      el('button', { class: 'cal-nav next', type: 'button', 'aria-label': '下个月', onclick: () => shift(1) }, '›')),
    grid);
  let openList = null; // redraws the open day dialog's list after a change

  function draw() {
    title.textContent = `${year} 年 ${month + 1} 月`;
    const today = todayKey();
    const cells = DOW.map((d) => el('div', { class: 'cal-dow' }, d));
    for (let i = 0; i < leadingBlanks(year, month); i++) cells.push(el('div', { class: 'cal-cell dim' }));
    for (let day = 1; day <= daysInMonth(year, month); day++) {
      const key = dayKey(year, month, day);
      const list = events.get(key) || [];
      const classes = ['cal-cell'];
      if (key === today) classes.push('today');
      if (list.length) classes.push('has-event');
      if (list.length && list.every(isDone)) classes.push('alldone');
      cells.push(el('div', {
        class: classes.join(' '), role: 'button', tabindex: '0', 'data-date': key,
        onclick: () => openDayModal(key, day),
      },
      el('span', { class: 'cal-num' }, String(day)),
      list.length ? el('div', { class: 'cal-marks' },
        list.slice(0, 3).map(checkMark),
        list.length > 3 ? el('span', { class: 'cal-more' }, `+${list.length - 3}`) : null) : null));
    }
    grid.replaceChildren(...cells);
  }

  async function loadMonth() {
    events = new Map();
    const y = year, m = month;
    try {
      const env = await api.get(CALENDAR, { year: y, month: m + 1 });
      // Added to the map as it is now: a later load of another month has
      // emptied and filled it meanwhile, and its days must stay.
      for (const [key, list] of monthEvents(env.data)) events.set(key, list);
    } catch { /* a month that cannot be loaded simply shows no events */ }
    draw();
    if (openList) openList();
  }

  function shift(delta) {
    const d = new Date(year, month + delta, 1);
    year = d.getFullYear();
    month = d.getMonth();
    // The new month is on view at once, without events until they come (the
    // load empties the map before it asks): a day picked meanwhile is a day
    // of the month whose title shows.
    loadMonth();
    draw();
  }

  function openDayModal(key, day) {
    const list = el('div', { class: 'cal-events' });
    const drawList = () => {
      const dayEvents = events.get(key) || [];
      if (!dayEvents.length) { list.replaceChildren(el('div', { class: 'cal-none' }, '暂无事件，在下方添加一条吧')); return; }
      list.replaceChildren(...dayEvents.map((ev) => {
        const done = isDone(ev);
        return el('div', { class: done ? 'cal-event done' : 'cal-event' },
          checkMark(ev),
          el('div', { class: 'cal-event-text' },
            el('div', { class: 'cal-event-title' }, ev.event_title ? String(ev.event_title) : '（无标题）'),
            ev.event_description ? el('div', { class: 'cal-event-desc' }, String(ev.event_description)) : null),
          el('button', {
            class: 'btn sm ghost cal-toggle', type: 'button', title: done ? '标记为未完成' : '标记为完成',
            onclick: () => toggle(ev, done),
          }, done ? '↺' : '✓'),
          el('button', {
            class: 'btn sm ghost cal-delete', type: 'button', title: '删除事件',
            onclick: () => remove(ev),
          }, '×'));
      }));
    };
    const toggle = oneAtATime(async (ev, done) => {
      try {
        await api.raw(CALENDAR, { method: 'PUT', body: { id: ev.id, action: 'toggle_complete' }, json: true });
        toastOk(done ? '已标记为未完成' : '已完成 ✓');
        await loadMonth();
      } catch (error) {
        toastErr(failureText(error));
      }
    });
    const remove = (ev) => {
      confirmModal('删除事件', `确定删除「${ev.event_title || '无标题'}」吗？`, async () => {
        await api.raw(CALENDAR, { method: 'DELETE', params: { id: ev.id } });
        toastOk('事件已删除');
        await loadMonth();
      }, '删除', 'danger');
    };

    const titleField = field('事件标题', '');
    const descField = field('事件描述（可选）', '', { textarea: true });
    let color = TAG_COLORS[0];
    const swatches = TAG_COLORS.map((c, i) => el('button', {
      class: i === 0 ? 'swatch selected' : 'swatch', type: 'button', style: `background:${c}`,
      'aria-label': c, 'data-color': c,
    }));
    swatches.forEach((s) => s.addEventListener('click', () => {
      color = s.dataset.color;
      swatches.forEach((x) => x.classList.toggle('selected', x === s));
    }));
    const add = oneAtATime(async () => {
      const eventTitle = titleField.input.value.trim();
      if (!eventTitle) { toastErr('请输入事件标题'); return; }
      try {
        await api.postJSON(CALENDAR, {
          event_date: key, event_title: eventTitle,
          event_description: descField.input.value.trim(), color,
        });
        toastOk('事件已添加');
        for (const f of [titleField, descField]) { f.input.value = ''; f.classList.remove('filled'); }
        await loadMonth();
      } catch (error) {
        toastErr(failureText(error));
      }
    });

    drawList();
    openList = drawList;
    modal({
      title: `${month + 1} 月 ${day} 日 · 学习安排`,
      body: el('div', { class: 'day-modal' },
        list,
        el('div', { class: 'day-add' },
          el('div', { class: 'day-add-title' }, '添加新事件'),
          titleField, descField,
          el('div', { class: 'swatch-label' }, '标签颜色'),
          el('div', { class: 'swatches' }, swatches),
          el('button', { class: 'btn primary block day-add-btn', type: 'button', onclick: add }, '添加事件'))),
    });
  }

  loadMonth();
  return card;
}

export function renderDashboard(container) {
  const root = el('div', { class: 'dash-root' });
  container.appendChild(root);

  const load = async () => {
    root.replaceChildren(loadingBox('正在获取数据…'));
    let env;
    try {
      env = await api.get(DASHBOARD);
    } catch (error) {
      root.replaceChildren(errorBox(error, load));
      return;
    }
    const data = env && env.data && typeof env.data === 'object' ? env.data : {};
    const now = new Date();
    root.replaceChildren(
      el('div', { class: 'dash-main' }, greetingBlock(now), focusCard(data), lessonsBlock(data)),
      el('div', { class: 'dash-side' }, calendarCard(now), overviewCard(data), recentCard(data)));
  };
  load();
}
