'use strict';
// Steps several specs share.
const { expect } = require('@playwright/test');

// Boots the page signed out and waits for the login card with its captcha.
async function openLogin(app, hash = '#/login', options = {}) {
  const page = await app.open(hash, options);
  await app.appReady(1);
  await expect(page.locator('.login-card')).toBeVisible();
  await expect(page.locator('.cap-img img')).toBeVisible();
  return page;
}

// Signs in through the login page with the captcha the service drew last.
async function signIn(app, { username = 'demo', password = 'demo1234', remember = false } = {}) {
  const page = app.page;
  await expect(page.locator('.cap-img img')).toBeVisible();
  await page.getByPlaceholder('用户名 / 手机号').fill(username);
  await page.getByPlaceholder('密码', { exact: true }).fill(password);
  await page.getByPlaceholder('输入右侧字符').fill(app.client.service.lastCaptcha);
  if (remember) await page.getByLabel('记住我（30 天内自动登录）').check();
  await page.getByRole('button', { name: '登 录' }).click();
  await expect(page.locator('#__shell')).toBeVisible();
  await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/dashboard');
  return page;
}

// Calls an export of a page module in the page and returns its JSON result,
// or {error, unauthorized} when it throws.
function callInPage(page, modulePath, expression, arg) {
  return page.evaluate(async ([path, expr, a]) => {
    const mod = await import(path);
    try {
      // eslint-disable-next-line no-new-func
      const value = await new Function('m', 'arg', `return (${expr});`)(mod, a);
      return { value };
    } catch (e) {
      return { error: typeof e === 'string' ? e : e.message, unauthorized: !!(e && e.unauthorized), isString: typeof e === 'string' };
    }
  }, [modulePath, expression, arg]);
}

// Toasts leave after a few seconds: from the next load of the page on,
// keeps the text of every one that appears; toastsOf(page) reads them.
async function recordToasts(page) {
  await page.addInitScript(() => {
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) if (n.classList && n.classList.contains('toast')) window.__toasts.push(n.textContent);
      }
    }).observe(document, { childList: true, subtree: true });
  });
}

function toastsOf(page) {
  return page.evaluate(() => window.__toasts || []);
}

module.exports = { openLogin, signIn, callInPage, recordToasts, toastsOf };
