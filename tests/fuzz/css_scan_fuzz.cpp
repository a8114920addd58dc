// The CSS checks of theme packages, on any text: they end on every input,
// a value that passes loads only data: addresses by the sheet rule too, and
// values that pass still pass that rule once the page has joined them into
// the style text of the root element, so none of them reaches past its own
// declaration into the next. Nothing that passes nests its brackets deeper
// than the bound, a value counting the rule it goes into, by a count of its
// own that reads brackets as plain characters.

#include "local/css_scan.hpp"
#include "sandbox.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// How deep the brackets of the text nest, each "(", "[" or "{" opening one
// level and a closing bracket taking off the innermost when it matches it.
// Nothing for a text in which some bracket might not be one: a quote, a
// backslash, a comment or a url make brackets into text (there the count
// could only be wrong, and the checks' own tokeniser decides).
std::optional<std::size_t> plain_nesting(std::string_view text) {
    if (text.find_first_of("\"'\\") != std::string_view::npos || text.find("/*") != std::string_view::npos)
        return std::nullopt;
    for (std::size_t at = 0; at + 4 <= text.size(); ++at)
        if ((text[at] | 0x20) == 'u' && (text[at + 1] | 0x20) == 'r' && (text[at + 2] | 0x20) == 'l' &&
            text[at + 3] == '(')
            return std::nullopt;
    std::string open;
    std::size_t deepest = 0;
    for (char c : text) {
        if (c == '(' || c == '[' || c == '{') {
            open.push_back(c);
            deepest = std::max(deepest, open.size());
        } else if (!open.empty() && ((c == ')' && open.back() == '(') || (c == ']' && open.back() == '[') ||
                                     (c == '}' && open.back() == '{'))) {
            open.pop_back();
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::size_t> nesting = plain_nesting(text);

    const bool sheet = local::css_loads_only_data(text);
    if (sheet && nesting)
        fuzz::check(*nesting <= local::kMaxCssNesting, "a sheet that passes nests deeper than the bound");
    if (!local::css_is_one_value(text))
        return 0;
    fuzz::check(sheet, "a value that passes loads more than data: addresses as a sheet");
    if (nesting)
        fuzz::check(*nesting + 1 <= local::kMaxCssNesting,
                    "a value that passes nests deeper than the bound inside its rule");
    const std::string joined = ":root{--a:" + text + ";--b:" + text + ";--c:red}";
    fuzz::check(local::css_loads_only_data(joined), "values that pass load more than data: addresses once joined");
    return 0;
}
