// The booklet's spreads on the desk: turning them (copies of the pages
// turn, so the live pages with their fields never move), going to a
// question, the navigation below, and the paper's scale and tilt.

import { el } from '../../ui.js';
import { paperPlacement } from './layout.js';

const FLASH_MS = 1600;
const STEP_NEAR_MS = 640;
const STEP_FAR_MS = 360;
const TILT_EASE = 0.075;
// The last hundredth of a degree is not worth a frame: the tilt jumps there.
const TILT_REST = 0.01;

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

export class Spreads {
  // `scope`: the page's lifetime; `onQuestion(id)` is told when a question
  // was gone to. The navigation (`nav`) is made here; the room it lies in
  // comes with `attach`.
  constructor(scope, onQuestion) {
    this.scope = scope;
    this.onQuestion = onQuestion;
    this.spreads = [];
    this.spreadOf = new Map();
    this.blocksById = new Map();
    this.cur = 0;
    this.turning = false;
    this.raf = 0;
    this.tilt = { x: 13, y: 0, z: -0.4, tx: 13, ty: 0, tz: -0.4 };
    this.prevButton = el('button', { class: 'sim-nav-btn', type: 'button', title: '上一册（←）', onclick: () => this.flipTo(this.cur - 1) }, '‹');
    this.nextButton = el('button', { class: 'sim-nav-btn', type: 'button', title: '下一册（→）', onclick: () => this.flipTo(this.cur + 1) }, '›');
    this.navText = el('span', { class: 'sim-nav-text' });
    this.nav = el('div', { class: 'sim-nav' }, this.prevButton, this.navText, this.nextButton);
    this.updateNav();
  }

  // The room's root, stage, paper and time panel (`hud`).
  attach({ root, stage, paper, hud }) {
    Object.assign(this, { root, stage, paper, hud });
  }

  // The laid-out booklet: its spreads, the spread of each question and the
  // block of each question.
  place({ spreads, spreadOf }, blocksById) {
    this.spreads = spreads;
    this.spreadOf = spreadOf;
    this.blocksById = blocksById;
    this.flipLayer = el('div', { class: 'sim-flip' });
    this.paper.replaceChildren(...spreads, el('div', { class: 'sim-spine' }), this.flipLayer, el('div', { class: 'sim-pen' }));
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
    if (!this.spreads.length || this.scope.ended) return;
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
      if (this.scope.ended) return;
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
      if (ended || this.scope.ended) return;
      ended = true;
      this.scope.cancel(fallback);
      this.flipLayer.replaceChildren();
      this.cur += dir;
      this.updateNav();
      next();
    };
    // A turn whose animation never reports its end (a hidden window, for
    // one) still ends.
    const fallback = this.scope.later(end, ms * 2 + 400);
    turn.addEventListener('finish', end);
  }

  // Turns to the spread of question `id`, flashes it and reports it.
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
        this.scope.later(() => block.classList.remove('flash'), FLASH_MS);
      }
      this.onQuestion(id);
    });
  }

  // ---- Scaling and tilt ----

  fitPaper() {
    if (this.scope.ended) return;
    const panel = { left: this.hud.offsetLeft, bottom: this.hud.offsetTop + this.hud.offsetHeight };
    const { scale, shift } = paperPlacement(this.root.clientWidth, this.root.clientHeight, panel);
    const move = shift ? `translateX(${shift.toFixed(1)}px) ` : '';
    this.stage.style.transform = `${move}scale(${scale.toFixed(4)})`;
  }

  // The tilt follows the pointer: each frame moves every angle 0.075 of the
  // way to its target. Frames are asked for only while the angles are on
  // their way, so a paper at rest costs nothing; with reduced motion the
  // paper stays at its start and no frame is asked for at all.
  startTilt() {
    this.writeTilt();
    if (reducedMotion()) return;
    this.scope.listen(window, 'pointermove', (ev) => {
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

  stopTilt() {
    cancelAnimationFrame(this.raf);
    this.raf = 0;
  }

  tiltFrame() {
    this.raf = 0;
    if (this.scope.ended) return;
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
}
