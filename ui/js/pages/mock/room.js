// The exam room: the full-window root over the desk with its layers (the
// stage with the paper, the time panel, the navigation, the submit button,
// the answer card and scratch pad, the top bar, the warning banner, and
// the layout, confirmation, opening and result layers), and what each
// layer shows. It reports what the user does through `on`.

import { go } from '../../router.js';
import { el, fmtScore, fmtHms } from '../../ui.js';
import { windowControls } from '../../win.js';
import { isPluginActive } from '../../plugin-state.js';
import { LOW_S } from '../../exam/clock.js';

const BANNER_MS = 5000;
const BANNER_RED_MS = 8000;
const OPENING_FADE_MS = 900;

export class Room {
  // `scope`: the page's lifetime. `paper`: {title, subjectName, exam,
  // duration, count}. `parts`: the nav, answer card and scratch pad nodes
  // built by their own modules. `on`: toggleCard(), openPad(), submit(),
  // begin().
  constructor(scope, paper, parts, on) {
    this.scope = scope;
    this.on = on;
    const hudButton = (label, onClick) => el('button', { class: 'sim-hud-btn', type: 'button', onclick: onClick }, label);
    this.clock = el('div', { class: 'sim-clock' });
    this.progressText = el('div', { class: 'sim-progress' });
    this.cardButton = hudButton('答 题 卡', () => on.toggleCard());
    this.padButton = hudButton('草 稿 纸', () => on.openPad());
    this.hud = el('div', { class: 'sim-hud' },
      el('div', { class: 'sim-clock-label' }, '考试剩余时间'),
      this.clock,
      this.progressText,
      el('div', { class: 'sim-hud-btns' }, this.cardButton, this.padButton));
    this.submitButton = el('button', { class: 'sim-submit', type: 'button', onclick: () => on.submit() }, '交　卷');

    this.paper = el('div', { class: 'sim-paper' });
    this.stage = el('div', { class: 'sim-stage' }, this.paper);
    this.measureBox = el('div', { class: 'sim-measure', 'aria-hidden': 'true' });

    this.bannerText = el('span', { class: 'sim-banner-text' });
    this.banner = el('div', { class: 'sim-banner', role: 'alert' }, this.bannerText,
      el('button', { class: 'sim-banner-close', type: 'button', onclick: () => this.hideBanner() }, '✕'));
    this.bannerTimer = null;

    this.layoutLayer = el('div', { class: 'sim-layout' }, el('div', { class: 'sim-layout-text' }, '正 在 排 版 试 卷 …'));
    this.confirmLayer = el('div', { class: 'sim-confirm' });
    this.opening = this.buildOpening(paper);
    this.resultLayer = el('div', { class: 'sim-result' });

    const top = el('div', { class: 'sim-top', 'data-drag-region': '' },
      el('div', { class: 'sim-top-title', 'data-drag-region': '' }, `${paper.title} · 仿真模拟`),
      windowControls());

    // Until the opening click nothing below the opening screen can be
    // reached, not even with the Tab key.
    this.examLayers = [this.stage, this.hud, parts.nav, this.submitButton, parts.card, parts.pad, parts.padTab];
    this.examLayers.forEach((n) => { n.inert = true; });

    this.root = el('div', { class: 'sim-root' },
      el('div', { class: 'sim-desk' }),
      this.stage,
      el('div', { class: 'sim-vignette' }),
      this.hud,
      parts.nav,
      this.submitButton,
      parts.card,
      parts.pad,
      parts.padTab,
      top,
      this.banner,
      this.layoutLayer,
      this.confirmLayer,
      this.opening,
      this.resultLayer,
      this.measureBox);
  }

  buildOpening({ title, subjectName, exam, duration, count }) {
    const layer = el('div', { class: 'sim-opening' },
      el('div', { class: 'sim-opening-title' }, '考 试 开 始'),
      el('div', { class: 'sim-opening-sub' }, subjectName ? `${title} · ${subjectName}` : `${title} · `),
      el('div', { class: 'sim-opening-meta' },
        `满分 ${fmtScore(exam.total_score)} 分　·　考试时间 ${duration} 分钟　·　共 ${count} 题`),
      el('div', { class: 'sim-opening-hint' }, '点 击 任 意 位 置 开 始 答 题'));
    layer.addEventListener('click', () => this.on.begin());
    return layer;
  }

