#pragma once

// Stand-ins for the operating system services the client needs: known
// folders, the executable's folder, the temporary folder, and whole-file
// reads and writes.

#include "support/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::platform {

namespace fs = std::filesystem;

// The user's roaming application-data folder: $XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share; "." (the working directory) when
// neither is usable ($HOME unset or not absolute).
fs::path roaming_data_dir();

// The user's configuration folder: $XDG_CONFIG_HOME when absolute, else
// ~/.config. Kept apart from the data directory.
fs::path config_dir();

// The folder that holds the running executable (from /proc/self/exe), or
// nothing when it cannot be read.
std::optional<fs::path> executable_dir();

// The system's temporary folder ($TMPDIR when absolute, else /tmp).
fs::path temp_dir();

// Milliseconds since 1970-01-01 UTC and this process's id, for the names of
// temporary files.
std::int64_t unix_millis();
std::int64_t process_id();

// Reads a whole file; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const fs::path& path);

// Writes a whole file through a temporary file in the same folder that is
// flushed and then renamed over the target, so a crash never leaves a
// half-written file. On failure returns the system's description.
Result<void> write_file_atomic(const fs::path& path, std::string_view content);

// The system's description of the last error (errno), for messages.
std::string errno_text(int error);

}  // namespace velmor::platform
