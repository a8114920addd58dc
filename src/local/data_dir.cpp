// Which folder is the data directory, and what the page learns about it.

#include "local/files.hpp"
#include "local/local.hpp"
#include "platform/platform.hpp"

#include <mutex>
#include <shared_mutex>

namespace velmor::local {

namespace {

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
    fs::path chosen = choose_data_dir(executable_folder(), read_location_file());
    // A folder that cannot be made is not fatal here: the commands that use
    // it fail or find nothing in their own ways.
    std::error_code ignored;
    fs::create_directories(chosen, ignored);
    return chosen;
}

}  // namespace

fs::path current_data_dir() {
    DataDirCell& cell = data_dir_cell();
    {
        std::shared_lock lock(cell.mutex);
        if (cell.dir)
            return *cell.dir;
    }
    std::unique_lock lock(cell.mutex);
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

fs::path location_file_path() { return default_data_dir() / "location.json"; }

std::optional<std::string> read_location_file() {
    std::optional<Json> value = read_json_file(location_file_path());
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
    return default_data_dir();
}

bool is_portable_mode() {
    std::optional<fs::path> folder = executable_folder();
    if (!folder)
        return false;
    fs::path portable = *folder / "data";
    return is_a_directory(portable) && same_path(portable, current_data_dir());
}

fs::path plugins_dir() { return current_data_dir() / "plugins"; }

DataLocationInfo get_data_location() {
    fs::path current = current_data_dir();
    fs::path default_dir = default_data_dir();
    bool portable = is_portable_mode();

    DataLocationInfo info;
    info.current = path_text(current);
    info.default_dir = path_text(default_dir);
    info.portable = portable;
    info.custom = !portable && !same_path(current, default_dir);
    // "location.json" is written by both answers of the first-run dialog, so
    // it doubles as the marker that the dialog was answered.
    info.first_run = false;
    if (!portable) {
        info.first_run = true;
        for (const char* name : {"config.json", "cookies.json", "practice_stats.json", "local_papers",
                                 "location.json"}) {
            if (path_exists(default_dir / name)) {
                info.first_run = false;
                break;
            }
        }
    }
    return info;
}

}  // namespace velmor::local
