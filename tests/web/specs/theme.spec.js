'use strict';
// The theme runtime: the page's package rules and CSS filter as tables,
// applying packages and built-in looks, switching decorations with the
// theme, and restoring the saved choice at boot through the real host's
// theme store.
const fs = require('node:fs');
const path = require('node:path');
const { test, expect } = require('../support/fixtures');

const base = {
  format: 'velmor-theme', version: 1, id: 'paper-x', name: '纸本', author: 'someone', mode: 'light',
  tokens: { '--sky': '#93A98C' },
};
const M = {
  notObject: '主题包不是 JSON 对象',
  format: '缺少 format: "velmor-theme" 标识',
  version: '不支持的版本（当前仅支持 1）',
  id: 'id 需为 2-40 位小写字母/数字/连字符',
  name: 'name 需为 1-24 个字符',
  mode: 'mode 需为 "light" 或 "dark"',
  tokens: 'tokens 需为非空对象',
  key: (k) => `不支持的令牌：${k}（不在白名单）`,
  value: (k) => `令牌 ${k} 的值不合法（≤64 字符，禁止标签/URL/函数）`,
  swatches: 'swatches 需为合法颜色值数组',
  css: 'css 字段不合法（≤3MB，禁止 @import 与脚本向量，url( 仅允许 data:）',
  decor: 'decor 需为装饰列表（最多 8 项，可选：petals/snow）',
};
const withTokens = (tokens) => ({ ...base, tokens });

// [name, package, expected messages]
const VALIDATION = [
  ['a valid package', base, []],
  ['null', null, [M.notObject]],
  ['a string', 'velmor-theme', [M.notObject]],
  ['a number', 1, [M.notObject]],
  ['an array', [], [M.format, M.version, M.id, M.name, M.mode, M.tokens]],
  ['an empty object, in order and capped at six', {}, [M.format, M.version, M.id, M.name, M.mode, M.tokens]],
  ['format with a trailing blank', { ...base, format: 'velmor-theme ' }, [M.format]],
  ['version as text', { ...base, version: '1' }, [M.version]],
  ['version 2', { ...base, version: 2 }, [M.version]],
  ['a one-letter id', { ...base, id: 'a' }, [M.id]],
  ['an id with capitals', { ...base, id: 'Paper' }, [M.id]],
  ['an id of 41 characters', { ...base, id: 'a'.repeat(41) }, [M.id]],
  ['an id of 40 characters', { ...base, id: 'a'.repeat(40) }, []],
  ['no id', { ...base, id: undefined }, [M.id]],
  ['a name of 24 Chinese characters', { ...base, name: '字'.repeat(24) }, []],
  ['a name of 25 Chinese characters', { ...base, name: '字'.repeat(25) }, [M.name]],
  ['a name of spaces', { ...base, name: '   ' }, [M.name]],
  ['a name of 13 emoji (26 code units)', { ...base, name: '😀'.repeat(13) }, [M.name]],
  ['no name', { ...base, name: undefined }, [M.name]],
  ['mode Dark', { ...base, mode: 'Dark' }, [M.mode]],
  ['tokens missing', { ...base, tokens: undefined }, [M.tokens]],
  ['tokens empty', withTokens({}), [M.tokens]],
  ['tokens an array', withTokens(['--sky']), [M.tokens]],
  ['the token --kami', withTokens({ '--kami': '#fff' }), [M.key('--kami')]],
  ['the token --serif', withTokens({ '--serif': 'serif' }), [M.key('--serif')]],
  ['a whole border value', withTokens({ '--hairline': '1px solid rgba(51, 48, 43, 0.11)' }), []],
  ['values that leave a declaration or fetch', withTokens({
    '--sky': 'url(x)', '--rice': 'URL (x)', '--mint': 'a{b', '--pink': 'a}b', '--powder': 'a<b',
    '--text': 'Expression (1)',
  }), ['--sky', '--rice', '--mint', '--pink', '--powder', '--text'].map(M.value)],
  ['script values', withTokens({ '--ok': 'javascript :x', '--warn': 'BEHAVIOR:x' }), [M.value('--ok'), M.value('--warn')]],
  ['value lengths and kinds', withTokens({
    '--sp-1': 'x'.repeat(64), '--sp-2': 'x'.repeat(65), '--sp-3': '  ', '--sp-4': 8,
  }), [M.value('--sp-2'), M.value('--sp-3'), M.value('--sp-4')]],
  ['seven bad tokens give six messages in key order', { ...base, tokens: Object.fromEntries(
    ['--a', '--b', '--c', '--d', '--e', '--f', '--g'].map((k) => [k, 'x'])) },
  ['--a', '--b', '--c', '--d', '--e', '--f'].map(M.key)],
  ['swatches null', { ...base, swatches: null }, []],
  ['swatches of colours', { ...base, swatches: ['#fafaf8', 'rgba(1, 2, 3, 0.5)'] }, []],
  ['swatches with a number', { ...base, swatches: ['#fff', 5] }, [M.swatches]],
  ['swatches as text', { ...base, swatches: '#fff' }, [M.swatches]],
  ['css null', { ...base, css: null }, []],
  ['css empty', { ...base, css: '' }, [M.css]],
  ['decor null', { ...base, decor: null }, []],
  ['decor with snow twice', { ...base, decor: ['snow', 'snow'] }, []],
  ['decor of eight', { ...base, decor: Array(8).fill('petals') }, []],
  ['decor of nine', { ...base, decor: Array(9).fill('petals') }, [M.decor]],
  ['decor with rain', { ...base, decor: ['petals', 'rain'] }, [M.decor]],
  ['decor as text', { ...base, decor: 'snow' }, [M.decor]],
  ['every later check runs', { ...base, mode: 'x', swatches: [1], css: '@import "a";', decor: 'x' },
    [M.mode, M.swatches, M.css, M.decor]],
];

