// Edge-swipe back on phones: a swipe from the left edge goes one step back
// in the page history. Desktop windows have no touch edge, so it never
// starts there.

import { isAndroid, isPhoneViewport } from './mobile.js';

const EDGE_PX = 24;
const MIN_SWIPE_PX = 72;

let installed = false;

export function initEdgeBack() {
  if (installed || !(isAndroid() || isPhoneViewport())) return;
  installed = true;
  let startX = null, startY = 0;
  window.addEventListener('touchstart', (event) => {
    const touch = event.touches[0];
    startX = touch && touch.clientX <= EDGE_PX ? touch.clientX : null;
    startY = touch ? touch.clientY : 0;
  }, { passive: true });
  window.addEventListener('touchend', (event) => {
    if (startX === null) return;
    const touch = event.changedTouches[0];
    const dx = touch.clientX - startX, dy = Math.abs(touch.clientY - startY);
    startX = null;
    if (dx >= MIN_SWIPE_PX && dy < dx / 2) history.back();
  }, { passive: true });
}
