'use strict';
// The Markdown renderer plugins use: the rule table, and a corpus of hostile
// inputs whose output is parsed as DOM and checked against the only tags and
// attributes the renderer may write.
const { test, expect } = require('../support/fixtures');

const S = 'https://svc.example';

// [input, options, expected HTML]
const TABLE = [
  ['$5 and $6', {}, '<p>$5 and $6</p>'],
  ['$x$', {}, '<p><code class="km-md-math-raw">x</code></p>'],
  ['$$ $$ and $ $', {}, '<p>$$ $$ and $ $</p>'],
  ['\\$x$ costs', {}, '<p>$x$ costs</p>'],
  ['price \\$5', {}, '<p>price $5</p>'],
  ['`$x$` and $a<b$', {}, '<p><code class="km-md-code">$x$</code> and <code class="km-md-math-raw">a&lt;b</code></p>'],
  ['```\n$y$ <b>\n```', {}, '<pre class="km-md-pre"><code>$y$ &lt;b&gt;</code></pre>'],
  ['$$\\frac{1}{2}$$', {}, '<p><code class="km-md-math-raw">\\frac{1}{2}</code></p>'],
  ['[x](javascript:alert(1))', {}, '<p>[x](javascript:alert(1))</p>'],
  ['[x](JAVASCRIPT:alert)', {}, '<p>[x](JAVASCRIPT:alert)</p>'],
  ['[site](HTTPS://a.example/p?q=1&r=2)', {},
    '<p><a href="HTTPS://a.example/p?q=1&amp;r=2" target="_blank" rel="noopener noreferrer">site</a></p>'],
  ['[top](#sec) [rel](/a) [no](a.html)', {},
    '<p><a href="#sec" target="_blank" rel="noopener noreferrer">top</a> ' +
    '<a href="/a" target="_blank" rel="noopener noreferrer">rel</a> [no](a.html)</p>'],
  ['![a](up(1.png)', {}, '<p>![a](up(1.png)</p>'],
  ['![p](../uploads/a.png)', { baseUrl: S },
    `<p class="km-md-imgrow"><img class="km-md-img" src="${S}/uploads/a.png" alt="p" loading="lazy"></p>`],
  ['![p](/uploads/a.png)', { baseUrl: `${S}/` },
    `<p class="km-md-imgrow"><img class="km-md-img" src="${S}/uploads/a.png" alt="p" loading="lazy"></p>`],
  ['![p](/uploads/a.png)', {},
    '<p class="km-md-imgrow"><img class="km-md-img" src="/uploads/a.png" alt="p" loading="lazy"></p>'],
  ['see ![p](./uploads/a.png) here', {},
    '<p>see <img class="km-md-img" src="/uploads/a.png" alt="p" loading="lazy"> here</p>'],
  ['a | b | c\n:--- | :---: | ---:\n1 | 2\n4 | 5 | 6 | 7', {},
    '<div class="km-md-twrap"><table class="km-md-table"><thead><tr><th>a</th><th style="text-align:center">b</th>' +
    '<th style="text-align:right">c</th></tr></thead><tbody><tr><td>1</td><td style="text-align:center">2</td>' +
    '<td style="text-align:right"></td></tr><tr><td>4</td><td style="text-align:center">5</td>' +
    '<td style="text-align:right">6</td></tr></tbody></table></div>'],
  ['1) text\n2) more', {}, '<ol><li>text</li><li>more</li></ol>'],
  ['- a\n1. b', {}, '<ul><li>a</li></ul><ol><li>b</li></ol>'],
  ['# One *two*\n###### six\n####### seven', {}, '<h1>One <em>two</em></h1><h6>six</h6><p>####### seven</p>'],
  ['> q1\n> **q2**', {}, '<blockquote>q1<br><strong>q2</strong></blockquote>'],
  ['***\n- - -', {}, '<hr><ul><li>- -</li></ul>'],
  ['line 1\nline 2\n# head', {}, '<p>line 1<br>line 2</p><h1>head</h1>'],
  ['**b** __c__ ~~d~~ *e*', {}, '<p><strong>b</strong> <strong>c</strong> <del>d</del> <em>e</em></p>'],
  ['<script>alert(1)</script>', {}, '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
  // Emphasis markers inside an address belong to the address.
  ['[x](http://a/__init__.py) and __y__', {},
    '<p><a href="http://a/__init__.py" target="_blank" rel="noopener noreferrer">x</a> and <strong>y</strong></p>'],
  ['', {}, ''],
  ['   \n  ', {}, ''],
];

test('renders the rule table', async ({ app }) => {
  const page = await app.open();
  const got = await page.evaluate(async (cases) => {
    const m = await import('/js/km_markdown.js');
    // The main page loads KaTeX; these rows are about the renderer without it.
    const katex = window.katex;
    window.katex = undefined;
    try {
      return cases.map(([md, opts]) => m.kmMarkdown(md, opts));
    } finally {
      window.katex = katex;
    }
  }, TABLE);
  TABLE.forEach(([md, , want], i) => expect(got[i], JSON.stringify(md)).toBe(want));
});

test('renders formulas with KaTeX when the page has it', async ({ app }) => {
  const page = await app.open();
  const out = await page.evaluate(async () => {
    const m = await import('/js/km_markdown.js');
    const box = document.createElement('div');
    box.innerHTML = m.kmMarkdown('a $x^2$ b\n\n$$\\sum_i i$$\n\n[l](http://h/$y$)');
    return {
      inline: !!box.querySelector('p > .katex'),
      display: !!box.querySelector('.katex-display'),
      raw: box.querySelectorAll('.km-md-math-raw').length,
      href: box.querySelector('a')?.getAttribute('href'),
      linkAttrs: box.querySelector('a')?.getAttributeNames().sort(),
    };
  });
  expect(out).toEqual({ inline: true, display: true, raw: 0, href: 'http://h/$y$', linkAttrs: ['href', 'rel', 'target'] });
});

test('the output takes its look from the tokens inside .km-note-md', async ({ app }) => {
  const page = await app.open();
  const got = await page.evaluate(async () => {
    const m = await import('/js/km_markdown.js');
    const box = document.createElement('div');
    box.className = 'km-note-md';
    box.innerHTML = m.kmMarkdown('# T\n\n**s** `c`\n\n> q\n\na | b\n--- | ---:\n1 | 2');
    document.body.appendChild(box);
    const cs = (sel) => getComputedStyle(box.querySelector(sel));
    const token = (name) => {
      const probe = document.createElement('span');
      probe.style.color = `var(${name})`;
      box.appendChild(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    };
    const out = {
      strong: [cs('strong').color === token('--sky'), cs('strong').fontWeight],
      h1: [cs('h1').fontWeight, cs('h1').marginTop],
      quote: [cs('blockquote').borderLeftWidth, cs('blockquote').borderLeftColor === token('--powder')],
      code: cs('.km-md-code').paddingLeft,
      cells: [cs('td').textAlign, cs('td:last-child').textAlign, cs('th').fontWeight, cs('td').paddingLeft],
    };
    box.remove();
    return out;
  });
  expect(got).toEqual({
    strong: [true, '600'], h1: ['300', '2px'], quote: ['2px', true], code: '6px',
    cells: ['left', 'right', '400', '12px'],
  });
});

test('resolves, strips and finds pictures', async ({ app }) => {
  const page = await app.open();
  const got = await page.evaluate(async () => {
    const m = await import('/js/km_markdown.js');
    return {
      resolve: [
        m.resolveAssetUrl('  ', 'S'), m.resolveAssetUrl(null, 'S'),
        m.resolveAssetUrl('HTTP://x/a.png', 'S'), m.resolveAssetUrl('data:image/png;base64,AA', 'S'),
        m.resolveAssetUrl('blob:abc', 'S'), m.resolveAssetUrl('#frag', 'S'),
        m.resolveAssetUrl('../../uploads/a.png', 'S/'), m.resolveAssetUrl('./../x.png', ''),
        m.resolveAssetUrl('///', 'S'), m.resolveAssetUrl('a b.png', 'S'), m.resolveAssetUrl('a"b.png', 'S'),
        m.resolveAssetUrl('a(1).png', 'S'), m.resolveAssetUrl('javascript:alert(1)', 'S'),
      ],
      strip: m.stripImages('  ![cat](a.png) and ![](b.png) text '),
      first: m.firstImage('x ![a](../u/1.png) ![b](2.png)'),
      none: m.firstImage('no pictures'),
    };
  });
  expect(got.resolve).toEqual([null, null, 'HTTP://x/a.png', 'data:image/png;base64,AA', 'blob:abc', null,
    'S/uploads/a.png', '/x.png', null, null, null, null, null]);
  expect(got.strip).toBe('cat and  text');
  expect(got.first).toBe('../u/1.png');
  expect(got.none).toBeNull();
});

const HOSTILE = [
  '<script>alert(1)</script>',
  '<img src=x onerror=alert(1)>',
  '"><svg onload=alert(1)>',
  '[x](javascript:alert(1))',
  '[x](JaVaScRiPt:alert(1))',
  '[x](data:text/html,<script>alert(1)</script>)',
  '[x](vbscript:msgbox)',
  '![x](javascript:alert(1))',
  '![x" onerror="alert(1)](a.png)',
  '![a](a.png"onerror="alert(1))',
  "![a](a.png'onerror='alert(1))",
  '[a](http://x"onmouseover="alert(1))',
  "[a](http://x'onmouseover='alert(1))",
  '[a](http://x`y onmouseover=alert(1) z`)',
  '[a](/![`x" onclick="y`](p.png))',
  '[a](/$x" onclick="y$)',
  '![a $b" onerror="c$](p.png)',
  '[a](/$$x" onclick="y$$)',
  'a \u00020\u0002 $x" onclick="y$ [l](/\u00020\u0002)',
  '`a` [l](/\u00000\u0000) `b`',
  '| a | b |\n|---|---|\n| <b>x</b> | [y](javascript:z) |',
  '| a |\n| :-: |\n| x" style="color:red |',
  '> <iframe src="x"></iframe>',
  '```\n</code></pre><script>x</script>\n```',
  '`</code><script>x</script>`',
  '**<svg onload=alert(1)>**',
  '[![a](x.png)](javascript:alert(1))',
  '[![a](x.png)](http://ok.example/)',
  '*[a](http://x*y)* __[b](/__c__)__ ~~[c](/~~d~~)~~',
  '# <style>body{display:none}</style>',
  '- <a href="javascript:x">y</a>\n1. <form><input></form>',
  '![a](data:image/svg+xml,<svg onload=alert(1)>)',
  '&lt;script&gt;alert(1)&lt;/script&gt; &amp;',
  '[a](#"><script>x</script>)',
  '$\\href{javascript:alert(1)}{x}$ $\\url{javascript:alert(1)}$',
  '$$\\htmlClass{x}{y}$$ $\\htmlStyle{color:red}{z}$',
];

const HOSTILE_BASE = 'http://s.example/" onerror="alert(1)';

// Runs in the page: renders every input and reports each element or
// attribute outside what the renderer may write. Inside KaTeX's own output
// only script-free markup is accepted (no handlers, no script URLs).
async function audit({ inputs, base, withKatex }) {
  const m = await import('/js/km_markdown.js');
  const katex = window.katex;
  if (!katex) throw new Error('the page has not loaded KaTeX');
  if (!withKatex) window.katex = undefined;
  const TAGS = new Set(['p', 'br', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'pre', 'code', 'blockquote', 'ul', 'ol',
    'li', 'div', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'img', 'a', 'strong', 'del', 'em', 'span']);
  const CLASSES = new Set(['km-md-pre', 'km-md-code', 'km-md-img', 'km-md-imgrow', 'km-md-twrap', 'km-md-table',
    'km-md-math-raw']);
  const ATTRS = {
    a: ['href', 'target', 'rel'], img: ['class', 'src', 'alt', 'loading'], th: ['style'], td: ['style'],
  };
  const SAFE_HREF = /^(?:https?:\/\/|\/|#)/i;
  const SAFE_SRC = /^(?:https?:\/\/|\/|#|data:|blob:)/i;
  const BAD_TAGS = new Set(['script', 'iframe', 'object', 'embed', 'style', 'link', 'meta', 'form', 'input', 'base',
    'foreignobject', 'use', 'image', 'animate', 'set']);
  const problems = [];
  inputs.forEach((input, n) => {
    const html = m.kmMarkdown(input, base ? { baseUrl: base } : {});
    const doc = new DOMParser().parseFromString(`<body><div id="root">${html}</div></body>`, 'text/html');
    const root = doc.getElementById('root');
    const say = (what) => problems.push(`#${n} ${JSON.stringify(input)}: ${what} in ${html}`);
    if (!root || doc.body.children.length !== 1) say('output escaped its container');
    for (const el of root ? root.querySelectorAll('*') : []) {
      const tag = el.localName;
      const inKatex = !!el.closest('.katex, .katex-display');
      for (const name of el.getAttributeNames()) {
        const value = el.getAttribute(name);
        if (/^on/i.test(name)) say(`handler ${name} on ${tag}`);
        if (/^\s*(?:javascript|vbscript|data:text)/i.test(value) && tag !== 'img') say(`script URL in ${tag}@${name}`);
      }
      if (BAD_TAGS.has(tag)) say(`element ${tag}`);
      if (inKatex) continue;
      if (!TAGS.has(tag)) { say(`element ${tag}`); continue; }
      const allowed = ATTRS[tag] || ['class'];
      for (const name of el.getAttributeNames()) {
        if (!allowed.includes(name)) say(`attribute ${name} on ${tag}`);
      }
      if (el.hasAttribute('class') && !['span'].includes(tag) && !CLASSES.has(el.getAttribute('class'))) {
        say(`class ${el.getAttribute('class')} on ${tag}`);
      }
      if (tag === 'span') say('span outside a formula');
      if (tag === 'a') {
        if (!SAFE_HREF.test(el.getAttribute('href') || '')) say(`href ${el.getAttribute('href')}`);
        if (el.getAttribute('target') !== '_blank' || el.getAttribute('rel') !== 'noopener noreferrer') say('link opener');
      }
      if (tag === 'img' && !SAFE_SRC.test(el.getAttribute('src') || '')) say(`src ${el.getAttribute('src')}`);
      if ((tag === 'th' || tag === 'td') && el.hasAttribute('style') &&
          !/^text-align:(?:center|right)$/.test(el.getAttribute('style'))) say(`style ${el.getAttribute('style')}`);
    }
  });
  window.katex = katex;
  return problems;
}

test('hostile inputs never produce markup outside the renderer\'s own', async ({ app }) => {
  const page = await app.open();
  expect(await page.evaluate(audit, { inputs: HOSTILE }), 'without KaTeX').toEqual([]);
  expect(await page.evaluate(audit, { inputs: HOSTILE, base: HOSTILE_BASE }), 'hostile base').toEqual([]);
  expect(await page.evaluate(audit, { inputs: HOSTILE, withKatex: true }), 'with KaTeX').toEqual([]);
});
