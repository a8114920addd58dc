'use strict';
// Where the lines of two dialogs break, measured in the browser at every
// dialog width from narrow to full: the practice resume dialog keeps the
// date of the last activity on one line, and the dialogs of the storage tab
// break a folder's path only after its separators, never right after the
// opening bracket, and never wider than the dialog.
const fs = require('node:fs');
const path = require('node:path');
const { test, expect } = require('../support/fixtures');
const { openPractice } = require('../support/practice');
const { openAsUser } = require('../support/flows');
const { EVERY_KIND_ID } = require('../fake-service/areas/practice');

test.describe.configure({ timeout: 150000 });

const WIDTHS = { from: 260, to: 520, step: 2 };

// For each width of the dialog, where the lines of its paragraph break:
// {width, text, breaks (indices into the text where a new line starts),
// wider (whether a character lies beyond the paragraph's right edge)}.
function lineBreaksOf(page, widths) {
  return page.locator('.modal-mask.show .modal').evaluate((modal, { from, to, step }) => {
    const paragraph = modal.querySelector('p');
    const chars = [];
    const walker = document.createTreeWalker(paragraph, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) chars.push({ node, i });
    }
    const range = document.createRange();
    const out = [];
    for (let width = from; width <= to; width += step) {
      modal.style.width = `${width}px`;
      const right = paragraph.getBoundingClientRect().right;
      let top = null;
      let wider = false;
      const breaks = [];
      chars.forEach(({ node, i }, k) => {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = range.getClientRects()[0];
        if (!rect) return;
        if (top !== null && rect.top > top + rect.height / 2) breaks.push(k);
        top = rect.top;
        if (rect.right > right + 0.5) wider = true;
      });
      out.push({ width, text: chars.map(({ node, i }) => node.data[i]).join(''), breaks, wider });
    }
    modal.style.width = '';
    return out;
  }, widths);
}

// The widths at which a line breaks inside `part` other than after one of
// the characters `after`, or right after one of the texts `notAfter`.
function oddBreaks(layouts, part, { after = '', notAfter = [] } = {}) {
  const odd = [];
  for (const { width, text, breaks } of layouts) {
    const start = text.indexOf(part);
    expect(start, `the paragraph holds ${part}`).toBeGreaterThanOrEqual(0);
    for (const k of breaks) {
      const inside = k > start && k < start + part.length;
      if ((inside && !after.includes(text[k - 1])) || notAfter.some((t) => text.slice(k - t.length, k) === t)) {
        odd.push(`${width}px: …${text.slice(Math.max(0, k - 6), k)}⏎${text.slice(k, k + 6)}…`);
      }
    }
  }
  return odd;
}

test('the practice resume dialog keeps the date of the last activity whole', async ({ app, service }) => {
  service.state.practice.records = [{
    id: 950, user_id: 1, exam_id: EVERY_KIND_ID, status: 'in_progress', validation_key: 'k', current_index: 2,
    last_activity_at: '2026-12-17 23:55:43', completed: [0], wrong: [], answers: { 0: { a: 1, ok: true } },
  }];
  const page = await openPractice(app, EVERY_KIND_ID);
  const dialog = page.locator('.modal-mask.show .modal');
  await expect(dialog.locator('p')).toHaveText('该试卷有一次进行中的刷题（已答 1/9 题，最后活跃于 2026-12-17 23:55:43）。');
  const layouts = await lineBreaksOf(page, WIDTHS);
  // The paragraph does wrap at these widths, only never inside the date.
  expect(layouts.filter((l) => l.breaks.length > 0).length).toBeGreaterThan(20);
  expect(oddBreaks(layouts, '2026-12-17 23:55:43')).toEqual([]);
  await app.picture('practice-resume-dialog.png');
});

test('the storage dialogs break a folder only after its separators', async ({ app, client }) => {
  // A chosen folder with a space, a hyphen, dots and Chinese in its names.
  const chosen = path.join(client.home.root, '我的 数据-备份', 'v1.2.3 试卷', '澜序客户端数据');
  fs.mkdirSync(chosen, { recursive: true });
  const page = await openAsUser(app);
  await page.locator('.sidebar').getByRole('button', { name: '个人设置' }).click();
  await page.locator('.settings-tab[data-tab="storage"]').click();
  const p = page.locator('.settings-panel');

  await client.host.scriptDialog([chosen]);
  await p.getByRole('button', { name: '更改位置…' }).click();
  const move = page.locator('.modal-mask.show .modal');
  await expect(move.locator('h3')).toHaveText('迁移存储位置');
  const moving = await lineBreaksOf(page, WIDTHS);
  expect(oddBreaks(moving, chosen, { after: '/', notAfter: ['：/'] })).toEqual([]);
  expect(moving.filter((l) => l.wider).map((l) => l.width)).toEqual([]);
  await move.getByRole('button', { name: '迁移' }).click();
  await expect(p.locator('.storage-path')).toHaveText(chosen);

  await p.getByRole('button', { name: '恢复默认' }).click();
  const back = page.locator('.modal-mask.show .modal');
  await expect(back.locator('p')).toHaveText(`将把数据迁回系统默认位置（${client.home.dataDir}）。确定继续？`);
  const restoring = await lineBreaksOf(page, WIDTHS);
  // The path is longer than one line at the narrow widths.
  expect(restoring.some((l) => {
    const start = l.text.indexOf(client.home.dataDir);
    return l.breaks.some((k) => k > start && k < start + client.home.dataDir.length);
  })).toBe(true);
  // Neither the bracket nor the root ends a line.
  expect(oddBreaks(restoring, client.home.dataDir, { after: '/', notAfter: ['（', '（/'] })).toEqual([]);
  expect(restoring.filter((l) => l.wider).map((l) => l.width)).toEqual([]);
  await back.evaluate((modal) => { modal.style.width = '300px'; });
  await app.withoutToasts();
  await app.picture('storage-restore-dialog-300px.png');
});
