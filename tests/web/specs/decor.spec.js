'use strict';
// The two theme decorations: what they add, that they pause while the page is
// hidden, that reduced motion keeps them off, that stop() leaves nothing
// behind, and the snow's settings panel with its stored settings.
const { test, expect } = require('../support/fixtures');
const { LIVE_HANDLES_SCRIPT } = require('../support/live-handles');

// The decorations are driven directly here, on a page that runs nothing
// else of its own.
const QUIET_PAGE = 'splashscreen.html';

async function openQuiet(app, reducedMotion = 'no-preference') {
  await app.page.addInitScript({ content: LIVE_HANDLES_SCRIPT });
  const page = await app.open('', { reducedMotion, file: QUIET_PAGE });
  await page.evaluate(async () => {
    window.__petals = await import('/js/decor-petals.js');
    window.__snow = await import('/js/decor-snow.js');
  });
  return page;
}

const snapshot = (page) => page.evaluate(() => window.__live.snapshot());
const LAYERS = '#velmor-petals, #velmor-snow, #velmor-snow-toggle, #velmor-snow-panel';

test('nothing starts when the system asks for reduced motion', async ({ app }) => {
  const page = await openQuiet(app, 'reduce');
  const before = await snapshot(page);
  await page.evaluate(() => { window.__petals.start(); window.__snow.start(); });
  expect(await page.locator(LAYERS).count()).toBe(0);
  expect(await snapshot(page)).toEqual(before);
  await page.evaluate(() => { window.__petals.stop(); window.__snow.stop(); });
  expect(await snapshot(page)).toEqual(before);
});

// The colour the screen shows at one point of the page: a one-pixel
// screenshot, whose single scan line reads the same under every PNG filter.
async function screenPixel(page, x, y) {
  const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 } });
  const zlib = require('node:zlib');
  const idat = [];
  let colourType = 0;
  for (let o = 8; o < png.length;) {
    const len = png.readUInt32BE(o);
    const type = png.toString('ascii', o + 4, o + 8);
    if (type === 'IHDR') colourType = png[o + 8 + 9];
    if (type === 'IDAT') idat.push(png.subarray(o + 8, o + 8 + len));
    o += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  if (colourType !== 2 && colourType !== 6) throw new Error(`PNG colour type ${colourType}`);
  return [raw[1], raw[2], raw[3]];
}

// [module, element the module adds]
const LAYER_CASES = [['/js/decor-petals.js', 'velmor-petals'], ['/js/decor-snow.js', 'velmor-snow']];

test('on the main page the decoration layers show above the page background', async ({ app }) => {
  const page = await app.open('', { reducedMotion: 'no-preference' });
  for (const [module, id] of LAYER_CASES) {
    await page.evaluate(async ([mod, layerId]) => {
      // Nothing but the page background and the layer: the point lies in a gap.
      document.body.replaceChildren();
      (await import(mod)).start();
      document.getElementById(layerId).style.background = 'rgb(0, 128, 255)';
    }, [module, id]);
    // Within a little of the colour: the page's faint linen texture lies over
    // everything. A falling flake or a drifting petal may pass over the point
    // at the moment of one picture; the layer shows once a picture finds the
    // point clear, and never does when the page background covers it.
    await expect.poll(async () => {
      const pixel = await screenPixel(page, 300, 300);
      return pixel.every((v, i) => Math.abs(v - [0, 128, 255][i]) < 16) ? 'shown' : `rgb(${pixel})`;
    }, { message: `${id} shows above the page background` }).toBe('shown');
    await page.evaluate(async (mod) => (await import(mod)).stop(), module);
  }
});

const transforms = (page) => page.$$eval('#velmor-petals > *', (els) => els.map((e) => e.style.transform));

