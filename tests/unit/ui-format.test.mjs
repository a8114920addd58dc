// The UI kit's formatting helpers, on the module the client loads.

import './host-stub.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as ui from '../../ui/js/ui.js';

const CASES = {
  fmtScore: [[[85], 85], [[85.25], '85.3'], [[82.35], '82.4'], [[-82.35], '-82.4'], [[0.15], '0.2'], [[82.96], '83.0'], [[1e-7], '0.0'],
    [[''], 0], [['abc'], 0], [[null], 0], [[Infinity], 0], [['92.0'], 92], [[-3.14], '-3.1']],
  fmtHms: [[[59.9], '00:59'], [[3600], '01:00:00'], [[-5], '00:00'], [[3599], '59:59'], [[86399], '23:59:59'], [['x'], '00:00']],
  fmtDate: [[['2026-12-14T19:30:12'], '2026-12-14 19:30'], [[null], '—'], [[''], '—'], [['2026-12-14'], '2026-12-14']],
  htmlToText: [
    [['a<br>b<BR/>c<br />d'], 'a\nb\nc\nd'],
    [['<p>one</p><p>two</p>'], 'one\ntwo'],
    [['<b>bold</b> &amp; <i>it</i>'], 'bold & it'],
    [['&amp;lt;'], '&lt;'],
    [['x&nbsp;&lt;y&gt;'], 'x <y>'],
    [['  <script>alert(1)</script>  '], 'alert(1)'],
    [[null], ''],
  ],
  escapeHtml: [[['<a href="x">&</a>'], '&lt;a href="x"&gt;&amp;&lt;/a&gt;'], [[null], ''], [[undefined], '']],
  pagerItems: [[[5, 10], [1, '…', 4, 5, 6, '…', 10]], [[1, 2], [1, 2]], [[1, 10], [1, 2, '…', 10]], [[3, 5], [1, 2, 3, 4, 5]]],
};

for (const [name, rows] of Object.entries(CASES)) {
  test(`formatting: ${name}`, () => {
    rows.forEach(([args, expected], i) => {
      assert.deepEqual(ui[name](...args), expected, `case ${i}: ${JSON.stringify(args)}`);
    });
  });
}

test('b64Text encodes UTF-8 in chunks', () => {
  assert.equal(ui.b64Text('澜序 ok'), Buffer.from('澜序 ok').toString('base64'));
  const big = '澜序'.repeat(40000); // 240,000 bytes: several chunks
  assert.equal(Buffer.from(ui.b64Text(big), 'base64').toString('utf8'), big);
});
