// The backend commands the page may call, one row each: name, where it runs,
// and its wrapper, which decodes the page's arguments in order (injected
// values first) and converts the body's result. A name that is not here is
// answered "Command {} not found".

#include "host/commands.hpp"
#include "local/local.hpp"
#include "session/session.hpp"

#include <vector>

namespace velmor::host {

namespace {

Result<Json> convert_void(Result<void> result) {
    if (!result.ok())
        return result.release_error();
    return nothing();
}

Result<Json> convert_download(Result<local::DownloadResult> result) {
    if (!result.ok())
        return result.release_error();
    return local::to_json(result.value());
}

const std::vector<Command> kCommands = {
    {"list_themes", Mode::Task, [](const Args&) -> Result<Json> { return local::list_themes(); }},
    {"import_theme", Mode::Task,
     [](const Args& args) -> Result<Json> {
         auto path = VELMOR_TRY(args.string("path"));
         return local::import_theme(path);
     }},
    {"import_theme_text", Mode::Task,
     [](const Args& args) -> Result<Json> {
         auto text = VELMOR_TRY(args.string("text"));
         return local::import_theme_text(text);
     }},
    {"delete_theme", Mode::Task,
     [](const Args& args) -> Result<Json> {
         auto id = VELMOR_TRY(args.string("id"));
         return convert_void(local::delete_theme(id));
     }},
    {"plugin_download", Mode::Task,
     [](const Args& args) -> Result<Json> {
         if (!args.services().state)  // registered at start-up, before any page runs
             return fail("内部错误：应用状态尚未建立");
         session::AppState& state = *args.services().state;
         auto path = VELMOR_TRY(args.string("path"));
         auto sha256 = VELMOR_TRY(args.optional_string("sha256"));
         return convert_download(local::plugin_download(state, path, sha256));
     }},
    {"plugin_install", Mode::Task,
     [](const Args& args) -> Result<Json> {
         auto tmp_path = VELMOR_TRY(args.string("tmpPath"));
         return local::plugin_install(tmp_path);
     }},
    {"plugin_uninstall", Mode::Task,
     [](const Args& args) -> Result<Json> {
         auto id = VELMOR_TRY(args.string("id"));
         return convert_void(local::plugin_uninstall(id));
     }},
    {"plugin_list_installed", Mode::Task,
     [](const Args&) -> Result<Json> { return local::plugin_list_installed(); }},
    {"update_download", Mode::Task,
     [](const Args& args) -> Result<Json> {
         if (!args.services().state)  // registered at start-up, before any page runs
             return fail("内部错误：应用状态尚未建立");
         session::AppState& state = *args.services().state;
         AppHandle& app = *args.services().app;
         auto path = VELMOR_TRY(args.string("path"));
         auto expected_size = VELMOR_TRY(args.optional_unsigned("expectedSize"));
         auto progress = [&app](std::uint64_t received, std::uint64_t total) {
             app.emit(local::kUpdateProgressEvent, Json{{"received", received}, {"total", total}});
         };
         return convert_download(local::update_download(state, path, expected_size, progress));
     }},
    {"update_run_installer", Mode::Task,
     [](const Args& args) -> Result<Json> {
         AppHandle& app = *args.services().app;
         auto path = VELMOR_TRY(args.string("path"));
         VELMOR_TRY_VOID(local::update_run_installer(path));
         exit_after_installer(app);
         return nothing();
     }},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace velmor::host
