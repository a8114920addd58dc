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

// ---- Pictures in the page's local storage -----------------------------------

// The keys of the pads, "<prefix><exam id>", and the entry beside each
// that says whose its picture is.
export const SIM_PAD_PREFIX = 'sim_pad_';
export const PRACTICE_PAD_PREFIX = 'practice_pad_';
const PAD_PREFIXES = [SIM_PAD_PREFIX, PRACTICE_PAD_PREFIX];
const OWNERS_SUFFIX = '.owners';

// A picture's time of writing is kept to within this: the owners' entry,
// which may hold the pictures of other users, is not written again at every
// stroke only to move the time on.
const PAD_TIME_STEP_MS = 10 * 60 * 1000;

const STORED = 'stored';
const FULL = 'full';
const FAILED = 'failed';

const isQuotaError = (e) => !!e && (e.name === 'QuotaExceededError' || e.code === 22);
const getItem = (storage, k) => { try { return storage.getItem(k); } catch { return null; } };
const setItem = (storage, k, v) => {
  try {
    storage.setItem(k, v);
    return STORED;
  } catch (e) {
    return isQuotaError(e) ? FULL : FAILED;
  }
};
const removeItem = (storage, k) => {
  try {
    storage.removeItem(k);
    return STORED;
  } catch {
    return FAILED;
  }
};
const restoreItem = (storage, k, v) => (v === null ? removeItem(storage, k) : setItem(storage, k, v));
const isTime = (v) => typeof v === 'number' && Number.isFinite(v);
const ownersKey = (key) => `${key}${OWNERS_SUFFIX}`;

// The owners' entry of a pad, from its text: {owner, at, others: [{owner, value,
// at}]}, where `at` is when the picture was written (absent on those
// written before pictures had times).
function parseOwners(text) {
  let m = null;
  try { m = JSON.parse(text); } catch { m = null; }
  const others = m && Array.isArray(m.others) ? m.others.filter((e) => e && typeof e.value === 'string') : [];
  const owner = m && m.owner && typeof m.owner === 'object' ? m.owner : null;
  return { owner, at: owner && isTime(m.at) ? m.at : undefined, others };
}
const readOwners = (storage, key) => parseOwners(getItem(storage, ownersKey(key)));

function writeOwners(storage, key, m) {
  if (!m.owner && !m.others.length) return removeItem(storage, ownersKey(key));
  return setItem(storage, ownersKey(key), JSON.stringify({ owner: m.owner, at: m.owner ? m.at : undefined, others: m.others }));
}

// Puts a pad's picture and owners' entry back as they were: the picture
// first, so that the entry never names an owner for a picture that is not
// theirs. FAILED when that could not be done.
function putBack(storage, key, { value, owners }) {
  if (restoreItem(storage, key, value) !== STORED) return FAILED;
  return restoreItem(storage, ownersKey(key), owners);
}
const saved = (storage, key) => ({ value: getItem(storage, key), owners: getItem(storage, ownersKey(key)) });

// Every pad the storage holds a picture or an owners' entry of.
function padKeys(storage) {
  const keys = new Set();
  let count = 0;
  try { count = storage.length; } catch { count = 0; }
  for (let i = 0; i < count; i += 1) {
    let k = null;
    try { k = storage.key(i); } catch { k = null; }
    if (typeof k !== 'string' || !PAD_PREFIXES.some((p) => k.startsWith(p))) continue;
    keys.add(k.endsWith(OWNERS_SUFFIX) ? k.slice(0, -OWNERS_SUFFIX.length) : k);
  }
  return [...keys];
}

// The pictures of everybody but `owner` (nobody's included), the oldest
// first, each with a `drop()` that takes it away and returns how to put it
// back. A picture without a time of writing counts as the oldest.
function othersPictures(storage, owner) {
  const found = [];
  for (const key of padKeys(storage)) {
    const m = readOwners(storage, key);
    const value = getItem(storage, key);
    const dropping = (change) => () => {
      const before = saved(storage, key);
      change();
      return () => putBack(storage, key, before);
    };
    if (value !== null && !sameOwner(m.owner, owner)) {
      // Nobody's copy of a picture that the others keep (left by a write
      // that was cut short) loses nothing when it goes.
      const copy = !m.owner && m.others.some((e) => e.value === value);
      found.push({
        at: copy ? -Infinity : (m.at ?? 0),
        drop: dropping(() => {
          removeItem(storage, key);
          writeOwners(storage, key, { owner: null, others: m.others });
        }),
      });
    }
    for (const entry of m.others) {
      if (sameOwner(entry.owner, owner)) continue;
      found.push({
        at: isTime(entry.at) ? entry.at : 0,
        drop: dropping(() => writeOwners(storage, key, { ...m, others: m.others.filter((e) => e !== entry) })),
      });
    }
  }
  return found.sort((a, b) => a.at - b.at);
}

