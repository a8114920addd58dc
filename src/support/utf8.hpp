#pragma once

// UTF-8 checks and the lossy decoding used for text from the network.

#include <string>
#include <string_view>

namespace velmor {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text with every ill-formed sequence replaced by U+FFFD,
// one replacement per maximal ill-formed subpart (the Unicode standard's
// recommended practice, which browsers follow).
std::string utf8_lossy(std::string_view bytes);

}  // namespace velmor
