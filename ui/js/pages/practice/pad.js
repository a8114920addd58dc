// Practice's floating scratch pad: the core's panel of tools over a
// drawing surface, moved by its head, sized by its grip, its picture,
// size, opacity and place kept in local storage per exam and user.

import { setCleanup } from '../../router.js';
import { el } from '../../ui.js';
import { drawingSurface, drawPicture } from '../../draw-pad.js';
import { padTools, padSaver, padStore, PRACTICE_PAD_PREFIX } from '../../exam/scratch-pad.js';
import { ownerOf } from '../../exam/owners.js';
import { session } from '../../api.js';
import { objectOr } from './judging.js';

// ---- Floating scratch pad ---------------------------------------------------------

const PAD_MIN_W = 216;
const PAD_MIN_H = 240;

function padMaxW() { return Math.max(PAD_MIN_W, Math.min(760, window.innerWidth - 64)); }
function padMaxH() { return Math.max(PAD_MIN_H, Math.min(920, window.innerHeight - 140)); }
function clampLeft(x) { return Math.min(Math.max(x, 8), window.innerWidth - 80); }
function clampTop(y) { return Math.min(Math.max(y, 8), window.innerHeight - 60); }
function isNumber(v) { return typeof v === 'number' && Number.isFinite(v); }

// Follows one pointer from a press on `node` (that `start` accepts) until
// it is let go, the pointer captured by the node.
function followPointer(node, { start, move, end }) {
  let id = null;
  node.addEventListener('pointerdown', (ev) => {
    if (id !== null || !start(ev)) return;
    id = ev.pointerId;
    try { node.setPointerCapture(id); } catch { /* moves still follow inside the node */ }
  });
  node.addEventListener('pointermove', (ev) => { if (ev.pointerId === id) move(ev); });
  const drop = (ev) => {
    if (ev.pointerId !== id) return;
    id = null;
    end();
  };
  node.addEventListener('pointerup', drop);
  node.addEventListener('pointercancel', drop);
}

export function padKey(examId) {
  return `${PRACTICE_PAD_PREFIX}${examId}`;
}

