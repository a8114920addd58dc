// A small Markdown renderer for user-written notes, comments and articles in
// plugin pages, with TeX through KaTeX when the page has loaded it.
//
// Every character of the input is HTML-escaped before any markup is made, so
// every tag in the output is one this module writes itself. Values that end up
// inside attributes (link and picture addresses, alternative texts) are built
// from escaped text only: any part of them that an earlier step had turned into
// markup (a code span, a formula) is put back as its escaped source first, so
// that no input can open or close a quote inside an attribute.

import { texToHtml } from './tex.js';

// Placeholders between the steps. The input is cleaned of these characters
// first: otherwise a crafted placeholder could pull a rendered formula or a
// set-aside tag into a place of the input's choosing.
const FORMULA = '\u0002';  // FORMULA + index + FORMULA: an extracted formula
const DOLLAR = '\u0003';   // an escaped dollar sign
const HELD = '\u0000';     // HELD + index + HELD: markup set aside during the inline rules
const CONTROL_RE = /[\u0000\u0002\u0003]/g;

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

const SAFE_LINK_RE = /^(?:https?:\/\/|\/|#)/i;
const PICTURE_RE = /!\[([^\]\n]*)\]\(([^)\s]+)\)/g;
const LINK_RE = /\[([^\]\n]+)\]\(([^)\s]+)\)/g;

// --- Resources -------------------------------------------------------------

