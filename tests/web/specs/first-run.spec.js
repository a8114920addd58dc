'use strict';
// The first start asks once where the client keeps its data. The client
// here starts with an empty data folder (no config.json either), so its
// requests go to the built-in origin, which the devhost's proxy settings
// send to a closed local port: the page stays signed out.
const fs = require('node:fs');
const path = require('node:path');
const { test, expect } = require('../support/fixtures');

test.use({ clientOptions: { config: false } });

const dialog = (page) => page.locator('.modal').filter({ has: page.locator('h3', { hasText: '初始化 · 数据存储位置' }) });
const toasts = (page) => page.locator('#toasts .toast');

test('cancel asks again next time; a chosen folder ends the first run', async ({ app, client }) => {
  const page = await app.open('#/login');
  const first = dialog(page);
  await expect(first).toBeVisible();
  await expect(first.locator('p')).toHaveText([
    '选择客户端数据（登录会话、试卷缓存、刷题进度）的保存位置。',
    // The default folder as the host resolves it here, not the Windows one.
    `默认保存于系统 ${client.home.dataDir} 目录，适合大多数用户；自定义路径适合把数据集中到指定的磁盘或文件夹。之后可随时在「个人设置 → 存储」中更改。`,
  ]);
  await expect(first.locator('.modal-actions button')).toHaveText(['取消', '自定义路径…', '使用默认（推荐）']);
  await first.getByRole('button', { name: '取消' }).click();
  await expect(first).toHaveCount(0);
  const locationFile = path.join(client.home.dataDir, 'location.json');
  await app.settle();
  expect(fs.existsSync(locationFile)).toBe(false);

  await app.reopen('#/login');
  const second = dialog(page);
  await expect(second).toBeVisible();

  // Cancelling the folder dialog keeps the question open.
  await second.getByRole('button', { name: '自定义路径…' }).click();
  await expect(toasts(page).filter({ hasText: '未选择文件夹，请重试' })).toBeVisible();
  await expect(second).toBeVisible();

  // A refusal of the host is shown as it is, and the question stays.
  const missing = path.join(client.home.root, 'no-such-folder');
  await client.host.scriptDialog([missing]);
  await second.getByRole('button', { name: '自定义路径…' }).click();
  await expect(toasts(page).filter({ hasText: '目标路径不存在' })).toBeVisible();
  await expect(second).toBeVisible();

  const chosen = path.join(client.home.root, 'my-data');
  fs.mkdirSync(chosen);
  await client.host.scriptDialog([chosen]);
  await second.getByRole('button', { name: '自定义路径…' }).click();
  await expect(second).toHaveCount(0);
  expect(JSON.parse(fs.readFileSync(locationFile, 'utf8'))).toEqual({ dir: chosen });
  expect(await client.host.call('get_data_location')).toMatchObject({ current: chosen, firstRun: false, custom: true });

  await app.reopen('#/login');
  await expect(page.locator('.login-card')).toBeVisible();
  await app.appReady(1);
  await app.settle();
  expect(await dialog(page).count()).toBe(0);
});

test('the default folder is one click and the question never returns', async ({ app, client }) => {
  const page = await app.open('#/login');
  await dialog(page).getByRole('button', { name: '使用默认（推荐）' }).click();
  await expect(dialog(page)).toHaveCount(0);
  expect(JSON.parse(fs.readFileSync(path.join(client.home.dataDir, 'location.json'), 'utf8'))).toEqual({ dir: null });
  await client.restart();
  await app.reopen('#/login');
  await app.appReady(1);
  await app.settle();
  expect(await dialog(page).count()).toBe(0);
});