test('petals drift below the page, pause while hidden and leave nothing after stop', async ({ app }) => {
  const page = await openQuiet(app);
  const before = await snapshot(page);
  await page.evaluate(() => { window.__petals.start(); window.__petals.start(); });

  const layer = page.locator('#velmor-petals');
  await expect(layer).toHaveCount(1);
  expect(await layer.evaluate((el) => {
    const cs = getComputedStyle(el);
    return [cs.position, cs.zIndex, cs.pointerEvents, cs.overflow, el.getAttribute('aria-hidden'), el.children.length];
  })).toEqual(['fixed', '-1', 'none', 'hidden', 'true', 18]);

  expect((await snapshot(page)).listeners).toEqual(['document:visibilitychange', 'root:mouseleave', 'window:mousemove', 'window:resize']);
  const first = await transforms(page);
  await expect.poll(async () => JSON.stringify(await transforms(page))).not.toBe(JSON.stringify(first));

  await page.evaluate(() => window.__live.setHidden(true));
  expect((await snapshot(page)).frames).toBe(0);
  const paused = await transforms(page);
  await app.frames(15);
  expect(await transforms(page)).toEqual(paused);

  await page.evaluate(() => window.__live.setHidden(false));
  await expect.poll(async () => JSON.stringify(await transforms(page))).not.toBe(JSON.stringify(paused));

  await page.evaluate(() => window.__petals.stop());
  await expect(page.locator(LAYERS)).toHaveCount(0);
  expect(await snapshot(page)).toEqual(before);
  await page.evaluate(() => window.__petals.stop());
});

// Where the petals are drawn: the x and y of each one's translation.
const petalPlaces = (page) => page.$$eval('#velmor-petals > *', (els) => els.map((e) => {
  const m = /translate3d\(([-\d.]+)px, ([-\d.]+)px/.exec(e.style.transform);
  return m ? [Number(m[1]), Number(m[2])] : null;
}));

test('petals spread over the window once it has a size, and follow a change of size', async ({ app }) => {
  const page = await openQuiet(app);
  // The same random numbers in every run.
  await page.evaluate(() => {
    let seed = 7;
    Math.random = () => { seed = (seed * 16807) % 2147483647; return (seed - 1) / 2147483646; };
  });
  // While the window is still hidden its viewport measures 0 x 0, as at
  // start-up; [case, steps after the start: a resize or the window showing]
  const cases = [
    ['a resize while hidden, then shown', ['resize', 'show']],
    ['shown, without a resize', ['show']],
    ['a resize of a window that shows', ['resize']],
  ];
  for (const [name, steps] of cases) {
    await test.step(name, async () => {
      await page.evaluate((hidden) => {
        window.__sizes = ['innerWidth', 'innerHeight'].map((key) => [key, Object.getOwnPropertyDescriptor(window, key)]);
        for (const [key] of window.__sizes) Object.defineProperty(window, key, { configurable: true, get: () => 0 });
        if (hidden) window.__live.setHidden(true);
        window.__petals.start();
      }, steps.includes('show'));
      await page.evaluate((todo) => {
        for (const [key, real] of window.__sizes) Object.defineProperty(window, key, real);
        for (const step of todo) {
          if (step === 'resize') window.dispatchEvent(new Event('resize'));
          else window.__live.setHidden(false);
        }
      }, steps);
      await expect.poll(async () => (await petalPlaces(page)).every(Boolean)).toBe(true);
      const places = await petalPlaces(page);
      const xs = places.map((p) => p[0]);
      const ys = places.map((p) => p[1]);
      // Spread across the width and above the window, not in a corner.
      expect(Math.max(...xs), name).toBeGreaterThan(1280 * 0.6);
      expect(Math.min(...xs), name).toBeLessThan(1280 * 0.4);
      expect(Math.min(...ys), name).toBeLessThan(-820 * 0.5);
      await page.evaluate(() => window.__petals.stop());
    });
  }

  // A wider window takes them along to the same relative places.
  await page.evaluate(() => window.__petals.start());
  await expect.poll(async () => (await petalPlaces(page)).every(Boolean)).toBe(true);
  expect(Math.max(...(await petalPlaces(page)).map((p) => p[0]))).toBeLessThan(1280 + 30);
  await page.setViewportSize({ width: 1920, height: 1080 });
  await expect.poll(async () => Math.max(...(await petalPlaces(page)).map((p) => p[0]))).toBeGreaterThan(1280 + 30);
  await page.evaluate(() => window.__petals.stop());
});

const valueTexts = (page) => page.$$eval('#velmor-snow-panel input[type=range]', (inputs) =>
  inputs.map((i) => [i.getAttribute('aria-label'), i.value, i.previousElementSibling.lastElementChild.textContent]));
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('velmor.snow.cfg')));
const DEFAULT_TEXTS = [
  ['落雪速度', '0.55', '×0.55'], ['雪量', '1', '×1.00'], ['推雪力度', '1', '×1.0'], ['积雪上限', '12', '12 px'], ['消融速度', '1', '×1.0'],
];
const DEFAULTS = { fallSpeed: 0.55, spawnMul: 1, pushMul: 1, pileCap: 12, meltMul: 1 };