// The pad of one exam: a panel on the document body (outside the page, so
// that page transitions leave it alone), its picture, size, opacity and
// place kept in local storage and shared by every run of that exam by the
// signed-in user; another user of this computer has a pad of their own.
export function mountPad(page) {
  const store = padStore(padKey(page.examId), ownerOf(session.user));
  const ratio = window.devicePixelRatio || 1;
  let w = Math.min(360, padMaxW());
  let h = 440;
  let op = 1;
  let pos = null;
  let unsaved = false;
  let removed = false;

  const canvas = el('canvas', { class: 'ppad-canvas' });
  const setSize = (width, height, source = null) => {
    w = width;
    h = height;
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    canvas.style.width = `${w}px`;
    canvas.style.height = `${h}px`;
    if (source) canvas.getContext('2d').drawImage(source, 0, 0);
  };
  setSize(w, h);

  const write = () => {
    saver.drop();
    const record = { img: surface.picture(), w, h, op };
    if (pos) Object.assign(record, pos);
    // A full storage: the change stays unsaved until the next write.
    if (store.write(JSON.stringify(record))) unsaved = false;
  };
  const saver = padSaver(write);
  const changed = () => {
    unsaved = true;
    saver.schedule();
  };
  const surface = drawingSurface(canvas, { lineScale: ratio, onChange: changed });

  const tool = (label, title, onclick, cls = '') => el('button', { class: `ppad-tool ${cls}`.trim(), type: 'button', title, onclick }, label);
  const look = {
    tool: (label, title) => el('button', { class: 'ppad-tool', type: 'button', title }, label),
    clearLabel: '🗑',
    pen: (pen) => el('button', { class: 'ppad-tool ppad-pen', type: 'button', title: pen.title },
      el('i', { style: `background:${pen.color}` })),
    size: (s) => el('button', { class: 'ppad-tool ppad-size', type: 'button', title: s.title },
      el('i', { style: `width:${s.size + 2}px;height:${s.size + 2}px` })),
  };
  // A pen stays shown while the eraser is on: it is the one drawn with next.
  const { pens, eraser, sizes, undo, clear } = padTools(surface, look, { pensOffWhileErasing: false });
  const slider = el('input', { type: 'range', min: '30', max: '100', step: '5', value: '100', title: '整块画板透明度' });
  const sliderValue = el('span', { class: 'ppad-op-value' }, '100%');
  const popover = el('div', { class: 'ppad-pop', hidden: true }, el('span', null, '透明度'), slider, sliderValue);
  const opButton = tool('◐', '透明度', () => { popover.hidden = !popover.hidden; });
  const closePop = () => { popover.hidden = true; };
  const setOpacity = (value) => {
    op = value;
    panel.style.opacity = String(value);
    slider.value = String(Math.round(value * 100));
    sliderValue.textContent = `${Math.round(value * 100)}%`;
  };
  slider.addEventListener('input', () => {
    setOpacity(Number(slider.value) / 100);
    changed();
  });

  const head = el('div', { class: 'ppad-head' },
    pens, eraser, el('span', { class: 'ppad-sep' }), sizes, el('span', { class: 'ppad-sep' }),
    undo,
    clear,
    opButton,
    tool('✕', '收起草稿纸', () => toggle(false)));
  const grip = el('div', { class: 'ppad-grip', title: '拖动调整大小' });
  const panel = el('div', { class: 'ppad', hidden: true },
    head, popover, el('div', { class: 'ppad-area' }, canvas), grip,
    el('div', { class: 'ppad-tip' }, '按住头部可拖动 · 右下角可缩放'));

  const place = (x, y) => {
    pos = { x: clampLeft(x), y: clampTop(y) };
    panel.style.left = `${pos.x}px`;
    panel.style.top = `${pos.y}px`;
    panel.style.bottom = 'auto';
  };

  // Moving by the head, outside its buttons.
  let grab = null;
  followPointer(head, {
    start(ev) {
      if (ev.target.closest('button')) return false;
      const rect = panel.getBoundingClientRect();
      grab = { dx: ev.clientX - rect.left, dy: ev.clientY - rect.top };
      place(rect.left, rect.top);
      return true;
    },
    move: (ev) => place(ev.clientX - grab.dx, ev.clientY - grab.dy),
    end: changed,
  });

  // Resizing by the grip: the ink stays at the top-left corner, cut where
  // the canvas shrinks; every move starts from the picture at the press.
  let sizing = null;
  followPointer(grip, {
    start(ev) {
      ev.preventDefault();
      const copy = document.createElement('canvas');
      copy.width = canvas.width;
      copy.height = canvas.height;
      copy.getContext('2d').drawImage(canvas, 0, 0);
      sizing = { x: ev.clientX, y: ev.clientY, w, h, copy };
      return true;
    },
    move(ev) {
      const nw = Math.round(Math.min(Math.max(sizing.w + ev.clientX - sizing.x, PAD_MIN_W), padMaxW()));
      const nh = Math.round(Math.min(Math.max(sizing.h + ev.clientY - sizing.y, PAD_MIN_H), padMaxH()));
      if (nw !== w || nh !== h) setSize(nw, nh, sizing.copy);
    },
    end: changed,
  });

  const onPointerDown = (ev) => {
    if (!popover.hidden && !popover.contains(ev.target) && !opButton.contains(ev.target)) closePop();
  };
  const onKey = (ev) => { if (ev.key === 'Escape') closePop(); };
  document.addEventListener('pointerdown', onPointerDown, true);
  document.addEventListener('keydown', onKey);

  function toggle(show = panel.hidden) {
    panel.hidden = !show;
    closePop();
    if (page.padButton) page.padButton.classList.toggle('ppad-on', show);
  }

  function remove() {
    if (removed) return;
    removed = true;
    closePop();
    if (unsaved) write();
    saver.drop();
    surface.detach();
    document.removeEventListener('pointerdown', onPointerDown, true);
    document.removeEventListener('keydown', onKey);
    panel.remove();
    if (page.padButton) page.padButton.classList.remove('ppad-on');
  }

  // Restore: a bare picture (an older form), or the record; values that
  // are missing, out of range or not numbers keep the defaults.
  const stored = store.read();
  let picture = null;
  if (typeof stored === 'string' && stored.startsWith('data:')) {
    picture = stored;
  } else if (typeof stored === 'string') {
    let record = null;
    try { record = JSON.parse(stored); } catch { record = null; }
    if (objectOr(record)) {
      if (isNumber(record.w) && isNumber(record.h) && record.w >= PAD_MIN_W && record.h >= PAD_MIN_H) {
        setSize(Math.min(record.w, padMaxW()), Math.min(record.h, padMaxH()));
      }
      if (isNumber(record.op) && record.op >= 0.3 && record.op <= 1) setOpacity(record.op);
      if (isNumber(record.x) && isNumber(record.y)) place(record.x, record.y);
      picture = record.img;
    }
  }
  drawPicture(canvas, picture);

  document.body.appendChild(panel);
  setCleanup(remove, page.container);
  return { toggle, remove, panel, get shown() { return !panel.hidden; } };
}
