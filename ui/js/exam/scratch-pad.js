// The scratch pad panel of the simulated exam and of practice: the row of
// tools over a drawing surface (three pens, the eraser, three widths, undo
// and clear) and the save that follows a change after 800 ms. Each page
// gives the tools their look and keeps the picture where it keeps it.

import { PAD_PENS, PAD_SIZES } from '../draw-pad.js';
import { sameOwner } from './owners.js';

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

// A pad's picture in the page's local storage, for one user. The key keeps
// its value in the form the page has always stored, the picture of the
// user named in "<key>.owners"; that entry also holds the last picture of
// every other user of this computer, so that another user starts with a
// clean pad and nobody's picture is lost. A picture stored before pads had
// owners is nobody's: kept, never shown. Storage failures are ignored.
export function padStore(key, owner, storage = globalThis.localStorage) {
  const metaKey = `${key}.owners`;
  const get = (k) => { try { return storage.getItem(k); } catch { return null; } };
  const set = (k, v) => { try { storage.setItem(k, v); return true; } catch { return false; } };
  const drop = (k) => { try { storage.removeItem(k); } catch { /* nothing stored */ } };
  const meta = () => {
    let m = null;
    try { m = JSON.parse(get(metaKey)); } catch { m = null; }
    const others = m && Array.isArray(m.others) ? m.others.filter((e) => e && typeof e.value === 'string') : [];
    return { owner: m && m.owner && typeof m.owner === 'object' ? m.owner : null, others };
  };
  const writeMeta = (m) => {
    if (m.owner || m.others.length) return set(metaKey, JSON.stringify(m));
    drop(metaKey);
    return true;
  };
  const mine = (e) => sameOwner(e.owner, owner);
  return {
    // The user's picture, or null.
    read() {
      if (!owner) return null;
      const m = meta();
      if (sameOwner(m.owner, owner)) return get(key);
      const found = m.others.find(mine);
      return found ? found.value : null;
    },
    // Stores the user's picture; true once it is stored.
    write(value) {
      if (!owner) return false;
      const m = meta();
      let others = m.others.filter((e) => !mine(e));
      if (!sameOwner(m.owner, owner)) {
        const current = get(key);
        // A value already among the others (left by a write that failed
        // half way) is safe there.
        if (current !== null && !m.others.some((e) => e.value === current)) others = [...others, { owner: m.owner, value: current }];
        // Someone else's picture is safe among the others before the key
        // changes; until the key holds this user's, it is nobody's.
        if (!writeMeta({ owner: null, others })) return false;
      }
      if (!set(key, value)) return false;
      if (!sameOwner(m.owner, owner) || others.length !== m.others.length) return writeMeta({ owner, others });
      return true;
    },
    // Removes the user's picture; with `only`, only while it is still that
    // picture (a page left meanwhile may have drawn a newer one elsewhere).
    remove(only) {
      if (!owner) return;
      const m = meta();
      if (sameOwner(m.owner, owner)) {
        if (only !== undefined && get(key) !== only) return;
        drop(key);
        writeMeta({ owner: null, others: m.others.filter((e) => !mine(e)) });
        return;
      }
      const found = m.others.find(mine);
      if (!found || (only !== undefined && found.value !== only)) return;
      writeMeta({ owner: m.owner, others: m.others.filter((e) => e !== found) });
    },
  };
}
