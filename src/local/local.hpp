#pragma once

// Local data: the data directory and everything the client keeps in it.

#include <filesystem>

namespace velmor::local {

// The current data directory, resolved once per process on first use.
std::filesystem::path current_data_dir();

// The "plugins" folder of the current data directory.
std::filesystem::path plugins_dir();

}  // namespace velmor::local
