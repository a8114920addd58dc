// The isolated-world half of the client's transport. Only this world can reach
// the native message handler; it forwards the page's requests and hands the
// host's answers and events back to the page. Pages of other origins and
// nested frames get nothing: this script is injected into the top frame only
// and checks the origin again before every post.
//
// The two worlds share a channel: a text node that belongs to no document,
// created here and handed to the page world once (the relatedTarget of a
// FocusEvent on the window, offered at start and again whenever the page
// world says hello). A side puts its text into the node's data and dispatches
// an event on the node; the other side reads the data in its listener. The
// events are made once and dispatched again and again: making a new event
// for every message costs the engine far more than the message itself.
//
// The page's requests are lines "<id>:<JSON text>"; all that the page sends
// at once go to the host in one post, behind a first line that names this
// page (a random key: the host keeps one conversation per page and drops
// what an earlier page of the view still waits for). The host holds the
// reply of the newest post until answers are ready and then sends them all
// in it: a first line with the number of calls still running, then one line
// "<id>:<answer>" per answer. While calls are running and no post is out,
// this world posts the key alone, to give the host a reply to answer with.
// The text after the first line goes to the page as it is.
(function () {
  'use strict';

  const ORIGIN = '@APP_ORIGIN@';
  const CHANNEL = '__velmor:channel';
  const HELLO = '__velmor:hello';
  const ASK = '__velmor:ask';
  const ANSWER = '__velmor:answer';
  const EVENT = '__velmor:event';

  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers['@HANDLER@'];
  if (!handler || window.top !== window || location.origin !== ORIGIN) return;
  const post = handler.postMessage.bind(handler);
  const key = Array.from(window.crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('-');

  const channel = document.createTextNode('');
  const answerSignal = new Event(ANSWER);
  const eventSignal = new Event(EVENT);
  let posts = 0; // posts whose reply has not come back yet

  function tell(signal, text) {
    // An event can be dispatched again once its dispatch is over; one sent
    // while it is still under way gets an event of its own.
    const event = signal.eventPhase === Event.NONE ? signal : new Event(signal.type);
    channel.data = text;
    channel.dispatchEvent(event);
    channel.data = ''; // no copy of a large message stays behind
  }

  function reason(error) {
    return String(error && error.message ? error.message : error);
  }

  // Answers every request line with the refusal message, without the host.
  function refuse(lines, message) {
    const answer = JSON.stringify({ ok: false, error: message });
    const answers = [];
    for (const line of lines.split('\n')) {
      const colon = line.indexOf(':');
      if (colon > 0) answers.push(line.slice(0, colon) + ':' + answer);
    }
    if (answers.length > 0) tell(answerSignal, answers.join('\n'));
  }

  function receive(reply) {
    posts -= 1;
    const text = String(reply);
    const newline = text.indexOf('\n');
    if (newline >= 0) tell(answerSignal, text.slice(newline + 1));
    const running = newline < 0 ? text : text.slice(0, newline);
    if (running !== '0' && posts === 0) send('');
  }

  function send(lines) {
    posts += 1;
    const failed = (error) => {
      posts -= 1;
      if (lines) refuse(lines, reason(error));
    };
    let sent;
    try {
      sent = post(lines ? key + '\n' + lines : key);
    } catch (error) {
      failed(error);
      return;
    }
    Promise.resolve(sent).then(receive, failed);
  }

  channel.addEventListener(ASK, () => {
    const lines = channel.data;
    if (!lines) return;
    if (window.top !== window || location.origin !== ORIGIN) refuse(lines, 'the host answers only pages of the client');
    else send(lines);
  });

  function offer() {
    window.dispatchEvent(new FocusEvent(CHANNEL, { relatedTarget: channel }));
  }
  window.addEventListener(HELLO, offer);
  offer();

  // Host events, called by the host through call_async_javascript_function.
  Object.defineProperty(window, '__velmorDeliverEvent', {
    value(text) {
      tell(eventSignal, String(text));
    },
  });
})();
