// Version comparison, the choice of release, the download of an installer
// (its expected size, path and progress) and the catalog lists, on the
// kit module the settings page, the plugin market and the boot module use;
// with the role labels of the shell and the file filters of the platform
// module.

import './host-stub.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cmpVersion, recommendedRelease, releaseNotes, expectedSize, downloadPath, progressView, catalogEntries, categoryNames,
} from '../../ui/js/versions.js';
import { roleLabel } from '../../ui/js/pages/shell.js';
import { acceptToExtensions, baseName } from '../../ui/js/mobile.js';

test('version comparison', () => {
  const rows = [['2.2.10', '2.2.9', 1], ['2.3.4', '2.3.4', 0], ['2.3', '2.3.0', 0], ['1.9', '2.0', -1], ['2.4.0-beta', '2.4.0', 0],
    ['v3', '1', -1], ['', '0', 0], ['10.0', '9.9.9', 1]];
  for (const [a, b, expected] of rows) assert.equal(cmpVersion(a, b), expected, `${a} vs ${b}`);
});

test('the recommended release and its notes', () => {
  const win = (extra) => ({ platform: 'windows', version: '2.5.0', ...extra });
  const rows = [
    [{ data: { releases: [win({ is_recommended: 1 })] } }, '2.5.0'],
    [{ data: { releases: [win({ is_recommended: true, version: '2.6.0' })] } }, '2.6.0'],
    [{ data: { releases: [win({ is_recommended: 0 }), win({ is_recommended: '1' })] } }, null],
    [{ data: { releases: [{ platform: 'macos', version: '9', is_recommended: 1 }, win({ is_recommended: 2, version: '2.7.0' })] } }, '2.7.0'],
    [{ data: { releases: [null, 'x', win({ is_recommended: Number.NaN })] } }, null],
    [{ data: { releases: 'none' } }, null],
    [{ data: [] }, null],
    [null, null],
  ];
  rows.forEach(([env, version], i) => {
    const found = recommendedRelease(env);
    assert.equal(found ? found.version : null, version, `case ${i}`);
  });
  assert.deepEqual(releaseNotes(' one \r\n\n two\n   \nthree '), ['one', 'two', 'three']);
  assert.deepEqual(releaseNotes(undefined), []);
  assert.deepEqual(releaseNotes(['x']), []);
});

test('the expected size, the progress view and the download path', () => {
  const cases = [
    [0, 0], [5, 5], [2 ** 53 - 1, 2 ** 53 - 1], ['123', 123], ['007', 7],
    [-1, null], [1.5, null], [2 ** 53, null], ['9007199254740993', null], ['12a', null], [' 12', null],
    ['', null], ['-3', null], ['1e3', null], [null, null], [true, null], [{}, null], [[4], null], [Number.NaN, null],
    [undefined, null],
  ];
  for (const [given, wanted] of cases) assert.equal(expectedSize(given), wanted, String(given));

  // Progress: one decimal, capped at 100; nothing without a positive total.
  assert.deepEqual([
    progressView({ received: 1, total: 3 }),
    progressView({ received: 5 * 1048576, total: 4 * 1048576 }),
    progressView({ received: 0, total: 0 }),
    progressView({ received: 10, total: -1 }),
    progressView({ received: '10', total: 100 }),
    progressView(null),
  ], [
    { width: '33.3%', text: '下载中 0.0 / 0.0 MB' },
    { width: '100.0%', text: '下载中 5.0 / 4.0 MB' },
    null, null, null, null,
  ]);

  assert.deepEqual([
    downloadPath('../backend/api/download_client.php?id=3', 'http://127.0.0.1:1/'),
    downloadPath('../backend/api/download_client.php?id=3', 'https://exam.example/sub'),
    downloadPath('/files/setup.exe', ''),
    downloadPath('setup.exe?x=1#top', 'http://h'),
  ], ['/backend/api/download_client.php?id=3', '/backend/api/download_client.php?id=3', '/files/setup.exe', '/setup.exe?x=1']);
});

test('catalog entries and category names', () => {
  assert.deepEqual(catalogEntries([{ key: 'a' }, { key: '' }, { key: 3 }, null, 'b', ['c'], { key: 'd', x: 1 }]), [{ key: 'a' }, { key: 'd', x: 1 }]);
  assert.deepEqual(catalogEntries({ key: 'a' }), []);
  assert.deepEqual(categoryNames(['简约', '', '简约', 5, null, '深色']), ['简约', '深色']);
  assert.deepEqual(categoryNames('简约'), []);
});

test('role labels and file filters', () => {
  assert.deepEqual([{ user_type: 'teacher' }, { user_type: 'admin' }, { user_type: 'vip' }, { user_type: 'student' }, { user_type: 'alien' }, null]
    .map(roleLabel), ['教师', '管理员', 'VIP', '学生', '学生', '学生']);
  assert.deepEqual([acceptToExtensions('xlsx,json'), acceptToExtensions('image/*'), acceptToExtensions('.png, ,.txt'), acceptToExtensions('')],
    [['xlsx', 'json'], ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'], ['png', 'txt'], []]);
  assert.deepEqual(['C:\\Users\\u\\a.png', '/home/u/b.json', '', 'dir/'].map(baseName), ['a.png', 'b.json', 'file', 'file']);
});
