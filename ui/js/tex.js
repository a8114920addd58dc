// TeX through KaTeX, with a bound on the work one formula may cost.
//
// Formulas come from the service: a paper's author writes its stems, options
// and comments. KaTeX counts macro expansions (`maxExpand`) to stop endless
// loops, but a handful of expansions can still multiply the tokens: each
// `\edef\a{\a\a}` doubles the body of \a in a single expansion, and a macro
// that passes its argument on twice (`\def\d#1#2{#2{#1#1}}`) doubles it on
// every call. Fifteen doublings stay far below the expansion limit and give
// 32,768 tokens, whose parse tree takes the page's thread for seconds to
// build and lay out.
//
// So every token KaTeX's macro expander hands on is counted: each one taken
// from the input or from the token stack (`popToken`), and each one an
// expansion puts on the stack (`pushTokens`). Whatever the parser reads, and
// whatever an expansion copies, passes one of the two, and so does the work
// of nested parsers (KaTeX starts one for a run of Unicode superscripts).
// A formula that needs more than `FORMULA_BUDGET` of them stops with a parse
// error, which KaTeX shows as it shows any formula it cannot read: the TeX
// itself, as text. An ordinary formula, even a long matrix or a chemical
// equation, uses a small part of the budget.
//
// The two methods are KaTeX's own (the interface its macro functions get);
// they are wrapped on the prototype once, and count only while a formula of
// this module is being rendered. When they cannot be found (another KaTeX),
// no formula is rendered at all: the TeX stays as it is.

export const FORMULA_BUDGET = 5000;

const TOO_COMPLEX = '公式过于复杂，未排版';

const meter = { katex: null, left: 0, armed: false };
const metered = new WeakMap(); // katex object -> whether its expander is counted

function charge(count) {
  if (!meter.armed) return;
  meter.left -= count;
  if (meter.left < 0) throw new meter.katex.ParseError(TOO_COMPLEX);
}

// KaTeX hands a macro function the expander itself; one formula made of
// such a macro shows its class.
function expanderPrototype(katex) {
  let proto = null;
  try {
    katex.renderToString('\\velmorProbe', {
      throwOnError: false,
      macros: { '\\velmorProbe': (expander) => { proto = Object.getPrototypeOf(expander); return ''; } },
    });
  } catch { /* no prototype then */ }
  return proto;
}

function installMeter(katex) {
  const proto = expanderPrototype(katex);
  if (!proto || typeof proto.popToken !== 'function' || typeof proto.pushTokens !== 'function'
    || typeof katex.ParseError !== 'function') {
    return false;
  }
  const popToken = proto.popToken;
  const pushTokens = proto.pushTokens;
  proto.popToken = function countedPop() {
    charge(1);
    return popToken.call(this);
  };
  proto.pushTokens = function countedPush(tokens) {
    charge(tokens.length);
    return pushTokens.call(this, tokens);
  };
  return true;
}

// The page's KaTeX when it is loaded and its expander can be counted.
function countedKatex() {
  const katex = globalThis.katex;
  if (!katex || typeof katex.renderToString !== 'function') return null;
  if (!metered.has(katex)) metered.set(katex, installMeter(katex));
  return metered.get(katex) ? katex : null;
}

function arm(katex) {
  meter.katex = katex;
  meter.left = FORMULA_BUDGET;
  meter.armed = true;
}

function disarm() {
  meter.armed = false;
}

// One formula as HTML, or null when there is no KaTeX to count with, the
// formula needs more than the budget, or KaTeX throws. Other TeX KaTeX
// cannot read comes back as KaTeX's own error rendering.
export function texToHtml(tex, { display = false } = {}) {
  const katex = countedKatex();
  if (!katex) return null;
  arm(katex);
  try {
    const html = katex.renderToString(String(tex), { displayMode: display, throwOnError: false, strict: 'ignore' });
    return meter.left < 0 ? null : html;
  } catch {
    return null;
  } finally {
    disarm();
  }
}

// Renders the formulas between `delimiters` in the text of `root` with
// KaTeX's auto-render, each within the budget. Never throws.
export function renderTexIn(root, delimiters) {
  if (!root || typeof globalThis.renderMathInElement !== 'function') return;
  const katex = countedKatex();
  if (!katex) return;
  // Armed before the first formula too: should auto-render not call
  // preProcess, all of root's formulas would share one budget.
  arm(katex);
  try {
    globalThis.renderMathInElement(root, {
      delimiters: delimiters.map((d) => ({ ...d })),
      throwOnError: false,
      // Commands such as \href and \htmlClass stay refused: the TeX comes
      // from the service.
      trust: false,
      // Called before each formula: each gets the whole budget.
      preProcess: (math) => {
        arm(katex);
        return math;
      },
    });
  } catch {
    // Bad TeX never breaks a page.
  } finally {
    disarm();
  }
}
