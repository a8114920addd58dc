// The simulated exam's scratch pad: the core's panel of tools over a
// drawing surface, dragged by its head, its picture kept in local storage
// per exam until the paper is taken. Methods of the page (see page.js).

import { el } from '../../ui.js';
import { drawingSurface, drawPicture } from '../../draw-pad.js';
import { padTools, padSaver } from '../../exam/scratch-pad.js';

const PAD_W = 452;
const PAD_H = 560;
const PAD_KEY = 'sim_pad_';

export class Pad {
  // ---- Scratch pad ----

  buildPad() {
    this.canvas = el('canvas', { class: 'sim-pad-canvas', width: String(PAD_W), height: String(PAD_H) });
    this.surface = drawingSurface(this.canvas, { onChange: () => this.requestPadSave(), canDraw: () => this.running() });
    const tool = (label, title) => el('button', { class: 'sim-pad-tool', type: 'button', title }, label);
    const look = {
      tool,
      clearLabel: '✕',
      pen: (p) => {
        const b = tool('', p.title);
        b.classList.add('pen');
        b.style.setProperty('--pen', p.color);
        b.dataset.color = p.color;
        return b;
      },
      size: (s) => {
        const b = tool('', s.title);
        b.classList.add('size');
        b.dataset.size = String(s.size);
        b.style.setProperty('--dot', `${s.size + 2}px`);
        return b;
      },
    };
    this.padTools = padTools(this.surface, look, { canClear: () => this.running() });
    const { pens, eraser, sizes, undo, clear: wipe } = this.padTools;
    eraser.classList.add('eraser');
    this.padHead = el('div', { class: 'sim-pad-head' },
      el('span', { class: 'sim-pad-title' }, '草 稿 纸'),
      el('div', { class: 'sim-pad-tools' }, pens, eraser, el('i', { class: 'sim-pad-sep' }), sizes, el('i', { class: 'sim-pad-sep' }), undo, wipe));
    this.pad = el('div', { class: 'sim-pad' }, this.padHead, this.canvas,
      el('div', { class: 'sim-pad-tip' }, '按住头部可拖动 · 内容自动保存'));
    this.padTab = el('button', { class: 'sim-pad-tab', type: 'button', onclick: () => this.openPad() }, '草 稿 纸');
    this.padHead.addEventListener('pointerdown', (ev) => this.dragPad(ev));
    this.padSave = padSaver(() => this.writePad());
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
    this.padSave.schedule();
  }

  writePad() {
    const key = this.padKey();
    if (!key) return;
    try { localStorage.setItem(key, this.surface.picture()); } catch { /* storage full or refused */ }
  }

  flushPad() {
    this.padSave.flush();
  }

  removePadPicture() {
    const key = this.padKey();
    if (!key) return;
    try { localStorage.removeItem(key); } catch { /* nothing stored */ }
  }
}
