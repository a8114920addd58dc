#pragma once

// Small text rules shared by the package checks: UTF-8 decoding by Unicode
// scalar values and the Unicode White_Space property.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace velmor::local {

// The scalar values of a UTF-8 text, or nothing when it is not valid UTF-8
// (overlong forms, surrogates and values above U+10FFFF are invalid).
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text);

bool is_unicode_white_space(char32_t c);

// ASCII lower-casing. For the needles the package checks search for (ASCII
// words) this finds exactly what full Unicode lower-casing would: the only
// characters outside ASCII that lower-case into ASCII letters are the Kelvin
// sign (to "k", which no needle holds) and the capital I with dot above (to
// "i" followed by a combining dot, which never completes a needle).
std::string ascii_lower(std::string_view text);

}  // namespace velmor::local
