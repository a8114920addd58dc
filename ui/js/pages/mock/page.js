// The simulated paper exam (route "mock"): the paper of an exam printed as
// an A3 booklet lying on a desk, two pages per spread, answered directly on
// the paper. This module holds the page itself (loading, its layers, the
// opening and leaving); its concerns live beside it: the booklet's layout
// (layout.js, booklet.js), turning (turning.js), answering and the answer
// card (answering.js), the room's rules (rules.js), the draft (drafts.js),
// the countdown and submission (submission.js) and the scratch pad
// (pad.js). The answer values, the draft record and the submission's rules
// are the exam core's, shared with exam taking.

import { api } from '../../api.js';
import { go, setCleanup } from '../../router.js';
import { el, loadingBox, errorBox, fmtScore, fmtHms, htmlToText } from '../../ui.js';
import { windowControls, dragBar } from '../../win.js';
import { isObject } from '../../questions.js';
import { TAKE, normQ } from '../../exam/paper.js';
import { Ticker, bookletTimes, retryPace } from '../../exam/clock.js';
import { isOpen } from '../../exam/submission.js';
import { subjectName } from './layout.js';
import { Booklet } from './booklet.js';
import { Turning } from './turning.js';
import { Answering } from './answering.js';
import { Rules } from './rules.js';
import { Drafts } from './drafts.js';
import { Submission } from './submission.js';
import { Pad } from './pad.js';

const OPENING_FADE_MS = 900;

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
    this.retryTimer = null;
    this.retryPace = retryPace();
    this.countdown = new Ticker(() => this.tick());
    this.stopLeaves = null;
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
    Object.assign(this, bookletTimes(paper, this.exam));
    this.title = htmlToText(this.exam.title) || '考试';
    const code = htmlToText(this.exam.subject);
    this.subjectName = subjectName(code);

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

  // ---- Leaving ----

  closeSignIn() {
    if (isOpen(this.signInDialog)) this.signInDialog.close();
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
    if (this.padSave) this.padSave.drop();
    this.retryTimer = null;
    if (this.stopLeaves) this.stopLeaves();
    this.stopLeaves = null;
    for (const [target, type, fn, options] of this.listeners) target.removeEventListener(type, fn, options);
    this.listeners = [];
    if (this.surface) this.surface.detach();
    if (this.root) this.root.remove();
  }
}

// The page's methods of each concern join the page's own; two concerns
// may not name a method alike.
for (const part of [Booklet, Turning, Answering, Rules, Drafts, Submission, Pad]) {
  for (const name of Object.getOwnPropertyNames(part.prototype)) {
    if (name === 'constructor') continue;
    if (Object.prototype.hasOwnProperty.call(MockExam.prototype, name)) throw new Error(`mock: ${name} is defined twice`);
    Object.defineProperty(MockExam.prototype, name, Object.getOwnPropertyDescriptor(part.prototype, name));
  }
}

export async function renderMockExam(container, param) {
  const page = new MockExam(container, param);
  setCleanup(() => page.teardown(), container);
  await page.load();
}
