#include "host/host.hpp"
#include "local/local.hpp"
#include "session/session.hpp"

#include <chrono>
#include <filesystem>

namespace velmor::host {

std::string_view app_version() { return VELMOR_VERSION; }

void reveal_main_window(const std::shared_ptr<std::atomic<bool>>& flag, AppHandle& app) {
    // The flag is set before the windows are looked up, so a reveal that finds
    // no main window is never retried.
    if (flag->exchange(true, std::memory_order_seq_cst))
        return;
    if (app.has_window(kMainLabel)) {
        app.show_window(kMainLabel);
        app.focus_window(kMainLabel);
    }
    if (app.has_window(kSplashLabel))
        app.destroy_window(kSplashLabel);
}

void on_main_window_destroyed(std::string_view label, AppHandle& app) {
    if (label != kMainLabel)
        return;
    if (app.has_window(kSplashLabel))
        app.destroy_window(kSplashLabel);
}

void exit_after_installer(Services& services) {
    AppHandle& app = *services.app;
    services.delayed.after(std::chrono::milliseconds(1200), [&app] { app.request_exit(0); });
}

void app_setup(Services& services) {
    AppHandle& app = *services.app;
    // Before anything reads the data: a location change that a crash cut
    // short is finished or undone, so the folder chosen below holds all of
    // it; then what killed writes left behind goes, while this process has
    // written nothing yet.
    local::settle_interrupted_location_change();
    local::remove_stale_leftovers();
    services.state = session::build_app_state();

    std::error_code ignored;
    const std::filesystem::path plugins = local::plugins_dir();
    std::filesystem::create_directories(plugins, ignored);
    app.allow_asset_folder(plugins.string());

    auto flag = std::make_shared<std::atomic<bool>>(false);
    app.listen(kAppReadyEvent, [flag, &app](const Json&) { reveal_main_window(flag, app); });
    services.delayed.after(std::chrono::seconds(8), [flag, &app] { reveal_main_window(flag, app); });
}

}  // namespace velmor::host
