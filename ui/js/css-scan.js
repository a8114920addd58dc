// Theme packages carry CSS: token values that become declarations on the
// root element, and an extra style sheet. Checks on the raw text are easy to
// dodge (an escaped function name such as "u\72l(" reads as "url(", and
// image-set takes a plain string as an address), so these rules read the
// text the way the web engine tokenises it: escapes decoded, comments
// dropped, function names compared without regard to ASCII case.
//
// The tokeniser follows the CSS syntax rules closely enough that every
// function name, at-keyword, string and url it reports is the one the engine
// reads. Tokens that no rule looks at are kept only as far as telling them
// apart keeps the rest right (a number's unit is not a function, "-->" is
// not an identifier). It walks UTF-16 code units: every character that
// matters to it is ASCII, and every unit of a character outside ASCII is a
// letter of a name to it, as the character is. Texts are slices of the
// source unless an escape changes them, so a sheet with pictures of
// megabytes costs no copies.

const END = -1;

const isDigit = (c) => c >= 0x30 && c <= 0x39;
const isHex = (c) => isDigit(c) || (c >= 0x61 && c <= 0x66) || (c >= 0x41 && c <= 0x46);
const isLetter = (c) => (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a);
const isNameStart = (c) => isLetter(c) || c === 0x5f || c >= 0x80;
const isName = (c) => isNameStart(c) || isDigit(c) || c === 0x2d;
const isSpace = (c) => c === 0x0a || c === 0x09 || c === 0x20;
const isQuote = (c) => c === 0x22 || c === 0x27;
const isNonPrintable = (c) => (c >= 0 && c <= 0x08) || c === 0x0b || (c >= 0x0e && c <= 0x1f) || c === 0x7f;
const isValidEscape = (a, b) => a === 0x5c && b !== 0x0a;
const [SEMICOLON, OPEN_BRACE, CLOSE_BRACE, OPEN_PAREN, CLOSE_PAREN] = [0x3b, 0x7b, 0x7d, 0x28, 0x29];

function startsIdent(a, b, c) {
  if (a === 0x2d) return isNameStart(b) || b === 0x2d || isValidEscape(b, c);
  if (isNameStart(a)) return true;
  return isValidEscape(a, b);
}

function startsNumber(a, b, c) {
  if (a === 0x2b || a === 0x2d) return isDigit(b) || (b === 0x2e && isDigit(c));
  if (a === 0x2e) return isDigit(b);
  return isDigit(a);
}

const asciiLower = (text) => text.replace(/[A-Z]+/g, (m) => m.toLowerCase());

// Kinds of token handed to a visitor.
const WS = 0;
const IDENT = 1;
const FUNCTION = 2;
const AT = 3;
const STRING = 4;
const BAD_STRING = 5;
const URL = 6;
const BAD_URL = 7;
const OPEN = 8;
const CLOSE = 9;
const SEMI = 10;
const OTHER = 11;

