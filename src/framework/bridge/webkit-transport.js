// The page-world half of the client's transport: installs window.velmorHost
// (velmor-host.js, injected just before this) over DOM events that the
// bridge's isolated script world answers. The page world never sees the
// native message handler; only the isolated world can post to it, and only
// from the top frame of a page of our own origin.
//
// Messages cross between the worlds as strings: lines "<id>:<JSON text>",
// which every world reads the same way. The requests made in one turn of the
// page's script travel together in one event, and so do the answers that
// arrive together; JSON text never holds a raw line break, so the lines
// cannot run into each other. The host's answers are always data, parsed here
// with JSON.parse, never script.
(function () {
  'use strict';

  if (window.top !== window || location.origin !== '@APP_ORIGIN@') return;

  const ASK = '__velmor:ask';
  const ANSWER = '__velmor:answer';
  const EVENT = '__velmor:event';
  const CustomEventClass = window.CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(window);
  const later = window.queueMicrotask.bind(window);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  const pending = new Map(); // id -> {resolve, reject}
  let nextId = 0;
  let deliver = null;
  let asks = [];

  function flush() {
    const lines = asks;
    asks = [];
    dispatch(new CustomEventClass(ASK, { detail: lines.length === 1 ? lines[0] : lines.join('\n') }));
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

  window.addEventListener(ANSWER, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    if (detail.indexOf('\n') < 0) settle(detail);
    else for (const line of detail.split('\n')) settle(line);
  });

  window.addEventListener(EVENT, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string' || !deliver) return;
    let message;
    try {
      message = parse(detail);
    } catch (error) {
      return;
    }
    if (message && typeof message.event === 'string') deliver(message.event, message.payload);
  });

  window.__velmorInstallHost({
    send(message) {
      return new Promise((resolve, reject) => {
        const text = stringify(message); // throws for values JSON cannot carry
        const id = ++nextId;
        pending.set(id, { resolve, reject });
        // The first request of this turn sends them all once the turn's
        // script has run, as one event.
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
