'use strict';
// The full-window pages benchmark (bench/README.md): the browser tests'
// machinery (Debian's Chromium, the real command bodies, the fake service)
// running pages.bench.js with one worker. Never run by ctest.
const path = require('node:path');
const tests = require('../../tests/web/playwright.config.js');

const out = process.env.VELMOR_WEB_OUT || path.resolve(__dirname, '../../build/web');

module.exports = {
  ...tests,
  // Its figures were taken in the full browser, one new context per test.
  use: {
    ...tests.use,
    reuseContext: false,
    launchOptions: { ...tests.use.launchOptions, executablePath: '/usr/bin/chromium' },
  },
  testDir: __dirname,
  testMatch: '*.bench.js',
  outputDir: path.join(out, 'bench-results'),
  workers: 1,
  fullyParallel: false,
  timeout: 60 * 60 * 1000,
};
