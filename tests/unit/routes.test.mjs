// The router's reading of the location hash, on the module the client loads.

import './host-stub.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseHash } from '../../ui/js/router.js';

test('hash parsing prefers the longest registered route', () => {
  const known = new Set(['guild/team-detail', 'practice', 'exams', 'guild']);
  const has = (n) => known.has(n);
  const rows = [
    ['#/guild/team-detail/5', { name: 'guild/team-detail', param: '5' }],
    ['#/practice/12/redo/34', { name: 'practice', param: '12/redo/34' }],
    ['#exams', { name: 'exams', param: '' }],
    ['#/exams', { name: 'exams', param: '' }],
    ['#/nope/x/y', { name: 'nope/x/y', param: '' }],
    ['', { name: '', param: '' }],
    ['#/guild/hall', { name: 'guild', param: 'hall' }],
  ];
  for (const [hash, expected] of rows) assert.deepEqual(parseHash(hash, has), expected, hash);
});
