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

// True unless it is certain that no process with this id runs: an id that
// is not a process's (zero, negative, too large) and a process of another
// user count as running, so that nothing of theirs is ever taken for a
// leftover.
bool process_may_be_running(std::int64_t pid);

// A name beside `path` for a file or folder while it is being written: the
// path followed by ".tmp-", this process's id, "-" and a number no other call
// of this process gets. Whatever a killed process leaves under such a name
// tells whose it was.
fs::path temp_sibling(const fs::path& path);

// A number of 1 to 18 decimal digits (a process id in a name); nothing for
// any other text.
std::optional<std::int64_t> parse_decimal(std::string_view digits);

// The id of the process that made a temporary name: for "<stem><marker><pid>-<n>"
// (marker ".tmp-" of temp_sibling, ".new-" of write_file_new) the pid, and
// the stem in `stem` when given; nothing for any other name.
std::optional<std::int64_t> temp_name_owner(std::string_view name, std::string_view marker,
                                            std::string_view* stem = nullptr);

// Reads a whole file; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const fs::path& path);

// Writes a whole file through a temporary file in the same folder that is
// flushed and then renamed over the target, so a crash never leaves a
// half-written file. On failure returns the system's description.
Result<void> write_file_atomic(const fs::path& path, std::string_view content);

// The system's description of the last error (errno), for messages.
std::string errno_text(int error);

}  // namespace velmor::platform
