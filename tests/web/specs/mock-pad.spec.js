'use strict';
// The simulated exam's scratch pad: tools, the undo stack, saving and
// restoring the picture in the page's storage.
const { test, expect } = require('../support/fixtures');
const { openMock, laidOut, begin, padStored, stroke, inkAt, submitConfirmed } = require('../support/mock-exam');
const { signInThroughHost } = require('../support/flows');
const { DEMO } = require('../support/exam');

// The service's second student, on the same computer.
const SECOND = { id: 2, username: 'second', password: 'second123' };

// Every step is a round trip to a browser that draws a tilted A3 spread.
test.describe.configure({ timeout: 180000 });

test.describe('scratch pad', () => {
  test('tools, 25 undo steps, the save 800 ms after a stroke, none after leaving sooner', async ({ app }) => {
    // Some sixty strokes and clicks, each a round trip to the browser.
    test.setTimeout(300000);
    const page = await openMock(app, 11, { clock: true });
    await page.locator('.sim-hud-btn', { hasText: '草 稿 纸' }).click();
    await expect(page.locator('.sim-pad')).toHaveClass(/open/);
    await expect(page.locator('.sim-hud-btn', { hasText: '草 稿 纸' })).toHaveClass(/on/);
    await expect(page.locator('.sim-pad-title')).toHaveText('草 稿 纸');
    await expect(page.locator('.sim-pad-tip')).toHaveText('按住头部可拖动 · 内容自动保存');
    expect(await page.locator('.sim-pad-tool').evaluateAll((tools) => tools.map((t) => t.title)))
      .toEqual(['黑笔', '红笔', '蓝笔', '橡皮', '细', '中', '粗', '撤销', '清空']);
    await expect(page.locator('.sim-pad-tool.on')).toHaveCount(2);
    await page.getByTitle('粗').click();

    await stroke(page, 20);
    await page.clock.runFor(799);
    expect(await padStored(page, 11)).toBeNull();
    await page.clock.runFor(1);
    expect(await padStored(page, 11)).toMatch(/^data:image\/png;base64,/);

    // 27 strokes; the stack keeps the pictures before the last 25.
    for (let k = 1; k < 27; k++) await stroke(page, 20 + 17 * k);
    for (const k of [0, 12, 26]) expect(await inkAt(page, 200, 20 + 17 * k)).toBeGreaterThan(100);
    const undo = page.getByTitle('撤销');
    for (let i = 0; i < 25; i++) await undo.click();
    await expect.poll(() => inkAt(page, 200, 20 + 17 * 2)).toBe(0);
    expect(await inkAt(page, 200, 20 + 17 * 26)).toBe(0);
    for (const k of [0, 1]) expect(await inkAt(page, 200, 20 + 17 * k)).toBeGreaterThan(100);
    await undo.click();
    await page.clock.runFor(100);
    for (const k of [0, 1]) expect(await inkAt(page, 200, 20 + 17 * k)).toBeGreaterThan(100);

    // The eraser takes paint away.
    await page.getByTitle('橡皮').click();
    await expect(page.getByTitle('橡皮')).toHaveClass(/on/);
    await stroke(page, 20, { from: 150, to: 250 });
    expect(await inkAt(page, 200, 20)).toBe(0);
    await page.getByTitle('红笔').click();
    await expect(page.getByTitle('橡皮')).not.toHaveClass(/on/);

    await page.clock.runFor(800);
    const saved = await padStored(page, 11);
    await stroke(page, 500);
    await page.evaluate(() => { location.hash = '#/exams'; });
    await expect(page.locator('.sim-root')).toHaveCount(0);
    await page.clock.runFor(5000);
    expect(await padStored(page, 11)).toBe(saved);
  });

  test('a pad is its user\'s: another user starts with a clean pad, and handing in takes only their own', async ({ app }) => {
    const page = await openMock(app, 11);
    await page.locator('.sim-hud-btn', { hasText: '草 稿 纸' }).click();
    await stroke(page, 60);
    await expect.poll(() => padStored(page, 11)).toMatch(/^data:image\/png;base64,/);
    const first = await padStored(page, 11);
    const reopenAs = async (credentials) => {
      await signInThroughHost(app, credentials);
      await app.reopen('#/mock/11');
      await laidOut(page);
      await begin(page);
    };

    await reopenAs(SECOND);
    // Give the first user's picture every chance to be drawn before looking.
    await page.evaluate((src) => new Promise((resolve) => { const img = new Image(); img.onload = img.onerror = resolve; img.src = src; }), first);
    expect(await inkAt(page, 200, 60)).toBe(0);
    await page.locator('.sim-hud-btn', { hasText: '草 稿 纸' }).click();
    await stroke(page, 300);
    await expect.poll(() => padStored(page, 11)).not.toBe(first);
    const owners = JSON.parse(await page.evaluate(() => localStorage.getItem('sim_pad_11.owners')));
    expect(owners).toEqual({
      owner: { id: SECOND.id, username: SECOND.username }, at: expect.any(Number),
      others: [{ owner: DEMO, value: first, at: expect.any(Number) }],
    });
    await submitConfirmed(page);
    await expect(page.locator('.sim-result')).toHaveClass(/show/);
    await expect.poll(() => padStored(page, 11)).toBeNull();

    await reopenAs(undefined);
    await expect.poll(() => inkAt(page, 200, 60)).toBeGreaterThan(100);
    expect(await inkAt(page, 200, 300)).toBe(0);
    expect(app.errors).toEqual([]);
  });

  test('a storage full of other users\' pads: the oldest make room for the user\'s pad and the theme; the user\'s own and other keys stay', async ({ app }) => {
    const page = await openMock(app, 11);
    // The signed-in user's pad of another paper, older than anybody's, and
    // a key of a plugin.
    await page.evaluate((owner) => {
      localStorage.setItem('practice_pad_77', '{"img":"mine"}');
      localStorage.setItem('practice_pad_77.owners', JSON.stringify({ owner, at: 1, others: [] }));
      localStorage.setItem('plugin.notes', 'n'.repeat(1000));
    }, DEMO);
    // Other users' pads, as this client stores them: pictures of some 66,000
    // characters, the newer the higher their number, until nothing fits.
    const filled = await page.evaluate(() => {
      const numbers = [];
      const put = (n, size) => {
        const key = `sim_pad_${9000 + n}`;
        try {
          localStorage.setItem(key, `data:image/png;base64,${n}:`.padEnd(size, 'A'));
        } catch {
          return false;
        }
        try {
          localStorage.setItem(`${key}.owners`, JSON.stringify({ owner: { id: 500 + n, username: `user${n}` }, at: 1000 + n, others: [] }));
        } catch {
          localStorage.removeItem(key);
          return false;
        }
        numbers.push(n);
        return true;
      };
      let n = 0;
      for (let size = 66000; size >= 100; size = Math.floor(size / 2)) while (put(n, size)) n += 1;
      return numbers;
    });
    expect(filled.length).toBeGreaterThan(50);
    const othersLeft = () => page.evaluate((all) => all.filter((n) => localStorage.getItem(`sim_pad_${9000 + n}`) !== null), filled);

    await page.locator('.sim-hud-btn', { hasText: '草 稿 纸' }).click();
    await stroke(page, 60);
    await expect.poll(() => padStored(page, 11)).toMatch(/^data:image\/png;base64,/);
    expect(JSON.parse(await page.evaluate(() => localStorage.getItem('sim_pad_11.owners'))).owner).toEqual(DEMO);
    // The oldest went first, and no more than were needed.
    const left = await othersLeft();
    expect(left.length).toBeLessThan(filled.length);
    expect(left).toEqual(filled.slice(filled.length - left.length));
    expect(filled.length - left.length).toBeLessThan(5);

    // Full again, up to the last character, with pads from before they had
    // owners: choosing a look still stores it, and they go first.
    const legacy = await page.evaluate(() => {
      const keys = [];
      for (let size = 65536; size >= 1; size = Math.floor(size / 2)) {
        for (;;) {
          const key = `practice_pad_${8000 + keys.length}`;
          try { localStorage.setItem(key, 'x'.repeat(size)); } catch { break; }
          keys.push(key);
        }
      }
      return keys;
    });
    await page.evaluate(() => { location.hash = '#/settings'; });
    await page.locator('.settings-tab[data-tab="appearance"]').click();
    await page.locator('.look-item', { hasText: '日系清新 · 深色' }).locator('.look-card').click();
    await expect.poll(() => page.evaluate(() => localStorage.getItem('velmor.theme'))).toBe('dark');
    expect(await page.evaluate((keys) => keys.filter((k) => localStorage.getItem(k) === null).length, legacy)).toBeGreaterThan(0);
    expect(await othersLeft()).toEqual(left);

    // Nothing of the user's, and nothing that is not a pad, made room.
    expect(await page.evaluate(() => [localStorage.getItem('practice_pad_77'), localStorage.getItem('plugin.notes').length]))
      .toEqual(['{"img":"mine"}', 1000]);
    expect(await padStored(page, 11)).toMatch(/^data:image\/png;base64,/);
    expect(app.errors).toEqual([]);
  });

  test('a stored picture comes back; a value that is not a PNG data URL is not drawn', async ({ app, service }) => {
    const page = await openMock(app, 11);
    await page.locator('.sim-hud-btn', { hasText: '草 稿 纸' }).click();
    await stroke(page, 60);
    await expect.poll(() => padStored(page, 11)).toMatch(/^data:image\/png;base64,/);

    await app.reopen('#/mock/11');
    await laidOut(page);
    await expect.poll(() => inkAt(page, 200, 60)).toBeGreaterThan(100);

    const foreign = `${service.url}/uploads/questions/graph.png`;
    for (const value of [foreign, 'data:image/svg+xml,%3Csvg xmlns="http://www.w3.org/2000/svg" width="452" height="560"%3E%3Crect width="452" height="560"/%3E%3C/svg%3E']) {
      await page.evaluate((v) => localStorage.setItem('sim_pad_11', v), value);
      await app.reopen('#/mock/11');
      await laidOut(page);
      // Give the picture every chance to load before looking.
      await page.evaluate((src) => new Promise((resolve) => { const img = new Image(); img.onload = img.onerror = resolve; img.src = src; }), value);
      expect(await page.locator('.sim-pad-canvas').evaluate((c) => c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v) => v !== 0))).toBe(false);
    }
    // The pad still saves: nothing tainted it.
    await begin(page);
    await page.locator('.sim-hud-btn', { hasText: '草 稿 纸' }).click();
    await stroke(page, 300);
    await expect.poll(() => padStored(page, 11)).toMatch(/^data:image\/png;base64,/);
    expect(app.errors).toEqual([]);
  });
});
