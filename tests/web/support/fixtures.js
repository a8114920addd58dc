'use strict';
// Playwright fixtures of the browser tests. The browser, the fake exam
// service, the server of the front end and the asset origin are started once
// per spec file (one worker) and serve its tests in turn: the service is
// reset before each test. Each test gets its own velmor-devhost (real
// command bodies, a throwaway home, so a data folder of its own; a start
// costs a few milliseconds) and a fresh document in the file's one browser
// tab (emptied between tests, see playwright.config.js), whose
// window.velmorHost is the real bridge script with its transport swapped
// for one that relays every message to that devhost.

const fs = require('node:fs');
const path = require('node:path');
const base = require('@playwright/test');
const { DevHost, makeHome, writeConfig } = require('./devhost');
const { startUiServer, startAssetServer, PACKAGED_UI } = require('./servers');
const { startFakeService } = require('../fake-service/server');

const BRIDGE_JS = process.env.VELMOR_BRIDGE_JS || path.resolve(__dirname, '../../../src/framework/bridge/velmor-host.js');
const OUT_DIR = process.env.VELMOR_WEB_OUT || path.resolve(__dirname, '../../../build/web');

function transportScript(assetOrigin) {
  return `(() => {
  if (window.top !== window) return;
  // What the storage held before any script of this test ran: the first
  // page of a test must find none (an earlier test's would show here).
  try {
    window.__velmorStorageAtStart = { local: localStorage.length, session: sessionStorage.length };
  } catch { /* no storage */ }
  let deliver = null;
  Object.defineProperty(window, '__velmorTestDeliver', {
    value: (name, payload) => { if (deliver) deliver(name, payload); },
  });
  window.__velmorInstallHost({
    send: (message) => window.__velmorTestSend(message)
      .then((answer) => (answer.ok ? answer.value : Promise.reject(answer.error))),
    assetUrl: (p) => ${JSON.stringify(assetOrigin)} + '/' + encodeURIComponent(p),
    onEvent: (listener) => { deliver = listener; },
  });
})();`;
}

// A running client: the devhost with its home and the asset origin, which
// serves the folders of the client the worker runs now. Restart keeps the
// home, as a second start of the client on the same machine does.
class Client {
  constructor(service, assets, { config = true } = {}) {
    this.service = service;
    this.assets = assets;
    this.home = makeHome();
    if (config) writeConfig(this.home, service.url);
  }

  async start() {
    this.host = new DevHost(this.home);
    await this.host.start();
    return this;
  }

  async stop() {
    if (this.host) await this.host.stop();
  }

  async restart() {
    await this.stop();
    return this.start();
  }

  // The host has gone when this resolves (its running calls answered
  // first), so nothing of this test writes into its data folder later.
  async dispose() {
    await this.stop();
    fs.rmSync(this.home.root, { recursive: true, force: true });
  }

  dataFile(name) {
    return path.join(this.home.dataDir, name);
  }
}

