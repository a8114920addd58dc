// The operations a page or plugin has through window.velmorHost, in the real
// client: events for one window, the read-only queries, the message box and
// the save dialog, and the refusal of everything else. The test drives the
// windows and dialogs from outside and compares what the page was told with
// what X says; results go to it through smoke_report.
import { listenAll, queryAll } from './events.mjs';

const host = window.velmorHost;
const results = [];
const report = (step, value = {}) => host.call('smoke_report', { step, ...value });
const gate = (name) => host.call('smoke_wait', { name });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Equal as JSON values: objects with the same members in any order.
const canonical = (value) => (value && typeof value === 'object' && !Array.isArray(value)
  ? Object.fromEntries(Object.keys(value).sort().map((key) => [key, canonical(value[key])]))
  : Array.isArray(value) ? value.map(canonical) : value);
const same = (a, b) => JSON.stringify(canonical(a)) === JSON.stringify(canonical(b));

function check(name, ok, detail) {
  results.push({ name, ok: !!ok, detail: detail === undefined ? null : detail });
}

async function until(predicate, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) return null;
    await sleep(50);
  }
}

async function settled(promise) {
  try {
    return { resolved: true, value: await promise };
  } catch (error) {
    return { resolved: false, type: typeof error, error };
  }
}

// Raw requests over the bridge's channel, as any script of the page could
// send them (the velmorHost object offers none of the refused operations).
function bridgeChannel() {
  let node = null;
  const take = (event) => { node = event.relatedTarget; };
  window.addEventListener('__velmor:channel', take);
  window.dispatchEvent(new Event('__velmor:hello'));
  window.removeEventListener('__velmor:channel', take);
  return node;
}

let nextRawId = 950000;
function raw(message) {
  const channel = bridgeChannel();
  const id = String(nextRawId++);
  return new Promise((resolve) => {
    const listener = () => {
      for (const line of channel.data.split('\n')) {
        const colon = line.indexOf(':');
        if (line.slice(0, colon) !== id) continue;
        channel.removeEventListener('__velmor:answer', listener);
        resolve(JSON.parse(line.slice(colon + 1)));
      }
    };
    channel.addEventListener('__velmor:answer', listener);
    channel.data = id + ':' + JSON.stringify(message);
    channel.dispatchEvent(new Event('__velmor:ask'));
  });
}

async function refused(cases) {
  for (const [op, extra, expected] of cases) {
    const answer = await raw({ op, ...extra });
    check('refused: ' + op + ' ' + JSON.stringify(extra), answer.ok === false && answer.error === expected, answer);
  }
}

let splashUp = false;
let probeBack = null;
const heard = listenAll(host, (event) => {
  if (event.event === 'splash-up') splashUp = true;
  if (event.event === 'probe-back') probeBack = event;
});

// While both windows exist (before the reveal): events for one window, and
// operations on the other one refused.
async function twoWindows() {
  await host.events.emitTo('splashscreen', 'main-up');
  check('the splash page hears main-up and answers', await until(() => splashUp));
  const labels = await host.win.labels();
  check('labels while both windows exist', same(labels, ['splashscreen', 'main']), labels);

  const payload = { text: '</script><b>"\'\u2028', list: [1, 2.5, null] };
  await host.events.emitTo('splashscreen', 'probe-to', payload);
  await until(() => probeBack);
  check('an event for the splash window reaches its page, and its answer reaches this one',
    probeBack && same(probeBack.payload, { got: payload }), probeBack);
  const nowhere = await settled(host.events.emitTo('nowhere', 'probe-to', payload));
  check('an event for a window that does not exist resolves', nowhere.resolved && nowhere.value === null, nowhere);

  await refused([
    ['win.close', { label: 'splashscreen' }, 'operation win.close on window splashscreen is not allowed'],
    ['win.hide', { label: 'splashscreen' }, 'operation win.hide on window splashscreen is not allowed'],
    ['win.minimize', { label: 'splashscreen' }, 'operation win.minimize on window splashscreen is not allowed'],
    ['win.setFocus', { label: 'splashscreen' }, 'operation win.setFocus on window splashscreen is not allowed'],
    ['win.show', { label: 'splashscreen' }, 'operation win.show on window splashscreen is not allowed'],
  ]);
  // Still there: the splash page hears this and reports what it heard.
  await host.events.emitTo('splashscreen', 'probe-done');
}

// The window as the test set it: values compared with X by the test.
async function queries() {
  await report('queries-ready');
  await gate('pointer');
  await report('queries', { values: await queryAll(host) });

  const before = { position: await host.win.position(), size: await host.win.size() };
  await report('move-ready', before);
  await gate('moved');
  const moved = await until(async () => {
    const now = { position: await host.win.position(), size: await host.win.size() };
    return !same(now.position, before.position) && !same(now.size, before.size) && now;
  }, 20000);
  await report('moved', { now: moved });
}

