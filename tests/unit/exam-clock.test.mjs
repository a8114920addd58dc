// The countdown's arithmetic: where a paper's time starts, the clock's
// tone, the time a paper took, the pace of retries once the time is up,
// and the ticker's first tick.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  startSeconds, bookletTimes, numberField, timeTone, usedText, retryPace, Ticker,
} from '../../ui/js/exam/clock.js';
import { leavesEndExam, LEAVE_LIMIT } from '../../ui/js/exam/leaves.js';

test('exam taking starts from the seconds left, else the minutes, else none', () => {
  // [remaining_seconds, duration, start]
  const rows = [
    [120, 45, 120], ['90', 45, 90], [0, 45, 2700], [null, '30', 1800], [undefined, 0, 0], ['x', 'y', 0],
    [-5, 45, -5], [Infinity, 2, 120], [true, 2, 1], ['', 1, 60],
  ];
  for (const [left, minutes, start] of rows) {
    assert.equal(startSeconds({ remaining_seconds: left }, { duration: minutes }), start, `${left} / ${minutes}`);
  }
});

test('the booklet reads only numbers and texts of numbers', () => {
  assert.deepEqual([5, ' -3.5 ', '12', 'x', '', true, null, NaN, Infinity, '1e3', '0x10'].map(numberField),
    [5, -3.5, 12, null, null, null, null, null, null, null, null]);
  // [remaining_seconds, duration, {duration, fullTime, remaining}]
  const rows = [
    [undefined, 45, { duration: 45, fullTime: 2700, remaining: 2700 }],
    ['600', '45', { duration: 45, fullTime: 2700, remaining: 600 }],
    [0, 'abc', { duration: 0, fullTime: 0, remaining: 0 }],
    [true, 1, { duration: 1, fullTime: 60, remaining: 60 }],
    [-10, 1, { duration: 1, fullTime: 60, remaining: -10 }],
  ];
  for (const [left, minutes, expected] of rows) {
    assert.deepEqual(bookletTimes({ remaining_seconds: left }, { duration: minutes }), expected, `${left} / ${minutes}`);
  }
});

test('tone, time taken and the end by leaves', () => {
  assert.deepEqual([3600, 301, 300, 61, 60, 0, -1].map(timeTone), ['normal', 'normal', 'warn', 'warn', 'danger', 'danger', 'danger']);
  assert.deepEqual([[2700, 2700], [2700, 0], [2700, 2579], [60, -30], [100, 0.5]].map(([full, left]) => usedText(full, left)),
    ['0 分 0 秒', '45 分 0 秒', '2 分 1 秒', '1 分 30 秒', '1 分 39 秒']);
  assert.equal(LEAVE_LIMIT, 3);
  assert.deepEqual([0, 1, 2, 3, 4].map(leavesEndExam), [false, false, false, true, true]);
});

test('retries once the time is up wait 2, 4, 8, 16 s, then 30 s each', () => {
  const pace = retryPace();
  assert.deepEqual(Array.from({ length: 7 }, () => pace.next()), [2000, 4000, 8000, 16000, 30000, 30000, 30000]);
  assert.equal(retryPace().next(), 2000, 'each paper has its own pace');
});

test('the ticker ticks at once, and not again once stopped from inside its tick', () => {
  let ticks = 0;
  const ticker = new Ticker(() => {
    ticks += 1;
    ticker.stop();
  });
  ticker.start();
  assert.equal(ticks, 1);
  assert.equal(ticker.running, false);
  const running = new Ticker(() => {});
  running.start();
  assert.equal(running.running, true);
  running.stop();
  assert.equal(running.running, false);
});