// [name, sheet, passes]
const CSS = [
  ['a data URL after a space and a quote', ".a{background:url( 'data:image/png;base64,AAAA')}", true],
  // The search on the text skips these, but the engine reads neither as a
  // data: address: a no-break space or an em space is no white space to it,
  // so the first is a broken url and the second one too.
  ['a data URL after a no-break space', '.a{background:url(\u00a0"data:image/png;base64,AA")}', false],
  ['a data URL after an em space and a line break', '.a{background:url(\u2003\n\fdata:x)}', false],
  ['two data URLs', '.a{b:url(data:x)} .c{d:URL("data:y")}', true],
  ['URL( with a web address', '.a{background:URL(http://x.example/a.png)}', false],
  ['a second url( with a web address', '.a{b:url(data:x)} .c{d:url(https://y)}', false],
  ['url( inside a data URL', '.a{b:url(data:image/svg+xml,url(http://e))}', false],
  ['@IMPORT', "@IMPORT 'x.css';", false],
  ['javascript:', '.a{b:JavaScript:alert(1)}', false],
  ['expression(', '.a{width:EXPRESSION(alert(1))}', false],
  ['behavior:', '.a{BEHAVIOR:x}', false],
  ['<script', '</style><SCRIPT>x</script>', false],
  ['blank', ' \n\t ', false],
  ['not text', 42, false],
  ['3 MiB exactly', `/*${'x'.repeat(3 * 1024 * 1024 - 4)}*/`, true],
  ['one unit more', `/*${'x'.repeat(3 * 1024 * 1024 - 3)}*/`, false],
];

// The table the host's import is judged by as well: sheets and token values
// that would load from another host however they spell it, and ones that
// load nothing from outside.
const SHARED = JSON.parse(fs.readFileSync(path.join(__dirname, '../../cases/theme-css.json'), 'utf8'));

async function openPage(app, hash = '', options = {}) {
  const page = await app.open(hash, options);
  await page.waitForFunction(() => document.getElementById('app'));
  return page;
}

test('validateTheme follows the page rules, messages in order', async ({ app }) => {
  const page = await openPage(app);
  const got = await page.evaluate(async (cases) => {
    const { validateTheme, themeTemplate, ALLOWED_TOKENS } = await import('/js/theme.js');
    return {
      results: cases.map(([, pkg]) => validateTheme(pkg)),
      template: validateTheme(JSON.parse(themeTemplate())),
      allowed: ALLOWED_TOKENS,
    };
  }, VALIDATION);
  VALIDATION.forEach(([name, , want], i) => expect(got.results[i], name).toEqual(want));
  expect(got.template).toEqual([M.tokens]);
  expect(got.allowed).toHaveLength(47);
  expect(got.allowed).not.toContain('--kami');
  expect(got.allowed.slice(0, 5)).toEqual(['--sky', '--rice', '--mint', '--pink', '--powder']);
  expect(got.allowed.at(-1)).toBe('--font');
});

