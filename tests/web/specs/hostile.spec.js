'use strict';
// A service that sends mark-up in its texts, answers with HTML, 401 or 500,
// or answers slowly: the pages stay usable, show the texts as text and run
// nothing the service sent.
const { test, expect } = require('../support/fixtures');
const { openLogin, signIn, openAsUser, releaseHeld } = require('../support/flows');

const IMG = '<img src=x onerror="window.__pwned=1">';
const SCRIPT = '<script>window.__pwned=2</script>';
const SVG = '<svg onload="window.__pwned=3"></svg>';
const NAME = '<img/src=x/onerror=window.__pwned=6>小明';
const toasts = (page) => page.locator('#toasts .toast');

// Nothing the service sent became an element, and nothing of it ran.
async function expectNoInjection(page) {
  const found = await page.evaluate(() => ({
    pwned: window.__pwned,
    imgs: document.querySelectorAll('img[src="x"]').length,
    scripts: document.querySelectorAll('#app script, #toasts *:not(.toast), #modal-root script').length,
    handlers: [...document.querySelectorAll('#app *, #toasts *, #modal-root *')]
      .filter((e) => e.getAttributeNames().some((n) => n.startsWith('on'))).length,
  }));
  expect(found).toEqual({ pwned: undefined, imgs: 0, scripts: 0, handlers: 0 });
}

test('mark-up in user, exam, record and event texts is shown as text', async ({ app, service }) => {
  const demo = service.user('demo');
  demo.full_name = `${NAME} 同学`;
  demo.username = 'demo';
  service.state.dashboard[1].available_exams[0] = {
    id: 11, title: SCRIPT, subject: '<i>科目</i>', attempts: '<b>2</b>', duration: 60, total_questions: SVG, total_score: '<u>100</u>',
  };
  service.state.dashboard[1].exam_records[0].title = SVG;
  const key = '2026-11-20';
  service.state.events = [{
    id: 7, user_id: 1, event_date: key, event_title: IMG, event_description: SCRIPT,
    color: 'red;background:url(javascript:window.__pwned=4)', is_completed: 0,
  }];

  await app.page.clock.setFixedTime(new Date(2026, 10, 20, 10, 0));
  const page = await openAsUser(app);
  await expect(page.locator('.dash-hello')).toHaveText(`早上好，${NAME}`);
  await expect(page.locator('.nu-name')).toHaveText(`${NAME} 同学`);
  await expect(page.locator('.nu-letter')).toHaveText('<');
  await expect(page.locator('.lesson-title').first()).toHaveText(SCRIPT);
  await expect(page.locator('.lesson-tag').first()).toHaveText('<i>科目</i>');
  await expect(page.locator('.lesson-sub').first()).toHaveText(`${SVG} 题 · 满分 <u>100</u>`);
  await expect(page.locator('.recent-title').first()).toHaveText(SVG);

  const cell = page.locator(`.dash-cal [data-date="${key}"]`);
  await expect(cell).toHaveClass(/has-event/);
  // A colour that is not a plain hexadecimal one draws in the default colour.
  expect(await cell.locator('.cal-chk').evaluate((e) => e.getAttribute('style'))).toBe('background:rgba(102, 126, 234, 0.4);border-color:#667eea');
  await cell.click();
  await expect(page.locator('.cal-event-title')).toHaveText(IMG);
  await expect(page.locator('.cal-event-desc')).toHaveText(SCRIPT);
  await page.getByTitle('删除事件').click();
  await expect(page.locator('.modal p').last()).toHaveText(`确定删除「${IMG}」吗？`);
  await expectNoInjection(page);
});

test('service messages with mark-up reach toasts and error boxes as text', async ({ app, service }) => {
  const page = await openLogin(app);
  service.override('auth.php', { action: 'login', status: 200, body: { success: false, message: `${IMG}登录失败了` }, times: 1 });
  await page.getByPlaceholder('用户名 / 手机号').fill('demo');
  await page.getByPlaceholder('密码', { exact: true }).fill('demo1234');
  await page.getByPlaceholder('输入右侧字符').fill(service.lastCaptcha);
  await page.getByRole('button', { name: '登 录' }).click();
  await expect(toasts(page).filter({ hasText: `${IMG}登录失败了` })).toBeVisible();

  service.override('page/dashboard.php', { status: 500, body: { success: false, message: `${SCRIPT}维护` }, times: 1 });
  await signIn(app);
  await expect(page.locator('.error-box .error-text')).toHaveText(`⚠ ${SCRIPT}维护`);
  await expectNoInjection(page);
});

test('HTML, 401 and 500 answers leave the pages usable with their messages', async ({ app, service }) => {
  const page = await openLogin(app);
  const HTML = '<!doctype html><html><body><h1>Bad Gateway</h1><script>window.__pwned=5</script></body></html>';

  service.override('auth.php', { action: 'login', status: 502, body: HTML, contentType: 'text/html', times: 1 });
  await page.getByPlaceholder('用户名 / 手机号').fill('demo');
  await page.getByPlaceholder('密码', { exact: true }).fill('demo1234');
  await page.getByPlaceholder('输入右侧字符').fill(service.lastCaptcha);
  await page.getByRole('button', { name: '登 录' }).click();
  await expect(toasts(page).filter({ hasText: '请求失败（HTTP 502）' })).toBeVisible();
  await expect(page.getByRole('button', { name: '登 录' })).toBeEnabled();

  service.override('page/dashboard.php', { status: 200, body: HTML, contentType: 'text/html', times: 1 });
  await signIn(app);
  const box = page.locator('.dash-root .error-box');
  await expect(box.locator('.error-text')).toHaveText('⚠ 响应解析失败');
  service.override('page/dashboard.php', { status: 401, body: '', times: 1 });
  await box.getByRole('button', { name: '↻ 重试' }).click();
  await expect(page.locator('.dash-root .error-box .error-text')).toHaveText('⚠ 请先登录');
  service.override('page/dashboard.php', { status: 500, body: {}, times: 1 });
  await page.getByRole('button', { name: '↻ 重试' }).click();
  await expect(page.locator('.dash-root .error-box .error-text')).toHaveText('⚠ 请求失败（HTTP 500）');
  await page.getByRole('button', { name: '↻ 重试' }).click();
  await expect(page.locator('.dash-root .dash-main')).toBeVisible();
  await expectNoInjection(page);
});

test('a slow service: the login page is usable behind the faded boot layer, and a late answer lands', async ({ app, service }) => {
  // The check is answered only once the boot layer has gone and the user
  // has typed.
  service.override('auth.php', { action: 'check', held: true, times: 1 });
  const page = await app.open('#/login');
  await app.appReady(1);
  await expect(page.locator('.login-card')).toBeVisible();
  await expect(page.locator('#boot-splash')).toHaveCount(0);
  // The user can already type while the check is still on its way.
  await page.getByPlaceholder('用户名 / 手机号').fill('demo');
  await expect(page.getByPlaceholder('用户名 / 手机号')).toHaveValue('demo');
  await releaseHeld(service);
  await expect.poll(() => service.requestsTo('auth.php', 'auto_login').length).toBe(1);
  // The late answers have reached the page and it has done with them.
  await app.settle();
  await expect(page.locator('.login-card')).toBeVisible();
  await expect(page.getByPlaceholder('用户名 / 手机号')).toHaveValue('demo');
  expect(app.client.host.eventCount('app-ready')).toBe(1);
});
