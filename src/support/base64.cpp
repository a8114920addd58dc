/*
 * Turns bytes into padded base64 text and back. Both directions rest on one alphabet: the encoder
 * indexes it, and the decoder looks symbols up in a reverse table built from it at compile time.
 * Decoding checks the length, sets the padding aside, gathers symbols in groups of four, then
 * handles a short last group by the number of symbols left. A refusal is returned as a failed
 * result.
 */
#include "support/base64.hpp"

#include <array>

namespace velmor {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet: 'A' gives 0 and '/' gives 63. Bytes outside it, '=' among them, keep -1,
// which the decoder refuses.
constexpr std::array<signed char, 256> make_values() {
    std::array<signed char, 256> values{};
    for (auto& v : values)
        v = -1;
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return values;
}

constexpr std::array<signed char, 256> kValues = make_values();

std::string describe_symbol(unsigned char c, std::size_t offset) {
    std::string shown = (c >= 0x20 && c < 0x7F) ? std::string("'") + static_cast<char>(c) + "'"
                                                  : "byte " + std::to_string(c);
    return "invalid symbol " + shown + " at offset " + std::to_string(offset);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte from 0x80 up would otherwise sign-extend
        // and spoil its neighbours' bits. "Man" becomes 0x4D616E, which splits into 19, 22, 5, 46,
        // or "TWFu".
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills a symbol and two bits of the next; the other four bits are zero, so "M"
        // gives "TQ==".
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += '=';
    }
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return fail("invalid length " + std::to_string(text.size()) + " (not a multiple of 4)");
    std::size_t padding = 0;
    // At most two '=' count as padding. In "A===" the data ends at offset 2, so the '=' at offset
    // 1 reaches the loop and is refused there.
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::size_t data_end = text.size() - padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned group = 0;
    int count = 0;
    for (std::size_t i = 0; i < data_end; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        signed char v = kValues[c];
        if (v < 0)
            return fail(c == '=' ? "invalid padding at offset " + std::to_string(i) : describe_symbol(c, i));
        group = group << 6 | static_cast<unsigned>(v);
        if (++count == 4) {
            out += static_cast<char>(group >> 16 & 0xFF);
            out += static_cast<char>(group >> 8 & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // What is left is the last group without its padding: 2 or 3 symbols
    // carrying 1 or 2 bytes; the bits beyond them must be zero.
    if (count == 2) {
        // Two symbols carry 12 bits, 8 of them data. "TR==" leaves 0001 in the spare four and is
        // refused, as "TQ==" already stands for that byte.
        if (group & 0x0F)
            return fail("invalid last symbol at offset " + std::to_string(data_end - 1));
        out += static_cast<char>(group >> 4 & 0xFF);
    } else if (count == 3) {
        if (group & 0x03)
            return fail("invalid last symbol at offset " + std::to_string(data_end - 1));
        out += static_cast<char>(group >> 10 & 0xFF);
        out += static_cast<char>(group >> 2 & 0xFF);
    } else if (count == 1) {
        return fail("invalid padding at offset " + std::to_string(data_end));
    }
    return out;
}

}  // namespace velmor
