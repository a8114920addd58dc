#pragma once

// SHA-256 (FIPS 180-4) through OpenSSL's libcrypto, fed in pieces so that a
// download can be digested as it arrives.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmor {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view data);
    // Ends the digest; the object starts afresh afterwards.
    Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// 64 lower-case hexadecimal digits, two per byte in byte order.
std::string hex_encode_digest(const Sha256::Digest& digest);

std::string sha256_hex(std::string_view data);

// Compares two hexadecimal digests without regard to ASCII letter case; an
// empty text never matches.
bool digest_text_matches(std::string_view given, std::string_view computed);

}  // namespace velmor
