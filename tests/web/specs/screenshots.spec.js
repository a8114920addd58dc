'use strict';
// Pictures of the main screens, written to the build folder (web/) so that
// a person can look at them: the sign-in page, the shell with the
// dashboard, a calendar month with its day dialog, the boot picture, and
// the dashboard in the dark skin.
const { test, expect } = require('../support/fixtures');
const { openLogin, signIn } = require('../support/flows');

const NOW = new Date(2026, 10, 20, 15, 30, 0);

// The page's clock starts at NOW and runs; the welcome toast is made to
// leave by moving the clock past its time, and a picture waits until the
// animations that end (a dialog's rise, a fade) have ended.
async function withoutToasts(page) {
  await page.clock.runFor(4000);
  await expect(page.locator('#toasts .toast')).toHaveCount(0);
}

async function animationsEnded(page) {
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity)
    .map((a) => a.finished.catch(() => null))));
}

// The pictures that `images` picks have loaded.
async function imagesLoaded(page, images) {
  await expect.poll(() => page.locator(images).evaluateAll((imgs) => imgs.length > 0
    && imgs.every((img) => img.complete && img.naturalWidth > 0))).toBe(true);
}

test('screens of the sign-in page, the dashboard and the calendar', async ({ app, service }) => {
  await app.page.clock.install({ time: NOW });
  service.state.events = [
    ...[1, 2, 3, 4, 5].map((i) => ({ id: i, user_id: 1, event_date: '2026-11-05', event_title: `复习第 ${i} 章`, event_description: '', color: ['#667eea', '#f59e0b', '#10b981', '#ef4444', '#8b5cf6'][i - 1], is_completed: i % 2 })),
    { id: 6, user_id: 1, event_date: '2026-11-12', event_title: '英语听力', event_description: '', color: '#ec4899', is_completed: 1 },
    { id: 7, user_id: 1, event_date: '2026-11-20', event_title: '线代测验', event_description: '矩阵与行列式，第 3 节习题', color: '#10b981', is_completed: 0 },
    { id: 8, user_id: 1, event_date: '2026-11-20', event_title: '背单词', event_description: '', color: '#f59e0b', is_completed: 1 },
  ];
  const page = await openLogin(app);
  await imagesLoaded(page, '.login-card img:visible');
  await app.picture('signin.png');

  await signIn(app);
  await expect(page.locator('.dash-main .lesson-card')).toHaveCount(4);
  await expect(page.locator('.nu-bal')).toHaveText('余额 ¥128.50');
  await expect(page.locator('img.nu-avatar')).toBeVisible();
  await expect(page.locator('.dash-cal [data-date="2026-11-05"]')).toHaveClass(/has-event/);
  await withoutToasts(page);
  await imagesLoaded(page, '#__shell img:visible');
  await animationsEnded(page);
  await app.picture('dashboard.png');
  await page.locator('.dash-cal').screenshot({ path: app.screenshotPath('calendar-month.png') });

  await page.locator('.dash-cal [data-date="2026-11-20"]').click();
  await expect(page.locator('.modal-mask.show')).toBeVisible();
  await expect(page.locator('.modal .cal-event-title')).toHaveText(['线代测验', '背单词']);
  await animationsEnded(page);
  await app.picture('calendar-day.png');
});

test('screens of the boot picture and the dark skin', async ({ app, service }) => {
  await app.page.clock.install({ time: NOW });
  await app.open('', { file: 'splashscreen.html' });
  await expect(app.page.locator('.bp-logo')).toHaveText('澜序');
  await app.picture('splash.png');

  await app.page.addInitScript(() => { try { localStorage.setItem('velmor.theme', 'dark'); } catch { /* other origins */ } });
  await openLogin(app);
  await signIn(app);
  await expect(app.page.locator('.dash-main .lesson-card')).toHaveCount(4);
  await expect(app.page.locator('img.nu-avatar')).toBeVisible();
  await withoutToasts(app.page);
  await imagesLoaded(app.page, '#__shell img:visible');
  await animationsEnded(app.page);
  await app.picture('dashboard-dark.png');
  void service;
});
