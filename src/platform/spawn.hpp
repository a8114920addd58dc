#pragma once

// Starting a program that outlives the client.

#include "support/result.hpp"

#include <filesystem>

namespace velmor::platform {

// Starts the program without arguments in a session of its own, with the
// client's environment, working folder and standard streams; no other
// descriptor of the client reaches it. Does not wait for it. On failure the
// error is the system's description.
Result<void> spawn_detached(const std::filesystem::path& program);

}  // namespace velmor::platform
