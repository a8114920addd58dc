// What the settings tabs share: the plain readings of service fields and the
// parts every tab's panel is laid out with.

import { el } from '../../ui.js';

// A service field shown as text: numbers and texts as they are, anything
// else (missing, objects) as nothing.
export function text(v) {
  return typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v)) ? String(v) : '';
}

export function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// The user record of a user-info envelope: `user`, else `data.user`, else
// `data`; anything that is no object counts as an empty record.
export function userOf(env) {
  const data = env ? env.data : undefined;
  const candidate = (env && env.user) || (isPlainObject(data) && data.user) || data;
  return isPlainObject(candidate) ? candidate : {};
}

export function tabHead(title, lead) {
  return el('div', { class: 'settings-head' }, el('h2', null, title), lead ? el('p', { class: 'settings-lead' }, lead) : null);
}

export function fieldColumn(...children) {
  return el('div', { class: 'settings-fields' }, children);
}

// Empties a field made by the kit's `field` and lets its label drop back.
export function emptyField(wrap) {
  wrap.input.value = '';
  wrap.classList.remove('filled');
}
