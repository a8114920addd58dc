/*
 * Decodes UTF-8 into code points, so that the theme checks can count a name's characters and spot
 * blank text, and lower-cases ASCII for their substring searches.
 */
#include "local/text_rules.hpp"

#include <string>

namespace velmor::local {

std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    // Each scalar takes at least one byte, so this capacity suffices; empty text yields an empty
    // vector, not nullopt.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        unsigned char b0 = byte(i);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        size_t length;
        char32_t value;
        char32_t minimum;
        if ((b0 & 0xE0) == 0xC0) {
            length = 2, value = b0 & 0x1F, minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3, value = b0 & 0x0F, minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4, value = b0 & 0x07, minimum = 0x10000;
        } else {
            // A stray continuation byte (0x80 to 0xBF) or 0xF8 and above cannot lead a sequence.
            return std::nullopt;
        }
        // Must precede the loop, which reads up to i + length - 1 unchecked.
        if (i + length > text.size())
            return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            unsigned char b = byte(i + k);
            if ((b & 0xC0) != 0x80)
                return std::nullopt;
            // E2 82 AC goes 0x2, 0x82, 0x20AC.
            value = (value << 6) | (b & 0x3F);
        }
        // C0 80 gives 0, below its minimum 0x80, so it fails here.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return std::nullopt;
        out.push_back(value);
        i += length;
    }
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Bytes of multi-byte characters are outside A-Z, so they stay unchanged and offsets match the
    // input.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace velmor::local