test('the CSS filter, as validation and as what applyTheme injects', async ({ app }) => {
  const page = await openPage(app);
  const got = await page.evaluate(async (cases) => {
    const { validateTheme, applyTheme } = await import('/js/theme.js');
    const pkg = { format: 'velmor-theme', version: 1, id: 'css-case', name: 'c', mode: 'light', tokens: { '--sky': '#fff' } };
    return cases.map(([, css]) => {
      const valid = validateTheme({ ...pkg, css }).length === 0;
      // Applied without validation: the sheet is checked again on the way in.
      applyTheme({ ...pkg, css });
      const injected = document.getElementById('custom-theme-css').textContent;
      return { valid, injected: injected === css };
    });
  }, CSS);
  CSS.forEach(([name, , passes], i) => expect(got[i], name).toEqual({ valid: passes, injected: passes }));
});

test('sheets and token values load nothing but data: addresses, as validated and as applied', async ({ app }) => {
  const page = await openPage(app);
  const got = await page.evaluate(async ({ sheets, values }) => {
    const { validateTheme, applyTheme, applyBuiltIn } = await import('/js/theme.js');
    const pkg = { format: 'velmor-theme', version: 1, id: 'css-case', name: 'c', mode: 'light', tokens: { '--sky': '#fff' } };
    const text = (id) => document.getElementById(id).textContent;
    const out = {
      sheets: sheets.map(({ css }) => {
        const valid = validateTheme({ ...pkg, css }).length === 0;
        // Applied without validation: the sheet is checked again on the way in.
        applyTheme({ ...pkg, css });
        return { valid, injected: text('custom-theme-css') === css };
      }),
      values: values.map(({ value }) => {
        const errors = validateTheme({ ...pkg, tokens: { '--sky': value } });
        // So are the token values.
        applyTheme({ ...pkg, tokens: { '--sky': value, '--dur': '1ms' } });
        return { errors, tokens: text('custom-theme') };
      }),
    };
    applyBuiltIn('light');
    return out;
  }, SHARED);
  SHARED.sheets.forEach(({ name, passes }, i) => expect(got.sheets[i], name).toEqual({ valid: passes, injected: passes }));
  SHARED.values.forEach(({ name, value, passes }, i) => expect(got.values[i], name).toEqual({
    errors: passes ? [] : [M.value('--sky')],
    tokens: passes ? `:root{--sky:${value};--dur:1ms}` : ':root{--dur:1ms}',
  }));
});

test('applying packages and built-in looks', async ({ app }) => {
  const page = await openPage(app);
  const got = await page.evaluate(async () => {
    const t = await import('/js/theme.js');
    const root = document.documentElement;
    const ids = () => [...document.head.children].slice(-2).map((e) => e.id);
    const look = () => ({
      theme: root.getAttribute('data-theme'),
      tokens: document.getElementById('custom-theme')?.textContent ?? null,
      css: document.getElementById('custom-theme-css')?.textContent ?? null,
      sky: getComputedStyle(root).getPropertyValue('--sky').trim(),
    });
    const out = {};
    t.applyTheme({
      format: 'velmor-theme', version: 1, id: 'night', name: '夜', mode: 'dark',
      tokens: { '--sky': '#123456', '--kami': '#000', '--dur': '500ms' }, css: '.x{color:red}',
    });
    out.dark = { ...look(), last: ids() };
    t.applyTheme({ format: 'velmor-theme', version: 1, id: 'day', name: '日', mode: 'light', tokens: { '--sky': '#654321' } });
    out.light = look();
    t.applyBuiltIn('dark');
    out.builtInDark = look();
    t.applyBuiltIn('light');
    out.builtInLight = look();
    t.persistTheme('custom:day');
    out.saved = localStorage.getItem(t.THEME_KEY);
    return out;
  });
  expect(got.dark).toMatchObject({ theme: 'dark', tokens: ':root{--sky:#123456;--dur:500ms}', css: '.x{color:red}', sky: '#123456' });
  expect(got.dark.last).toEqual(['custom-theme', 'custom-theme-css']);
  expect(got.light).toMatchObject({ theme: '', tokens: ':root{--sky:#654321}', css: '', sky: '#654321' });
  expect(got.builtInDark).toMatchObject({ theme: 'dark', tokens: null, css: null });
  expect(got.builtInLight).toMatchObject({ theme: '', tokens: null, css: null });
  expect(got.saved).toBe('custom:day');
});

