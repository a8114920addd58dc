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

// ---- Theme and plugin packages, updater ----------------------------------

#include "support/json.hpp"
#include "support/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::session {
struct AppState;
}

namespace velmor::local {

// Theme packages: one JSON document per package, stored as
// "themes/{id}.json" in the data directory.
std::filesystem::path themes_dir();
// Nothing when the document passes the host's rules, else the message of the
// first rule it fails.
std::optional<std::string> validate_theme(const Json& document);
bool valid_theme_css(std::string_view css);
Result<Json> import_theme(const std::string& path);
Result<Json> import_theme_text(const std::string& text);
Json list_themes();
Result<void> delete_theme(const std::string& id);

// Plugin packages: zip archives unpacked into "plugins/{id}".
bool is_valid_plugin_id(std::string_view id);
std::optional<std::string> validate_plugin_manifest(const Json& manifest);
// The staging folder joined with an archive entry's name, or the refusal.
Result<std::filesystem::path> check_zip_entry_path(const std::filesystem::path& stage,
                                                   std::string_view name);
Result<Json> plugin_install(const std::string& tmp_path);
Result<void> plugin_uninstall(const std::string& id);
Json plugin_list_installed();

// A finished download: the plugin form carries the digest, the installer
// form does not.
struct DownloadResult {
    std::string path;
    std::optional<std::string> sha256;
    std::uint64_t size = 0;
};
Json to_json(const DownloadResult& result);

Result<DownloadResult> plugin_download(session::AppState& state, const std::string& path,
                                       const std::optional<std::string>& sha256);

// Called with (received, total) each time the whole percentage grows.
using ProgressSink = std::function<void(std::uint64_t received, std::uint64_t total)>;
inline constexpr const char* kUpdateProgressEvent = "update-download-progress";
Result<DownloadResult> update_download(session::AppState& state, const std::string& path,
                                       std::optional<std::uint64_t> expected_size,
                                       const ProgressSink& progress);
// Starts an installer that update_download wrote in this process and that is
// unchanged since; the caller then schedules the exit.
Result<void> update_run_installer(const std::string& path);

// Test seams: shorter download time-outs, and a step run between moving the
// old version of a plugin aside and moving the new one into place.
void set_download_timeout_for_tests(std::optional<std::chrono::seconds> timeout);
void set_plugin_switch_hook_for_tests(std::function<void()> hook);

}  // namespace velmor::local
