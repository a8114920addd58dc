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

// Opens a page of the study shell as the demo user without the sign-in
// page: the service counts every request as that user's, so the boot finds
// a session and goes on to `hash`.
async function openSignedIn(app, hash) {
  app.client.service.signedInAs = 'demo';
  const page = await app.open(hash);
  await expect.poll(() => page.evaluate(() => location.hash)).toBe(hash);
  await expect(page.locator('#__shell')).toBeVisible();
  return page;
}

// The requests ("api_request" arguments) whose answers have gone back to
// the page, in the order they went: a test polls it to know that a late
// answer has arrived before it checks what the page did with it.
function answeredRequests(client) {
  const answered = [];
  const host = client.host;
  const send = host.send.bind(host);
  host.send = (message, options) => {
    const reply = send(message, options);
    if (message && message.cmd === 'api_request') reply.then(() => answered.push(message.args.req));
    return reply;
  };
  return answered;
}

// Signs the host in without the login page: the captcha and the login go
// through the real "api_request", so the next boot finds a session and
// opens the hash it was given.
async function signInThroughHost(app, { username = 'demo', password = 'demo1234' } = {}) {
  const req = (method, path, body = null, form = false) => app.client.host.call('api_request', {
    req: { method, path, params: {}, body, json: false, form },
  });
  await req('GET', 'backend/api/captcha.php');
  const res = await req('POST', 'backend/api/auth.php',
    { action: 'login', username, password, captcha: app.client.service.lastCaptcha }, true);
  if (!res.ok || JSON.parse(res.text).success !== true) throw new Error(`sign-in failed: ${res.text}`);
}

// Opens `hash` of the study shell signed in as `username`: the host signs
// in (its real commands against the service), then the page boots with
// that session straight onto the hash. For cases where the sign-in page
// is not what they test.
async function openAsUser(app, hash = '#/dashboard', credentials = {}) {
  await signInThroughHost(app, credentials);
  const page = await app.open(hash);
  await expect(page.locator('#__shell')).toBeVisible();
  await expect.poll(() => page.evaluate(() => location.hash)).toBe(hash);
  return page;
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

// Sends the answers that the service keeps back ({held: true}) once
// `count` of them have arrived there.
async function releaseHeld(service, count = 1) {
  await expect.poll(() => service.heldCount).toBe(count);
  service.releaseHeld();
}

// Holds back the host's answers to the page's messages that `matches`
// picks, until the test releases them one by one (oldest first); `issued`
// lists the command names of every message the page sent since.
function holdReplies(host, matches) {
  const send = host.send.bind(host);
  const held = [];
  const issued = [];
  host.send = (message, options) => {
    if (message.cmd) issued.push(message.cmd);
    if (!matches(message)) return send(message, options);
    return new Promise((resolve) => { held.push(() => send(message, options).then(resolve)); });
  };
  return {
    issued,
    get count() { return held.length; },
    // Resolves once the held answer is on its way to the page.
    release() { const next = held.shift(); return next ? next() : Promise.resolve(); },
  };
}

// Records what changes inside the elements `selector` picks from now on:
// changesIn(page) returns each change as "<kind> <where>" and forgets them.
// A cell of an answer sheet is named by its number ("cell 3"), any other
// element by its class.
async function watchChanges(page, selector) {
  await page.evaluate((sel) => {
    window.__changes = [];
    const name = (node) => {
      const element = node.nodeType === 1 ? node : node.parentElement;
      if (element.classList.contains('sheet-cell')) return `cell ${element.textContent}`;
      return element.className || element.nodeName;
    };
    const observer = new MutationObserver((records) => {
      for (const r of records) window.__changes.push(`${r.type === 'attributes' ? r.attributeName : r.type} ${name(r.target)}`);
    });
    for (const node of document.querySelectorAll(sel)) {
      observer.observe(node, { subtree: true, childList: true, attributes: true, characterData: true });
    }
  }, selector);
}

// Stops the page's installed clock `ahead` ms after the present. The clock
// runs on while the test asks, and on a loaded machine that moment may have
// passed before the request arrives; then it asks again from the new present.
async function pauseClockAhead(page, ahead = 1000) {
  for (;;) {
    const now = await page.evaluate(() => Date.now()).catch(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (e) {
      if (!/fast-forward to the past/.test(String(e && e.message))) throw e;
    }
  }
}

function changesIn(page) {
  return page.evaluate(() => window.__changes.splice(0));
}

module.exports = {
  openLogin, signIn, callInPage, openSignedIn, answeredRequests, signInThroughHost, openAsUser, recordToasts, toastsOf,
  holdReplies, releaseHeld, watchChanges, changesIn, pauseClockAhead,
};
