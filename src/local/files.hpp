#pragma once

// Helpers shared by the files of this folder: the path tests of the data
// directory, the per-file locks of the stores and whole-file JSON reads and
// writes.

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

// Paths compared element by element: repeated separators, "." elements and a
// trailing separator do not count; every element compares exactly.
bool same_path(const fs::path& a, const fs::path& b);
// True when b's elements are the first elements of a (a path starts with
// itself).
bool starts_with(const fs::path& a, const fs::path& b);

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

// Replaces the current data directory under the exclusive lock; only the
// location change calls it.
void replace_data_dir(const fs::path& dir);

// The gate closed for a move of the data directory: taken once the passes
// already held have ended, opened again when it goes. Nothing when the
// calling thread holds a pass itself (it would wait for itself).
class MoveHold {
public:
    static std::optional<MoveHold> take();
    MoveHold(MoveHold&& other) noexcept;
    MoveHold& operator=(MoveHold&&) = delete;
    ~MoveHold();
    // Runs the test seam after an entry has moved.
    void step(std::size_t moved, std::size_t total) const;

private:
    MoveHold() = default;
    bool m_held = true;
};

enum class JsonLayout { Compact, Indented };
Result<void> write_json_file(const fs::path& path, const Json& value, JsonLayout layout);

}  // namespace velmor::local