test('snow settings: stored values clamped to the sliders, edits stored, defaults restored', async ({ app }) => {
  const page = await openQuiet(app);
  const before = await snapshot(page);
  await page.evaluate(() => localStorage.setItem('velmor.snow.cfg',
    JSON.stringify({ fallSpeed: 99, spawnMul: -1, pushMul: '2.5', pileCap: 7.6, meltMul: 'abc' })));
  await page.evaluate(() => window.__snow.start());
  expect((await snapshot(page)).listeners).toEqual(['document:visibilitychange', 'root:mouseleave', 'window:pointercancel',
    'window:pointerdown', 'window:pointermove', 'window:pointerup', 'window:resize']);

  await page.evaluate(() => window.__live.setHidden(true));
  expect((await snapshot(page)).frames).toBe(0);
  await page.evaluate(() => window.__live.setHidden(false));
  expect((await snapshot(page)).frames).toBe(1);

  const canvas = page.locator('#velmor-snow');
  expect(await canvas.evaluate((c) => {
    const cs = getComputedStyle(c);
    return [cs.position, cs.zIndex, cs.pointerEvents, c.width, c.height, c.getAttribute('aria-hidden')];
  })).toEqual(['fixed', '-1', 'none', 1280, 820, 'true']);

  const toggle = page.locator('#velmor-snow-toggle');
  await expect(toggle).toHaveText('❄');
  await expect(toggle).toHaveAttribute('title', '细雪设置');
  await expect(toggle).toHaveAttribute('aria-label', '细雪设置');
  const panel = page.locator('#velmor-snow-panel');
  await expect(panel).toBeHidden();
  await toggle.click();
  await expect(panel).toBeVisible();
  // An unreadable value keeps the current one; the others are brought into range.
  expect(await valueTexts(page)).toEqual([
    ['落雪速度', '2', '×2.00'], ['雪量', '0', '×0.00'], ['推雪力度', '2.5', '×2.5'], ['积雪上限', '8', '8 px'], ['消融速度', '1', '×1.0'],
  ]);

  await page.locator('#velmor-snow-panel input[aria-label="积雪上限"]').evaluate((input) => {
    input.value = '15';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  expect((await valueTexts(page))[3]).toEqual(['积雪上限', '15', '15 px']);
  expect(await stored(page)).toEqual({ fallSpeed: 2, spawnMul: 0, pushMul: 2.5, pileCap: 15, meltMul: 1 });

  await panel.getByText('恢复默认').click();
  expect(await valueTexts(page)).toEqual(DEFAULT_TEXTS);
  expect(await stored(page)).toEqual(DEFAULTS);

  await panel.getByText('✕').click();
  await expect(panel).toBeHidden();

  // A resize leaves a pending re-measure; stop() must take it along.
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.evaluate(() => window.dispatchEvent(new Event('resize')));
  await page.evaluate(() => window.__snow.stop());
  await expect(page.locator(LAYERS)).toHaveCount(0);
  expect(await snapshot(page)).toEqual(before);

  // The stored settings apply at the next start.
  await page.evaluate(() => localStorage.setItem('velmor.snow.cfg', JSON.stringify({ ...JSON.parse(localStorage.getItem('velmor.snow.cfg')), meltMul: 2.2 })));
  await page.evaluate(() => window.__snow.start());
  await page.locator('#velmor-snow-toggle').click();
  expect((await valueTexts(page))[4]).toEqual(['消融速度', '2.2', '×2.2']);
  expect(await page.locator('#velmor-snow').evaluate((c) => c.width)).toBe(1100);
  await page.evaluate(() => window.__snow.stop());
  expect(await snapshot(page)).toEqual(before);
});

// Share of the columns along an element's top edge where the canvas holds
// the snow line (bright, opaque pixels in the rows just above the edge).
async function edgeCoverage(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const r = el.getBoundingClientRect();
    const g = document.getElementById('velmor-snow').getContext('2d');
    const x0 = Math.ceil(r.left) + 2;
    const w = Math.floor(r.width) - 4;
    const data = g.getImageData(x0, Math.round(r.top) - 2, w, 3).data;
    let hit = 0;
    for (let x = 0; x < w; x++) {
      let on = false;
      for (let y = 0; y < 3; y++) {
        const i = (y * w + x) * 4;
        if (data[i + 3] > 150 && data[i] > 200 && data[i + 1] > 200 && data[i + 2] > 200) on = true;
      }
      if (on) hit += 1;
    }
    return hit / w;
  }, selector);
}