const test = base.test.extend({
  uiServer: [async ({}, use) => {
    if (!fs.existsSync(path.join(PACKAGED_UI, 'index.html'))) {
      throw new Error(`${PACKAGED_UI} holds no index.html: build the target velmor_packaged_ui first`);
    }
    const server = await startUiServer();
    await use(server);
    await server.close();
  }, { scope: 'worker' }],

  sharedService: [async ({}, use) => {
    const service = await startFakeService();
    await use(service);
    await service.close();
  }, { scope: 'worker' }],

  // The file's service, as fresh as a new one; listening again if the
  // test before closed it (a service gone away).
  service: async ({ sharedService }, use) => {
    sharedService.reset();
    if (!sharedService.server.listening) await sharedService.listen();
    await use(sharedService);
  },

  // The asset origin of the worker: it serves the allowed folders of the
  // client of the test that runs.
  assetOrigin: [async ({}, use) => {
    const origin = { client: null };
    const server = await startAssetServer(() => {
      const host = origin.client && origin.client.host;
      return host && host.assetFolders ? host.assetFolders : [];
    });
    origin.url = server.url;
    await use(origin);
    await server.close();
  }, { scope: 'worker' }],

  // Options of the client: {config: false} starts without config.json (a
  // first start; requests then go to the built-in origin, which the proxy
  // settings of the devhost send to a closed local port).
  clientOptions: [{}, { option: true }],

  client: async ({ service, clientOptions, assetOrigin }, use) => {
    const client = new Client(service, assetOrigin, clientOptions);
    assetOrigin.client = client;
    await client.start();
    await use(client);
    // Requests held open by the service would keep the host's workers busy.
    service.releaseHanging();
    await client.dispose();
    if (assetOrigin.client === client) assetOrigin.client = null;
  },

  // open(hash, {reducedMotion}) loads the main page with the bridge in place
  // and returns the page. The page's errors are collected in app.errors.
  app: async ({ page, client, uiServer }, use, testInfo) => {
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.exposeBinding('__velmorTestSend', (_source, message) => client.host.send(message));
    const bridge = fs.readFileSync(BRIDGE_JS, 'utf8');
    await page.addInitScript({ content: `${bridge}\n${transportScript(client.assets.url)}` });
    let listening = null;
    // The page is the main window's: an event for another window
    // (emitTo) does not reach it.
    const relay = (event) => {
      if (event.target !== undefined && event.target !== 'main') return;
      page.evaluate(([name, payload]) => window.__velmorTestDeliver && window.__velmorTestDeliver(name, payload),
        [event.event, event.payload]).catch(() => {});
    };
    let opened = false;
    const app = {
      page,
      client,
      errors,
      url: (hash = '', file = 'index.html') => `${uiServer.url}/${file}${hash ? (hash.startsWith('#') ? hash : `#${hash}`) : ''}`,
      async open(hash = '', { reducedMotion = 'reduce', file = 'index.html' } = {}) {
        await page.emulateMedia({ reducedMotion });
        if (listening !== client.host) {
          client.host.eventListeners.add(relay);
          listening = client.host;
        }
        await page.goto(app.url(hash, file));
        if (!opened) {
          opened = true;
          const found = await page.evaluate(() => window.__velmorStorageAtStart);
          if (found && (found.local || found.session)) {
            throw new Error(`the first page of this test found storage of an earlier one: ${JSON.stringify(found)}`);
          }
        }
        return page;
      },
      // A fresh load of the main page (a new start of the client after
      // client.restart(), or a reload): never a same-document hash change.
      async reopen(hash = '', options = {}) {
        await page.goto('about:blank');
        return app.open(hash, options);
      },
      // A host event as the framework would push it into the page.
      pushHostEvent(name, payload) {
        return page.evaluate(([n, p]) => window.__velmorTestDeliver(n, p), [name, payload]);
      },
      // Resolves when the page has emitted "app-ready" `count` times.
      async appReady(count = 1, timeout = 30000) {
        await base.expect.poll(() => client.host.eventCount('app-ready'), { timeout }).toBeGreaterThanOrEqual(count);
      },
      // Waits until the page and its host have done what they were doing:
      // the page has run its pending tasks, no call of the page is on its
      // way to the host or back, and the page has handled the last answer.
      // A task turn, not a timer: it holds while the page's clock is paused.
      // `of` picks the calls waited for (all by default; a service held
      // open on purpose keeps a call of its own on its way).
      async settle({ of = () => true } = {}) {
        const turn = () => page.evaluate(() => new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(0);
        }));
        const busy = () => [...client.host.pending.values()].filter((p) => of(p.message || {})).length;
        for (let quiet = 0; quiet < 2;) {
          await turn();
          if (busy() === 0) { quiet += 1; continue; }
          quiet = 0;
          await base.expect.poll(busy, { timeout: 30000 }).toBe(0);
        }
      },
      // For a picture of the screen behind them: the toasts shown now go
      // at once instead of after their few seconds, and the page has
      // drawn the screen without them.
      async withoutToasts() {
        await page.evaluate(() => { for (const node of document.querySelectorAll('#toasts .toast')) node.remove(); });
        await base.expect(page.locator('#toasts .toast')).toHaveCount(0);
        await app.frames(2);
      },
      // Resolves once the page has drawn `count` more frames.
      frames(count = 2) {
        return page.evaluate((n) => new Promise((resolve) => {
          const step = () => { if (--n <= 0) resolve(); else requestAnimationFrame(step); };
          requestAnimationFrame(step);
        }), count);
      },
      // A picture of the main page once what it shows is drawn: the boot
      // layer gone, the fonts loaded, two frames drawn.
      async picture(name) {
        await base.expect(page.locator('#boot-splash')).toHaveCount(0);
        await page.evaluate(() => document.fonts.ready);
        await app.frames(2);
        await page.screenshot({ path: app.screenshotPath(name) });
      },
      screenshotPath(name) {
        fs.mkdirSync(OUT_DIR, { recursive: true });
        return path.join(OUT_DIR, name);
      },
    };
    // A clock the test paused is resumed before the test lets the tab go:
    // Playwright resumes it itself when the test's connection goes, but
    // without waiting, and that late resume can outlast the emptying of the
    // tab and break the clock of the next test (its first page would call a
    // clock that is not there).
    const clock = page.clock;
    const pauseAt = clock.pauseAt.bind(clock);
    let paused = false;
    clock.pauseAt = (...args) => {
      paused = true;
      return pauseAt(...args);
    };
    await use(app);
    // The page goes before its host does, so nothing of it reaches the host
    // later. After a failure Playwright starts the next test in a new
    // worker, and the page may be gone already: what went wrong first is
    // reported.
    const finish = async () => {
      await page.goto('about:blank');
      if (paused) await clock.resume();
    };
    if (testInfo.status === testInfo.expectedStatus) await finish();
    else await finish().catch(() => {});
  },
});

module.exports = { test, expect: base.expect, OUT_DIR };
