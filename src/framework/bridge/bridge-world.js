// The isolated-world half of the client's transport. Only this world can reach
// the native message handler; it forwards the page's requests and hands the
// host's answers and events back as DOM events. Pages of other origins and
// nested frames get nothing: this script is injected into the top frame only
// and checks the origin again before every batch of requests.
//
// A request event holds one or more lines "<id>:<JSON text>"; each line is
// posted on its own, and its answer comes back as the line "<id>:<answer>".
// Answers that arrive together go back to the page in one event.
(function () {
  'use strict';

  const ORIGIN = '@APP_ORIGIN@';
  const ASK = '__velmor:ask';
  const ANSWER = '__velmor:answer';
  const EVENT = '__velmor:event';
  const ID = /^[0-9]+$/;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers['@HANDLER@'];
  if (!handler || window.top !== window || location.origin !== ORIGIN) return;
  const post = handler.postMessage.bind(handler);
  const later = window.queueMicrotask.bind(window);

  let answers = [];

  function flush() {
    const lines = answers;
    answers = [];
    window.dispatchEvent(new CustomEvent(ANSWER, { detail: lines.length === 1 ? lines[0] : lines.join('\n') }));
  }
  function answer(id, text) {
    if (answers.push(id + ':' + text) === 1) later(flush);
  }
  function refuse(id, message) {
    answer(id, JSON.stringify({ ok: false, error: message }));
  }
  function reason(error) {
    return String(error && error.message ? error.message : error);
  }

  function forward(line, allowed) {
    const colon = line.indexOf(':');
    const id = line.slice(0, colon);
    if (colon <= 0 || !ID.test(id)) return;
    if (!allowed) {
      refuse(id, 'the host answers only pages of the client');
      return;
    }
    let sent;
    try {
      sent = post(line.slice(colon + 1));
    } catch (error) {
      refuse(id, reason(error));
      return;
    }
    Promise.resolve(sent).then((text) => answer(id, String(text)), (error) => refuse(id, reason(error)));
  }

  window.addEventListener(ASK, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const allowed = window.top === window && location.origin === ORIGIN;
    if (detail.indexOf('\n') < 0) forward(detail, allowed);
    else for (const line of detail.split('\n')) forward(line, allowed);
  });

  // Host events, called by the host through call_async_javascript_function.
  Object.defineProperty(window, '__velmorDeliverEvent', {
    value(text) {
      window.dispatchEvent(new CustomEvent(EVENT, { detail: String(text) }));
    },
  });
})();
