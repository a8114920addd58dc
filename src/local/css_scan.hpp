#pragma once

// Theme packages carry CSS: token values that become declarations on the
// root element, and an extra style sheet. Checks on the raw text are easy to
// dodge (an escaped function name such as "u\72l(" reads as "url(", and
// "image-set" takes a plain string as an address), so these rules read the
// text the way the web engine tokenises it: escapes decoded, comments
// dropped, function names compared without regard to ASCII case.

#include <cstddef>
#include <string_view>

namespace velmor::local {

// The deepest a theme's CSS may nest brackets, "(", "[" and "{" of every
// kind, function names and blocks included, whether closed again or not.
// The engine takes time that grows with the square of the nesting to read a
// sheet, so some tens of kilobytes nested without limit hold the page for
// seconds at every start; style sheets people write nest a handful of
// levels. A token value counts the rule it is written into.
inline constexpr std::size_t kMaxCssNesting = 64;

// True when the CSS can make the engine load nothing but data: addresses:
// no @import in any spelling; every url(...) holds a data: address; inside a
// function that takes an address or a picture (url, src, image, image-set,
// cross-fade, with or without a vendor prefix) every string is a data:
// address and no var(), env() or attr() can put one there later. An address
// is tested as the engine reads it, a string without its own quotes: only
// the tokeniser's white space (space, tab, line feed) may come before
// "data:". And no bracket nests deeper than kMaxCssNesting. Text that is not
// valid UTF-8 is refused.
bool css_loads_only_data(std::string_view css);

// True when the text is one declaration's value and nothing more, and loads
// nothing but data: addresses: no ";" or braces, written or spelt as
// escapes; every string, comment, url and bracket it opens closed again; no
// backslash at its end that would escape what follows it; and, with the
// block of the rule it goes into, no deeper than kMaxCssNesting.
bool css_is_one_value(std::string_view value);

}  // namespace velmor::local
