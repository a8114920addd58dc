// Probes of the bridge and both schemes, run in the real client. Results go
// to the test through the fixture command smoke_report.
const host = window.velmorHost;
const results = [];
const resizes = [];
host.win.onResized((size) => resizes.push(size));

function check(name, ok, detail) {
  results.push({ name, ok: !!ok, detail: detail === undefined ? null : detail });
}

async function rejection(promise) {
  try {
    const value = await promise;
    return { resolved: true, value };
  } catch (error) {
    return { resolved: false, type: typeof error, error };
  }
}

async function status(url) {
  try {
    const response = await fetch(url);
    return { status: response.status, type: response.headers.get('content-type'), text: await response.text() };
  } catch (error) {
    return { status: -1, error: String(error) };
  }
}

// The page world's end of the bridge's channel, as any script of the page can
// get it: the isolated world offers it to whoever says hello.
function bridgeChannel() {
  let node = null;
  const take = (event) => { node = event.relatedTarget; };
  window.addEventListener('__velmor:channel', take);
  window.dispatchEvent(new Event('__velmor:hello'));
  window.removeEventListener('__velmor:channel', take);
  return node;
}

// Sends raw request lines at once over the bridge's channel, the way a
// misbehaving page could, and resolves with the answers (id -> parsed
// answer) once every id of `ids` has one.
function rawLines(lines, ids) {
  const channel = bridgeChannel();
  const answers = new Map();
  return new Promise((resolve) => {
    const listener = () => {
      for (const line of channel.data.split('\n')) {
        const colon = line.indexOf(':');
        const id = line.slice(0, colon);
        if (ids.includes(id)) answers.set(id, JSON.parse(line.slice(colon + 1)));
      }
      if (answers.size < ids.length) return;
      channel.removeEventListener('__velmor:answer', listener);
      resolve(answers);
    };
    channel.addEventListener('__velmor:answer', listener);
    channel.data = lines.join('\n');
    channel.dispatchEvent(new Event('__velmor:ask'));
  });
}

async function raw(text) {
  const id = String(900000 + Math.floor(Math.random() * 90000));
  return (await rawLines([id + ':' + text], [id])).get(id);
}

