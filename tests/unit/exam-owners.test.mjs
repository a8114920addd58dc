// Whose a stored draft, progress or pad is: one record per user of the
// computer in the one file (or storage key) of an exam; another user's is
// never read, overwritten or removed, and a record of nobody (written
// before records had owners) is kept and never shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ownerOf, sameOwner, recordOf, storedWith, storedWithout, sameJson, ownedRecord } from '../../ui/js/exam/owners.js';
import { padStore } from '../../ui/js/exam/scratch-pad.js';

const A = { id: 1, username: 'demo' };
const B = { id: 2, username: 'lin' };

test('the owner of a signed-in user, and who is the same user', () => {
  // [user, owner]
  const owners = [
    [{ id: 7, username: 'a', full_name: 'x' }, { id: 7, username: 'a' }],
    [{ user_id: '9', username: 'b' }, { id: '9', username: 'b' }],
    [{ id: 0, user_id: 3 }, { id: 3 }],
    [{ username: 'only' }, { username: 'only' }],
    [{ id: {}, username: '' }, null],
    [null, null], ['demo', null], [{}, null],
  ];
  for (const [user, owner] of owners) assert.deepEqual(ownerOf(user), owner, JSON.stringify(user));
  // [a, b, same]
  const pairs = [
    [A, { id: 1, username: 'demo' }, true], [A, { id: '1' }, true], [A, { id: 2, username: 'demo' }, false],
    [A, { username: 'demo' }, true], [{ username: 'demo' }, { username: 'Demo' }, false],
    [{ id: 1 }, { username: 'demo' }, false], [A, null, false], [null, null, false], [{}, {}, false],
  ];
  for (const [a, b, same] of pairs) assert.equal(sameOwner(a, b), same, `${JSON.stringify(a)} / ${JSON.stringify(b)}`);
});

test('one stored value, the records of several users', () => {
  const draftA = { answers: { 1: 'a' }, remaining: 60 };
  const draftB = { answers: { 1: 'b' }, remaining: 30 };
  const legacy = { answers: { 1: 'old' }, remaining: 99 };
  // B writes over a file that holds A's draft: B's at the top, A's kept.
  const both = storedWith({ ...draftA, owner: A }, B, draftB);
  assert.deepEqual(both, { ...draftB, owner: B, others: [{ ...draftA, owner: A }] });
  assert.deepEqual(recordOf(both, A), draftA);
  assert.deepEqual(recordOf(both, B), draftB);
  assert.equal(recordOf(both, { id: 3 }), null);
  // A writes again: A's at the top, B's kept, no second record of A's.
  const again = storedWith(both, A, { ...draftA, remaining: 59 });
  assert.deepEqual(again, { ...draftA, remaining: 59, owner: A, others: [{ ...draftB, owner: B }] });
  // A record of nobody is never anybody's, and it stays.
  assert.equal(recordOf(legacy, A), null);
  assert.equal(recordOf(legacy, null), null);
  const overLegacy = storedWith(legacy, A, draftA);
  assert.deepEqual(overLegacy, { ...draftA, owner: A, others: [{ ...legacy, owner: null }] });
  assert.equal(recordOf(overLegacy, B), null);
  // [stored, owner, options, changed, value]
  const removals = [
    ['the only record goes: nothing is left', { ...draftA, owner: A }, A, {}, true, null],
    ['another user\'s stays, at the top', both, B, {}, true, { ...draftA, owner: A }],
    ['from among the others', again, B, {}, true, { ...draftA, remaining: 59, owner: A }],
    ['a user with no record changes nothing', both, { id: 3 }, {}, false, both],
    ['nobody removes nothing', overLegacy, null, {}, false, overLegacy],
    ['the record unchanged since it was written goes', both, B, { unlessChangedFrom: draftB }, true, { ...draftA, owner: A }],
    ['the same written in another key order goes', both, B, { unlessChangedFrom: { remaining: 30, answers: { 1: 'b' } } }, true, { ...draftA, owner: A }],
    ['a record written since stays', both, B, { unlessChangedFrom: { answers: { 1: 'b' }, remaining: 31 } }, false, both],
    ['a legacy record is left alone', overLegacy, A, {}, true, { ...legacy, owner: null }],
  ];
  for (const [name, stored, owner, options, changed, value] of removals) {
    assert.deepEqual(storedWithout(stored, owner, options), { changed, value }, name);
  }
  // What is not a record is no record.
  assert.deepEqual(storedWith(null, A, draftA), { ...draftA, owner: A });
  assert.deepEqual(storedWith({ others: [1, null, { x: 1, owner: B }] }, A, { y: 2 }), { y: 2, owner: A, others: [{ x: 1, owner: B }] });
  assert.deepEqual([sameJson({ a: [1, { b: 2 }] }, { a: [1, { b: 2 }] }), sameJson({ a: 1 }, { a: 1, b: undefined }), sameJson([1], { 0: 1 })],
    [true, false, false]);
});

// A store of one value per paper, its commands in one order, as the host's
// draft and progress files are: `log` lists the commands.
function memoryStore(value = null) {
  const store = { value, log: [] };
  let chain = Promise.resolve();
  store.run = (task) => { chain = chain.then(task); return chain; };
  store.load = async () => { store.log.push('load'); return store.value === null ? null : JSON.parse(JSON.stringify(store.value)); };
  store.save = async (v) => { store.log.push('save'); store.value = v; };
  store.clear = async () => { store.log.push('clear'); store.value = null; };
  return store;
}