test('decorations start and stop with the theme', async ({ app }) => {
  const page = await openPage(app, '', { reducedMotion: 'no-preference' });
  const pkg = (decor) => ({ format: 'velmor-theme', version: 1, id: 'deco', name: 'd', mode: 'light', tokens: { '--sky': '#fff' }, decor });
  const layers = () => page.evaluate(() => ({
    petals: document.querySelectorAll('#velmor-petals').length,
    snow: document.querySelectorAll('#velmor-snow').length,
    toggle: document.querySelectorAll('#velmor-snow-toggle').length,
  }));
  const apply = (p) => page.evaluate(async (x) => (await import('/js/theme.js')).applyTheme(x), p);

  await apply(pkg(['snow', 'snow']));
  // A second synchronisation while the module may still be loading.
  await apply(pkg(['snow']));
  await expect.poll(layers).toEqual({ petals: 0, snow: 1, toggle: 1 });
  await apply(pkg(['petals']));
  await expect.poll(layers).toEqual({ petals: 1, snow: 0, toggle: 0 });
  await apply(pkg(['petals', 'snow', 'rain']));
  await expect.poll(layers).toEqual({ petals: 1, snow: 1, toggle: 1 });
  await page.evaluate(async () => (await import('/js/theme.js')).applyBuiltIn('dark'));
  await expect.poll(layers).toEqual({ petals: 0, snow: 0, toggle: 0 });
  expect(await page.evaluate(() => [document.getElementById('custom-theme'), document.getElementById('custom-theme-css')]))
    .toEqual([null, null]);
});

// Themes stored through the real host before the page starts.
async function storeTheme(client, pkg) {
  return client.host.call('import_theme_text', { text: JSON.stringify(pkg) });
}

async function bootWith(app, choice, options) {
  if (choice !== undefined) {
    await app.page.addInitScript((value) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      localStorage.setItem('velmor.theme', value);
    }, choice);
  }
  const page = await app.open('', options);
  await app.appReady(1);
  return page;
}

const bootLook = (page) => page.evaluate(() => ({
  saved: localStorage.getItem('velmor.theme'),
  theme: document.documentElement.getAttribute('data-theme'),
  tokens: document.getElementById('custom-theme')?.textContent ?? null,
  css: document.getElementById('custom-theme-css')?.textContent ?? null,
  snow: document.querySelectorAll('#velmor-snow').length,
}));

test('boot restores the saved choice: none, dark and an unknown value', async ({ app }) => {
  const page = await bootWith(app, undefined);
  await expect.poll(() => bootLook(page)).toMatchObject({ saved: null, theme: '', tokens: null });

  await page.evaluate(() => localStorage.setItem('velmor.theme', 'dark'));
  await page.reload();
  await expect.poll(() => bootLook(page)).toMatchObject({ saved: 'dark', theme: 'dark', tokens: null });

  await page.evaluate(() => localStorage.setItem('velmor.theme', 'sepia'));
  await page.reload();
  await expect.poll(() => bootLook(page)).toMatchObject({ saved: 'sepia', theme: '', tokens: null });
});

test('boot applies a stored custom package with its decorations', async ({ app, client }) => {
  await storeTheme(client, {
    ...base, id: 'snowy', mode: 'dark', tokens: { '--sky': '#0a0b0c' }, css: '.snowy{color:red}', decor: ['snow'],
  });
  const page = await bootWith(app, 'custom:snowy', { reducedMotion: 'no-preference' });
  await expect.poll(() => bootLook(page)).toEqual({
    saved: 'custom:snowy', theme: 'dark', tokens: ':root{--sky:#0a0b0c}', css: '.snowy{color:red}', snow: 1,
  });
});

test('boot drops a saved package that is gone or that the page refuses', async ({ app, client }) => {
  // Accepted by the host's rules, refused by the page's (--kami is not in the list).
  await storeTheme(client, { ...base, id: 'host-only', tokens: { '--kami': '#fff' } });
  const page = await bootWith(app, 'custom:host-only');
  await expect.poll(() => bootLook(page)).toMatchObject({ saved: null, theme: '', tokens: null });

  await page.evaluate(() => localStorage.setItem('velmor.theme', 'custom:missing'));
  await page.reload();
  await expect.poll(() => bootLook(page)).toMatchObject({ saved: null, theme: '', tokens: null });
});
