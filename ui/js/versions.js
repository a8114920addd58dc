// Versions, releases and catalog lists as the service sends them: plain
// logic, no DOM. The settings page (update tab, theme market), the plugin
// market and the boot module's update prompt share it.

import { resolveAgainst } from './api.js';

// Release paths are resolved against this origin while no server address is
// known; only the path and query of the result are used.
const PLACEHOLDER_ORIGIN = 'http://server.invalid';
const MIB = 1024 * 1024;

// 1 when version text a is newer than b, -1 when older, 0 when equal. Parts
// are compared as decimal numbers, so "2.2.10" is newer than "2.2.9"; a
// missing part counts 0, and so does a part that does not start with digits.
export function cmpVersion(a, b) {
  const parts = (v) => String(v ?? '').split('.').map((p) => {
    const digits = /^\d+/.exec(p);
    return digits ? parseInt(digits[0], 10) : 0;
  });
  const pa = parts(a), pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0, y = pb[i] ?? 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function isTrueFlag(value) {
  return value === true || (typeof value === 'number' && value !== 0 && !Number.isNaN(value));
}

// The first recommended Windows release of a release-list envelope, or null.
export function recommendedRelease(env) {
  const data = env && isPlainObject(env.data) ? env.data : {};
  const releases = Array.isArray(data.releases) ? data.releases : [];
  return releases.find((r) => isPlainObject(r) && r.platform === 'windows' && isTrueFlag(r.is_recommended)) || null;
}

// The non-blank lines of a release's notes, trimmed.
export function releaseNotes(notes) {
  return (typeof notes === 'string' ? notes : '').split(/\r?\n/).map((line) => line.trim()).filter(Boolean);
}

// The size the host compares the download with: a non-negative safe integer,
// given as a number or as a text of digits; anything else compares nothing.
export function expectedSize(fileSize) {
  let n = NaN;
  if (typeof fileSize === 'number') n = fileSize;
  else if (typeof fileSize === 'string' && /^[0-9]+$/.test(fileSize)) n = Number(fileSize);
  return Number.isSafeInteger(n) && n >= 0 ? n : null;
}

// The installer's path and query below the server address: the release's
// address resolved against the server address, so that "../backend/api/x"
// becomes "/backend/api/x". The host puts the server address in front again.
export function downloadPath(downloadUrl, baseUrl) {
  const raw = typeof downloadUrl === 'string' ? downloadUrl : '';
  const resolved = resolveAgainst(baseUrl || PLACEHOLDER_ORIGIN, raw);
  if (!resolved) return raw;
  const url = new URL(resolved);
  return `${url.pathname}${url.search}`;
}

// Progress as the bar shows it, or null for a payload without a positive
// total (the bar then stays where it is).
export function progressView(payload) {
  const received = payload ? payload.received : undefined;
  const total = payload ? payload.total : undefined;
  if (typeof total !== 'number' || !Number.isFinite(total) || total <= 0) return null;
  if (typeof received !== 'number' || !Number.isFinite(received) || received < 0) return null;
  return {
    width: `${Math.min(100, (received / total) * 100).toFixed(1)}%`,
    text: `下载中 ${(received / MIB).toFixed(1)} / ${(total / MIB).toFixed(1)} MB`,
  };
}

// Catalog entries worth showing: objects with a text key.
export function catalogEntries(list) {
  return Array.isArray(list) ? list.filter((e) => isPlainObject(e) && typeof e.key === 'string' && e.key !== '') : [];
}

export function categoryNames(list) {
  return Array.isArray(list) ? [...new Set(list.filter((c) => typeof c === 'string' && c !== ''))] : [];
}