test('one user\'s record in a store of one value per paper', async () => {
  const legacy = { answers: [1] };
  const store = memoryStore(legacy);
  const a = ownedRecord(store, A);
  const b = ownedRecord(store, B);
  assert.equal(await a.read(), null);
  // Writes issued together land in order, each on what the one before left.
  await Promise.all([a.write({ n: 1 }), b.write({ n: 2 }), a.write({ n: 3 })]);
  assert.deepEqual(store.value, { n: 3, owner: A, others: [{ n: 2, owner: B }, { ...legacy, owner: null }] });
  assert.deepEqual([await a.read(), await b.read()], [{ n: 3 }, { n: 2 }]);
  // A removal while the record is still the one given, and one after it changed.
  await b.remove({ n: 9 });
  assert.deepEqual(await b.read(), { n: 2 });
  await b.remove({ n: 2 });
  assert.equal(await b.read(), null);
  await a.remove();
  assert.deepEqual(store.value, { ...legacy, owner: null });
  // Nobody reads, writes or removes nothing, and sends no command at all.
  const nobody = ownedRecord(store, null);
  store.log.length = 0;
  assert.equal(await nobody.read(), null);
  await nobody.write({ n: 4 });
  await nobody.remove();
  assert.deepEqual(store.log, []);
  // Once nobody's record is left either, the store is cleared.
  const only = memoryStore({ n: 5, owner: A });
  await ownedRecord(only, A).remove();
  assert.deepEqual([only.value, only.log], [null, ['load', 'clear']]);
});

function memoryStorage({ failOn = () => false } = {}) {
  const items = new Map();
  return {
    items,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => { if (failOn(k, v)) throw new Error('QuotaExceededError'); items.set(k, String(v)); },
    removeItem: (k) => { items.delete(k); },
  };
}

test('a pad\'s picture in local storage, per user', () => {
  const storage = memoryStorage();
  const key = 'sim_pad_11';
  const a = padStore(key, A, storage);
  const b = padStore(key, B, storage);
  assert.equal(a.write('data:image/png;base64,AAA'), true);
  // The key keeps the picture itself, in the form it always had.
  assert.equal(storage.getItem(key), 'data:image/png;base64,AAA');
  assert.equal(a.read(), 'data:image/png;base64,AAA');
  assert.equal(b.read(), null, 'another user starts with a clean pad');
  b.write('data:image/png;base64,BBB');
  assert.equal(storage.getItem(key), 'data:image/png;base64,BBB');
  assert.equal(b.read(), 'data:image/png;base64,BBB');
  assert.equal(a.read(), 'data:image/png;base64,AAA', 'the first user finds theirs again');
  // A removal of a picture drawn since by the same user elsewhere keeps it.
  b.remove('data:image/png;base64,OLDER');
  assert.equal(b.read(), 'data:image/png;base64,BBB');
  b.remove('data:image/png;base64,BBB');
  assert.equal(b.read(), null);
  assert.equal(storage.getItem(key), null);
  assert.equal(a.read(), 'data:image/png;base64,AAA');
  a.remove();
  assert.equal(a.read(), null);
  assert.deepEqual([...storage.items.keys()], [], 'nothing is left behind');

  // A picture from before pads had owners is nobody's, and is kept.
  const old = memoryStorage();
  old.setItem(key, 'data:image/png;base64,OLD');
  assert.equal(padStore(key, A, old).read(), null);
  padStore(key, A, old).write('data:image/png;base64,NEW');
  assert.equal(padStore(key, A, old).read(), 'data:image/png;base64,NEW');
  assert.deepEqual(JSON.parse(old.getItem(`${key}.owners`)).others, [{ owner: null, value: 'data:image/png;base64,OLD' }]);
  assert.equal(padStore(key, null, old).read(), null);
  assert.equal(padStore(key, null, old).write('x'), false);
});

test('a pad store that cannot write leaves nobody a picture of someone else', () => {
  const key = 'practice_pad_5';
  // The second user's picture does not fit: the first user's stays theirs
  // and is shown to nobody else.
  const full = memoryStorage({ failOn: (k, v) => k === key && v.includes('BIG') });
  padStore(key, A, full).write('{"img":"A"}');
  assert.equal(padStore(key, B, full).write('{"img":"BIG"}'), false);
  assert.equal(padStore(key, B, full).read(), null);
  assert.equal(padStore(key, A, full).read(), '{"img":"A"}');
  // Writing again, the first user leaves no copy of nobody behind.
  padStore(key, A, full).write('{"img":"A2"}');
  assert.deepEqual(JSON.parse(full.getItem(`${key}.owners`)), { owner: A, others: [] });
  // The owners' entry cannot be written at all: nothing changes.
  const stuck = memoryStorage();
  padStore(key, A, stuck).write('{"img":"A"}');
  const locked = { ...stuck, setItem: (k) => { if (k.endsWith('.owners')) throw new Error('denied'); stuck.setItem(k, 'x'); } };
  assert.equal(padStore(key, B, locked).write('{"img":"B"}'), false);
  assert.equal(stuck.getItem(key), '{"img":"A"}');
  assert.equal(padStore(key, A, stuck).read(), '{"img":"A"}');
});