// Everything a page cannot do to its own window, nor to the application.
async function forbidden() {
  const notAllowed = (op) => 'operation ' + op + ' is not allowed';
  const cases = [
    ['win.show', {}], ['win.hide', {}], ['win.setPosition', { x: 0, y: 0 }], ['win.setSize', { width: 300, height: 200 }],
    ['win.setTitle', { title: 'renamed' }], ['win.setFocus', {}], ['win.center', {}], ['win.maximize', {}],
    ['win.unmaximize', {}], ['win.unminimize', {}], ['win.setFullscreen', { fullscreen: true }],
    ['win.setDecorations', { decorations: true }], ['win.setResizable', { resizable: false }],
    ['win.setClosable', { closable: false }], ['win.setMaximizable', { maximizable: false }],
    ['win.setMinimizable', { minimizable: false }], ['win.setAlwaysOnTop', { alwaysOnTop: true }],
    ['win.setMinSize', { width: 10, height: 10 }], ['win.setMaxSize', { width: 400, height: 300 }],
    ['win.setSkipTaskbar', { skip: true }], ['win.setCursorPosition', { x: 1, y: 1 }], ['win.destroy', {}],
    ['window.create', { label: 'third', url: 'index.html' }], ['app.exit', {}], ['app.hide', {}],
  ].map(([op, extra]) => [op, extra, notAllowed(op)]);
  await refused(cases);
  const offered = ['show', 'hide', 'setPosition', 'setSize', 'setTitle', 'setFocus', 'setResizable', 'setFullscreen']
    .filter((name) => name in host.win);
  check('velmorHost.win offers none of them', offered.length === 0 && Object.isFrozen(host.win), offered);
}

// Options the host refuses before any dialog opens.
async function badDialogOptions() {
  const cases = [
    ['message', {}, 'a message box needs a message'],
    ['message', { message: 5 }, 'message box option message must be a string'],
    ['message', { message: 'x', kind: 'fatal' }, 'message box kind must be info, warning or error'],
    ['message', { message: 'x', buttons: 'maybe' }, 'message box buttons must be ok, okCancel, yesNo or yesNoCancel'],
    ['message', { message: 'x', title: ['t'] }, 'message box option title must be a string'],
    ['save', { defaultPath: 7 }, 'dialog option defaultPath must be a string'],
    ['save', { filters: [{ name: 'Text' }] }, 'a dialog filter needs a list of extensions'],
  ];
  for (const [kind, options, expected] of cases) {
    const answer = await settled(host.dialog[kind](options));
    check('dialog.' + kind + ' ' + JSON.stringify(options) + ' is refused',
      !answer.resolved && answer.type === 'string' && answer.error === expected, answer);
  }
}

// The test answers each box by its keys (the order is the test's table).
const MESSAGES = [
  { title: '提示 <b>粗</b>', message: '第一行\n<i>不是标记</i> & "引号"', kind: 'info' },
  { title: '警告', message: '放弃这次修改？', kind: 'warning', buttons: 'okCancel' },
  { title: '错误', message: '删除失败，要重试吗？', kind: 'error', buttons: 'yesNo' },
  { title: '保存', message: '保存修改吗？', buttons: 'yesNoCancel' },
  { title: '确认', message: '继续吗？', buttons: 'okCancel' },
];

async function dialogs(paths) {
  for (let index = 0; index < MESSAGES.length; index += 1) {
    await report('message', { index, options: MESSAGES[index] });
    const answer = await settled(host.dialog.message(MESSAGES[index]));
    await report('message-answer', { index, answer });
  }
  const saves = [
    { defaultPath: paths.data + '/报告 1.txt', filters: [{ name: 'Text', extensions: ['txt'] }] },
    { defaultPath: '导出.txt' },
    { defaultPath: paths.data + '/' },
  ];
  for (let index = 0; index < saves.length; index += 1) {
    await report('save', { index, options: saves[index] });
    const answer = await settled(host.dialog.save(saves[index]));
    await report('save-answer', { index, answer });
  }
}

async function main() {
  try {
    const paths = await host.call('smoke_prepare');
    await twoWindows();
    await host.events.emit('app-ready');
    check('revealed', await until(() => document.visibilityState === 'visible'));
    const alone = await until(async () => same(await host.win.labels(), ['main']));
    check('labels once the splash window is gone', alone);
    await queries();
    await gate('restored');
    await forbidden();
    await report('forbidden-done');
    await gate('checked');
    await badDialogOptions();
    await dialogs(paths);
    document.getElementById('log').textContent =
      results.filter((r) => r.ok).length + ' / ' + results.length + ' probes passed';
    await report('probes', { results, heard });
  } catch (error) {
    await report('error', { error: String(error && error.stack || error) });
  }
  await gate('close');
  await host.win.close();
}

main();
