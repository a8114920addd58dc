#pragma once

// Theme packages carry CSS: token values that become declarations on the
// root element, and an extra style sheet. Checks on the raw text are easy to
// dodge (an escaped function name such as "u\72l(" reads as "url(", and
// "image-set" takes a plain string as an address), so these rules read the
// text the way the web engine tokenises it: escapes decoded, comments
// dropped, function names compared without regard to ASCII case.

#include <string_view>

namespace velmor::local {

// True when the CSS can make the engine load nothing but data: addresses:
// no @import in any spelling; every url(...) holds a data: address; inside a
// function that takes an address or a picture (url, src, image, image-set,
// cross-fade, with or without a vendor prefix) every string is a data:
// address and no var(), env() or attr() can put one there later. An address
// is tested as the engine reads it, a string without its own quotes: only
// the tokeniser's white space (space, tab, line feed) may come before
// "data:". Text that is not valid UTF-8 is refused.
bool css_loads_only_data(std::string_view css);

// True when the text is one declaration's value and nothing more, and loads
// nothing but data: addresses: no ";" or braces, written or spelt as
// escapes; every string, comment, url and bracket it opens closed again; and
// no backslash at its end that would escape what follows it.
bool css_is_one_value(std::string_view value);

}  // namespace velmor::local
