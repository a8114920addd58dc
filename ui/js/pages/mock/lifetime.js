// What the simulated exam placed on the document and the window, and the
// timers it started, so that leaving the page takes every one of them away
// at once. Each part of the page gets the one lifetime of the page.

export function lifetime() {
  let listeners = [];
  const timers = new Set();
  let ended = false;
  return {
    get ended() { return ended; },
    listen(target, type, fn, options) {
      if (ended) return;
      target.addEventListener(type, fn, options);
      listeners.push([target, type, fn, options]);
    },
    unlisten(target, type, fn, options) {
      target.removeEventListener(type, fn, options);
      listeners = listeners.filter((l) => !(l[0] === target && l[1] === type && l[2] === fn));
    },
    later(fn, ms) {
      if (ended) return null;
      const id = setTimeout(() => { timers.delete(id); fn(); }, ms);
      timers.add(id);
      return id;
    },
    cancel(id) {
      if (id === null || id === undefined) return;
      clearTimeout(id);
      timers.delete(id);
    },
    end() {
      ended = true;
      timers.forEach((id) => clearTimeout(id));
      timers.clear();
      for (const [target, type, fn, options] of listeners) target.removeEventListener(type, fn, options);
      listeners = [];
    },
  };
}
