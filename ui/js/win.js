// Window buttons and drag bars for the frameless main window. Everything
// goes through the bridge's handle of the current window.

import { el } from './ui.js';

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
    ignore(Promise.resolve(win.onResized((size) => {
      max.classList.toggle('maximized', !!size && isFullWidth(size.width));
    })));
    ignore(Promise.resolve(win.isMaximized()).then((maximized) => { max.classList.toggle('maximized', maximized === true); }));
  }
  return box;
}

export function dragBar({ height = 38, withControls = true } = {}) {
  return el('div', { class: 'drag-bar', 'data-drag-region': '', style: `height:${Number(height) || 38}px` },
    el('div', { class: 'drag-spacer', 'data-drag-region': '' }),
    withControls ? windowControls() : null);
}
