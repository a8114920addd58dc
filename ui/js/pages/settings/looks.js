// The looks the appearance tab and its theme market share: the built-in
// looks, the look in use, the colour dots of a card, the themes stored on
// this machine and the market versions they were downloaded at.

import { api } from '../../api.js';
import { el } from '../../ui.js';
import { THEME_KEY, safeValue } from '../../theme.js';
import { cmpVersion } from '../../versions.js';
import { storeLocal } from '../../local-store.js';
import { isPlainObject } from './common.js';

const THEME_VERSIONS_KEY = 'velmor.themeVersions';

export const THEMES = [
  { id: 'light', name: '日系清新 · 浅色', swatches: ['#fafaf8', '#64b5f6', '#98d8c8', '#ffb7c5'] },
  { id: 'dark', name: '日系清新 · 深色', swatches: ['#1c1f26', '#64b5f6', '#7fc4b2', '#e5a3b1'] },
];
const DEFAULT_SWATCHES = ['var(--rice)', 'var(--sky)', 'var(--mint)', 'var(--pink)'];
export const INCOMPLETE_PACKAGE = '下载的主题包内容不完整';

export function currentChoice() {
  try {
    const saved = localStorage.getItem(THEME_KEY);
    return saved === null ? 'light' : saved;
  } catch {
    return 'light';
  }
}

// The colours a card shows: the first `count` swatches, each one only when it
// is a safe value that is a colour and nothing else (so it can neither fetch
// nor close the gradient it sits in); otherwise the default colour of its
// place. Without swatches, the four default colours.
export function swatchColours(swatches, count = 4) {
  const list = Array.isArray(swatches) ? swatches.slice(0, count) : [];
  if (!list.length) return DEFAULT_SWATCHES.slice(0, count);
  return list.map((v, i) => (safeValue(v) && CSS.supports('color', v) ? v : DEFAULT_SWATCHES[i % DEFAULT_SWATCHES.length]));
}

export function dots(colours, cls) {
  return el('div', { class: cls }, colours.map((colour) => {
    const dot = el('span', { class: 'swatch-dot' });
    dot.style.backgroundColor = colour;
    return dot;
  }));
}

// Recorded market versions: package id -> the catalog version downloaded.
export function readThemeVersions() {
  const map = Object.create(null);
  try {
    const parsed = JSON.parse(localStorage.getItem(THEME_VERSIONS_KEY));
    if (isPlainObject(parsed)) {
      for (const [id, version] of Object.entries(parsed)) if (typeof version === 'string') map[id] = version;
    }
  } catch { /* nothing recorded */ }
  return map;
}

export function recordThemeVersion(id, version) {
  if (typeof version !== 'string' && !(typeof version === 'number' && Number.isFinite(version))) return;
  const map = readThemeVersions();
  map[id] = String(version);
  // Not stored, the version is not recorded.
  storeLocal(THEME_VERSIONS_KEY, JSON.stringify(map));
}

export async function storedThemes() {
  try {
    const list = await api.listThemes();
    return Array.isArray(list) ? list.filter(isPlainObject) : [];
  } catch {
    return [];
  }
}

// The states of a catalog entry as its card and preview show them.
export function entryState(entry, installedIds, choice, versions) {
  const installed = installedIds.has(entry.key);
  const inUse = choice === `custom:${entry.key}`;
  const recorded = Object.prototype.hasOwnProperty.call(versions, entry.key) ? versions[entry.key] : undefined;
  const updatable = installed && recorded !== undefined && cmpVersion(recorded, entry.version) < 0;
  return { installed, inUse, updatable };
}
