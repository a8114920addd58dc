'use strict';
// Steps and views of the plugin market that its specs share.
const { expect } = require('@playwright/test');

// A loopback port nothing listens on: requests there fail at once and the
// host marks itself offline.
const UNREACHABLE = 'http://127.0.0.1:9';
const OFFLINE_BANNER = '当前离线，仅显示缓存的目录；已安装插件可正常使用，安装/更新需要联网。';

// Shows the market afresh (a re-render when it is on view already) and
// waits until the new page is in place.
async function showMarket(page) {
  await page.evaluate(async () => {
    document.querySelectorAll('.mk-page').forEach((n) => n.classList.add('stale'));
    const router = await import('/js/router.js');
    if (location.hash === '#/market') router.rerender();
    else router.go('market');
  });
  await expect(page.locator('.mk-page:not(.stale)')).toHaveCount(1);
  return page;
}

// Ends the downloads held open: their connections drop, and a retry of the
// HTTP client is refused too.
function dropDownloads(service) {
  service.override('download_plugin.php', { status: 503, body: 'busy' });
  service.releaseHanging();
}

const go = (page, route) => page.evaluate(async (r) => (await import('/js/router.js')).go(r), route);

// Every card as a row: disabled buttons in parentheses.
const cardsOf = (page) => page.evaluate(() => [...document.querySelectorAll('.mk-page .mk-card')].map((c) => ({
  key: c.dataset.key,
  name: c.querySelector('.mk-name').textContent,
  version: c.querySelector('.mk-version').textContent,
  tags: [...c.querySelectorAll('.mk-tag')].map((t) => t.textContent),
  state: c.querySelector('.mk-state') ? c.querySelector('.mk-state').textContent : null,
  buttons: [...c.querySelectorAll('.mk-actions button')].map((b) => (b.disabled ? `(${b.textContent})` : b.textContent)),
})));

const marketView = (page) => page.evaluate(() => ({
  sub: document.querySelector('.mk-page .page-head .sub')?.textContent ?? null,
  banner: document.querySelector('.mk-page .banner')?.textContent ?? null,
  empty: document.querySelector('.mk-page .mk-grid .empty')?.textContent ?? null,
  keys: [...document.querySelectorAll('.mk-page .mk-card')].map((c) => c.dataset.key),
  tab: document.querySelector('.mk-tab.active')?.textContent ?? null,
}));

const card = (page, key) => page.locator(`.mk-card[data-key="${key}"]`);
const installedList = async (client) => (await client.host.call('plugin_list_installed')).map((m) => `${m.id}@${m.version}`).sort();
const isActive = (page, id) => page.evaluate(async (pid) => (await import('/js/plugin-state.js')).isPluginActive(pid), id);
const navTitles = async (page) => (await page.locator('#__shell .nav-item').allTextContents()).map((t) => t.trim());
const cached = (client, key) => client.host.call('load_local_cache', { key });

// Loads the page again while the host holds the session: the start finds
// the user signed in and offers the onboarding.
async function restoredStart(app, hash = '#/dashboard') {
  const ready = app.client.host.eventCount('app-ready');
  const page = await app.reopen(hash);
  await app.appReady(ready + 1);
  await expect(page.locator('#__shell')).toBeVisible();
  return page;
}

module.exports = {
  UNREACHABLE, OFFLINE_BANNER, showMarket, dropDownloads, go, cardsOf, marketView, card, installedList, isActive,
  navTitles, cached, restoredStart,
};