// Calls visit(kind, text, mark) for every token in order until it returns
// false. text is the name or the value, escapes decoded; a bad url keeps
// everything up to its ")" as its text, so that it can be judged too; mark is
// the bracket of OPEN and CLOSE. The result tells whether visit stopped the
// scan, and two things a value is judged by: `runsPastEnd`, a comment,
// string or url left open at the end, or a backslash at the very end, so
// that text placed after it would be read as part of it; and
// `escapesDeclarationEnd`, an escape that spells ";" or a brace, which the
// engine reads as a letter, but a value is held to what it looks like too.
function scan(source, visit) {
  // Line breaks become one line feed and NUL the replacement character, as
  // the engine does before it tokenises.
  const s = source.replace(/\r\n?|\f/g, '\n').replace(/\0/g, '\ufffd');
  const n = s.length;
  const result = { stopped: false, runsPastEnd: false, escapesDeclarationEnd: false };
  let at = 0;
  const peek = (k = 0) => (at + k < n ? s.charCodeAt(at + k) : END);
  const next = () => { const c = peek(); if (at < n) at += 1; return c; };

  // A text read piece by piece: slices of the source, and decoded escapes
  // between them.
  let textStart = 0;
  let textSoFar = null;
  const beginText = () => { textStart = at; textSoFar = null; };
  const cutText = (end = at) => {
    const piece = s.slice(textStart, end);
    textSoFar = textSoFar === null ? piece : textSoFar + piece;
  };
  const endText = (end = at) => { cutText(end); return textSoFar; };
  // After the backslash: the escape decoded into the text.
  const escapeIntoText = () => {
    cutText(at - 1);
    textSoFar += escape();
    textStart = at;
  };

  function escape() {
    const c = next();
    if (c === END) { result.runsPastEnd = true; return '\ufffd'; }
    let value = c;
    if (isHex(c)) {
      value = parseInt(String.fromCharCode(c), 16);
      for (let digits = 1; digits < 6 && isHex(peek()); digits += 1) {
        value = value * 16 + parseInt(String.fromCharCode(next()), 16);
      }
      if (isSpace(peek())) next();
      if (value === 0 || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff) return '\ufffd';
    }
    if (value === SEMICOLON || value === OPEN_BRACE || value === CLOSE_BRACE) result.escapesDeclarationEnd = true;
    return String.fromCodePoint(value);
  }

  function name() {
    beginText();
    for (;;) {
      const c = peek();
      if (isName(c)) next();
      else if (isValidEscape(c, peek(1))) { next(); escapeIntoText(); } else return endText();
    }
  }

  function skipComments() {
    while (peek() === 0x2f && peek(1) === 0x2a) {
      const close = s.indexOf('*/', at + 2);
      if (close < 0) { at = n; result.runsPastEnd = true; return; }
      at = close + 2;
    }
  }

  function numeric() {
    if (peek() === 0x2b || peek() === 0x2d) next();
    while (isDigit(peek())) next();
    if (peek() === 0x2e && isDigit(peek(1))) { next(); while (isDigit(peek())) next(); }
    if ((peek() === 0x65 || peek() === 0x45)
        && (isDigit(peek(1)) || ((peek(1) === 0x2b || peek(1) === 0x2d) && isDigit(peek(2))))) {
      next();
      if (!isDigit(peek())) next();
      while (isDigit(peek())) next();
    }
    if (startsIdent(peek(), peek(1), peek(2))) name(); // a unit, never a function
    else if (peek() === 0x25) next();
    return visit(OTHER);
  }

  function string(quote) {
    beginText();
    for (;;) {
      const c = peek();
      if (c === quote) { const t = endText(); next(); return visit(STRING, t); }
      if (c === END) { result.runsPastEnd = true; return visit(STRING, endText()); }
      if (c === 0x0a) return visit(BAD_STRING, endText()); // the line break is white space after it
      next();
      if (c === 0x5c) {
        if (peek() === END) { cutText(at - 1); textStart = at; continue; }
        if (peek() === 0x0a) { cutText(at - 1); next(); textStart = at; continue; } // continues the string
        escapeIntoText();
      }
    }
  }

  function badUrl() {
    for (;;) {
      const c = peek();
      if (c === CLOSE_PAREN) { const t = endText(); next(); return visit(BAD_URL, t); }
      if (c === END) { result.runsPastEnd = true; return visit(BAD_URL, endText()); }
      next();
      if (isValidEscape(c, peek())) escapeIntoText();
    }
  }

  // After "url(".
  function url() {
    while (isSpace(peek())) next();
    beginText();
    for (;;) {
      const c = peek();
      if (c === CLOSE_PAREN) { const t = endText(); next(); return visit(URL, t); }
      if (c === END) { result.runsPastEnd = true; return visit(URL, endText()); }
      if (isSpace(c)) {
        const end = at;
        while (isSpace(peek())) next();
        if (peek() === CLOSE_PAREN || peek() === END) {
          if (next() === END) result.runsPastEnd = true;
          return visit(URL, endText(end));
        }
        return badUrl();
      }
      next();
      if (isQuote(c) || c === OPEN_PAREN || isNonPrintable(c)) return badUrl();
      if (c === 0x5c) {
        if (!isValidEscape(c, peek())) return badUrl();
        escapeIntoText();
      }
    }
  }

  function identLike() {
    const text = name();
    if (peek() !== OPEN_PAREN) return visit(IDENT, text);
    next();
    if (asciiLower(text) !== 'url') return visit(FUNCTION, text);
    while (isSpace(peek()) && isSpace(peek(1))) next();
    if (isQuote(peek()) || (isSpace(peek()) && isQuote(peek(1)))) return visit(FUNCTION, text);
    return url();
  }

  function token(c) {
    if (isSpace(c)) { while (isSpace(peek())) next(); return visit(WS); }
    if (isQuote(c)) { next(); return string(c); }
    switch (c) {
      case OPEN_PAREN: case 0x5b: case OPEN_BRACE: next(); return visit(OPEN, null, c);
      case CLOSE_PAREN: case 0x5d: case CLOSE_BRACE: next(); return visit(CLOSE, null, c);
      case SEMICOLON: next(); return visit(SEMI);
      case 0x23:
        next();
        if (isName(peek()) || isValidEscape(peek(), peek(1))) name();
        return visit(OTHER);
      case 0x2b: case 0x2e:
        if (startsNumber(c, peek(1), peek(2))) return numeric();
        next();
        return visit(OTHER);
      case 0x2d:
        if (startsNumber(c, peek(1), peek(2))) return numeric();
        if (peek(1) === 0x2d && peek(2) === 0x3e) { at += 3; return visit(OTHER); }
        if (startsIdent(c, peek(1), peek(2))) return identLike();
        next();
        return visit(OTHER);
      case 0x3c:
        next();
        if (peek() === 0x21 && peek(1) === 0x2d && peek(2) === 0x2d) at += 3;
        return visit(OTHER);
      case 0x40:
        next();
        if (startsIdent(peek(), peek(1), peek(2))) return visit(AT, name());
        return visit(OTHER);
      case 0x5c:
        if (isValidEscape(c, peek(1))) return identLike();
        next();
        return visit(OTHER);
      default:
        break;
    }
    if (isDigit(c)) return numeric();
    if (isNameStart(c)) return identLike();
    next();
    return visit(OTHER);
  }

  for (;;) {
    skipComments();
    const c = peek();
    if (c === END) break;
    if (token(c) === false) { result.stopped = true; break; }
  }
  return result;
}

