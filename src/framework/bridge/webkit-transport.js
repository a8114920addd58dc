// The page-world half of the client's transport: installs window.velmorHost
// (velmor-host.js, injected just before this) over the channel that the
// bridge's isolated script world offers (see bridge-world.js). The page world
// never sees the native message handler; only the isolated world can post to
// it, and only from the top frame of a page of our own origin.
//
// Messages cross between the worlds as strings: lines "<id>:<JSON text>",
// which every world reads the same way. The requests made in one turn of the
// page's script travel together, and so do the answers that arrive together;
// JSON text never holds a raw line break, so the lines cannot run into each
// other. The host's answers are always data, parsed here with JSON.parse,
// never script.
(function () {
  'use strict';

  if (window.top !== window || location.origin !== '@APP_ORIGIN@') return;

  const CHANNEL = '__velmor:channel';
  const HELLO = '__velmor:hello';
  const ASK = '__velmor:ask';
  const ANSWER = '__velmor:answer';
  const EVENT = '__velmor:event';
  const EventClass = window.Event;
  const later = window.queueMicrotask.bind(window);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  const pending = new Map(); // id -> {resolve, reject}
  let nextId = 0;
  let deliver = null;
  let channel = null;
  let asks = [];
  const askSignal = new EventClass(ASK);

  function flush() {
    const lines = asks;
    asks = [];
    if (!channel) {
      // No isolated world offered its channel: nothing here reaches the host.
      for (const line of lines) fail(Number(line.slice(0, line.indexOf(':'))), 'the host answers only pages of the client');
      return;
    }
    const event = askSignal.eventPhase === EventClass.NONE ? askSignal : new EventClass(ASK);
    channel.data = lines.length === 1 ? lines[0] : lines.join('\n');
    channel.dispatchEvent(event);
    channel.data = ''; // no copy of a large message stays behind
  }

  function fail(id, message) {
    const waiter = pending.get(id);
    if (!waiter) return;
    pending.delete(id);
    waiter.reject(message);
  }

  function settle(line) {
    const colon = line.indexOf(':');
    const id = Number(line.slice(0, colon));
    const waiter = pending.get(id);
    if (!waiter) return;
    pending.delete(id);
    let answer;
    try {
      answer = parse(line.slice(colon + 1));
    } catch (error) {
      waiter.reject('malformed bridge answer');
      return;
    }
    if (answer && answer.ok === true) waiter.resolve(answer.value);
    else waiter.reject(answer && typeof answer.error === 'string' ? answer.error : 'malformed bridge answer');
  }

  function onAnswer() {
    const text = channel.data;
    if (text.indexOf('\n') < 0) settle(text);
    else for (const line of text.split('\n')) settle(line);
  }

  function onEvent() {
    if (!deliver) return;
    let message;
    try {
      message = parse(channel.data);
    } catch (error) {
      return;
    }
    if (message && typeof message.event === 'string') deliver(message.event, message.payload);
  }

  // The first channel offered is the bridge's: its script runs at document
  // start like this one, before any script of the page.
  window.addEventListener(CHANNEL, (event) => {
    const node = event.relatedTarget;
    if (channel || !node || node.nodeType !== 3 || node.parentNode !== null) return;
    channel = node;
    channel.addEventListener(ANSWER, onAnswer);
    channel.addEventListener(EVENT, onEvent);
  });
  window.dispatchEvent(new EventClass(HELLO));

  window.__velmorInstallHost({
    send(message) {
      return new Promise((resolve, reject) => {
        const text = stringify(message); // throws for values JSON cannot carry
        const id = ++nextId;
        pending.set(id, { resolve, reject });
        // The first request of this turn sends them all together once the
        // turn's script has run.
        if (asks.push(id + ':' + text) === 1) later(flush);
      });
    },
    assetUrl(path) {
      const absolute = path.startsWith('/') ? path : '/' + path;
      return '@ASSET_ORIGIN@' + absolute.split('/').map(encodeURIComponent).join('/');
    },
    onEvent(listener) {
      deliver = listener;
    },
  });
})();
