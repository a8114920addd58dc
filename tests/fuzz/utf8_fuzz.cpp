// UTF-8: the well-formedness test, the lossy decoding of network text and the
// scalar decoding of the package checks must agree with each other and with
// a plain reading of the Unicode standard's table of well-formed sequences.

#include "local/text_rules.hpp"
#include "sandbox.hpp"
#include "support/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

// The scalar values, or nothing: table 3-7 of the Unicode standard, read
// byte by byte.
std::optional<std::vector<char32_t>> reference_decode(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and miss
    // every range below.
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char b = at(i);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int length = 0;
        // These bounds apply to the second byte only; later bytes always have the full range 0x80
        // to 0xBF.
        unsigned char low = 0x80, high = 0xBF;
        // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to the
        // refusal, as do stray continuation bytes and 0xF5 upwards.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            // A smaller second byte would encode a value below U+0800, which fits in two bytes.
            if (b == 0xE0)
                low = 0xA0;
            // 0xED followed by 0xA0 or more would give the surrogates U+D800 to U+DFFF.
            if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            // A smaller second byte would encode a value below U+10000, which fits in three bytes.
            if (b == 0xF0)
                low = 0x90;
            // Anything higher would pass U+10FFFF, the last code point.
            if (b == 0xF4)
                high = 0x8F;
        } else {
            return std::nullopt;
        }
        // Refuses a sequence cut off by the end of the text, before the loop below could read past
        // it.
        if (i + static_cast<std::size_t>(length) > text.size())
            return std::nullopt;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes.
        // E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
        char32_t value = b & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) {
            const unsigned char c = at(i + static_cast<std::size_t>(k));
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF))
                return std::nullopt;
            value = (value << 6) | (c & 0x3F);
        }
        out.push_back(value);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto expected = reference_decode(text);
    const bool valid = is_valid_utf8(text);
    fuzz::check(valid == expected.has_value(), "is_valid_utf8 disagrees with the table of well-formed sequences");
    const auto scalars = local::decode_utf8(text);
    fuzz::check(scalars.has_value() == valid, "decode_utf8 and is_valid_utf8 disagree");
    if (scalars)
        fuzz::check(*scalars == *expected, "decode_utf8 gives other scalar values");

    const std::string lossy = utf8_lossy(text);
    fuzz::check(is_valid_utf8(lossy), "the lossy decoding is not UTF-8");
    if (valid)
        fuzz::check(lossy == text, "the lossy decoding changed valid text");
    else
        fuzz::check(lossy.find("\xEF\xBF\xBD") != std::string::npos, "invalid text decoded without a replacement");
    // Decoding a second time must change nothing, also where the first pass put in replacements.
    fuzz::check(utf8_lossy(lossy) == lossy, "the lossy decoding is not stable");
    return 0;
}
