#pragma once

// Data protection for the current user: what the client stores that only
// this user may read (the login cookies) is sealed with AES-256-GCM under a
// random 256-bit key kept in a file of the user's own (mode 0600, in a 0700
// folder under the user's configuration folder, outside the data
// directory). Any process of the same user can unseal it and nobody else
// can; a data folder copied to another user or machine cannot be unsealed
// there. There is no built-in key and no fallback to clear text: when
// sealing fails, the caller stores nothing.

#include "support/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace velmor::platform {

// The sealed form of the bytes: a version byte, a random 96-bit nonce, the
// cipher text and the 128-bit tag. Creates the key on first use.
Result<std::string> protect_for_user(std::string_view bytes);

// The bytes back; fails when the blob is damaged, was sealed under another
// key, or no key exists.
Result<std::string> unprotect_for_user(std::string_view blob);

// Where the key lives (for tests and diagnostics).
std::filesystem::path protection_key_path();

// Cryptographically random bytes.
Result<std::string> random_bytes(std::size_t count);

}  // namespace velmor::platform
