// Whose a stored draft, progress or pad is: one record per user of the
// computer in the one file (or storage key) of an exam; another user's is
// never read, overwritten or removed, and a record of nobody (written
// before records had owners) is kept and never shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ownerOf, sameOwner, recordOf, storedWith, storedWithout, sameJson, ownedRecord } from '../../ui/js/exam/owners.js';
import { padStore, storeItem } from '../../ui/js/exam/scratch-pad.js';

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

// The page's local storage, in memory: `quota` bounds what keys and values
// take together, in characters, as the engines count it; a write past it,
// or one that `failOn` picks, fails as a full storage does.
function memoryStorage({ failOn = () => false, quota = Infinity } = {}) {
  const items = new Map();
  const used = () => [...items].reduce((n, [k, v]) => n + k.length + v.length, 0);
  return {
    items,
    get length() { return items.size; },
    key: (i) => [...items.keys()][i] ?? null,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => {
      const value = String(v);
      const after = used() - (items.has(k) ? k.length + items.get(k).length : 0) + k.length + value.length;
      if (failOn(k, value) || after > quota) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      items.set(k, value);
    },
    removeItem: (k) => { items.delete(k); },
    used,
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
  padStore(key, A, full, () => 1000).write('{"img":"A2"}');
  assert.deepEqual(JSON.parse(full.getItem(`${key}.owners`)), { owner: A, at: 1000, others: [] });
  // The owners' entry cannot be written at all: nothing changes.
  const stuck = memoryStorage();
  padStore(key, A, stuck).write('{"img":"A"}');
  const locked = { ...stuck, setItem: (k) => { if (k.endsWith('.owners')) throw new Error('denied'); stuck.setItem(k, 'x'); } };
  assert.equal(padStore(key, B, locked).write('{"img":"B"}'), false);
  assert.equal(stuck.getItem(key), '{"img":"A"}');
  assert.equal(padStore(key, A, stuck).read(), '{"img":"A"}');
});

// A computer whose storage other users' pads have filled: C's picture of
// paper 1 at the top of its key, D's and one from before pictures had
// times among its others, a picture from before pads had owners, the
// signed-in user A's own older pad, and keys that are not pads.
const C = { id: 3, username: 'c' };
const D = { id: 4, username: 'd' };
const picture = (tag, size = 1000) => `${tag}:`.padEnd(size, tag[0]);
function crowdedStorage() {
  const storage = memoryStorage();
  storage.setItem('sim_pad_1', picture('C300'));
  storage.setItem('sim_pad_1.owners', JSON.stringify({ owner: C, at: 300, others: [
    { owner: D, value: picture('D100'), at: 100 }, { owner: B, value: picture('B-untimed') }] }));
  storage.setItem('sim_pad_2', picture('nobody'));
  storage.setItem('practice_pad_3', picture('A50'));
  storage.setItem('practice_pad_3.owners', JSON.stringify({ owner: A, at: 50, others: [{ owner: D, value: picture('D200'), at: 200 }] }));
  storage.setItem('velmor.session.cache', picture('cache', 300));
  storage.setItem('plugin.notes', picture('notes', 300));
  return storage;
}

// Every picture the storage holds, by the tag it was written with.
function picturesIn(storage) {
  const tags = [];
  for (const [k, v] of storage.items) {
    if (k.endsWith('.owners')) tags.push(...JSON.parse(v).others.map((e) => e.value.split(':')[0]));
    else if (k.includes('_pad_')) tags.push(v.split(':')[0]);
  }
  return tags.sort();
}

test('a full storage: other users\' pictures make room, the oldest first; the user\'s own and every other key stay', () => {
  const big = picture('NEW', 2600);
  // [case, write, read back]
  const cases = [
    ['the user\'s pad of a paper of its own', (s) => padStore('sim_pad_9', A, s, () => 1000).write(big), (s) => padStore('sim_pad_9', A, s).read()],
    ['the user\'s pad of a paper whose key holds another user\'s picture', (s) => padStore('sim_pad_1', A, s, () => 1000).write(big), (s) => padStore('sim_pad_1', A, s).read()],
    ['one of the client\'s own keys', (s) => storeItem('velmor.theme', big, A, s), (s) => s.getItem('velmor.theme')],
  ];
  for (const [name, write, read] of cases) {
    const storage = crowdedStorage();
    const full = memoryStorage({ quota: storage.used() + 500 });
    for (const [k, v] of storage.items) full.setItem(k, v);
    assert.equal(write(full), true, name);
    assert.equal(read(full), big, name);
    // Untimed and ownerless pictures count as the oldest; then D's of 100;
    // C's, the newest, is kept wherever it was.
    assert.deepEqual(picturesIn(full).filter((t) => t !== 'NEW'), ['A50', 'C300', 'D200'], name);
    assert.equal(padStore('practice_pad_3', A, full).read(), picture('A50'), name);
    assert.equal(padStore('sim_pad_1', C, full).read(), picture('C300'), name);
    for (const k of ['velmor.session.cache', 'plugin.notes']) assert.equal(full.getItem(k), storage.getItem(k), `${name}: ${k}`);
  }

  // A write that does not fit even once every other user's picture has
  // gone takes nothing away.
  const storage = crowdedStorage();
  const full = memoryStorage({ quota: storage.used() + 500 });
  for (const [k, v] of storage.items) full.setItem(k, v);
  const before = new Map(full.items);
  assert.equal(padStore('sim_pad_1', A, full).write(picture('HUGE', 20000)), false);
  assert.equal(storeItem('velmor.theme', picture('HUGE', 20000), A, full), false);
  assert.deepEqual(new Map(full.items), before);
  // Without a signed-in user every pad is another user's.
  assert.equal(storeItem('velmor.theme', big, null, full), true);
  assert.equal(full.getItem('practice_pad_3'), null);
});

test('a pad\'s time of writing moves on with its writes, without rewriting the owners\' entry at every stroke', () => {
  const storage = memoryStorage();
  let now = 1000;
  const a = padStore('sim_pad_7', A, storage, () => now);
  const owners = () => JSON.parse(storage.getItem('sim_pad_7.owners'));
  a.write('one');
  assert.equal(owners().at, 1000);
  let writes = 0;
  const counted = { ...storage, setItem: (k, v) => { if (k.endsWith('.owners')) writes += 1; storage.setItem(k, v); } };
  const again = padStore('sim_pad_7', A, counted, () => now);
  now = 1000 + 60 * 1000;
  again.write('two');
  assert.deepEqual([writes, owners().at, storage.getItem('sim_pad_7')], [0, 1000, 'two']);
  now = 1000 + 10 * 60 * 1000;
  again.write('three');
  assert.deepEqual([writes, owners().at], [1, now]);
  // Another user's write keeps the first user's time with their picture.
  now += 5;
  padStore('sim_pad_7', B, storage, () => now).write('b');
  assert.deepEqual(owners(), { owner: B, at: now, others: [{ owner: A, value: 'three', at: now - 5 }] });
});
