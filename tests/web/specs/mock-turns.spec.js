'use strict';
// Turning the simulated exam's spreads, scaling the paper to the window, and
// pictures of the exam for a person to look at.
const { test, expect } = require('../support/fixtures');
const { openMock, laidOut, block, showQuestion, submitConfirmed } = require('../support/mock-exam');

// Every step is a round trip to a browser that draws a tilted A3 spread.
test.describe.configure({ timeout: 180000 });

test.describe('turning and scaling', () => {
  test('turns take 640 ms one spread away and 360 ms per step farther, hold a lock and end by the fallback timer', async ({ app }) => {
    const page = await openMock(app, 75, { clock: true, motion: 'no-preference' });
    await expect(page.locator('.sim-nav-text')).toHaveText('第 1 / 4 册');
    // Animations that never report their end: only the fallback ends a turn.
    await page.evaluate(() => {
      const animate = Element.prototype.animate;
      Element.prototype.animate = function stuck(...args) {
        const a = animate.apply(this, args);
        a.pause();
        return a;
      };
    });
    const leafTiming = () => page.evaluate(() => document.querySelector('.sim-leaf').getAnimations()[0].effect.getTiming());
    const next = page.locator('.sim-nav-btn').last();
    await next.click();
    expect(await leafTiming()).toMatchObject({ duration: 640, easing: 'cubic-bezier(0.5, 0.05, 0.32, 1)' });
    await expect(page.locator('.sim-nav-btn').first()).toBeDisabled();
    await expect(next).toBeDisabled();
    // The target spread shows at once beneath the leaf, the old one's left
    // page stays covered by its copy.
    await expect(page.locator('.sim-spread.shown')).toHaveAttribute('data-spread', '1');
    await expect(page.locator('.sim-cover.left .sim-page')).toHaveCount(1);
    await page.keyboard.press('ArrowRight');
    await page.clock.runFor(640 * 2 + 400 - 1);
    await expect(page.locator('.sim-nav-text')).toHaveText('第 1 / 4 册');
    await page.clock.runFor(1);
    await expect(page.locator('.sim-nav-text')).toHaveText('第 2 / 4 册');
    await expect(page.locator('.sim-flip > *')).toHaveCount(0);

    // Two spreads on by the card's last cell: 360 ms steps; a request
    // during the turn is dropped.
    await page.locator('.sim-hud-btn', { hasText: '答 题 卡' }).click();
    await page.locator('.sim-cell[data-no="6"]').click();
    expect((await leafTiming()).duration).toBe(360);
    await page.keyboard.press('c');
    await page.locator('.sim-cell[data-no="1"]').click();
    await page.clock.runFor(360 * 2 + 400);
    await expect(page.locator('.sim-nav-text')).toHaveText('第 3 / 4 册');
    expect((await leafTiming()).duration).toBe(360);
    await page.clock.runFor(360 * 2 + 400);
    await expect(page.locator('.sim-nav-text')).toHaveText('第 4 / 4 册');
    await expect(block(page, 2506)).toHaveClass(/flash/);
    await expect(page.locator('.sim-cell[data-no="6"]')).toHaveClass(/cur/);
    await page.clock.runFor(1600);
    await expect(block(page, 2506)).not.toHaveClass(/flash/);
  });

  test('with reduced motion a turn ends at once', async ({ app }) => {
    const page = await openMock(app, 75);
    await page.locator('.sim-nav-btn').last().click();
    await expect(page.locator('.sim-nav-text')).toHaveText('第 2 / 4 册');
    await showQuestion(page, 6, 2506);
    await expect(page.locator('.sim-nav-text')).toHaveText('第 4 / 4 册');
    await expect(page.locator('.sim-nav-btn').last()).toBeDisabled();
  });

  test('the paper tilts towards the pointer, a little each frame, and rests with reduced motion', async ({ app }) => {
    const page = await openMock(app, 71, { clock: true, motion: 'no-preference', start: false });
    const angles = () => page.locator('.sim-paper').evaluate((p) => {
      const m = /rotateX\(([-\d.]+)deg\) rotateY\(([-\d.]+)deg\) rotateZ\(([-\d.]+)deg\)/.exec(p.style.transform);
      return m ? m.slice(1).map(Number) : null;
    });
    // The animation frames the page asks for from now on.
    const countFrames = () => page.evaluate(() => {
      const ask = window.requestAnimationFrame;
      window.__framesAsked = 0;
      window.requestAnimationFrame = (cb) => { window.__framesAsked++; return ask(cb); };
    });
    const framesAsked = () => page.evaluate(() => window.__framesAsked);
    // Endless animations that run (the fades of a spread or a layer end by
    // themselves).
    const endlessAnimations = () => page.evaluate(() => document.getAnimations()
      .filter((a) => a.playState === 'running' && a.effect.getTiming().iterations === Infinity)
      .map((a) => a.effect.target.className));
    await countFrames();
    await page.clock.runFor(100);
    expect(await angles()).toEqual([13, 0, -0.4]);
    // At rest nothing runs: no frame is asked for, and the hidden layout
    // layer's text does not breathe (the opening screen's hint does).
    await page.clock.runFor(2000);
    expect(await framesAsked()).toBe(0);
    expect(await endlessAnimations()).toEqual(['sim-opening-hint']);
    // The top right corner: nx 0.5, ny -0.5.
    const size = page.viewportSize();
    await page.mouse.move(size.width - 1, 0);
    const target = [13 + 0.5 * 3.4, 0.5 * 2.8, -0.4 + 0.5 * 0.45];
    // The clock goes on a millisecond at a time up to the first frame
    // after the move, which goes 0.075 of the way (the pointer stands a
    // pixel short of the edge, and angles are written with three decimals).
    let first = await angles();
    for (let ms = 0; ms < 40 && first[0] === 13; ms++) {
      await page.clock.runFor(1);
      first = await angles();
    }
    [13, 0, -0.4].forEach((start, i) => expect(first[i]).toBeCloseTo(start + (target[i] - start) * 0.075, 2));
    await page.clock.runFor(10000);
    (await angles()).forEach((a, i) => expect(a).toBeCloseTo(target[i], 2));
    // Arrived, the loop has stopped; a move to the same place (as a
    // browser reports after a layout) starts nothing.
    await countFrames();
    await page.clock.runFor(2000);
    await page.evaluate(([x, y]) => window.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y })), [size.width - 1, 0]);
    await page.clock.runFor(2000);
    expect(await framesAsked()).toBe(0);

    await app.reopen('#/mock/71', { reducedMotion: 'reduce' });
    await laidOut(page);
    await countFrames();
    await page.mouse.move(0, 0);
    await page.clock.runFor(5000);
    expect(await angles()).toEqual([13, 0, -0.4]);
    expect(await framesAsked()).toBe(0);
  });

  test('the paper follows the window size', async ({ app }) => {
    const page = await openMock(app, 71, { start: false });
    // The scale, after the offset that keeps the paper's text from under the
    // time panel.
    const scaled = (value) => new RegExp(`transform: (translateX\\(-[\\d.]+px\\) )?scale\\(${value.replace('.', '\\.')}\\)`);
    await expect(page.locator('.sim-stage')).toHaveAttribute('style', scaled('0.8415'));
    await page.setViewportSize({ width: 1100, height: 700 });
    await expect(page.locator('.sim-stage')).toHaveAttribute('style', scaled('0.7184'));
  });
});

