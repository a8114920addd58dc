// The settings page (route "settings"): six tabs for the account and the
// client's own configuration, one module each below ./settings/. Profile,
// avatar and password go to the exam service; the server address, the login
// cookies, the data location and the self-update go to backend commands. The
// appearance tab chooses the look and runs the theme market. The module also
// exports `cmpVersion` and the release helpers, which the boot sequence's
// update prompt uses.

import { el, clear, banner, failureText } from '../ui.js';
import { profileTab } from './settings/profile.js';
import { appearanceTab } from './settings/appearance.js';
import { passwordTab } from './settings/password.js';
import { serverTab } from './settings/server.js';
import { storageTab } from './settings/storage.js';
import { updateTab } from './settings/update.js';

export {
  cmpVersion, recommendedRelease, releaseNotes, expectedSize, downloadPath, progressView, catalogEntries, categoryNames,
} from '../versions.js';
export { downloadFlow } from './settings/update.js';
export { THEMES, swatchColours, readThemeVersions, entryState } from './settings/looks.js';

const UPDATE_TAB_KEY = 'velmor.update.openTab';

const TABS = [
  { key: 'profile', label: '基本资料', build: profileTab },
  { key: 'appearance', label: '外观', build: appearanceTab },
  { key: 'password', label: '修改密码', build: passwordTab },
  { key: 'server', label: '服务器', build: serverTab },
  { key: 'storage', label: '存储', build: storageTab },
  { key: 'update', label: '更新', build: updateTab },
];

function takeOpenTabFlag() {
  try {
    const wanted = sessionStorage.getItem(UPDATE_TAB_KEY) === '1';
    sessionStorage.removeItem(UPDATE_TAB_KEY);
    return wanted;
  } catch {
    return false;
  }
}

export function renderSettings(container) {
  const start = takeOpenTabFlag() ? 'update' : 'profile';
  const panel = el('div', { class: 'card settings-panel' });
  // Each showing of a tab gets its own number, so that a tab which checks
  // can tell whether the panel still shows it.
  let showing = 0;
  const buttons = TABS.map((tab) => el('button', {
    class: 'nav-item settings-tab', type: 'button', 'data-tab': tab.key, onclick: () => show(tab.key),
  }, tab.label));
  function show(key) {
    const tab = TABS.find((t) => t.key === key) || TABS[0];
    for (const button of buttons) button.classList.toggle('active', button.dataset.tab === tab.key);
    showing += 1;
    const mine = showing;
    panel.dataset.tab = tab.key;
    clear(panel);
    const ctx = { container, show, stillShown: () => showing === mine, renderAgain: () => renderSettings(container) };
    // A tab that fails unexpectedly says so in its panel instead of leaving
    // it half built.
    const failed = (error) => { if (showing === mine) panel.appendChild(banner('error', failureText(error))); };
    try {
      Promise.resolve(tab.build(panel, ctx)).catch(failed);
    } catch (error) {
      failed(error);
    }
  }
  clear(container).appendChild(el('div', { class: 'settings' },
    el('div', { class: 'settings-tabs' }, buttons),
    panel));
  show(start);
}
