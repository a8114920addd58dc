// Strict base64, UTF-8 checks and the lossy decoding of network text.

#include "support/base64.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

namespace {

// Canonical means that each byte string has exactly one accepted spelling. "QQ==" is "A"; in
// "QR==" the R is 17, binary 010001, whose low four bits belong to no byte and must be zero, so it
// is refused. In "QUJ=" the same holds for the low two bits of J, 001001.
TEST(Base64, DecodesOnlyCanonicalText) {
    struct Case {
        const char* text;
        // An empty string is a successful result here, as the first case shows, so refusal needs a
        // separate value.
        std::optional<std::string> bytes;  // nothing: refused
    } cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"AP8Q", std::string("\0\xff\x10", 3)},
        {"+/+/", "\xfb\xff\xbf"},
        {"QQ", std::nullopt},        // padding required
        {"QQ=", std::nullopt},
        {"QR==", std::nullopt},      // stray bits in the last symbol
        {"QUJ=", std::nullopt},
        {"Q===", std::nullopt},
        {"QQ==QQ==", std::nullopt},  // padding only at the end
        {"Q=Q=", std::nullopt},
        {"QU JD", std::nullopt},     // no white space
        {"QUJD\n", std::nullopt},
        {"QUJ-", std::nullopt},      // not the URL-safe alphabet
        {"QUJ_", std::nullopt},
        {"====", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = velmor::base64_decode(c.text);
        if (c.bytes) {
            // Stops the test before value() is asked of a failed result.
            ASSERT_TRUE(decoded.ok()) << decoded.error().message;
            EXPECT_EQ(decoded.value(), *c.bytes);
            // Encoding must give back the very text that was decoded, which checks the encoder's
            // padding with the same table.
            EXPECT_EQ(velmor::base64_encode(*c.bytes), c.text);
        } else {
            ASSERT_FALSE(decoded.ok());
            EXPECT_FALSE(decoded.error().message.empty());
        }
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLength) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        // 37 and 256 share no factor, so the first 256 steps produce each byte value once (0, 37,
        // 74, ... 222, 3, ...). The string grows by one byte per round, so all three padding cases
        // keep recurring.
        bytes += static_cast<char>(i * 37 % 256);
        auto decoded = velmor::base64_decode(velmor::base64_encode(bytes));
        ASSERT_TRUE(decoded.ok()) << i;
        ASSERT_EQ(decoded.value(), bytes) << i;
    }
}

// A valid beginning that is cut short becomes one mark, but a byte that cannot follow its lead
// ends the part at once. After E0 the next byte must be A0 to BF, so E0 80 AF gives three marks.
TEST(Utf8, ReplacesEachMaximalIllFormedPartOnce) {
    const std::string r = "\xEF\xBF\xBD";
    // In the table "a\xFF" and "b" are separate literals because b is a hex digit and would
    // otherwise be read as part of the escape.
    struct Case {
        std::string bytes;
        std::string lossy;
        bool valid;
    } cases[] = {
        {"plain", "plain", true},
        {"中文\xF0\x9F\x98\x80", "中文\xF0\x9F\x98\x80", true},
        {"\xEF\xBB\xBFmark", "\xEF\xBB\xBFmark", true},
        {"a\xFF" "b", "a" + r + "b", false},
        {"\xE4\xB8", r, false},             // a sequence cut short counts once
        {"\xE0\x80\xAF", r + r + r, false}, // overlong: every byte on its own
        {"\xED\xA0\x80", r + r + r, false}, // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r, false},  // above U+10FFFF
        {"\xF0\x9F\x98", r, false},
        {"\xC2", r, false},
        {"\x80\x80", r + r, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Well-formed input must come back unchanged, a leading byte-order mark included.
        EXPECT_EQ(velmor::utf8_lossy(c.bytes), c.lossy);
        EXPECT_EQ(velmor::is_valid_utf8(c.bytes), c.valid);
    }
}

}  // namespace
