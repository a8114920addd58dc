'use strict';
// Browser tests: Debian's Chromium in its headless shell (never a
// downloaded browser), a fresh profile per run. The shell is the same
// engine without the browser's own windows, which a headless test would
// only pay for (measured here: a third less processor time for the
// suite). CTest runs each spec file on its own with one worker; a run by
// hand over every file uses two.
const path = require('node:path');
const { defineConfig } = require('@playwright/test');

const out = process.env.VELMOR_WEB_OUT || path.resolve(__dirname, '../../build/web');

module.exports = defineConfig({
  testDir: path.join(__dirname, 'specs'),
  outputDir: process.env.VELMOR_WEB_RESULTS || path.join(out, 'test-results'),
  workers: 2,
  fullyParallel: true,
  retries: 0,
  // Generous: every wait is for a condition, so a loaded machine only
  // takes longer to meet it; a time-out means it was never met.
  timeout: 120000,
  expect: { timeout: 20000 },
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    viewport: { width: 1280, height: 820 },
    locale: 'zh-CN',
    launchOptions: {
      executablePath: '/usr/bin/chromium-headless-shell',
      // Playwright turns Chromium's sandbox off itself; as root Chromium
      // would not start with it.
      args: [...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []), '--disable-gpu',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    },
    trace: 'off',
    screenshot: 'only-on-failure',
    // The tests of a file take one browser tab in turn: between tests
    // Playwright empties it (storage of the origins it saw, cookies, routes,
    // bindings, init scripts, the clock, other pages) and sets viewport and
    // media again; the app fixture checks that each test's first page finds
    // no storage. Keeping the tab keeps its renderer process, which is most
    // of what a new page costs.
    reuseContext: true,
  },
});
