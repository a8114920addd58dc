#pragma once

// Local data: the data directory and everything the client keeps in it.

#include "datadir/datadir.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/stream_handlers.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::local {

// ---- The data directory -------------------------------------------------
//
// Which folder it is, and the gate that orders its uses against its moves,
// live below this folder (datadir.hpp); they are named here as well.

using datadir::calls_waiting_for_move_for_tests;
using datadir::choose_data_dir;
using datadir::current_data_dir;
using datadir::DataPass;
using datadir::default_data_dir;
using datadir::is_portable_mode;
using datadir::location_file_path;
using datadir::read_location_file;
using datadir::reset_data_dir_for_tests;
using datadir::run_with_data_pass;
using datadir::set_executable_dir_for_tests;
using datadir::set_move_step_hook_for_tests;

// The "plugins" folder of the current data directory.
std::filesystem::path plugins_dir();

// ---- user files: paths the page names, not tied to the data directory ----

// The file's text (at most 8 MiB, UTF-8; a byte-order mark stays as U+FEFF).
Result<std::string> read_file_text(const std::string& path);
// The file's bytes in standard base64 (at most 12 MiB of file).
Result<std::string> read_file_base64(const std::string& path);

// What the save dialog of "export_file" shows and what is written once the
// user has chosen a file.
struct ExportRequest {
    std::string default_name;
    std::string filter_name;
    std::vector<std::string> filter_extensions;
    std::string content;  // empty when the page's base64 was not canonical
};
ExportRequest prepare_export(const std::string& default_name, const std::string& base64_data,
                             const std::optional<std::string>& filter_name,
                             const std::optional<std::vector<std::string>>& filter_extensions);
// Creates or replaces the file with the content; failures are silent (the
// page was answered long ago).
void write_export(const std::string& path, const std::string& content);

struct DataLocationInfo {
    std::string current;
    bool custom = false;
    std::string default_dir;
    bool first_run = false;
    bool portable = false;
};

DataLocationInfo get_data_location();

struct DataLocationUpdate {
    std::string current;
};

// Moves every entry of the data directory into the target (nothing: the
// default folder), records the choice and switches to it. Refuses unsafe or
// conflicting targets; a move that fails half way is undone before the
// refusal, and one that a kill interrupts is settled at the next start, so
// the data stays whole in one folder.
Result<DataLocationUpdate> set_data_location(const std::optional<std::string>& path);

// Settles a location change that a crash or a kill interrupted (the change
// is recorded before its first entry moves): it is finished when
// "location.json" already names the new folder, else everything goes back to
// the old one. Start-up calls it before anything reads the data; a change
// that cannot be settled yet (one of its folders is missing) stays recorded
// and is tried again at the next start or change. The record of a change
// that another running client is making is left alone.
void settle_interrupted_location_change();

// Removes what writes of processes that no longer run left behind in the
// data directory and beside "location.json": temporary files of whole-file
// writes and of location changes, unfinished theme files, and the staging
// and old-version folders of plugin installations (an old version whose
// replacement never arrived is put back instead). Nothing of a running
// process is touched. Start-up calls it before this process writes anything.
void remove_stale_leftovers();

// Where a target folder is refused as unsafe: a system folder or a root
// alone, by the rules of the path's own style (a drive letter or a share
// marks a Windows path). A target that is not absolute on this system is
// refused as well; that test is made by set_data_location.
enum class PathStyle { Windows, Posix };
PathStyle path_style(std::string_view path);
bool is_system_location(std::string_view path, PathStyle style);

// ---- Page data stores ----------------------------------------------------
//
// None of these fails towards the page: savers ignore write failures and
// loaders answer nothing for a missing or damaged file.

void save_draft(std::int64_t exam_id, const Json& draft);
std::optional<Json> load_draft(std::int64_t exam_id);
void clear_draft(std::int64_t exam_id);

void save_practice(std::int64_t exam_id, const Json& progress);
std::optional<Json> load_practice(std::int64_t exam_id);
void clear_practice(std::int64_t exam_id);

// Appends one practice record, keeping the newest 500.
inline constexpr std::size_t kPracticeStatsLimit = 500;
void record_practice(const Json& stats);
Json load_practice_stats();

// A key is usable when it is not empty and holds only ASCII letters, digits,
// "_", "-" and "."; other keys store and load nothing.
bool is_usable_cache_key(std::string_view key);
void save_local_cache(const std::string& key, const Json& value);
std::optional<Json> load_local_cache(const std::string& key);

// ---- Cached papers ("local_papers") ----------------------------------------

struct CachedPaperSummary {
    std::string cached_at;
    std::int64_t exam_id = 0;
    std::uint64_t question_count = 0;
    std::string title;
};

void cache_paper(std::int64_t exam_id, const Json& paper);
std::optional<Json> get_cached_paper(std::int64_t exam_id);
void delete_cached_paper(std::int64_t exam_id);
std::vector<CachedPaperSummary> list_cached_papers();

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
// With `expected_id`, a package whose manifest names another id is refused.
Result<Json> plugin_install(const std::string& tmp_path,
                            const std::optional<std::string>& expected_id = std::nullopt);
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

// A download from the service: the path is joined to the configured server
// address, the answer's head and then each piece of its body go to the
// handlers, and either handler may stop the transfer by returning false.
// Returns the final status or the description of the failure. The session
// provides it; the host hands it in.
class ServiceDownloads {
public:
    virtual ~ServiceDownloads() = default;
    virtual Result<long> get(const std::string& path, std::chrono::seconds timeout,
                             const StreamHandlers& handlers) = 0;
};

Result<DownloadResult> plugin_download(ServiceDownloads& service, const std::string& path,
                                       const std::optional<std::string>& sha256);

// Called with (received, total) each time the whole percentage grows.
using ProgressSink = std::function<void(std::uint64_t received, std::uint64_t total)>;
inline constexpr const char* kUpdateProgressEvent = "update-download-progress";
Result<DownloadResult> update_download(ServiceDownloads& service, const std::string& path,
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
