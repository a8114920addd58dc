'use strict';
// Tables for the page logic that needs no DOM: formatting helpers, the
// envelope rules, hash parsing, calendar and chart arithmetic, version
// comparison. Each runs in the page on the very modules the client loads.
const { test, expect } = require('../support/fixtures');

// Runs fn(module, input) in the page for every row and returns the outputs.
async function table(page, modulePath, fnName, inputs) {
  return page.evaluate(async ([path, name, rows]) => {
    const mod = await import(path);
    return rows.map((args) => {
      try { return { value: mod[name](...args) }; } catch (e) { return { error: e.message, unauthorized: !!e.unauthorized }; }
    });
  }, [modulePath, fnName, inputs]);
}

function check(rows, outputs, pick = (o) => o.value) {
  rows.forEach(([args, expected], i) => {
    expect(pick(outputs[i]), `case ${i}: ${JSON.stringify(args)}`).toEqual(expected);
  });
}

test.describe('page logic', () => {
  test.beforeEach(async ({ app }) => { await app.open('#/login'); });

  test('formatting helpers of the UI kit', async ({ app }) => {
    const cases = {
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
    for (const [name, rows] of Object.entries(cases)) {
      await test.step(name, async () => {
        check(rows, await table(app.page, '/js/ui.js', name, rows.map(([args]) => args)));
      });
    }
  });

  test('b64Text encodes UTF-8 in chunks', async ({ app }) => {
    const out = await app.page.evaluate(async () => {
      const { b64Text } = await import('/js/ui.js');
      const big = '澜序'.repeat(40000); // 240,000 bytes: several chunks
      return { small: b64Text('澜序 ok'), bigRoundTrip: new TextDecoder().decode(Uint8Array.from(atob(b64Text(big)), (c) => c.charCodeAt(0))) === big };
    });
    expect(out.small).toBe(Buffer.from('澜序 ok').toString('base64'));
    expect(out.bigRoundTrip).toBe(true);
  });

  test('el and pager build what they are told, as text', async ({ app }) => {
    const out = await app.page.evaluate(async () => {
      const { el, pager } = await import('/js/ui.js');
      const node = el('div', { class: 'c', off: false, on: true, gone: null, title: '<b>' }, 'a', ['<i>', [null, false, 1]]);
      const clicks = [];
      const p = pager({ page: 5, totalPages: 10, onGo: (n) => clicks.push(n) });
      [...p.querySelectorAll('button')].forEach((b) => b.click());
      return {
        attrs: node.getAttributeNames().map((n) => [n, node.getAttribute(n)]),
        text: node.textContent,
        childElements: node.children.length,
        buttons: [...p.children].map((b) => `${b.textContent}${b.disabled ? '(d)' : ''}${b.classList.contains('cur') ? '(c)' : ''}`),
        clicks,
        single: pager({ page: 1, totalPages: 1, onGo() {} }),
        first: [...pager({ page: 1, totalPages: 2, onGo() {} }).children].map((b) => `${b.textContent}${b.disabled ? '(d)' : ''}`),
      };
    });
    expect(out.attrs).toEqual([['class', 'c'], ['on', ''], ['title', '<b>']]);
    expect(out.text).toBe('a<i>1');
    expect(out.childElements).toBe(0);
    expect(out.buttons).toEqual(['«', '1', '…', '4', '5(c)', '6', '…', '10', '»']);
    expect(out.clicks).toEqual([4, 1, 4, 6, 10, 6]);
    expect(out.single).toBeNull();
    expect(out.first).toEqual(['«(d)', '1', '2', '»']);
  });

  test('envelope rules of the API layer', async ({ app }) => {
    const html = '<html><body>gateway</body></html>';
    const rows = [
      // [response, expected outcome]
      [{ ok: true, status: 200, text: '{"success":true,"data":{"a":1}}' }, { value: { success: true, data: { a: 1 } } }],
      [{ ok: true, status: 200, text: '{"data":[1]}' }, { value: { data: [1] } }],
      [{ ok: true, status: 200, text: html }, { error: '响应解析失败', unauthorized: false }],
      [{ ok: false, status: 502, text: html }, { error: '请求失败（HTTP 502）', unauthorized: false }],
      [{ ok: false, status: 500, text: '{"success":false,"message":"x"}' }, { error: 'x', unauthorized: false }],
      [{ ok: false, status: 500, text: '{}' }, { error: '请求失败（HTTP 500）', unauthorized: false }],
      [{ ok: false, status: 401, text: '' }, { error: '请先登录', unauthorized: true }],
      [{ ok: false, status: 401, text: '{"success":false,"message":"会话已过期"}' }, { error: '会话已过期', unauthorized: true }],
      [{ ok: true, status: 200, text: '{"success":false}' }, { error: '操作失败', unauthorized: false }],
      [{ ok: true, status: 200, text: '{"success":false,"message":"余额不足"}' }, { error: '余额不足', unauthorized: false }],
      [{ ok: false, status: 0, text: 'Couldn\'t connect to server' }, { error: '请求失败（HTTP 0）', unauthorized: false }],
      [{ ok: true, status: 200, text: 'null' }, { error: '响应解析失败', unauthorized: false }],
      [{ ok: true, status: 200, text: '[1,2]' }, { error: '响应解析失败', unauthorized: false }],
    ];
    const out = await table(app.page, '/js/api.js', 'judgeResponse', rows.map(([res]) => [res]));
    rows.forEach(([res, expected], i) => {
      const got = out[i];
      if (expected.value) expect(got.value, `case ${i}: ${res.status} ${res.text}`).toEqual(expected.value);
      else expect({ error: got.error, unauthorized: got.unauthorized }, `case ${i}: ${res.status} ${res.text}`).toEqual(expected);
    });
  });

  test('parameters, data and session helpers', async ({ app }) => {
    const out = await app.page.evaluate(async () => {
      const { stringifyParams, api, session } = await import('/js/api.js');
      const saved = session.user;
      const ids = [{ user_id: 7 }, { id: 3, user_id: 7 }, null].map((u) => { session.setUser(u); return session.id; });
      const teacher = ['vip', 'teacher', 'admin', 'student', undefined].map((t) => { session.setUser({ user_type: t }); return session.isTeacher; });
      session.clear();
      const noUser = session.isTeacher;
      session.setUser(saved);
      return {
        params: stringifyParams({ page: 2, free: true, keyword: null, gone: undefined, q: '澜' }),
        empty: stringifyParams(undefined),
        data: [
          api.data({ data: { exams: [1] } }, 'exams'),
          api.data({ data: [1, 2] }, 'exams'),
          api.data({ data: { other: 1 } }, 'exams'),
          api.data({ data: { exams: null, x: 1 } }, 'exams'),
          api.data({ data: { a: 1 } }),
        ],
        ids, teacher, noUser,
      };
    });
    expect(out.params).toEqual({ page: '2', free: 'true', q: '澜' });
    expect(out.empty).toEqual({});
    expect(out.data).toEqual([[1], [1, 2], { other: 1 }, { exams: null, x: 1 }, { a: 1 }]);
    expect(out.ids).toEqual([7, 3, 0]);
    expect(out.teacher).toEqual([true, true, true, false, false]);
    expect(out.noUser).toBe(false);
  });

  test('hash parsing prefers the longest registered route', async ({ app }) => {
    const out = await app.page.evaluate(async () => {
      const { parseHash } = await import('/js/router.js');
      const known = new Set(['guild/team-detail', 'practice', 'exams', 'guild']);
      const has = (n) => known.has(n);
      return ['#/guild/team-detail/5', '#/practice/12/redo/34', '#exams', '#/exams', '#/nope/x/y', '', '#/guild/hall']
        .map((h) => parseHash(h, has));
    });
    expect(out).toEqual([
      { name: 'guild/team-detail', param: '5' },
      { name: 'practice', param: '12/redo/34' },
      { name: 'exams', param: '' },
      { name: 'exams', param: '' },
      { name: 'nope/x/y', param: '' },
      { name: '', param: '' },
      { name: 'guild', param: 'hall' },
    ]);
  });

  test('dashboard arithmetic', async ({ app }) => {
    const out = await app.page.evaluate(async () => {
      const d = await import('/js/pages/dashboard.js');
      return {
        greet: [0, 5, 6, 11, 12, 13, 14, 17, 18, 23].map(d.greetingFor),
        names: [{ full_name: '张 三' }, { username: 'li si' }, { full_name: '', username: 'wang' }, null].map(d.displayName),
        clamp: [150, -5, 'x', undefined, '62'].map(d.clampPct),
        ring: [0, 25, 100].map(d.ringDash),
        bars: [d.barHeights([{ count: 0 }, { count: 0 }]), d.barHeights([{ count: 1 }, { count: 10 }, { count: 5 }]), d.barHeights('x')],
        blanks: [[2026, 10], [2026, 5], [2026, 1], [2027, 7]].map(([y, m]) => d.leadingBlanks(y, m)),
        days: [[2026, 1], [2028, 1], [2026, 11]].map(([y, m]) => d.daysInMonth(y, m)),
        rgba: ['#667eea', '#abc', 'f59e0b', '', 'url(x)'].map(d.fillRgba),
        bar: [0, 1, 2, 3, 7].map(d.attemptsBar),
        subject: ['math', 'other', 'astronomy', ''].map(d.subjectLabel),
        done: [{ is_completed: 1 }, { is_completed: '0' }, { is_completed: '2' }, { is_completed: 0 }, {}].map(d.isDone),
        map: [...d.monthEvents({ '2026-12-03 00:00:00': [{ id: 1 }], '2026-12-04': [], '2026-12-05': 'x' }).entries()],
        notMap: d.monthEvents([1, 2]).size,
        today: d.todayKey(new Date(2026, 0, 5, 23, 59)),
      };
    });
    expect(out.greet).toEqual(['夜深了', '夜深了', '早上好', '早上好', '中午好', '中午好', '下午好', '下午好', '晚上好', '晚上好']);
    expect(out.names).toEqual(['张', 'li', 'wang', '']);
    expect(out.clamp).toEqual([100, 0, 0, 0, 62]);
    expect(out.ring).toEqual([
      { dasharray: '326.7', dashoffset: '326.7' },
      { dasharray: '326.7', dashoffset: '245.0' },
      { dasharray: '326.7', dashoffset: '0.0' },
    ]);
    expect(out.bars).toEqual([[6, 6], [10, 100, 50], []]);
    // 1 Nov 2026 is a Sunday, 1 Jun 2026 a Monday, 1 Feb 2026 a Sunday, 1 Aug 2027 a Sunday.
    expect(out.blanks).toEqual([6, 0, 6, 6]);
    expect(out.days).toEqual([28, 29, 31]);
    expect(out.rgba).toEqual(['rgba(102, 126, 234, 0.4)', 'rgba(170, 187, 204, 0.4)', 'rgba(245, 158, 11, 0.4)',
      'rgba(102, 126, 234, 0.4)', 'rgba(102, 126, 234, 0.4)']);
    expect(out.bar).toEqual([0, 33, 67, 100, 100]);
    expect(out.subject).toEqual(['数学', '综合', 'astronomy', '综合']);
    expect(out.done).toEqual([true, false, true, false, false]);
    expect(out.map).toEqual([['2026-12-03', [{ id: 1 }]]]);
    expect(out.notMap).toBe(0);
    expect(out.today).toBe('2026-01-05');
  });

  test('version comparison, role labels and file filters', async ({ app }) => {
    const out = await app.page.evaluate(async () => {
      const { cmpVersion } = await import('/js/pages/settings.js');
      const { roleLabel } = await import('/js/pages/shell.js');
      const { acceptToExtensions, baseName } = await import('/js/mobile.js');
      return {
        cmp: [['2.2.10', '2.2.9'], ['2.3.4', '2.3.4'], ['2.3', '2.3.0'], ['1.9', '2.0'], ['2.4.0-beta', '2.4.0'], ['v3', '1'], ['', '0'], ['10.0', '9.9.9']]
          .map(([a, b]) => cmpVersion(a, b)),
        roles: [{ user_type: 'teacher' }, { user_type: 'admin' }, { user_type: 'vip' }, { user_type: 'student' }, { user_type: 'alien' }, null].map(roleLabel),
        accept: [acceptToExtensions('xlsx,json'), acceptToExtensions('image/*'), acceptToExtensions('.png, ,.txt'), acceptToExtensions('')],
        names: ['C:\\Users\\u\\a.png', '/home/u/b.json', '', 'dir/'].map(baseName),
      };
    });
    expect(out.cmp).toEqual([1, 0, 0, -1, 0, -1, 0, 1]);
    expect(out.roles).toEqual(['教师', '管理员', 'VIP', '学生', '学生', '学生']);
    expect(out.accept).toEqual([['xlsx', 'json'], ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'], ['png', 'txt'], []]);
    expect(out.names).toEqual(['a.png', 'b.json', 'file', 'file']);
  });
});
