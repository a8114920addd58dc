// Signing out on this machine, and the session cache that goes with it. It
// sits below the UI kit and the shell, so that the kit's "重新登录" and the
// shell's own sign-out are one and the same, and neither imports the other.

import { api, session } from './api.js';
import { storeLocal } from './local-store.js';

const SESSION_CACHE_KEY = 'velmor.session.cache';
const AUTH = 'backend/api/auth.php';

function storage() {
  try { return window.localStorage; } catch { return null; }
}

export function readSessionCache() {
  try {
    const value = JSON.parse(storage().getItem(SESSION_CACHE_KEY));
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

export function writeSessionCache(patch) {
  // Not stored, the cache simply stays as it was.
  storeLocal(SESSION_CACHE_KEY, JSON.stringify({ ...readSessionCache(), ...patch, savedAt: Date.now() }));
}

export function clearSessionCache() {
  try { storage().removeItem(SESSION_CACHE_KEY); } catch { /* nothing to remove */ }
}

// Signs out on this machine and shows the sign-in page: the service is told
// (a refusal changes nothing here), the login cookies and the session cache
// go, and the user is forgotten.
export async function endSession() {
  try { await api.raw(AUTH, { method: 'DELETE' }); } catch { /* signed out here either way */ }
  try { await api.clearCookies(); } catch { /* nothing stored to clear */ }
  clearSessionCache();
  session.clear();
  location.hash = '#/login';
}