async function probeBridge() {
  check('origin', location.origin === 'app://localhost', location.origin);
  check('secure context', window.isSecureContext === true);

  const tricky = '</script><script>alert(1)</script> "double" \'single\' `back` \\ \u2028 中文 \u{1F393} line\nbreak\r\n';
  const echoed = await host.call('smoke_echo', { value: tricky });
  check('echo keeps </script> and quotes', echoed === tricky, echoed);

  const nested = { list: [1, 2.5, -3, true, null, 'x'], object: { 'key "q"': ['</script>'] } };
  const back = await host.call('smoke_echo', { value: nested });
  check('echo keeps structure', JSON.stringify(back) === JSON.stringify(nested), back);

  const missing = await rejection(host.call('x'));
  check('unknown command rejects with a plain string',
    !missing.resolved && missing.type === 'string' && missing.error === 'Command x not found', missing);

  check('version', (await host.app.version()) === '2.3.4');
  check('isMaximized', (await host.win.isMaximized()) === false);

  let deep = 'bottom';
  for (let i = 0; i < 200; i += 1) deep = [deep];
  const tooDeep = await rejection(host.call('smoke_echo', { value: deep }));
  check('too deep a message rejects that call', !tooDeep.resolved && tooDeep.error === 'malformed bridge message', tooDeep);

  const cases = [
    ['{not json', 'malformed bridge message'],
    ['"just a string"', 'malformed bridge message'],
    ['{"cmd":5}', 'malformed bridge message'],
    ['{"op":"win.setTitle","title":"x"}', 'operation win.setTitle is not allowed'],
    ['{"op":"emit","event":7}', 'malformed bridge message'],
    ['{"op":"dialog.open","options":{"filters":"no"}}', 'dialog filters must be an array'],
  ];
  for (const [text, expected] of cases) {
    const answer = await raw(text);
    check('raw ' + text, answer.ok === false && answer.error === expected, answer);
  }
  // Several requests at once: each line is answered on its own, a bad line
  // does not take the others down, a line without an id is dropped.
  const batch = await rawLines([
    '910001:{"cmd":"smoke_echo","args":{"value":"one"}}',
    '910002:{not json',
    'x1:{"cmd":"smoke_echo","args":{"value":"dropped"}}',
    '910003:{"cmd":"smoke_echo","args":{"value":"two\\nlines"}}',
  ], ['910001', '910002', '910003']);
  check('raw lines sent at once each get their own answer',
    batch.get('910001').value === 'one' && batch.get('910002').error === 'malformed bridge message' &&
    batch.get('910003').value === 'two\nlines', [...batch]);
  check('host still answers after bad messages', (await host.call('smoke_echo', { value: 1 })) === 1);

  const events = [];
  const unlisten = await host.events.on('smoke-pong', (event) => events.push(event));
  await host.events.emit('smoke-pong', { text: '</script>"' });
  for (let i = 0; i < 50 && events.length === 0; i += 1) await new Promise((r) => setTimeout(r, 100));
  check('event comes back with its payload',
    events.length === 1 && events[0].event === 'smoke-pong' && events[0].payload.text === '</script>"', events);
  unlisten();

  // A real backend command of the host's table, through the same door.
  const draft = { answers: { 1: ['</script>', "it's \"quoted\""] } };
  await host.call('save_draft', { examId: 7, draft });
  const loaded = await host.call('load_draft', { examId: 7 });
  check('backend command round trip', JSON.stringify(loaded) === JSON.stringify(draft), loaded);
  const refused = await rejection(host.call('load_draft', { examId: '7' }));
  check('backend refusal is a plain string',
    !refused.resolved && refused.type === 'string' && refused.error.startsWith('invalid args `examId` for command `load_draft`'),
    refused);

  const many = await Promise.all(Array.from({ length: 200 }, (_, i) => host.call('smoke_echo', { value: i })));
  check('200 calls at once each get their own answer', many.every((v, i) => v === i));

  // A slow call does not hold back the quick ones made with it, and its own
  // answer comes once it is ready (the test opens its gate on this report).
  let slowDone = false;
  const slow = host.call('smoke_wait', { name: 'slow' }).then((value) => { slowDone = true; return value; });
  const quick = await Promise.all([1, 2, 3].map((value) => host.call('smoke_echo', { value })));
  check('quick calls are answered while a slow one runs', quick.join() === '1,2,3' && !slowDone, { quick, slowDone });
  await host.call('smoke_report', { step: 'slow-call' });
  check('the slow call is answered once it ends', (await slow) === true, slowDone);
}

async function probeAppScheme() {
  const plain = await status('js/plain.js?v=3#fragment');
  check('app: query and fragment ignored, JavaScript type',
    plain.status === 200 && plain.type.startsWith('text/javascript') && plain.text.includes('PLAIN-SCRIPT-MARKER'), plain);
  const absolute = await status('/js/plain.js');
  check('app: path from the root', absolute.status === 200, absolute.status);
  const missing = await status('/nope.html');
  check('app: 404 for a missing file', missing.status === 404, missing.status);
  const css = await status('assets/katex/katex.min.css');
  check('app: KaTeX style sheet', css.status === 200 && css.type.startsWith('text/css'), css.type);
  for (const lib of ['assets/katex/katex.min.js', 'assets/katex/contrib/mhchem.min.js',
    'assets/xlsx/xlsx.full.min.js', 'assets/jszip/jszip.min.js']) {
    const got = await status(lib);
    check('app: ' + lib, got.status === 200 && got.type.startsWith('text/javascript'), got.type);
  }
  const font = await status('assets/katex/fonts/KaTeX_Main-Regular.woff2');
  check('app: woff2 font type', font.status === 200 && font.type === 'font/woff2', font.type);
}

