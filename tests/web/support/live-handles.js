'use strict';
// An init script that keeps count of what page code leaves running: pending
// animation frames, pending timers and listeners on the window, the document
// and the root element. Tests read window.__live.snapshot() before start()
// and after stop() and compare.

const LIVE_HANDLES_SCRIPT = `(() => {
  const frames = new Set();
  const timers = new Set();
  const listeners = [];
  const raf = window.requestAnimationFrame.bind(window);
  const caf = window.cancelAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => {
    const id = raf((t) => { frames.delete(id); cb(t); });
    frames.add(id);
    return id;
  };
  window.cancelAnimationFrame = (id) => { frames.delete(id); caf(id); };
  const st = window.setTimeout.bind(window);
  const ct = window.clearTimeout.bind(window);
  window.setTimeout = (cb, ms, ...rest) => {
    const id = st((...a) => { timers.delete(id); if (typeof cb === 'function') cb(...a); }, ms, ...rest);
    timers.add(id);
    return id;
  };
  window.clearTimeout = (id) => { timers.delete(id); ct(id); };
  // Only listeners that the client's own modules add count (the test
  // driver adds some of its own).
  const fromClient = () => String(new Error().stack).includes(location.origin + '/js/');
  const tracked = (t) => (t === window || t === document || t === document.documentElement) && fromClient();
  const capture = (o) => (typeof o === 'boolean' ? o : !!(o && o.capture));
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function (type, fn, opts) {
    if (tracked(this) && fn && !listeners.some((l) => l.t === this && l.type === type && l.fn === fn && l.c === capture(opts))) {
      listeners.push({ t: this, type, fn, c: capture(opts) });
    }
    return add.call(this, type, fn, opts);
  };
  EventTarget.prototype.removeEventListener = function (type, fn, opts) {
    const i = listeners.findIndex((l) => l.t === this && l.type === type && l.fn === fn && l.c === capture(opts));
    if (i >= 0) listeners.splice(i, 1);
    return remove.call(this, type, fn, opts);
  };
  const name = (t) => (t === window ? 'window' : t === document ? 'document' : 'root');
  Object.defineProperty(window, '__live', {
    value: {
      snapshot: () => ({
        frames: frames.size,
        timers: timers.size,
        listeners: listeners.map((l) => name(l.t) + ':' + l.type).sort(),
      }),
      // Makes the page look hidden or visible to its code, as a minimised
      // window does, and tells it so.
      setHidden(hidden) {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
        document.dispatchEvent(new Event('visibilitychange'));
      },
    },
  });
})();`;

module.exports = { LIVE_HANDLES_SCRIPT };
