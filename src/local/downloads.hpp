#pragma once

// Shared pieces of the plugin and installer downloads.

#include <chrono>
#include <cstdint>
#include <string>

namespace velmor::local {

// The time-out for one download, unless a test has made it shorter.
std::chrono::seconds download_timeout(std::chrono::seconds normal);

// Milliseconds since 1970 for temporary names, 0 when the clock is earlier.
std::uint64_t name_millis();

bool is_success_status(long status);

}  // namespace velmor::local