async function probeAssetScheme() {
  const paths = await host.call('smoke_prepare');
  const inside = paths.plugins + '/probe/hello.txt';
  const url = host.assetUrl(inside);
  check('asset url form', url === 'asset://localhost' + inside.split('/').map(encodeURIComponent).join('/'), url);
  const served = await status(url);
  check('asset: file inside the scope', served.status === 200 && served.text === 'hello asset', served);
  const unicode = await status(host.assetUrl(paths.plugins + '/probe/名 字 #1.txt'));
  check('asset: percent-encoded name', unicode.status === 200 && unicode.text === 'unicode asset', unicode);
  const module = await import(host.assetUrl(paths.plugins + '/probe/mod.mjs'));
  check('asset: module import from the app origin', module.answer === 42);

  const refused = [
    ['outside the scope', host.assetUrl(paths.data + '/outside.txt')],
    ['dot-dot out of the scope', host.assetUrl(paths.plugins + '/../outside.txt')],
    ['encoded dot-dot', host.assetUrl(paths.plugins) + '/probe/%2E%2E/%2E%2E/outside.txt'],
    ['encoded slash dot-dot', host.assetUrl(paths.plugins) + '/probe%2F..%2F..%2Foutside.txt'],
    ['link pointing outside', host.assetUrl(paths.plugins + '/probe/link-out')],
    ['sibling folder sharing the prefix', host.assetUrl(paths.data + '/plugins-evil/x.txt')],
    ['folder listing', host.assetUrl(paths.plugins + '/probe/folder')],
    ['the scope root itself', host.assetUrl(paths.plugins)],
    ['missing file', host.assetUrl(paths.plugins + '/probe/none.txt')],
    ['system file', host.assetUrl('/etc/passwd')],
    ['NUL byte', host.assetUrl(paths.plugins) + '/probe/hello.txt%00.png'],
  ];
  for (const [name, target] of refused) {
    const got = await status(target);
    check('asset refuses: ' + name, got.status === 403, got);
  }
  return paths;
}

// Frames never reach the bridge: neither one of another origin nor one of our
// own, since the bridge lives in the top frame only.
async function probeFrames(httpPort) {
  const cases = [['another origin', 'http://127.0.0.1:' + httpPort + '/frame.html']];
  for (const [name, src] of cases) {
    const frame = document.createElement('iframe');
    const heard = new Promise((resolve) => {
      const listener = (event) => {
        if (!event.data || event.data.frame !== 'probe') return;
        window.removeEventListener('message', listener);
        resolve(event.data);
      };
      window.addEventListener('message', listener);
    });
    frame.src = src;
    document.body.append(frame);
    const report = await Promise.race([heard, new Promise((r) => setTimeout(() => r(null), 30000))]);
    check('frame of ' + name + ' reaches neither handler nor bridge',
      report && !report.handler && report.host === 'undefined' && !report.channel, report);
    frame.remove();
  }
  const own = document.createElement('iframe');
  own.srcdoc = '<p>own</p>';
  const loaded = new Promise((resolve) => own.addEventListener('load', resolve, { once: true }));
  document.body.append(own);
  await loaded;
  const inner = own.contentWindow;
  let channel = null;
  inner.addEventListener('__velmor:channel', (event) => { channel = event.relatedTarget; });
  inner.dispatchEvent(new inner.Event('__velmor:hello'));
  const handlers = inner.webkit && inner.webkit.messageHandlers;
  check('frame of our own origin has no bridge of its own',
    inner.velmorHost === undefined && !(handlers && handlers.velmor) && channel === null,
    { host: typeof inner.velmorHost, channel: String(channel) });
  own.remove();
}

