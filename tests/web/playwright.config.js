'use strict';
// Browser tests: Debian's Chromium (never a downloaded browser), a fresh
// profile per run. CTest runs each spec file on its own with one worker;
// a run by hand over every file uses two.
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
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    },
    trace: 'off',
    screenshot: 'only-on-failure',
  },
});