  // The exam has begun: the opening fades and goes, the exam's layers can
  // be reached.
  opened() {
    this.examLayers.forEach((n) => { n.inert = false; });
    this.opening.classList.add('leaving');
    this.scope.later(() => this.opening.remove(), OPENING_FADE_MS);
  }

  laidOut() {
    this.layoutLayer.classList.add('hidden');
  }

  drawClock(left) {
    this.clock.textContent = fmtHms(Math.max(0, left));
    this.clock.classList.toggle('low', left <= LOW_S);
  }

  drawProgress(answered, total) {
    this.progressText.textContent = `已作答　${answered} / ${total}`;
  }

  // ---- The warning banner: one message at a time ----

  showBanner(text, red) {
    this.bannerText.textContent = text;
    this.banner.classList.toggle('red', !!red);
    this.banner.classList.add('show');
    this.scope.cancel(this.bannerTimer);
    this.bannerTimer = this.scope.later(() => this.hideBanner(), red ? BANNER_RED_MS : BANNER_MS);
  }

  hideBanner() {
    this.banner.classList.remove('show');
  }

  // ---- The confirmation ----

  // `missing`: the paper numbers of the questions not answered yet;
  // `onConfirm`: the user hands the paper in.
  askToConfirm(missing, onConfirm) {
    const message = missing.length
      ? el('p', { class: 'sim-confirm-text' }, '还有 ', el('em', null, missing.join('、')), ` 共 ${missing.length} 题未作答。`,
        el('br'), '交卷后将无法继续修改，确定交卷吗？')
      : el('p', { class: 'sim-confirm-text' }, '所有题目均已作答。', el('br'), '交卷后将无法继续修改，确定交卷吗？');
    this.confirmLayer.replaceChildren(el('div', { class: 'sim-confirm-card' },
      el('div', { class: 'sim-confirm-title' }, '交 卷 确 认'),
      message,
      el('div', { class: 'sim-confirm-actions' },
        el('button', { class: 'sim-btn', type: 'button', onclick: () => this.closeConfirm() }, '继续作答'),
        el('button', { class: 'sim-btn primary', type: 'button', onclick: () => { this.closeConfirm(); onConfirm(); } }, '确定交卷'))));
    this.confirmLayer.classList.add('show');
  }

  closeConfirm() {
    this.confirmLayer.classList.remove('show');
    this.confirmLayer.replaceChildren();
  }

  // ---- The result ----

  // `result`: what `readResult` read; `sitting`: {used, answered, count,
  // violations, timeUp} of the exam just handed in.
  showResult(result, sitting, examTotal) {
    this.closeConfirm();
    const note = result.status === 'cheated'
      ? '（切屏超限，考试已被强制终止）'
      : sitting.timeUp ? '（考试时间到，自动交卷）' : '';
    const line = (label, value) => el('div', { class: 'sim-result-line' }, el('span', null, label), el('b', null, value));
    const history = el('button', { class: 'sim-btn', type: 'button', onclick: () => go('history') }, '查看历史成绩');
    history.hidden = !isPluginActive('study-records');
    this.resultLayer.replaceChildren(el('div', { class: 'sim-result-card' },
      el('div', { class: 'sim-result-title' }, '考 试 结 束'),
      el('div', { class: 'sim-result-score' },
        `得分 ${fmtScore(result.totalScore ?? 0)} / ${fmtScore(examTotal)}`,
        el('span', { class: result.passed ? 'sim-pass' : 'sim-fail' }, result.passed ? '及　格' : '未及格')),
      line('用时：', sitting.used),
      line('已作答：', `${sitting.answered} / ${sitting.count} 题`),
      line('答对：', `${fmtScore(result.correct ?? 0)} 题次（含材料小题）`),
      line('切出页面：', `${sitting.violations} 次`),
      note ? el('div', { class: 'sim-result-note' }, note) : null,
      el('div', { class: 'sim-result-actions' },
        el('button', { class: 'sim-btn primary', type: 'button', onclick: () => go('exams') }, '返回真题市场'),
        history)));
    this.resultLayer.classList.add('show');
  }
}