test('screens of a spread with answers and a mark, the answer card, the pad and the result', async ({ app }) => {
  const page = await openMock(app, 11, { clock: true });
  await page.clock.runFor(4000); // the welcome toast goes
  await block(page, 101).locator('.sim-opt').nth(2).click();
  await block(page, 102).locator('.sim-opt').nth(0).click();
  await block(page, 102).locator('.sim-mark').click();
  await block(page, 103).locator('.sim-opt').nth(0).click();
  await block(page, 103).locator('.sim-opt').nth(2).click();
  await block(page, 104).locator('.sim-opt').nth(1).click();
  await block(page, 105).locator('.sim-blank').click();
  await page.keyboard.type('1');
  await page.locator('.sim-desk').click({ position: { x: 5, y: 400 }, force: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: app.screenshotPath('mock-spread.png') });

  // The second spread: writing areas, one written in, and a material question.
  await page.keyboard.press('ArrowRight');
  await expect(page.locator('.sim-nav-text')).toHaveText('第 2 / 2 册');
  await expect(page.locator('.sim-flip > *')).toHaveCount(0);
  await block(page, 106).locator('.sim-write').click();
  await page.keyboard.type('f\'(x) = 3x² − 3 = 0，x = ±1');
  await page.keyboard.press('Enter');
  await page.keyboard.type('极大值 f(−1) = 2，极小值 f(1) = −2');
  await page.locator('.sim-desk').click({ position: { x: 5, y: 400 }, force: true });
  await page.screenshot({ path: app.screenshotPath('mock-spread-2.png') });
  await page.keyboard.press('ArrowLeft');
  await expect(page.locator('.sim-nav-text')).toHaveText('第 1 / 2 册');
  await expect(page.locator('.sim-flip > *')).toHaveCount(0);

  await page.keyboard.press('c');
  await expect(page.locator('.sim-card')).toHaveClass(/open/);
  await page.waitForFunction(() => document.querySelector('.sim-card').getBoundingClientRect().right <= window.innerWidth + 1);
  await page.screenshot({ path: app.screenshotPath('mock-card.png') });
  await page.keyboard.press('c');

  await page.locator('.sim-hud-btn', { hasText: '草 稿 纸' }).click();
  const canvas = page.locator('.sim-pad-canvas');
  await canvas.hover({ position: { x: 60, y: 60 } });
  const box = await canvas.boundingBox();
  const path = async (points) => {
    await page.mouse.move(box.x + points[0][0], box.y + points[0][1]);
    await page.mouse.down();
    for (const [x, y] of points.slice(1)) await page.mouse.move(box.x + x, box.y + y, { steps: 3 });
    await page.mouse.up();
  };
  // f'(x) = 3x² − 3, scribbled.
  await path([[60, 60], [60, 110]]);
  await path([[60, 60], [85, 60]]);
  await path([[55, 85], [80, 85]]);
  await path([[100, 80], [130, 80]]);
  await path([[100, 92], [130, 92]]);
  await path([[150, 65], [170, 60], [175, 72], [160, 80], [178, 90], [165, 102], [148, 98]]);
  await page.getByTitle('红笔').click();
  await path([[190, 70], [215, 100]]);
  await path([[215, 70], [190, 100]]);
  await path([[40, 140], [260, 140], [260, 200], [40, 200], [40, 140]]);
  await page.screenshot({ path: app.screenshotPath('mock-pad.png') });

  await submitConfirmed(page);
  await expect(page.locator('.sim-result-card')).toBeVisible();
  await page.clock.runFor(1000);
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.sim-result')).opacity === '1');
  await page.screenshot({ path: app.screenshotPath('mock-result.png') });
});