// A function or at-rule name as the engine compares it: ASCII case folded,
// and without a vendor prefix ("-webkit-image-set" is "image-set").
function bareName(name) {
  const lower = asciiLower(name);
  const prefixed = /^-[^-]+-(.*)$/.exec(lower);
  return prefixed ? prefixed[1] : lower;
}

const ADDRESS_FUNCTIONS = new Set(['url', 'src', 'image', 'image-set', 'cross-fade']);

// Functions that may stand inside an address function: those that take or
// make pictures and colours and compute numbers. Any other (var(), env(),
// attr(), if(), a sheet's own functions, whatever comes next) could hand the
// address function a string that is only known once the page applies it.
const INSIDE_ADDRESS = new Set([
  'type', 'rgb', 'rgba', 'hsl', 'hsla', 'hwb', 'lab', 'lch', 'oklab', 'oklch', 'color', 'color-mix',
  'light-dark', 'calc', 'min', 'max', 'clamp',
]);
const allowedInsideAddress = (name) => ADDRESS_FUNCTIONS.has(name) || INSIDE_ADDRESS.has(name) || /.-gradient$/.test(name);

// The address, as the engine reads it (a url's text, a string's content
// without its own quotes), is a data: one. Before "data:" only the
// tokeniser's white space (space, tab, line feed) may come. The engine's
// address parser drops the other control characters there too, but they are
// refused all the same (no sheet needs them); anything else makes a relative
// address: a quote, a no-break space, U+FEFF or U+2028 before
// "data:x/../a.png" loads the page's own "/a.png".
const isDataAddress = (address) => /^[ \t\n]*data:/i.test(address);

