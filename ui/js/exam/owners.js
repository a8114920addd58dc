// Whose a stored draft, practice progress or scratch pad is. The stores
// keep one file (or one storage key) per exam, so on a computer that
// several people share, one record holds the work of each of them: the
// last writer's at the top, in the form the pages and plugins read, with
// its "owner", and everybody else's under "others", each with its owner.
// A record without an owner (written before records had one) is nobody's:
// it is never shown, sent or removed, only kept.
//
// Plain logic only: this module loads without a document.

import { isObject, text } from '../questions.js';

const OWNER = 'owner';
const OTHERS = 'others';

const given = (v) => v !== undefined && v !== null && v !== '' && v !== 0;

// The owner a signed-in user writes as: the service's id and the user
// name, whichever are known; null without a user.
export function ownerOf(user) {
  if (!isObject(user)) return null;
  const id = given(user.id) ? user.id : user.user_id;
  const owner = {};
  if (given(id) && (typeof id === 'number' || typeof id === 'string')) owner.id = id;
  const name = text(user.username);
  if (name !== '') owner.username = name;
  return Object.keys(owner).length ? owner : null;
}

// Whether two owners are one user: by id when both have one, else by user
// name when both have one. Nobody (null) is nobody's match, not even its own.
export function sameOwner(a, b) {
  if (!isObject(a) || !isObject(b)) return false;
  if (given(a.id) && given(b.id)) return String(a.id) === String(b.id);
  if (given(a.username) && given(b.username)) return String(a.username) === String(b.username);
  return false;
}

function bare(record) {
  const out = { ...record };
  delete out[OWNER];
  delete out[OTHERS];
  return out;
}

// Every record a stored value holds, as {owner, record}: the top one first.
function entries(stored) {
  if (!isObject(stored)) return [];
  const entry = (r) => ({ owner: isObject(r[OWNER]) ? r[OWNER] : null, record: bare(r) });
  const top = entry(stored);
  const others = (Array.isArray(stored[OTHERS]) ? stored[OTHERS] : []).filter(isObject).map(entry);
  // A value that holds nothing but others (or nothing at all) has no top record.
  return top.owner || Object.keys(top.record).length ? [top, ...others] : others;
}

function joined(list) {
  if (!list.length) return null;
  const [top, ...rest] = list;
  const value = { ...top.record, [OWNER]: top.owner };
  if (rest.length) value[OTHERS] = rest.map((e) => ({ ...e.record, [OWNER]: e.owner }));
  return value;
}

// The record of `owner` in a stored value, without the owners' members;
// null when it holds none of theirs.
export function recordOf(stored, owner) {
  if (!owner) return null;
  const mine = entries(stored).find((e) => sameOwner(e.owner, owner));
  return mine ? mine.record : null;
}

// The value to store once `owner` has written `record`: theirs at the top,
// every other record kept as it was.
export function storedWith(stored, owner, record) {
  const rest = entries(stored).filter((e) => !sameOwner(e.owner, owner));
  return joined([{ owner, record: bare(record) }, ...rest]);
}

// The value to store once the record of `owner` is gone; null when nothing
// is left, so that the store can be cleared. With `unlessChangedFrom`, the
// record goes only while it is still that one: a page whose paper has been
// handed in late removes its own draft, never one written since.
export function storedWithout(stored, owner, { unlessChangedFrom } = {}) {
  const all = entries(stored);
  const mine = all.find((e) => sameOwner(e.owner, owner));
  if (!mine) return { changed: false, value: stored };
  if (unlessChangedFrom !== undefined && !sameJson(mine.record, bare(unlessChangedFrom))) return { changed: false, value: stored };
  return { changed: true, value: joined(all.filter((e) => e !== mine)) };
}

// One user's record in a store that keeps one value per paper. `store`
// gives `run(task)`, which runs the paper's store commands one after
// another, and the commands `load()`, `save(value)` and `clear()`. Each
// change reads the value afresh within that order, so that it keeps what
// another page or user wrote since; without an owner nothing is read or
// written. `remove(unlessChangedFrom)` takes the user's record away (only
// while it is still that one, when given) and clears the store once
// nobody's is left.
export function ownedRecord(store, owner) {
  const change = (update) => store.run(async () => {
    if (!owner) return null;
    const { changed, value } = update(await store.load());
    if (!changed) return null;
    return value === null ? store.clear() : store.save(value);
  });
  return {
    read: () => store.run(async () => (owner ? recordOf(await store.load(), owner) : null)),
    write: (record) => change((stored) => ({ changed: true, value: storedWith(stored, owner, record) })),
    remove: (unlessChangedFrom) => change((stored) => storedWithout(stored, owner, { unlessChangedFrom })),
  };
}

// Whether two JSON values are equal, the members of objects in any order
// (the host writes them in key order).
export function sameJson(a, b) {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => sameJson(v, b[i]));
  }
  if (!isObject(a) || !isObject(b)) return false;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => Object.prototype.hasOwnProperty.call(b, k) && sameJson(a[k], b[k]));
}
