#pragma once

// Helpers shared by the files of this folder: the path tests of the data
// directory, the per-file locks of the stores and whole-file JSON reads and
// writes.

#include "datadir/datadir.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmor::local {

namespace fs = std::filesystem;

// Status tests that never fail: an error reads as "no".
bool is_a_directory(const fs::path& path);  // links followed
bool path_exists(const fs::path& path);        // links followed

// The entry's own status, links not followed. A missing entry is a status
// of type not_found, not a failure; a failure carries the system's text.
Result<fs::file_status> entry_status(const fs::path& path);

// Paths compared element by element (see datadir.hpp).
using datadir::same_path;
using datadir::starts_with;

// The text form of a path for the page; bytes that are not UTF-8 are
// replaced when the JSON is written.
std::string path_text(const fs::path& path);

// Serialises calls that work on the same file: a draft saved twice at once
// leaves one complete value, two appends at once both land.
class FileLock {
public:
    explicit FileLock(const fs::path& path);

private:
    std::shared_ptr<std::mutex> m_mutex;
    std::lock_guard<std::mutex> m_guard;
};

// The JSON value in a file, or nothing when it is missing, unreadable or not
// exactly one value.
std::optional<Json> read_json_file(const fs::path& path);

using datadir::MoveHold;
using datadir::replace_data_dir;

enum class JsonLayout { Compact, Indented };
Result<void> write_json_file(const fs::path& path, const Json& value, JsonLayout layout);

}  // namespace velmor::local