async function main() {
  try {
    await probeBridge();
    await probeAppScheme();
    const paths = await probeAssetScheme();
    if (paths.httpPort) await probeFrames(paths.httpPort);
    if (paths.token) localStorage.setItem('velmor.smoke.token', paths.token);
    check('local storage', localStorage.getItem('velmor.smoke.token') === paths.token);
    document.getElementById('log').textContent =
      results.filter((r) => r.ok).length + ' / ' + results.length + ' probes passed';
    await host.call('smoke_report', { step: 'probes', results });

    // The main frame may not leave the app origin: the test serves a page on
    // loopback; if the navigation went through, this page would be gone.
    if (paths.httpPort) {
      location.href = 'http://127.0.0.1:' + paths.httpPort + '/elsewhere.html';
      await new Promise((r) => setTimeout(r, 2500));
      await host.call('smoke_report', { step: 'still-here', href: location.href });
    }

    // The test resizes the window from outside; the page hears of it.
    await host.call('smoke_report', { step: 'listening-resize' });
    for (let i = 0; i < 200 && !resizes.some((s) => s.width === 1100); i += 1) {
      await new Promise((r) => setTimeout(r, 100));
    }
    await host.call('smoke_report', { step: 'resized', sizes: resizes });

    // The native open dialog: the test cancels the first one and picks a
    // file in the second one by typing its path.
    await host.call('smoke_report', { step: 'dialog-cancel' });
    const cancelled = await host.dialog.open({ multiple: true, filters: [{ name: 'Text', extensions: ['txt'] }] });
    await host.call('smoke_report', { step: 'dialog-cancelled', value: cancelled });
    await host.call('smoke_report', { step: 'dialog-pick', path: paths.plugins + '/probe/hello.txt' });
    const picked = await host.dialog.open({ filters: [{ name: 'Text', extensions: ['txt'] }] });
    await host.call('smoke_report', { step: 'dialog-picked', value: picked });

    // The host's own save dialog (export_file uses it): the test types a path.
    await host.call('smoke_report', { step: 'save-dialog', path: paths.data + '/exported.txt' });
    const saved = await host.call('smoke_save', { name: '导出.txt' });
    await host.call('smoke_report', { step: 'saved', value: saved });

    // export_file answers at once and writes once the user has chosen.
    const exported = await host.call('export_file', {
      defaultName: 'export.txt', base64Data: btoa('exported by the page'), filterName: 'Text', filterExts: ['txt'],
    });
    await host.call('smoke_report', { step: 'export-dialog', answer: exported, path: paths.data + '/export-chosen.txt' });

    // A link that asks for a new window: the test clicks it; the client opens
    // it in the system browser and no window of its own.
    if (paths.httpPort) {
      const link = document.createElement('a');
      link.href = 'http://127.0.0.1:' + paths.httpPort + '/new-window.html';
      link.target = '_blank';
      link.textContent = 'open outside';
      link.style.cssText = 'position:fixed;left:100px;top:400px;width:300px;height:80px;display:block;background:#fff;color:#000';
      document.body.append(link);
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 200)));
      await host.call('smoke_report', { step: 'link-ready', x: 250, y: 440 });
    }

    // The right-click menu: the test clicks the page's background (no menu)
    // and a text field (its editing items only).
    const field = document.createElement('input');
    field.value = '可以剪切和复制的文字';
    field.style.cssText = 'position:fixed;left:500px;top:400px;width:300px;height:40px;font-size:18px';
    document.body.append(field);
    // Each right click is reported after the engine has handled it, and so
    // after it has asked the host for whatever menu it would show.
    addEventListener('contextmenu', (event) => {
      const on = event.target === field ? 'field' : 'plain';
      setTimeout(() => host.call('smoke_report', { step: 'contextmenu', on }));
    });
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 200)));
    await host.call('smoke_report', { step: 'menu-ready', plain: { x: 1000, y: 700 }, field: { x: 650, y: 420 } });
    await host.call('smoke_wait', { name: 'menu-done' });
  } catch (error) {
    await host.call('smoke_report', { step: 'error', error: String(error && error.stack || error) });
  }
  await host.call('smoke_wait', { name: 'close' });
  await host.win.close();
}

main();
