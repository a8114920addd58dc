// The scratch pad panel of the simulated exam and of practice: the row of
// tools over a drawing surface (three pens, the eraser, three widths, undo
// and clear) and the save that follows a change after 800 ms. Each page
// gives the tools their look and keeps the picture where it keeps it.

import { PAD_PENS, PAD_SIZES } from '../draw-pad.js';

export const PAD_SAVE_MS = 800;

// The tools of `surface`. `look` makes the buttons:
//   look.pen(pen), look.size(size): a pen's and a width's button
//   look.tool(label, title): any other tool's button
//   look.clearLabel: the label of the clear tool
// `pensOffWhileErasing`: no pen shows as chosen while the eraser is on;
// `canClear()` may refuse a clear (a locked pad). The buttons follow the
// surface: `sync()` draws their state again.
export function padTools(surface, look, { pensOffWhileErasing = true, canClear = () => true } = {}) {
  const pens = PAD_PENS.map((pen) => {
    const button = look.pen(pen);
    button.addEventListener('click', () => { surface.setPen(pen.color); sync(); });
    return button;
  });
  const eraser = look.tool('◖', '橡皮');
  eraser.addEventListener('click', () => { surface.toggleEraser(); sync(); });
  const sizes = PAD_SIZES.map((s) => {
    const button = look.size(s);
    button.addEventListener('click', () => { surface.setSize(s.size); sync(); });
    return button;
  });
  const undo = look.tool('↶', '撤销');
  undo.addEventListener('click', () => { surface.undo(); });
  const clear = look.tool(look.clearLabel, '清空');
  clear.addEventListener('click', () => { if (canClear()) surface.clear(); });

  function sync() {
    const showPen = !(pensOffWhileErasing && surface.erasing);
    pens.forEach((b, i) => b.classList.toggle('on', showPen && PAD_PENS[i].color === surface.color));
    eraser.classList.toggle('on', surface.erasing);
    sizes.forEach((b, i) => b.classList.toggle('on', PAD_SIZES[i].size === surface.size));
  }
  sync();
  return { pens, eraser, sizes, undo, clear, sync };
}

// Runs `write` `ms` after the last `schedule()`; `flush()` writes a
// pending change now, `drop()` forgets it.
export function padSaver(write, ms = PAD_SAVE_MS) {
  let timer = null;
  return {
    schedule() {
      clearTimeout(timer);
      timer = setTimeout(() => { timer = null; write(); }, ms);
    },
    flush() {
      if (timer === null) return;
      clearTimeout(timer);
      timer = null;
      write();
    },
    drop() {
      clearTimeout(timer);
      timer = null;
    },
    get pending() { return timer !== null; },
  };
}
