// What a killed process leaves behind: every write of the host goes through
// a name that carries the id of the process making it (whole-file writes and
// the copies of a location change: "<name>.tmp-<pid>-<n>"; theme imports:
// "themes/<name>.new-<pid>-<n>"; plugin installations: "plugins/.stage-<id>-<pid>"
// and "plugins/.old-<id>-<pid>"). A process that is killed half way never
// comes back for them, so at start-up those of processes that no longer run
// are removed. Those of a running process (a second client working in the
// same folder) are left alone.
//
// The sweep runs before this process writes anything, so a name that carries
// this process's own id can only come from an earlier process that had the
// same id (ids are reused): it is a leftover too.

#include "local/files.hpp"
#include "local/local.hpp"
#include "platform/platform.hpp"

#include <string_view>

namespace velmor::local {

namespace {

// Deep enough for any plugin package; a deeper tree is not ours.
constexpr int kMaxDepth = 64;

enum class Place { Anywhere, Themes, Plugins };

bool left_by_gone_process(std::int64_t pid) {
    return pid == platform::process_id() || !platform::process_may_be_running(pid);
}

// ".stage-<id>-<pid>" or ".old-<id>-<pid>": the plugin id and the pid, or
// nothing for any other name.
std::optional<std::pair<std::string, std::int64_t>> plugin_transient(std::string_view name,
                                                                     std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    const std::size_t dash = rest.rfind('-');
    if (dash == std::string_view::npos || dash == 0)
        return std::nullopt;
    std::optional<std::int64_t> pid = platform::parse_decimal(rest.substr(dash + 1));
    if (!pid)
        return std::nullopt;
    return std::pair{std::string(rest.substr(0, dash)), *pid};
}

void remove_entry(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// An installation killed between moving the old version aside and moving
// the new one in leaves the old version as the only copy: it goes back to
// its place. When the new version made it, the old one is spare.
void settle_old_version(const fs::path& old, const std::string& id) {
    const fs::path installed = old.parent_path() / id;
    if (is_valid_plugin_id(id)) {
        Result<fs::file_status> status = entry_status(installed);
        if (status.ok() && status.value().type() == fs::file_type::not_found) {
            std::error_code error;
            fs::rename(old, installed, error);
            if (!error)
                return;
        }
    }
    remove_entry(old);
}

void sweep(const fs::path& folder, Place place, int depth, bool recurse) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (auto pid = platform::temp_name_owner(name, ".tmp-"); pid && left_by_gone_process(*pid)) {
            remove_entry(path);
            continue;
        }
        if (place == Place::Themes) {
            if (auto pid = platform::temp_name_owner(name, ".new-"); pid && left_by_gone_process(*pid)) {
                remove_entry(path);
                continue;
            }
        }
        if (place == Place::Plugins) {
            if (auto stage = plugin_transient(name, ".stage-"); stage && left_by_gone_process(stage->second)) {
                remove_entry(path);
                continue;
            }
            if (auto old = plugin_transient(name, ".old-"); old && left_by_gone_process(old->second)) {
                settle_old_version(path, old->first);
                continue;
            }
        }
        // Links are never followed: what they lead to is not ours to sweep.
        Result<fs::file_status> status = entry_status(path);
        if (!recurse || depth >= kMaxDepth || !status.ok() || !fs::is_directory(status.value()))
            continue;
        Place inner = Place::Anywhere;
        if (depth == 0 && name == "themes")
            inner = Place::Themes;
        else if (depth == 0 && name == "plugins")
            inner = Place::Plugins;
        sweep(path, inner, depth + 1, true);
    }
}

}  // namespace

void remove_stale_leftovers() {
    DataPass pass;
    const fs::path data = current_data_dir();
    sweep(data, Place::Anywhere, 0, true);
    // "location.json" and the record of a location change are written
    // beside each other in the default folder, whatever the data directory.
    const fs::path default_dir = default_data_dir();
    if (!same_path(default_dir, data))
        sweep(default_dir, Place::Anywhere, 0, false);
}

}  // namespace velmor::local