async function lowest(page, selector, samples = 5) {
  let min = 1;
  for (let i = 0; i < samples; i++) {
    min = Math.min(min, await edgeCoverage(page, selector));
    await page.evaluate(() => new Promise((resolve) => {
      let n = 7;
      const step = () => { if (--n <= 0) resolve(); else requestAnimationFrame(step); };
      requestAnimationFrame(step);
    }));
  }
  return min;
}

test('snow piles on cards, never inside the simulated exam or on narrow buttons, and not at pile cap 0', async ({ app }) => {
  const page = await openQuiet(app);
  await page.evaluate(() => {
    localStorage.setItem('velmor.snow.cfg', JSON.stringify({ fallSpeed: 2, spawnMul: 2, pushMul: 1, pileCap: 12, meltMul: 1 }));
    const box = (cls, style, parent = document.body) => {
      const el = document.createElement('div');
      el.className = cls;
      el.style.cssText = `position:absolute;${style}`;
      parent.appendChild(el);
      return el;
    };
    document.body.replaceChildren();
    box('card', 'left:60px;top:260px;width:520px;height:120px').id = 'open-card';
    const sim = box('sim-root', 'left:660px;top:0;width:560px;height:800px');
    box('card', 'left:20px;top:260px;width:500px;height:120px', sim).id = 'sim-card';
    box('btn', 'left:200px;top:600px;width:40px;height:30px').id = 'narrow-btn';
    window.__snow.start();
  });

  await expect.poll(() => edgeCoverage(page, '#open-card'), { timeout: 30000 }).toBeGreaterThan(0.9);
  expect(await lowest(page, '#sim-card')).toBeLessThan(0.3);
  expect(await lowest(page, '#narrow-btn')).toBeLessThan(0.3);

  await page.locator('#velmor-snow-toggle').click();
  await page.locator('#velmor-snow-panel input[aria-label="积雪上限"]').evaluate((input) => {
    input.value = '0';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await expect.poll(() => lowest(page, '#open-card', 3)).toBeLessThan(0.3);
  await page.evaluate(() => window.__snow.stop());
});
