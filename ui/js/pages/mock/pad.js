// The simulated exam's scratch pad: the core's panel of tools over a
// drawing surface, dragged by its head, its picture kept in local storage
// per exam and user until the paper is taken.

import { el } from '../../ui.js';
import { drawingSurface, drawPicture } from '../../draw-pad.js';
import { padTools, padSaver, padStore, SIM_PAD_PREFIX } from '../../exam/scratch-pad.js';

const PAD_W = 452;
const PAD_H = 560;

export class ScratchPad {
  // `scope`: the page's lifetime; `examId` and `owner` name the stored
  // picture; `canDraw()`: whether the exam takes input now; `on.toggled(open)`.
  constructor(scope, { examId, owner, canDraw }, on) {
    this.scope = scope;
    this.canDraw = canDraw;
    this.on = on;
    this.store = examId === undefined || examId === null ? null : padStore(`${SIM_PAD_PREFIX}${examId}`, owner);
    // The picture this page read or stored last, removed once the paper is
    // taken.
    this.written = undefined;
    this.canvas = el('canvas', { class: 'sim-pad-canvas', width: String(PAD_W), height: String(PAD_H) });
    this.surface = drawingSurface(this.canvas, { onChange: () => this.requestSave(), canDraw });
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
    const { pens, eraser, sizes, undo, clear: wipe } = padTools(this.surface, look, { canClear: canDraw });
    eraser.classList.add('eraser');
    this.head = el('div', { class: 'sim-pad-head' },
      el('span', { class: 'sim-pad-title' }, '草 稿 纸'),
      el('div', { class: 'sim-pad-tools' }, pens, eraser, el('i', { class: 'sim-pad-sep' }), sizes, el('i', { class: 'sim-pad-sep' }), undo, wipe));
    this.node = el('div', { class: 'sim-pad' }, this.head, this.canvas,
      el('div', { class: 'sim-pad-tip' }, '按住头部可拖动 · 内容自动保存'));
    this.tab = el('button', { class: 'sim-pad-tab', type: 'button', onclick: () => this.open() }, '草 稿 纸');
    this.head.addEventListener('pointerdown', (ev) => this.drag(ev));
    this.saver = padSaver(() => this.write());
  }

  // Draws the user's stored picture. Only a PNG that the pad wrote itself
  // is drawn: a picture from another address would taint the canvas, and
  // every later save would fail.
  restore() {
    const stored = this.store ? this.store.read() : null;
    if (stored !== null) this.written = stored;
    if (typeof stored === 'string' && /^data:image\/png[;,]/.test(stored)) drawPicture(this.canvas, stored);
  }

  open() {
    if (!this.canDraw()) return;
    this.node.classList.add('open');
    this.tab.classList.remove('show');
    this.on.toggled(true);
  }

  close() {
    if (!this.node.classList.contains('open')) return;
    this.node.classList.remove('open');
    this.tab.classList.add('show');
    this.on.toggled(false);
  }

  drag(ev) {
    if (ev.target.closest('button') || ev.button !== 0) return;
    ev.preventDefault();
    const rect = this.node.getBoundingClientRect();
    const dx = ev.clientX - rect.left;
    const dy = ev.clientY - rect.top;
    const room = this.node.parentElement;
    this.node.classList.add('moved');
    const move = (e) => {
      const maxLeft = room.clientWidth - 80;
      const maxTop = room.clientHeight - 60;
      this.node.style.left = `${Math.max(8, Math.min(maxLeft, e.clientX - dx))}px`;
      this.node.style.top = `${Math.max(46, Math.min(maxTop, e.clientY - dy))}px`;
    };
    const stop = () => {
      this.scope.unlisten(window, 'pointermove', move);
      this.scope.unlisten(window, 'pointerup', stop);
      this.scope.unlisten(window, 'pointercancel', stop);
    };
    this.scope.listen(window, 'pointermove', move);
    this.scope.listen(window, 'pointerup', stop);
    this.scope.listen(window, 'pointercancel', stop);
    move(ev);
  }

  requestSave() {
    if (this.scope.ended) return;
    this.saver.schedule();
  }

  write() {
    if (!this.store) return;
    const picture = this.surface.picture();
    if (this.store.write(picture)) this.written = picture;
  }

  // A stroke still waiting for its save is written now.
  flush() {
    this.saver.flush();
  }

  // The paper was taken: the picture goes, unless another page of this
  // paper has stored a newer one since.
  removeStored() {
    if (this.store && this.written !== undefined) this.store.remove(this.written);
  }

  // Leaving the page: a stroke still waiting is dropped.
  leave() {
    this.saver.drop();
    this.surface.detach();
  }
}
