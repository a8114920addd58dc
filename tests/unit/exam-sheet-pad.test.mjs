// The exam core's answer sheet cells, its scratch pad tools and save, and
// leave counting, with small stand-ins for the document's parts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answeredCount, unansweredNumbers, cellClass, setClass, setText, cellsById } from '../../ui/js/exam/answer-sheet.js';
import { padTools, padSaver, PAD_SAVE_MS } from '../../ui/js/exam/scratch-pad.js';
import { watchLeaves } from '../../ui/js/exam/leaves.js';
import { PAD_PENS, PAD_SIZES } from '../../ui/js/draw-pad.js';

test('the sheet counts by the page\'s rule and draws a cell\'s state', () => {
  const questions = [{ id: 1 }, { id: 2 }, { id: 3 }, { id: 4 }];
  const answered = (q) => q.id % 2 === 0;
  assert.equal(answeredCount(questions, answered), 2);
  assert.deepEqual(unansweredNumbers(questions, answered), [1, 3]);
  assert.deepEqual(unansweredNumbers([], answered), []);
  // [state, exam taking's class, the booklet's class]
  const rows = [
    [{}, 'c', 'c'],
    [{ answered: true }, 'c answered', 'c answered'],
    [{ marked: true }, 'c marked', 'c marked'],
    [{ answered: true, marked: true }, 'c marked', 'c answered marked'],
    [{ answered: true, marked: true, current: true }, 'c marked cur', 'c answered marked cur'],
    [{ current: true }, 'c cur', 'c cur'],
  ];
  for (const [state, taking, booklet] of rows) {
    assert.equal(cellClass('c', state, { markHidesAnswer: true }), taking, JSON.stringify(state));
    assert.equal(cellClass('c', state), booklet, JSON.stringify(state));
  }
  assert.deepEqual([...cellsById([7, 8, 7], ['a', 'b', 'c'])], [[7, ['a', 'c']], [8, ['b']]]);
});

test('a class or text that stays the same is not written again', () => {
  const writes = [];
  const node = {
    _c: 'x', _t: 'y',
    get className() { return this._c; }, set className(v) { writes.push(['class', v]); this._c = v; },
    get textContent() { return this._t; }, set textContent(v) { writes.push(['text', v]); this._t = v; },
  };
  setClass(node, 'x');
  setText(node, 'y');
  setClass(node, 'z');
  setText(node, 'w');
  assert.deepEqual(writes, [['class', 'z'], ['text', 'w']]);
});

// A button as far as the tools use it.
function button(label) {
  const classes = new Set();
  const listeners = [];
  return {
    label,
    classList: { toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)), contains: (c) => classes.has(c) },
    addEventListener: (type, fn) => { if (type === 'click') listeners.push(fn); },
    click() { listeners.forEach((fn) => fn()); },
    get on() { return classes.has('on'); },
  };
}

function surface() {
  const calls = [];
  return {
    calls,
    color: PAD_PENS[0].color, size: 3.5, erasing: false,
    setPen(c) { this.color = c; this.erasing = false; calls.push('pen'); },
    setSize(s) { this.size = s; calls.push('size'); },
    toggleEraser() { this.erasing = !this.erasing; calls.push('eraser'); return this.erasing; },
    undo() { calls.push('undo'); },
    clear() { calls.push('clear'); },
  };
}

const look = { tool: button, pen: (p) => button(p.title), size: (s) => button(s.title), clearLabel: 'x' };

test('the pad\'s tools follow the surface; the pages differ in the pen shown while erasing', () => {
  const s = surface();
  let locked = false;
  const t = padTools(s, look, { canClear: () => !locked });
  const state = () => [t.pens.map((b) => b.on), t.eraser.on, t.sizes.map((b) => b.on)];
  assert.equal(t.pens.length, PAD_PENS.length);
  assert.equal(t.sizes.length, PAD_SIZES.length);
  assert.deepEqual(state(), [[true, false, false], false, [false, true, false]]);
  t.pens[2].click();
  t.sizes[0].click();
  assert.deepEqual(state(), [[false, false, true], false, [true, false, false]]);
  t.eraser.click();
  assert.deepEqual(state(), [[false, false, false], true, [true, false, false]], 'the booklet shows no pen while erasing');
  t.pens[1].click();
  assert.deepEqual(state(), [[false, true, false], false, [true, false, false]], 'a pen ends erasing');
  t.undo.click();
  t.clear.click();
  locked = true;
  t.clear.click();
  assert.deepEqual(s.calls, ['pen', 'size', 'eraser', 'pen', 'undo', 'clear']);

  const practice = padTools(surface(), look, { pensOffWhileErasing: false });
  practice.eraser.click();
  assert.deepEqual([practice.pens.map((b) => b.on), practice.eraser.on], [[true, false, false], true],
    'practice keeps the pen drawn with next shown');
  practice.eraser.click();
  assert.equal(practice.eraser.on, false);
});

test(`the pad saves ${PAD_SAVE_MS} ms after the last change; flush writes a pending change, drop forgets it`, (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let writes = 0;
  const saver = padSaver(() => { writes += 1; });
  saver.schedule();
  t.mock.timers.tick(PAD_SAVE_MS - 1);
  saver.schedule();
  t.mock.timers.tick(PAD_SAVE_MS - 1);
  assert.equal(writes, 0, 'each change starts the wait again');
  assert.equal(saver.pending, true);
  t.mock.timers.tick(1);
  assert.equal(writes, 1);
  assert.equal(saver.pending, false);
  saver.flush();
  assert.equal(writes, 1, 'nothing pending, nothing written');
  saver.schedule();
  saver.flush();
  assert.equal(writes, 2);
  t.mock.timers.tick(PAD_SAVE_MS);
  assert.equal(writes, 2, 'a flushed change is not written again');
  saver.schedule();
  saver.drop();
  t.mock.timers.tick(PAD_SAVE_MS);
  assert.equal(writes, 2);
});

test('a leave is counted on the visibility the page names, until it stops listening', () => {
  const doc = new EventTarget();
  doc.visibilityState = 'visible';
  const saved = globalThis.document;
  globalThis.document = doc;
  try {
    const seen = [];
    const stopHidden = watchLeaves('hidden', () => seen.push('hidden'));
    const stopVisible = watchLeaves('visible', () => seen.push('visible'));
    for (const state of ['hidden', 'visible', 'hidden']) {
      doc.visibilityState = state;
      doc.dispatchEvent(new Event('visibilitychange'));
    }
    stopHidden();
    stopVisible();
    doc.visibilityState = 'visible';
    doc.dispatchEvent(new Event('visibilitychange'));
    assert.deepEqual(seen, ['hidden', 'visible', 'hidden']);
  } finally {
    globalThis.document = saved;
  }
});
