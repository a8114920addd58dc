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
    let heardOne;
    const first = new Promise((r) => { heardOne = r; });
    const off = await window.velmorHost.events.on('probe-event', (e) => { got.push(e); heardOne(); });
    await window.velmorHost.events.emit('probe-event', { text: '</script><b>"\'' });
    // The host writes the event before it answers the emit, so the event
    // is on its way to the page by now; one more task turn lets a second
    // copy show, were there one.
    await first;
    await new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); });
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

test('the test transport offers the queries, emitTo and the dialogs, and refuses what the client refuses', async ({ app, client }) => {
  const page = await app.open();
  await client.host.scriptDialog(['yes', '/tmp/报告.txt', null]);
  const result = await page.evaluate(async () => {
    const host = window.velmorHost;
    const queries = {};
    for (const name of ['position', 'size', 'scaleFactor', 'title', 'theme', 'isMaximized', 'isMinimized',
      'isFullscreen', 'isDecorated', 'isResizable', 'isClosable', 'isMaximizable', 'isMinimizable', 'monitors',
      'cursorPosition', 'labels']) queries['win.' + name] = await host.win[name]();
    for (const name of ['name', 'version', 'frameworkVersion', 'identifier']) queries['app.' + name] = await host.app[name]();

    const heard = [];
    let heardOne;
    const first = new Promise((r) => { heardOne = r; });
    const off = await host.events.on('probe-to', (event) => { heard.push(event); heardOne(); });
    await host.events.emitTo('splashscreen', 'probe-to', { to: 'splashscreen' });
    await host.events.emitTo('main', 'probe-to', { to: 'main' });
    // The event for the splash window went out first: had it reached this
    // page, it would have come before the one for the main window.
    await first;
    off();

    const dialogs = [
      await host.dialog.message({ title: '确认', message: '继续吗？', buttons: 'yesNo' }),
      await host.dialog.save({ defaultPath: '报告.txt' }),
      await host.dialog.save({}),
    ];
    const refusals = [];
    for (const message of [{ op: 'win.setTitle', title: 'x' }, { op: 'win.show' }, { op: 'win.setSize', width: 1, height: 1 },
      { op: 'win.close', label: 'splashscreen' }, { op: 'app.exit' }]) {
      refusals.push(await window.__velmorTestSend(message));
    }
    return { queries, heard, dialogs, refusals, offered: ['setTitle', 'show', 'hide', 'setSize'].filter((n) => n in host.win) };
  });

  expect(result.queries).toEqual({
    'win.position': { x: 320, y: 130 }, 'win.size': { width: 1280, height: 820 }, 'win.scaleFactor': 1,
    'win.title': '澜序 · 知行渐进', 'win.theme': 'light', 'win.isMaximized': false, 'win.isMinimized': false,
    'win.isFullscreen': false, 'win.isDecorated': false, 'win.isResizable': true, 'win.isClosable': true,
    'win.isMaximizable': true, 'win.isMinimizable': true,
    'win.monitors': [{ name: null, position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 }],
    'win.cursorPosition': { x: 0, y: 0 }, 'win.labels': ['main'],
    'app.name': '澜序客户端', 'app.version': '2.3.4', 'app.frameworkVersion': '1.1.0', 'app.identifier': 'com.velmor.client',
  });
  // The page is the main window's: only the event for it arrives; both were sent.
  expect(result.heard).toEqual([{ event: 'probe-to', payload: { to: 'main' } }]);
  expect(client.host.events.filter((e) => e.event === 'probe-to').map((e) => [e.target, e.payload.to]))
    .toEqual([['splashscreen', 'splashscreen'], ['main', 'main']]);
  expect(client.host.eventCount('probe-to')).toBe(2);
  expect(result.dialogs).toEqual(['yes', '/tmp/报告.txt', null]);
  expect(client.host.sentOps('dialog.message')).toEqual([
    { op: 'dialog.message', options: { title: '确认', message: '继续吗？', buttons: 'yesNo' } },
  ]);
  expect(client.host.sentOps('dialog.save').map((m) => m.options)).toEqual([
    { defaultPath: '报告.txt', filters: [] }, { filters: [] },
  ]);
  expect(result.refusals).toEqual([
    { ok: false, error: 'operation win.setTitle is not allowed' },
    { ok: false, error: 'operation win.show is not allowed' },
    { ok: false, error: 'operation win.setSize is not allowed' },
    { ok: false, error: 'operation win.close on window splashscreen is not allowed' },
    { ok: false, error: 'operation app.exit is not allowed' },
  ]);
  expect(result.offered).toEqual([]);
});

test('the test transport refuses what the client refuses, in the client\'s words, and shows no dialog for it', async ({ app, client }) => {
  const page = await app.open();
  // One scripted answer: a dialog that is shown takes it, a refused one not.
  await client.host.scriptDialog(['/tmp/图片.png']);
  const result = await page.evaluate(async () => {
    const host = window.velmorHost;
    const rejection = (promise) => promise.then((value) => ({ resolved: value }), (error) => ({ error }));
    const refused = [
      await rejection(host.dialog.open({ filters: [{ name: '图片', extensions: 'png' }] })),
      await rejection(host.dialog.open({ filters: [{ extensions: ['png'] }] })),
      await rejection(host.dialog.save({ defaultPath: 7 })),
      await rejection(host.dialog.message({ title: '确认' })),
      await rejection(host.dialog.message({ message: '继续吗？', buttons: 'OK' })),
    ];
    const raw = [];
    for (const message of [{ op: 'dialog.open', options: { multiple: 'yes' } }, { op: 'dialog.open', options: [] },
      { op: 'emit', event: 7 }, { op: 'emitTo', event: 'x' }, { op: 5 }, { cmd: 5 }, {},
      { op: 'win.close', label: 3 }]) {
      raw.push(await window.__velmorTestSend(message));
    }
    const shown = await host.dialog.open({ filters: [{ name: '图片', extensions: ['png'] }] });
    return { refused, raw, shown };
  });
  expect(result.refused).toEqual([
    { error: 'a dialog filter needs a list of extensions' },
    { error: 'a dialog filter needs a name' },
    { error: 'dialog option defaultPath must be a string' },
    { error: 'a message box needs a message' },
    { error: 'message box buttons must be ok, okCancel, yesNo or yesNoCancel' },
  ]);
  expect(result.raw).toEqual([
    { ok: false, error: 'dialog option multiple must be a boolean' },
    { ok: false, error: 'dialog options must be an object' },
    ...Array(6).fill({ ok: false, error: 'malformed bridge message' }),
  ]);
  // The refused dialogs left the scripted answer to the one that was shown.
  expect(result.shown).toBe('/tmp/图片.png');
});