// The deepest a theme's CSS may nest brackets, "(", "[" and "{" of every
// kind, function names and blocks included, whether closed again or not.
// The engine takes time that grows with the square of the nesting to read a
// sheet, so some tens of kilobytes nested without limit hold the page for
// seconds at every start; style sheets people write nest a handful of
// levels. A token value counts the rule it is written into.
export const MAX_NESTING = 64;

const CLOSES = { [OPEN_PAREN]: CLOSE_PAREN, 0x5b: 0x5d, [OPEN_BRACE]: CLOSE_BRACE };

// A visitor that answers false at the first token that could make the
// engine load something other than a data: address, or that opens a bracket
// deeper than MAX_NESTING; with it, whether a bracket closes the innermost
// bracket or function open, and whether all are closed. `enclosing` counts
// the brackets that will be open around the text (a value sits in its
// rule's block).
function dataOnly(enclosing = 0) {
  const open = [];
  let addressDepth = 0;
  // Every bracket, function and block counts, closed later or never.
  const push = (opener) => { open.push(opener); return enclosing + open.length <= MAX_NESTING; };
  const closesInnermost = (mark) => open.length > 0 && CLOSES[open[open.length - 1].mark] === mark;
  const visit = (kind, text, mark) => {
    switch (kind) {
      case AT:
        return bareName(text) !== 'import';
      case URL: case BAD_URL:
        return isDataAddress(text);
      case FUNCTION: {
        const name = bareName(text);
        if (addressDepth > 0 && !allowedInsideAddress(name)) return false;
        const address = ADDRESS_FUNCTIONS.has(name);
        if (address) addressDepth += 1;
        return push({ mark: OPEN_PAREN, name, address });
      }
      case OPEN:
        return push({ mark, name: '', address: false });
      case CLOSE:
        // A bracket that closes nothing open is an ordinary token to the
        // engine, and so it is here.
        if (closesInnermost(mark) && open.pop().address) addressDepth -= 1;
        return true;
      case STRING: case BAD_STRING:
        // Inside an address function every string is an address, but for
        // the media type that type() names.
        return addressDepth === 0 || open[open.length - 1].name === 'type' || isDataAddress(text);
      default:
        return true;
    }
  };
  return { visit, closesInnermost, allClosed: () => open.length === 0 };
}

// True when the CSS can make the engine load nothing but data: addresses:
// no @import in any spelling; every url(...) holds a data: address; inside a
// function that takes an address or a picture (url, src, image, image-set,
// cross-fade, with or without a vendor prefix) every string is a data:
// address and no var(), env() or attr() can put one there later. An address
// is tested as the engine reads it, a string without its own quotes: only
// the tokeniser's white space (space, tab, line feed) may come before
// "data:". And no bracket nests deeper than MAX_NESTING.
export function cssLoadsOnlyData(css) {
  return !scan(css, dataOnly().visit).stopped;
}

// True when the text is one declaration's value and nothing more, and loads
// nothing but data: addresses: no ";" or braces, written or spelt as
// escapes; every string, comment, url and bracket it opens closed again; no
// backslash at its end that would escape what follows it; and, with the
// block of the rule it goes into, no deeper than MAX_NESTING.
export function cssIsOneValue(value) {
  // The sheet rule's brackets are the value's.
  const loads = dataOnly(1);
  const { stopped, runsPastEnd, escapesDeclarationEnd } = scan(value, (kind, text, mark) => {
    if (kind === SEMI || kind === BAD_STRING || kind === BAD_URL) return false;
    if (kind === OPEN && mark === OPEN_BRACE) return false;
    if (kind === CLOSE && !loads.closesInnermost(mark)) return false;
    return loads.visit(kind, text, mark);
  });
  return !stopped && !runsPastEnd && !escapesDeclarationEnd && loads.allClosed();
}
