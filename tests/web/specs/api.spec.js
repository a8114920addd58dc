'use strict';
// The API layer end to end: the page's request goes through the real
// api_request command to the fake service, and its answer comes back through
// the envelope rules. The service's answers are set per case.
const { test, expect } = require('../support/fixtures');
const { callInPage } = require('../support/flows');

const ECHO = 'backend/api/echo.php';
const HTML = '<!doctype html><html><body><h1>502 Bad Gateway</h1></body></html>';

test.describe('API layer', () => {
  test.beforeEach(async ({ app }) => {
    await app.open('#/login');
    await app.appReady(1);
  });

  test('service answers map to envelopes or the messages of the rules', async ({ app, service }) => {
    const cases = [
      [{ status: 200, body: { success: true, message: 'ok', data: { n: 1 } } }, { value: { success: true, message: 'ok', data: { n: 1 } } }],
      [{ status: 200, body: { data: { flat: true } } }, { value: { data: { flat: true } } }],
      [{ status: 200, body: HTML, contentType: 'text/html' }, { error: '响应解析失败', unauthorized: false }],
      [{ status: 502, body: HTML, contentType: 'text/html' }, { error: '请求失败（HTTP 502）', unauthorized: false }],
      [{ status: 500, body: { success: false, message: 'x' } }, { error: 'x', unauthorized: false }],
      [{ status: 500, body: {} }, { error: '请求失败（HTTP 500）', unauthorized: false }],
      [{ status: 401, body: '' }, { error: '请先登录', unauthorized: true }],
      [{ status: 200, body: { success: false } }, { error: '操作失败', unauthorized: false }],
      [{ status: 200, body: { success: false, message: '<b>不行</b>' } }, { error: '<b>不行</b>', unauthorized: false }],
    ];
    for (const [answer, expected] of cases) {
      service.override('echo.php', { ...answer, times: 1 });
      const got = await callInPage(app.page, '/js/api.js', 'm.api.get(arg)', ECHO);
      const shown = expected.value ? { value: got.value } : { error: got.error, unauthorized: got.unauthorized };
      expect(shown, JSON.stringify(answer)).toEqual(expected);
    }
  });

  test('a service that cannot be reached reads as status 0', async ({ app, client }) => {
    await client.host.call('set_base_url', { baseUrl: 'http://127.0.0.1:9' });
    const got = await callInPage(app.page, '/js/api.js', 'm.api.get(arg)', ECHO);
    expect(got.error).toBe('请求失败（HTTP 0）');
    const data = await callInPage(app.page, '/js/api.js', 'm.api.dataUrl(arg, { r: "1" })', 'backend/api/captcha.php');
    expect(data.isString).toBe(false);
    expect(data.error.length).toBeGreaterThan(0);
  });

  test('parameters and bodies reach the service in the form asked for', async ({ app, service }) => {
    service.override('echo.php', { status: 200, body: { success: true } });
    const run = (expr) => callInPage(app.page, '/js/api.js', expr, ECHO);
    await run('m.api.get(arg, { page: 2, free: true, keyword: null, q: "中 文" })');
    await run('m.api.post(arg, { action: "login", name: "a b&c", n: 7 })');
    await run('m.api.postJSON(arg, { event_title: "标题", nested: { b: 1, a: [1, 2] } })');
    await run('m.api.postForm(arg, { field: "v", other: "w" })');
    await run('m.api.raw(arg, { method: "POST", body: { both: "1" }, json: true, form: true })');
    await run('m.api.raw(arg, { method: "PUT", body: { id: 3, action: "toggle_complete" }, json: true })');
    await run('m.api.raw(arg, { method: "DELETE", params: { id: 9 } })');
    const seen = service.requestsTo('echo.php').map((r) => ({ method: r.method, query: r.query, kind: r.bodyKind, body: r.body }));
    expect(seen).toEqual([
      { method: 'GET', query: { page: '2', free: 'true', q: '中 文' }, kind: 'none', body: null },
      { method: 'POST', query: {}, kind: 'form', body: { action: 'login', name: 'a b&c', n: '7' } },
      { method: 'POST', query: {}, kind: 'json', body: { event_title: '标题', nested: { a: [1, 2], b: 1 } } },
      { method: 'POST', query: {}, kind: 'multipart', body: { field: 'v', other: 'w' } },
      { method: 'POST', query: {}, kind: 'multipart', body: { both: '1' } },
      { method: 'PUT', query: {}, kind: 'json', body: { id: 3, action: 'toggle_complete' } },
      { method: 'DELETE', query: { id: '9' }, kind: 'none', body: null },
    ]);
  });

  test('pictures come back as data URLs', async ({ app, service }) => {
    const got = await callInPage(app.page, '/js/api.js', 'm.api.dataUrl(arg, { r: "123" })', 'backend/api/captcha.php');
    expect(got.value).toMatch(/^data:image\/png;base64,iVBORw0KGgo/);
    expect(service.requestsTo('captcha.php').at(-1).query).toEqual({ r: '123' });
  });

  test('command methods reject with the host message as a string', async ({ app, client }) => {
    const bad = await callInPage(app.page, '/js/api.js', 'm.api.saveCookies({ PHPSESSID: 5 })');
    expect(bad.isString).toBe(true);
    expect(bad.error).toContain('save_cookies');
    await callInPage(app.page, '/js/api.js', 'm.api.setDataLocation(undefined).catch(() => null)');
    const sent = client.host.sentCommands('set_data_location');
    expect(sent).toHaveLength(1);
    expect(sent[0].args).toEqual({ path: null });
  });

  test('the server address is cached once the module has loaded', async ({ app, service }) => {
    await expect.poll(() => callInPage(app.page, '/js/api.js', 'm.api.baseUrlSync()').then((r) => r.value)).toBe(service.url);
  });
});
