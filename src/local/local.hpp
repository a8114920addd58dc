#pragma once

// Local data: the data directory and everything the client keeps in it.

#include <filesystem>

namespace velmor::local {

// The current data directory, resolved once per process on first use.
std::filesystem::path current_data_dir();

// Forgets the resolved data directory so that the next use resolves it again
// from the current environment. Only tests call it: each test gets its own
// HOME and XDG folders.
void reset_data_dir_for_tests();

// The "plugins" folder of the current data directory.
std::filesystem::path plugins_dir();

}  // namespace velmor::local
