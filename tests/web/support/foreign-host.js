'use strict';
// A host that is neither the front end nor the service, on its own loopback
// address: what a theme package must never make the page load from. It
// answers every request with a small picture and records what arrived; the
// page's requests to it are recorded too, in the order the browser issues
// them, so that a last request the test sends itself, once it has arrived,
// shows that any request the page sent before it would have been seen.
//
// withForeignHost(test) adds the fixture `foreign` to a spec's test.

const http = require('node:http');
const { expect } = require('@playwright/test');
const { encodePng } = require('../fake-service/png');

const ADDRESS = '127.0.0.2';
const PICTURE = encodePng(2, 2, () => [200, 40, 40, 255]);

async function startForeignHost(page) {
  const arrived = [];
  const server = http.createServer((req, res) => {
    arrived.push(new URL(req.url, 'http://x').pathname);
    res.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'no-store' });
    res.end(PICTURE);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, ADDRESS, resolve);
  });
  const origin = `http://${ADDRESS}:${server.address().port}`;
  const issued = [];
  const onRequest = (request) => {
    if (request.url().startsWith(`${origin}/`)) issued.push(new URL(request.url()).pathname);
  };
  page.on('request', onRequest);
  let checks = 0;
  const isCheck = (p) => p.startsWith('/last-request-');
  return {
    // A short address of this host without its scheme, so that hostile
    // token values stay within the page's 64 characters.
    address: (name) => `//${ADDRESS}:${server.address().port}/${name}`,
    // Call once the page has settled: sends a request of the test's own
    // and, once it has arrived, expects that the page asked for nothing
    // else.
    async expectNothingRequested(label) {
      checks += 1;
      const last = `/last-request-${checks}`;
      await page.evaluate((url) => {
        window.__lastRequests = window.__lastRequests || [];
        const img = new Image();
        img.src = url;
        window.__lastRequests.push(img);
      }, origin + last);
      await expect.poll(() => arrived.includes(last) && issued.includes(last), label).toBe(true);
      expect(issued.filter((p) => !isCheck(p)), label).toEqual([]);
      expect(arrived.filter((p) => !isCheck(p)), label).toEqual([]);
    },
    async close() {
      page.off('request', onRequest);
      await new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}

function withForeignHost(test) {
  return test.extend({
    foreign: async ({ page }, use) => {
      const host = await startForeignHost(page);
      await use(host);
      await host.close();
    },
  });
}

module.exports = { withForeignHost };
