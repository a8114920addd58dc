/*
 * Computes SHA-256 digests piece by piece over a libcrypto context hidden from the header, and
 * writes and compares them as hexadecimal text. The context is made ready on construction and
 * again after each finish, so one object can digest several inputs in turn.
 */
#include "support/sha256.hpp"

#include <openssl/evp.h>

#include <new>

namespace velmor {

struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> md;

    void start() {
        if (EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
            throw std::bad_alloc();
    }
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {
    m_context->md.reset(EVP_MD_CTX_new());
    if (!m_context->md)
        throw std::bad_alloc();
    m_context->start();
}

// Defaulted here, where Context is complete; the unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) {
    // SHA-256 over memory cannot fail once the context exists.
    EVP_DigestUpdate(m_context->md.get(), data.data(), data.size());
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->md.get(), digest.data(), &length);
    // A finalised context takes no more data until it is initialised again.
    m_context->start();
    return digest;
}

std::string hex_encode_digest(const Sha256::Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (std::uint8_t byte : digest) {
        // The high half comes first: 0xAF gives "af".
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::string sha256_hex(std::string_view data) {
    Sha256 hasher;
    hasher.update(data);
    return hex_encode_digest(hasher.finish());
}

bool digest_text_matches(std::string_view given, std::string_view computed) {
    // Equal lengths are required, so a shortened digest does not match as a prefix, and the loop
    // below can index both texts.
    if (given.empty() || given.size() != computed.size())
        return false;
    for (size_t i = 0; i < given.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(given[i]) != lower(computed[i]))
            return false;
    }
    return true;
}

}  // namespace velmor