export function resolveAssetUrl(url, base) {
  const u = url === null || url === undefined ? '' : String(url).trim();
  if (!u) return null;
  if (/^(?:https?:|data:|blob:)/i.test(u)) return u;
  if (u.startsWith('#')) return null;
  let rest = u;
  for (;;) {
    if (rest.startsWith('../')) rest = rest.slice(3);
    else if (rest.startsWith('./')) rest = rest.slice(2);
    else break;
  }
  rest = rest.replace(/^\/+/, '');
  if (!rest) return null;
  if (/[\s"'<>()]/.test(rest)) return null;
  const b = base === null || base === undefined ? '' : String(base).replace(/\/+$/, '');
  return b ? `${b}/${rest}` : `/${rest}`;
}

export function stripImages(md) {
  if (md === null || md === undefined) return '';
  return String(md).replace(PICTURE_RE, (_, alt) => alt).trim();
}

export function firstImage(md) {
  if (md === null || md === undefined) return null;
  PICTURE_RE.lastIndex = 0;
  const m = new RegExp(PICTURE_RE.source).exec(String(md));
  return m ? m[2] : null;
}

// --- Mathematics -----------------------------------------------------------

function isSpace(c) { return c !== undefined && /\s/.test(c); }

// Takes TeX out of the raw text, leaving placeholders; code spans and fenced
// blocks are copied untouched so that their dollars stay dollars.
function extractMath(src, formulas) {
  let out = '';
  let i = 0;
  const n = src.length;
  const hold = (tex, display, raw) => {
    formulas.push({ tex, display, raw });
    return FORMULA + (formulas.length - 1) + FORMULA;
  };
  while (i < n) {
    if (src.startsWith('```', i)) {
      const j = src.indexOf('```', i + 3);
      const end = j < 0 ? n : j + 3;
      out += src.slice(i, end);
      i = end;
      continue;
    }
    const c = src[i];
    if (c === '`') {
      const j = src.indexOf('`', i + 1);
      if (j < 0) { out += c; i += 1; continue; }
      out += src.slice(i, j + 1);
      i = j + 1;
      continue;
    }
    if (c === '$' && src[i + 1] === '$') {
      const j = src.indexOf('$$', i + 2);
      if (j >= 0) {
        const tex = src.slice(i + 2, j).trim();
        if (tex) {
          out += hold(tex, true, src.slice(i, j + 2));
          i = j + 2;
          continue;
        }
      }
      out += '$$';
      i += 2;
      continue;
    }
    if (c === '$' && i + 1 < n && !isSpace(src[i + 1])) {
      let close = -1;
      for (let k = i + 2; k < n; k++) {
        const ch = src[k];
        if (ch === '\n' || ch === '\r') break;
        if (ch !== '$') continue;
        const before = src[k - 1];
        const after = src[k + 1];
        if (before === ' ' || before === '\t' || before === '\\') continue;
        if (after !== undefined && after >= '0' && after <= '9') continue;
        close = k;
        break;
      }
      if (close >= 0) {
        out += hold(src.slice(i + 1, close), false, src.slice(i, close + 1));
        i = close + 1;
        continue;
      }
      out += c;
      i += 1;
      continue;
    }
    if (c === '\\' && src[i + 1] === '$') {
      out += DOLLAR;
      i += 2;
      continue;
    }
    out += c;
    i += 1;
  }
  return out;
}

// Without KaTeX, or for a formula KaTeX throws on or that needs more work
// than one formula may cost, the TeX is shown as code.
function renderFormula(f) {
  const html = texToHtml(f.tex, { display: f.display });
  return html === null ? `<code class="km-md-math-raw">${esc(f.tex)}</code>` : html;
}

// --- Inline rules ----------------------------------------------------------

// Runs the inline rules over already escaped text of one block.
function inline(text, ctx) {
  // Markup made by an earlier rule, set aside so that later rules cannot touch
  // it; `source` is the escaped text it was made from.
  const held = [];
  const hold = (html, source) => {
    held.push({ html, source });
    return HELD + (held.length - 1) + HELD;
  };
  // Text that is about to become an attribute value: whatever an earlier step
  // made of it goes back to its escaped source.
  // Sources may hold earlier placeholders themselves, hence the recursion
  // (always to a lower index, so it ends).
  const attrText = (s) => s
    .replace(/\u0000(\d+)\u0000/g, (_, i) => attrText(held[Number(i)].source))
    .replace(/\u0002(\d+)\u0002/g, (_, i) => esc(ctx.formulas[Number(i)]?.raw ?? ''));

  let s = text.replace(/`([^`\n]+)`/g, (whole, code) => hold(`<code class="km-md-code">${code}</code>`, whole));

  s = s.replace(PICTURE_RE, (whole, alt, addr) => {
    const src = pictureUrl(attrText(addr), ctx.base);
    if (src === null) return whole;
    return hold(`<img class="km-md-img" src="${src}" alt="${attrText(alt)}" loading="lazy">`, whole);
  });

  s = s.replace(LINK_RE, (whole, label, addr) => {
    const href = attrText(addr);
    if (!SAFE_LINK_RE.test(href)) return whole;
    // Only the start tag is set aside: the label still takes the later rules.
    const open = hold(`<a href="${href}" target="_blank" rel="noopener noreferrer">`, `[${label}](${addr})`);
    return open + label + '</a>';
  });

  s = s
    .replace(/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>')
    .replace(/__([^_\n]+)__/g, '<strong>$1</strong>')
    .replace(/~~([^~\n]+)~~/g, '<del>$1</del>')
    .replace(/\*([^*\n]+)\*/g, '<em>$1</em>');

  return s.replace(/\u0000(\d+)\u0000/g, (_, i) => held[Number(i)].html);
}

// The address of a picture, from its escaped text, or null when refused.
function pictureUrl(addr, base) {
  if (SAFE_LINK_RE.test(addr)) {
    if (addr.startsWith('/') && base) return base + addr;
    return addr;
  }
  return resolveAssetUrl(addr, base);
}

function inlineLines(text, ctx) {
  return inline(esc(text), ctx).replace(/\n/g, '<br>');
}

// --- Blocks ----------------------------------------------------------------

const BLANK_RE = /^\s*$/;
const HEADING_RE = /^(#{1,6})\s+(\S.*)$/;
const RULE_RE = /^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/;
const QUOTE_RE = /^\s*>\s?/;
const UL_RE = /^\s*[-*]\s+(.*)$/;
const OL_RE = /^\s*\d+[.)]\s+(.*)$/;
const PICTURE_LINE_RE = /^!\[([^\]\n]*)\]\(([^)\s]+)\)$/;
const SEPARATOR_CELL_RE = /^:?-+:?$/;

function cellsOf(line) {
  let t = line.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

function isSeparator(line) {
  if (line === undefined) return false;
  const cells = cellsOf(line);
  return cells.length > 0 && cells.every((c) => SEPARATOR_CELL_RE.test(c));
}

function startsBlock(line) {
  const t = line.trim();
  return line.startsWith('```') || HEADING_RE.test(line) || QUOTE_RE.test(line) ||
    UL_RE.test(line) || OL_RE.test(line) || RULE_RE.test(line) ||
    (t.length > 0 && t.startsWith('|') && t.endsWith('|'));
}

function table(lines, start, ctx) {
  const head = cellsOf(lines[start]);
  const align = cellsOf(lines[start + 1]).map((c) => {
    if (c.startsWith(':') && c.endsWith(':') && c.length > 1) return 'center';
    if (c.endsWith(':')) return 'right';
    return '';
  });
  let i = start + 2;
  const body = [];
  while (i < lines.length && !BLANK_RE.test(lines[i]) && lines[i].includes('|') && !lines[i].startsWith('```')) {
    body.push(cellsOf(lines[i]));
    i += 1;
  }
  const cell = (tag, text, col) => {
    const a = align[col];
    const style = a ? ` style="text-align:${a}"` : '';
    return `<${tag}${style}>${inline(esc(text), ctx)}</${tag}>`;
  };
  const row = (tag, cells) => '<tr>' + head.map((_, col) => cell(tag, cells[col] ?? '', col)).join('') + '</tr>';
  const html = '<div class="km-md-twrap"><table class="km-md-table"><thead>' + row('th', head) +
    '</thead><tbody>' + body.map((r) => row('td', r)).join('') + '</tbody></table></div>';
  return { html, next: i };
}

function parseBlocks(text, ctx) {
  const lines = text.split(/\r\n|\r|\n/);
  const out = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (BLANK_RE.test(line)) { i += 1; continue; }

    if (line.startsWith('```')) {
      const code = [];
      i += 1;
      while (i < lines.length && !lines[i].startsWith('```')) { code.push(esc(lines[i])); i += 1; }
      if (i < lines.length) i += 1;
      out.push(`<pre class="km-md-pre"><code>${code.join('\n')}</code></pre>`);
      continue;
    }

    const h = HEADING_RE.exec(line);
    if (h) {
      const level = h[1].length;
      out.push(`<h${level}>${inline(esc(h[2]), ctx)}</h${level}>`);
      i += 1;
      continue;
    }

    if (RULE_RE.test(line)) { out.push('<hr>'); i += 1; continue; }

    if (line.includes('|') && isSeparator(lines[i + 1])) {
      const t = table(lines, i, ctx);
      out.push(t.html);
      i = t.next;
      continue;
    }

    if (QUOTE_RE.test(line)) {
      const quoted = [];
      while (i < lines.length && QUOTE_RE.test(lines[i])) { quoted.push(lines[i].replace(QUOTE_RE, '')); i += 1; }
      out.push(`<blockquote>${inlineLines(quoted.join('\n'), ctx)}</blockquote>`);
      continue;
    }

    const listRe = UL_RE.test(line) ? UL_RE : OL_RE.test(line) ? OL_RE : null;
    if (listRe) {
      const tag = listRe === UL_RE ? 'ul' : 'ol';
      const items = [];
      let m;
      while (i < lines.length && (m = listRe.exec(lines[i]))) { items.push(`<li>${inline(esc(m[1]), ctx)}</li>`); i += 1; }
      out.push(`<${tag}>${items.join('')}</${tag}>`);
      continue;
    }

    const pic = PICTURE_LINE_RE.exec(line.trim());
    if (pic) {
      const html = inline(esc(line.trim()), ctx);
      // The picture resolved exactly when the rule turned the line into an img.
      if (html.startsWith('<img ')) {
        out.push(`<p class="km-md-imgrow">${html}</p>`);
        i += 1;
        continue;
      }
    }

    const para = [line];
    i += 1;
    while (i < lines.length && !BLANK_RE.test(lines[i]) && !startsBlock(lines[i])) { para.push(lines[i]); i += 1; }
    out.push(`<p>${inlineLines(para.join('\n'), ctx)}</p>`);
  }
  return out.join('');
}

// --- Entry -----------------------------------------------------------------

export function kmMarkdown(md, options = {}) {
  if (md === null || md === undefined) return '';
  const text = String(md).replace(CONTROL_RE, '');
  if (!text.trim()) return '';
  const base = options && options.baseUrl ? esc(String(options.baseUrl).replace(/\/+$/, '')) : '';
  const ctx = { formulas: [], base };
  const extracted = extractMath(text, ctx.formulas);
  const html = parseBlocks(extracted, ctx);
  return html
    .replace(/\u0002(\d+)\u0002/g, (_, i) => {
      const f = ctx.formulas[Number(i)];
      return f ? renderFormula(f) : '';
    })
    .replace(/\u0003/g, '$');
}
