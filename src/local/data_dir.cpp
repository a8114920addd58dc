// What the page learns about the data directory.

#include "local/files.hpp"
#include "local/local.hpp"

namespace velmor::local {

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
