// The client's own keys in the page's local storage. Every user of this
// computer shares that storage, and the one thing in it that gives way is
// the scratch pads of users other than the signed-in one: a write that
// finds it full takes their pictures away, the oldest first, until it fits
// (exam/scratch-pad.js). Nothing else is ever dropped to make room.

import { session } from './api.js';
import { ownerOf } from './exam/owners.js';
import { storeItem } from './exam/scratch-pad.js';

// True once `value` is stored under `key`.
export function storeLocal(key, value) {
  let storage = null;
  try { storage = window.localStorage; } catch { storage = null; }
  if (!storage) return false;
  return storeItem(key, value, ownerOf(session.user), storage);
}
