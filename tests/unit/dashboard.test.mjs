// The dashboard's arithmetic (greeting, rings, bars, the calendar), on the
// page module the client loads.

import './host-stub.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as d from '../../ui/js/pages/dashboard.js';

test('dashboard arithmetic', () => {
  assert.deepEqual([0, 5, 6, 11, 12, 13, 14, 17, 18, 23].map(d.greetingFor),
    ['夜深了', '夜深了', '早上好', '早上好', '中午好', '中午好', '下午好', '下午好', '晚上好', '晚上好']);
  assert.deepEqual([{ full_name: '张 三' }, { username: 'li si' }, { full_name: '', username: 'wang' }, null].map(d.displayName),
    ['张', 'li', 'wang', '']);
  assert.deepEqual([150, -5, 'x', undefined, '62'].map(d.clampPct), [100, 0, 0, 0, 62]);
  assert.deepEqual([0, 25, 100].map(d.ringDash), [
    { dasharray: '326.7', dashoffset: '326.7' },
    { dasharray: '326.7', dashoffset: '245.0' },
    { dasharray: '326.7', dashoffset: '0.0' },
  ]);
  assert.deepEqual([d.barHeights([{ count: 0 }, { count: 0 }]), d.barHeights([{ count: 1 }, { count: 10 }, { count: 5 }]), d.barHeights('x')],
    [[6, 6], [10, 100, 50], []]);
  // 1 Nov 2026 is a Sunday, 1 Jun 2026 a Monday, 1 Feb 2026 a Sunday, 1 Aug 2027 a Sunday.
  assert.deepEqual([[2026, 10], [2026, 5], [2026, 1], [2027, 7]].map(([y, m]) => d.leadingBlanks(y, m)), [6, 0, 6, 6]);
  assert.deepEqual([[2026, 1], [2028, 1], [2026, 11]].map(([y, m]) => d.daysInMonth(y, m)), [28, 29, 31]);
  assert.deepEqual(['#667eea', '#abc', 'f59e0b', '', 'url(x)'].map(d.fillRgba), ['rgba(102, 126, 234, 0.4)',
    'rgba(170, 187, 204, 0.4)', 'rgba(245, 158, 11, 0.4)', 'rgba(102, 126, 234, 0.4)', 'rgba(102, 126, 234, 0.4)']);
  assert.deepEqual([0, 1, 2, 3, 7].map(d.attemptsBar), [0, 33, 67, 100, 100]);
  assert.deepEqual(['math', 'other', 'astronomy', ''].map(d.subjectLabel), ['数学', '综合', 'astronomy', '综合']);
  assert.deepEqual([{ is_completed: 1 }, { is_completed: '0' }, { is_completed: '2' }, { is_completed: 0 }, {}].map(d.isDone),
    [true, false, true, false, false]);
  assert.deepEqual([...d.monthEvents({ '2026-12-03 00:00:00': [{ id: 1 }], '2026-12-04': [], '2026-12-05': 'x' }).entries()],
    [['2026-12-03', [{ id: 1 }]]]);
  assert.equal(d.monthEvents([1, 2]).size, 0);
  assert.equal(d.todayKey(new Date(2026, 0, 5, 23, 59)), '2026-01-05');
});
