// Which folder is the data directory.

#include "datadir/datadir.hpp"
#include "platform/platform.hpp"
#include "support/json.hpp"

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace velmor::datadir {

namespace fs = std::filesystem;

namespace {

// Settles on one data folder for the process and compares paths by their elements. The first
// current_data_dir() call reads the recorded location, lets choose_data_dir() pick between the
// portable, recorded and default folders, creates the result if need be and caches it; later calls
// copy the cached path until it is replaced or reset. The cache and the test override of the
// executable's folder are shared between threads, each behind its own mutex.
bool is_a_directory(const fs::path& path) {
    std::error_code error;
    // Links are followed, and a path that cannot be examined counts as no directory instead of
    // throwing.
    return fs::is_directory(fs::status(path, error));
}

// The elements of a path as the comparisons see them.
std::vector<std::string> elements(const fs::path& path) {
    const std::string& text = path.native();
    std::vector<std::string> parts;
    if (!text.empty() && text.front() == '/')
        parts.emplace_back("/");
    size_t start = 0;
    // Empty parts and "." are dropped, so "/a//b/./" gives "/", "a", "b", the same as "/a/b". The
    // leading "/" keeps absolute and relative paths apart. ".." stays as written and links are not
    // resolved: the comparison is on text alone.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

struct DataDirCell {
    // Readers copy the path under the shared lock; the first reader resolves
    // it under the exclusive lock, and a location change replaces it there.
    std::shared_mutex mutex;
    std::optional<fs::path> dir;
};

DataDirCell& data_dir_cell() {
    static DataDirCell cell;
    return cell;
}

struct ExecutableOverride {
    std::mutex mutex;
    // The outer optional says whether an override is in force, the inner one is its answer: an
    // override holding nullopt means that the executable's folder is unknown, not that the
    // platform should be asked.
    std::optional<std::optional<fs::path>> folder;
};

ExecutableOverride& executable_override() {
    static ExecutableOverride value;
    return value;
}

std::optional<fs::path> executable_folder() {
    ExecutableOverride& override_value = executable_override();
    {
        std::lock_guard lock(override_value.mutex);
        if (override_value.folder)
            return *override_value.folder;
    }
    return platform::executable_dir();
}

fs::path init_data_dir_once() {
    // Runs while current_data_dir() holds the exclusive lock, so nothing called from here may ask
    // for the current data folder: the mutex is not recursive and the thread would block itself.
    fs::path chosen = choose_data_dir(executable_folder(), read_location_file());
    // A folder that cannot be made is not fatal here: the commands that use
    // it fail or find nothing in their own ways.
    std::error_code ignored;
    fs::create_directories(chosen, ignored);
    return chosen;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return elements(a) == elements(b); }

bool starts_with(const fs::path& a, const fs::path& b) {
    // Whole elements are compared, so "/a/bc" does not start with "/a/b". A path starts with
    // itself, and an empty b matches any path.
    std::vector<std::string> whole = elements(a);
    std::vector<std::string> prefix = elements(b);
    if (prefix.size() > whole.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (whole[i] != prefix[i])
            return false;
    return true;
}

fs::path current_data_dir() {
    DataDirCell& cell = data_dir_cell();
    {
        std::shared_lock lock(cell.mutex);
        if (cell.dir)
            return *cell.dir;
    }
    std::unique_lock lock(cell.mutex);
    // Checked again because another thread may have resolved or replaced the folder between the
    // two locks.
    if (!cell.dir)
        cell.dir = init_data_dir_once();
    return *cell.dir;
}

void replace_data_dir(const fs::path& dir) {
    DataDirCell& cell = data_dir_cell();
    std::unique_lock lock(cell.mutex);
    cell.dir = dir;
}

void reset_data_dir_for_tests() {
    {
        // The override's lock is released before the cell's is taken. Resolving takes them the
        // other way round, cell first, so holding both here could deadlock.
        ExecutableOverride& override_value = executable_override();
        std::lock_guard lock(override_value.mutex);
        override_value.folder.reset();
    }
    DataDirCell& cell = data_dir_cell();
    std::unique_lock lock(cell.mutex);
    cell.dir.reset();
}

void set_executable_dir_for_tests(std::optional<fs::path> folder) {
    {
        ExecutableOverride& override_value = executable_override();
        std::lock_guard lock(override_value.mutex);
        override_value.folder = std::move(folder);
    }
    DataDirCell& cell = data_dir_cell();
    std::unique_lock lock(cell.mutex);
    cell.dir.reset();
}

fs::path default_data_dir() { return platform::roaming_data_dir() / "VelmorClientWeb"; }

// Kept in the default folder even when the data lives elsewhere, since it must be found before the
// choice is made.
fs::path location_file_path() { return default_data_dir() / "location.json"; }

std::optional<std::string> read_location_file() {
    std::optional<std::string> text = platform::read_file(location_file_path());
    std::optional<Json> value = text ? read_json(*text) : std::nullopt;
    if (!value || !value->is_object())
        return std::nullopt;
    auto dir = value->find("dir");
    if (dir == value->end() || !dir->is_string())
        return std::nullopt;
    return dir->get<std::string>();
}

fs::path choose_data_dir(const std::optional<fs::path>& executable_dir,
                         const std::optional<std::string>& recorded_dir) {
    if (executable_dir) {
        fs::path portable = *executable_dir / "data";
        if (is_a_directory(portable))
            return portable;
    }
    // A relative folder would depend on where the client happened to be
    // started from; the location change never records one.
    if (recorded_dir && !recorded_dir->empty()) {
        fs::path recorded(*recorded_dir);
        if (recorded.is_absolute() && is_a_directory(recorded))
            return recorded;
    }
    // Also reached when the recorded folder is no longer there. Unlike the other two results, this
    // one may not exist yet.
    return default_data_dir();
}

bool is_portable_mode() {
    std::optional<fs::path> folder = executable_folder();
    if (!folder)
        return false;
    fs::path portable = *folder / "data";
    // The folder's existence is not enough: it may have appeared after the choice was cached, or
    // the cached path may have been replaced since.
    return is_a_directory(portable) && same_path(portable, current_data_dir());
}

}  // namespace velmor::datadir
