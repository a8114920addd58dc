// The isolated-world half of the client's transport. Only this world can reach
// the native message handler; it forwards the page's requests and hands the
// host's answers and events back as DOM events. Pages of other origins and
// nested frames get nothing: this script is injected into the top frame only
// and checks the origin again before every message.
(function () {
  'use strict';

  const ORIGIN = '@APP_ORIGIN@';
  const ASK = '__velmor:ask';
  const ANSWER = '__velmor:answer';
  const EVENT = '__velmor:event';

  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers['@HANDLER@'];
  if (!handler || window.top !== window || location.origin !== ORIGIN) return;
  const post = handler.postMessage.bind(handler);

  function answer(id, text) {
    window.dispatchEvent(new CustomEvent(ANSWER, { detail: id + ':' + text }));
  }
  function refuse(id, message) {
    answer(id, JSON.stringify({ ok: false, error: message }));
  }

  window.addEventListener(ASK, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const colon = detail.indexOf(':');
    const id = detail.slice(0, colon);
    if (colon <= 0 || !/^[0-9]+$/.test(id)) return;
    if (window.top !== window || location.origin !== ORIGIN) {
      refuse(id, 'the host answers only pages of the client');
      return;
    }
    let sent;
    try {
      sent = post(detail.slice(colon + 1));
    } catch (error) {
      refuse(id, String(error && error.message ? error.message : error));
      return;
    }
    Promise.resolve(sent).then(
      (text) => answer(id, String(text)),
      (error) => refuse(id, String(error && error.message ? error.message : error)));
  });

  // Host events, called by the host through call_async_javascript_function.
  Object.defineProperty(window, '__velmorDeliverEvent', {
    value(text) {
      window.dispatchEvent(new CustomEvent(EVENT, { detail: String(text) }));
    },
  });
})();
