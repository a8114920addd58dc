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

  // An event the page emits reaches the host, payload and all, and comes
  // back to the page's own listeners.
  const heard = await page.evaluate(async () => {
    const got = [];
    const off = await window.velmorHost.events.on('probe-event', (e) => got.push(e));
    await window.velmorHost.events.emit('probe-event', { text: '</script><b>"\'' });
    await new Promise((r) => setTimeout(r, 300));
    off();
    return got;
  });
  const sent = app.client.host.events.filter((e) => e.event === 'probe-event');
  expect(sent.map((e) => e.payload)).toEqual([{ text: '</script><b>"\'' }]);
  expect(heard).toEqual([{ event: 'probe-event', payload: { text: '</script><b>"\'' } }]);
});

test('asset URLs reach files of the plugins folder and nothing outside it', async ({ app, client }) => {
  const fs = require('node:fs');
  const path = require('node:path');
  const page = await app.open();
  const [plugins] = client.host.assetFolders;
  expect(plugins).toBe(path.join(client.home.dataDir, 'plugins'));
  fs.mkdirSync(path.join(plugins, 'demo'), { recursive: true });
  fs.writeFileSync(path.join(plugins, 'demo', 'index.js'), 'export default 42;');
  fs.writeFileSync(path.join(client.home.dataDir, 'secret.txt'), 'not for pages');
  fs.symlinkSync(path.join(client.home.dataDir, 'secret.txt'), path.join(plugins, 'demo', 'link.txt'));
  const result = await page.evaluate(async ([inside, outside, linked, dotted]) => {
    const get = async (p) => { const r = await fetch(window.velmorHost.assetUrl(p)); return [r.status, r.ok ? await r.text() : '']; };
    const module = await import(window.velmorHost.assetUrl(inside));
    return { inside: await get(inside), outside: await get(outside), linked: await get(linked), dotted: await get(dotted), module: module.default };
  }, [
    path.join(plugins, 'demo', 'index.js'),
    path.join(client.home.dataDir, 'secret.txt'),
    path.join(plugins, 'demo', 'link.txt'),
    `${plugins}/demo/../../secret.txt`,
  ]);
  expect(result.inside).toEqual([200, 'export default 42;']);
  expect(result.module).toBe(42);
  expect(result.outside[0]).toBe(403);
  expect(result.linked[0]).toBe(403);
  expect(result.dotted[0]).toBe(403);
});