// Runs `attempt` until it has stored. A try answers STORED, FULL (it
// changed nothing) or FAILED; each time the storage is full, the oldest
// picture of another user of this computer goes first. The pictures of
// `owner`, and everything in the storage that is not a pad, are never
// taken away for it. When the write does not fit even so, every picture
// taken away for it comes back.
function makingRoom(storage, owner, attempt) {
  const taken = [];
  let outcome = attempt();
  // Each drop takes one picture away; the bound only guards against a
  // storage that will not let go of one.
  let left = null;
  while (outcome === FULL) {
    const pictures = othersPictures(storage, owner);
    left = left === null ? pictures.length : left - 1;
    if (!pictures.length || left <= 0) break;
    taken.push(pictures[0].drop());
    outcome = attempt();
  }
  if (outcome !== STORED) taken.reverse().forEach((undo) => undo());
  return outcome === STORED;
}

// Stores one of the client's own keys for the signed-in `owner`, other
// users' pictures making room as above; false when it is not stored.
export function storeItem(key, value, owner, storage = globalThis.localStorage) {
  return makingRoom(storage, owner, () => setItem(storage, key, String(value)));
}

// A pad's picture in the page's local storage, for one user. The key keeps
// its value in the form the page has always stored, the picture of the
// user named in "<key>.owners"; that entry also holds the last picture of
// every other user of this computer, so that another user starts with a
// clean pad and nobody's picture is lost. A picture stored before pads had
// owners is nobody's: kept, never shown. Each picture has its time of
// writing: once the storage is full, other users' pictures make room for
// this user's, the oldest first. Other storage failures are ignored.
export function padStore(key, owner, storage = globalThis.localStorage, now = Date.now) {
  const get = (k) => getItem(storage, k);
  const meta = () => readOwners(storage, key);
  const mine = (e) => sameOwner(e.owner, owner);
  // One try at the write, on what the storage holds now. A step that fails
  // takes the steps before it back, so that a try that did not store has
  // changed nothing (FULL); FAILED when even that could not be done, in a
  // state that still shows nobody another user's picture.
  const attempt = (value) => {
    const before = saved(storage, key);
    const m = parseOwners(before.owners);
    const at = now();
    const wasMine = sameOwner(m.owner, owner);
    let others = m.others.filter((e) => !mine(e));
    if (!wasMine) {
      // A value already among the others (left by a write that was cut
      // short) is safe there.
      if (before.value !== null && !m.others.some((e) => e.value === before.value)) {
        others = [...others, { owner: m.owner, value: before.value, at: m.at }];
      }
      // Someone else's picture is safe among the others before the key
      // changes; until the key holds this user's, it is nobody's.
      const moved = writeOwners(storage, key, { owner: null, others });
      if (moved !== STORED) return moved;
    }
    const stored = setItem(storage, key, value);
    if (stored !== STORED) {
      if (wasMine) return stored;
      return restoreItem(storage, ownersKey(key), before.owners) === STORED ? stored : FAILED;
    }
    const stale = !isTime(m.at) || at < m.at || at - m.at >= PAD_TIME_STEP_MS;
    if (wasMine && others.length === m.others.length && !stale) return STORED;
    const named = writeOwners(storage, key, { owner, at, others });
    if (named === STORED) return STORED;
    return putBack(storage, key, before) === STORED ? named : FAILED;
  };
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
      return makingRoom(storage, owner, () => attempt(value));
    },
    // Removes the user's picture; with `only`, only while it is still that
    // picture (a page left meanwhile may have drawn a newer one elsewhere).
    remove(only) {
      if (!owner) return;
      const m = meta();
      if (sameOwner(m.owner, owner)) {
        if (only !== undefined && get(key) !== only) return;
        removeItem(storage, key);
        writeOwners(storage, key, { owner: null, others: m.others.filter((e) => !mine(e)) });
        return;
      }
      const found = m.others.find(mine);
      if (!found || (only !== undefined && found.value !== only)) return;
      writeOwners(storage, key, { ...m, others: m.others.filter((e) => e !== found) });
    },
  };
}
