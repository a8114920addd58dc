// The API layer's rules for the service's answers, its parameters and the
// session record, on the module the client loads.

import './host-stub.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { judgeResponse, stringifyParams, api, session } from '../../ui/js/api.js';

const HTML = '<html><body>gateway</body></html>';

test('envelope rules of the API layer', () => {
  const rows = [
    // [response, expected outcome]
    [{ ok: true, status: 200, text: '{"success":true,"data":{"a":1}}' }, { value: { success: true, data: { a: 1 } } }],
    [{ ok: true, status: 200, text: '{"data":[1]}' }, { value: { data: [1] } }],
    [{ ok: true, status: 200, text: HTML }, { error: '响应解析失败', unauthorized: false }],
    [{ ok: false, status: 502, text: HTML }, { error: '请求失败（HTTP 502）', unauthorized: false }],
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
  rows.forEach(([res, expected], i) => {
    const label = `case ${i}: ${res.status} ${res.text}`;
    let outcome;
    try {
      outcome = { value: judgeResponse(res) };
    } catch (e) {
      outcome = { error: e.message, unauthorized: !!e.unauthorized };
    }
    if (expected.value) assert.deepEqual(outcome.value, expected.value, label);
    else assert.deepEqual(outcome, expected, label);
  });
});

test('parameters, data and session helpers', () => {
  assert.deepEqual(stringifyParams({ page: 2, free: true, keyword: null, gone: undefined, q: '澜' }), { page: '2', free: 'true', q: '澜' });
  assert.deepEqual(stringifyParams(undefined), {});
  assert.deepEqual([
    api.data({ data: { exams: [1] } }, 'exams'),
    api.data({ data: [1, 2] }, 'exams'),
    api.data({ data: { other: 1 } }, 'exams'),
    api.data({ data: { exams: null, x: 1 } }, 'exams'),
    api.data({ data: { a: 1 } }),
  ], [[1], [1, 2], { other: 1 }, { exams: null, x: 1 }, { a: 1 }]);

  const ids = [{ user_id: 7 }, { id: 3, user_id: 7 }, null].map((u) => { session.setUser(u); return session.id; });
  assert.deepEqual(ids, [7, 3, 0]);
  const teacher = ['vip', 'teacher', 'admin', 'student', undefined].map((t) => { session.setUser({ user_type: t }); return session.isTeacher; });
  assert.deepEqual(teacher, [true, true, true, false, false]);
  session.clear();
  assert.equal(session.isTeacher, false);
});
