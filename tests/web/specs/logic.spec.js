'use strict';
// What of the page logic needs the page itself: the kit's node builders, and
// the modules that plugins and the boot module name keeping the exports that
// moved below them. The plain tables (formatting, envelopes, hash parsing,
// dashboard arithmetic, versions) run in Node, in tests/unit.
const { test, expect } = require('../support/fixtures');

test.describe('page logic', () => {
  test.beforeEach(async ({ app }) => { await app.open('#/login'); });

  test('el and pager build what they are told, as text', async ({ app }) => {
    const out = await app.page.evaluate(async () => {
      const { el, pager } = await import('/js/ui.js');
      const node = el('div', { class: 'c', off: false, on: true, gone: null, title: '<b>' }, 'a', ['<i>', [null, false, 1]]);
      const clicks = [];
      const p = pager({ page: 5, totalPages: 10, onGo: (n) => clicks.push(n) });
      [...p.querySelectorAll('button')].forEach((b) => b.click());
      return {
        attrs: node.getAttributeNames().map((n) => [n, node.getAttribute(n)]),
        text: node.textContent,
        childElements: node.children.length,
        buttons: [...p.children].map((b) => `${b.textContent}${b.disabled ? '(d)' : ''}${b.classList.contains('cur') ? '(c)' : ''}`),
        clicks,
        single: pager({ page: 1, totalPages: 1, onGo() {} }),
        first: [...pager({ page: 1, totalPages: 2, onGo() {} }).children].map((b) => `${b.textContent}${b.disabled ? '(d)' : ''}`),
      };
    });
    expect(out.attrs).toEqual([['class', 'c'], ['on', ''], ['title', '<b>']]);
    expect(out.text).toBe('a<i>1');
    expect(out.childElements).toBe(0);
    expect(out.buttons).toEqual(['«', '1', '…', '4', '5(c)', '6', '…', '10', '»']);
    expect(out.clicks).toEqual([4, 1, 4, 6, 10, 6]);
    expect(out.single).toBeNull();
    expect(out.first).toEqual(['«(d)', '1', '2', '»']);
  });

  test('the settings page and the shell still hand out what moved below them', async ({ app }) => {
    const out = await app.page.evaluate(async () => {
      const settings = await import('/js/pages/settings.js');
      const versions = await import('/js/versions.js');
      const shell = await import('/js/pages/shell.js');
      const signOut = await import('/js/sign-out.js');
      const { resolveAgainst } = await import('/js/api.js');
      const same = (a, b, names) => names.filter((n) => typeof a[n] !== 'function' || a[n] !== b[n]);
      return {
        settings: same(settings, versions, ['cmpVersion', 'recommendedRelease', 'releaseNotes', 'expectedSize', 'downloadPath',
          'progressView', 'catalogEntries', 'categoryNames']),
        shell: same(shell, signOut, ['readSessionCache', 'clearSessionCache', 'endSession']),
        resolve: shell.resolveAgainst === resolveAgainst,
        page: typeof settings.renderSettings,
      };
    });
    expect(out).toEqual({ settings: [], shell: [], resolve: true, page: 'function' });
  });
});
