// A thrown or rejected value as the text a user reads: the kit's one rule
// (`failureText` in ui.js) and the plugin host's `errMsg`, which builds on it
// and reads an empty message as the value's string form.

import './host-stub.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { failureText } from '../../ui/js/ui.js';
import { errMsg } from '../../ui/js/plugin-loader.js';

const told = { toString: () => 'told' };

// [case, value, failureText, errMsg]
const CASES = [
  ['null', null, '', ''],
  ['undefined', undefined, '', ''],
  ['a rejection string', '读取文件失败：No such file or directory', '读取文件失败：No such file or directory',
    '读取文件失败：No such file or directory'],
  ['an empty string', '', '', ''],
  ['an Error', new Error('请先登录'), '请先登录', '请先登录'],
  ['an Error without a message', new Error(''), '', 'Error'],
  ['a TypeError', new TypeError('x is not a function'), 'x is not a function', 'x is not a function'],
  ['an object with a message', { message: '操作失败' }, '操作失败', '操作失败'],
  ['an object with an empty message', { message: '' }, '', '[object Object]'],
  ['a message that is not a string', { message: 404 }, '404', '404'],
  ['a message of null', { message: null }, '[object Object]', '[object Object]'],
  ['a number', 42, '42', '42'],
  ['an object without a message', told, 'told', 'told'],
];

test('failure texts', () => {
  for (const [name, value, text, pluginText] of CASES) {
    assert.equal(failureText(value), text, `failureText of ${name}`);
    assert.equal(errMsg(value), pluginText, `errMsg of ${name}`);
  }
});
