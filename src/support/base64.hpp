#pragma once

// Standard base64 (alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks).
// The decoder is strict: it accepts only the one text the encoder would
// write for some bytes, so white space, missing or misplaced padding and
// stray bits in the last character are all refused.

#include "support/result.hpp"

#include <string>
#include <string_view>

namespace velmor {

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or a description of the first fault (in English, as the
// system's other low-level descriptions are).
Result<std::string> base64_decode(std::string_view text);

}  // namespace velmor
