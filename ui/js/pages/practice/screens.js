// What every practice screen shares: the whole window under a drag bar,
// the error card, and the way to the practice records.

import { go } from '../../router.js';
import { errorBox } from '../../ui.js';
import { dragBar } from '../../win.js';

export const RECORDS_PLUGIN = 'study-records';
export const RECORDS_ROUTE = 'history/practice';

// Everything but the run itself fills the whole window under a drag bar,
// so that the frameless window can still be moved and closed.
export function fullWindow(container, ...children) {
  container.replaceChildren(dragBar({ height: 40 }), ...children);
}

// `failure`: a text, or a failure whose text is shown (a lost session's
// box also leads to the sign-in page).
export function errorCard(container, failure, backLabel, target) {
  fullWindow(container, errorBox(failure, () => go(target), { onBack: () => go(target), backLabel }));
}

