'use strict';
// The bridge as the page sees it: the real bridge script over the test
// transport, answered by the real dispatcher.
const { test, expect } = require('../support/fixtures');

test('commands, version and events reach the real host', async ({ app }) => {
  const page = await app.open();
  const result = await page.evaluate(async () => {
    const host = window.velmorHost;
    let notFound;
    try { await host.call('No_Such_Command', {}); } catch (e) { notFound = e; }
    return { notFound, version: await host.app.version() };
  });
  expect(result.notFound).toBe('Command No_Such_Command not found');
  expect(result.version).toBe('2.3.4');

  await page.evaluate(() => window.velmorHost.events.emit('app-ready'));
  await app.appReady(1);
  expect(app.client.host.eventCount('app-ready')).toBe(1);
});
