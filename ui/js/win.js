// Window buttons and drag bars for the frameless main window. Everything
// goes through the bridge's handle of the current window.

import { el, watchRemovals } from './ui.js';

function currentWindow() {
  return window.velmorHost ? window.velmorHost.win : null;
}

function ignore(promise) {
  if (promise && typeof promise.catch === 'function') promise.catch(() => {});
}

// The window counts as maximised when it is as wide as the screen's usable
// area (a panel on the side keeps a maximised window narrower than the
// screen itself).
function isFullWidth(width) {
  const screenWidth = Math.min(window.screen.width || Infinity, window.screen.availWidth || Infinity);
  return Number(width) >= screenWidth;
}

// The bridge keeps every resize handler, and through it the maximise button
// with its page and all that the page reaches. So each set of controls
// follows the resize events only while it is in the document: once it is
// taken out (a page left, a shell rebuilt, a loading bar replaced in the
// same turn it was placed), its subscription ends. The document's observer
// tells that from the nodes it sees removed. (Controls never placed keep
// following.)
const following = new Map(); // controls -> stop

function sweep(records) {
  if (!following.size) return;
  for (const record of records) {
    for (const node of record.removedNodes) {
      if (node.nodeType !== 1) continue;
      for (const [box, stop] of following) {
        if (!box.isConnected && (node === box || node.contains(box))) {
          following.delete(box);
          stop();
        }
      }
    }
  }
}

function follow(box, win, onResized) {
  let unlisten = null;
  let stopped = false;
  const stop = () => {
    stopped = true;
    if (unlisten) {
      try { unlisten(); } catch { /* the handler is gone already */ }
      unlisten = null;
    }
  };
  ignore(Promise.resolve(win.onResized(onResized)).then((fn) => {
    if (typeof fn !== 'function') return;
    unlisten = fn;
    if (stopped) stop();
  }));
  following.set(box, stop);
  watchRemovals(sweep); // once: the watchers are a set
}

export function windowControls() {
  const win = currentWindow();
  const button = (cls, label, action) => el('button', {
    class: `wc-btn ${cls}`, type: 'button', title: label, 'aria-label': label,
    onclick: () => { if (win) ignore(action(win)); },
  }, el('span', { class: 'wc-icon', 'aria-hidden': 'true' }));
  const max = button('max', '最大化', (w) => w.toggleMaximize());
  const box = el('div', { class: 'win-controls' },
    button('min', '最小化', (w) => w.minimize()),
    max,
    button('close', '关闭', (w) => w.close()));
  if (win) {
    follow(box, win, (size) => {
      max.classList.toggle('maximized', !!size && isFullWidth(size.width));
    });
    ignore(Promise.resolve(win.isMaximized()).then((maximized) => { max.classList.toggle('maximized', maximized === true); }));
  }
  return box;
}

export function dragBar({ height = 38, withControls = true } = {}) {
  return el('div', { class: 'drag-bar', 'data-drag-region': '', style: `height:${Number(height) || 38}px` },
    el('div', { class: 'drag-spacer', 'data-drag-region': '' }),
    withControls ? windowControls() : null);
}
