// The backend commands the page may call, one row each: name, where it runs,
// and its wrapper, which decodes the page's arguments in order (injected
// values first) and converts the body's result, and, for those that work in
// the data directory, Folder::Used. A name that is not here is answered
// "Command {} not found".

#include "host/api_request_args.hpp"
#include "host/commands.hpp"
#include "local/local.hpp"
#include "session/session.hpp"

#include <vector>

namespace velmor::host {

namespace {

// The injected state. The setup step registers it before any page runs, so
// a missing one is a fault of the host, never of the page.
Result<session::AppState*> state_of(const Args& args) {
    // Tested before any argument is decoded in the wrappers that need the state, so this fault is
    // reported ahead of a bad argument. The pointer returned does not own the state, which stays
    // with the services.
    if (!args.services().state)
        return fail("内部错误：应用状态尚未建立");
    return args.services().state.get();
}

// The to_json overloads fix the key names the page reads, so renaming a key changes what the page
// sees even though the C++ field stays the same. list_json picks the overload by the type of its
// items.
Json to_json(const local::CachedPaperSummary& summary) {
    return {{"cached_at", summary.cached_at},
            {"exam_id", summary.exam_id},
            {"question_count", summary.question_count},
            {"title", summary.title}};
}

// The keys differ from the fields where the page's spelling does: default_dir goes out as
// "default", a word C++ reserves, and first_run as "firstRun".
Json to_json(const local::DataLocationInfo& info) {
    return {{"current", info.current},
            {"custom", info.custom},
            {"default", info.default_dir},
            {"firstRun", info.first_run},
            {"portable", info.portable}};
}

Json to_json(const local::DataLocationUpdate& update) { return {{"current", update.current}}; }

template <class T>
Json list_json(const std::vector<T>& items) {
    // Starts as an array so that an empty list reaches the page as [] and not as null.
    Json list = Json::array();
    for (const T& item : items)
        list.push_back(to_json(item));
    return list;
}

// For bodies that can fail but have no value to return: the error is handed on as the command's
// refusal, and success gives the same answer as the other commands without a result.
Result<Json> convert_void(Result<void> result) {
    if (!result.ok())
        return result.release_error();
    return nothing();
}

// The session's downloads as local's packages and updater need them.
class StateDownloads final : public local::ServiceDownloads {
public:
    // Keeps a reference only, so it must not outlive the state. The wrappers build it on their
    // stack and use it for one download.
    explicit StateDownloads(session::AppState& state) : m_state(state) {}
    Result<long> get(const std::string& path, std::chrono::seconds timeout, const StreamHandlers& handlers) override {
        // The base URL is read from the state at each call, so path is the part that follows it,
        // and a download uses the address in force when it starts.
        return session::stream_get(m_state, session::join_url(session::base_url(m_state), path), timeout, handlers);
    }

private:
    session::AppState& m_state;
};

// Shared by plugin_download and update_download, so both give the page a result of the same shape.
Result<Json> convert_download(Result<local::DownloadResult> result) {
    if (!result.ok())
        return result.release_error();
    return local::to_json(result.value());
}

// Within a wrapper the order of the VELMOR_TRY lines is the order of refusals: when fileField and
// filePath are both missing from upload_file, the page hears of fileField only. No body runs until
// its arguments have been decoded, so a refused call changes nothing.
const std::vector<Command> kCommands = {
    {"api_request", Mode::Task, [](const Args& a) -> Result<Json> {
         auto* state = VELMOR_TRY(state_of(a));
         // The request is one nested object with a reader of its own; a cause text from
         // read_api_request is reported as a refusal of the key "req".
         auto req = VELMOR_TRY(a.custom<session::ApiRequest>("req", read_api_request));
         return session::api_response_json(session::api_request(*state, req));
     }},
    {"upload_file", Mode::Task, [](const Args& a) -> Result<Json> {
         auto* state = VELMOR_TRY(state_of(a));
         auto path = VELMOR_TRY(a.string("path"));
         auto file_field = VELMOR_TRY(a.string("fileField"));
         // filePath names a local file and so is read with path(), which refuses a NUL, while path
         // and fileField are taken as plain text.
         auto file_path = VELMOR_TRY(a.path("filePath"));
         auto extra = VELMOR_TRY(a.string_map("extra"));
         return session::api_response_json(session::upload_file(*state, path, file_field, file_path, extra));
     }},
    {"upload_bytes", Mode::Task, [](const Args& a) -> Result<Json> {
         auto* state = VELMOR_TRY(state_of(a));
         auto path = VELMOR_TRY(a.string("path"));
         auto file_field = VELMOR_TRY(a.string("fileField"));
         auto file_name = VELMOR_TRY(a.string("fileName"));
         // Handed on as the text the page sent; this wrapper does not decode it, so a text that is
         // not Base64 is not refused here.
         auto data = VELMOR_TRY(a.string("dataBase64"));
         auto mime = VELMOR_TRY(a.optional_string("mime"));
         auto extra = VELMOR_TRY(a.string_map("extra"));
         return session::api_response_json(
             session::upload_bytes(*state, path, file_field, file_name, data, mime, extra));
     }},
    {"fetch_data_url", Mode::Task, [](const Args& a) -> Result<Json> {
         auto* state = VELMOR_TRY(state_of(a));
         auto path = VELMOR_TRY(a.string("path"));
         auto params = VELMOR_TRY(a.string_map("params"));
         return session::api_response_json(session::fetch_data_url(*state, path, params));
     }},
    {"probe_online", Mode::Task, [](const Args& a) -> Result<Json> {
         auto* state = VELMOR_TRY(state_of(a));
         return Json(session::probe_online(*state));
     }},
    {"is_offline", Mode::Task, [](const Args& a) -> Result<Json> {
         auto* state = VELMOR_TRY(state_of(a));
         return Json(session::is_offline(*state));
     }},
    {"get_config", Mode::Task, [](const Args&) -> Result<Json> {
         // Takes neither state nor arguments, so there is nothing in this wrapper that could
         // refuse the call.
         return session::config_info_json(session::get_config());
     }, Folder::Used},
    {"set_base_url", Mode::Task, [](const Args& a) -> Result<Json> {
         auto* state = VELMOR_TRY(state_of(a));
         auto base_url = VELMOR_TRY(a.string("baseUrl"));
         session::set_base_url(*state, base_url);
         return nothing();
     }, Folder::Used},
    {"save_cookies", Mode::Task, [](const Args& a) -> Result<Json> {
         auto* state = VELMOR_TRY(state_of(a));
         auto cookies = VELMOR_TRY(a.string_map("cookies"));
         session::save_cookies(*state, cookies);
         return nothing();
     }, Folder::Used},
    {"load_cookies", Mode::Task, [](const Args&) -> Result<Json> {
         // Reads without the session state, unlike save_cookies and clear_cookies, which are given
         // it. optional_json converts a result that may be absent.
         return optional_json(session::load_cookies());
     }, Folder::Used},
    // The state is injected here too: signing out also forgets the cookies
    // held in memory (the page sends nothing more than before).
    {"clear_cookies", Mode::Task, [](const Args& a) -> Result<Json> {
         auto* state = VELMOR_TRY(state_of(a));
         session::clear_cookies(*state);
         return nothing();
     }, Folder::Used},
    {"save_draft", Mode::Task,
     [](const Args& a) -> Result<Json> {
         auto exam_id = VELMOR_TRY(a.integer("examId"));
         // any() hands over the draft as JSON of whatever shape; only examId has a fixed kind
         // here.
         auto draft = VELMOR_TRY(a.any("draft"));
         local::save_draft(exam_id, draft);
         return nothing();
     }, Folder::Used},
    {"load_draft", Mode::Task,
     [](const Args& a) -> Result<Json> { return optional_json(local::load_draft(VELMOR_TRY(a.integer("examId")))); }, Folder::Used},
    {"clear_draft", Mode::Task,
     [](const Args& a) -> Result<Json> {
         // VELMOR_TRY sits inside the argument, so a bad examId leaves the wrapper before
         // clear_draft is called and nothing is cleared. The other one-line bodies work the same
         // way.
         local::clear_draft(VELMOR_TRY(a.integer("examId")));
         return nothing();
     }, Folder::Used},
    {"save_practice", Mode::Task,
     [](const Args& a) -> Result<Json> {
         auto exam_id = VELMOR_TRY(a.integer("examId"));
         // As with save_draft, the id is decoded first and the progress is taken in any shape.
         auto progress = VELMOR_TRY(a.any("progress"));
         local::save_practice(exam_id, progress);
         return nothing();
     }, Folder::Used},
    {"load_practice", Mode::Task,
     [](const Args& a) -> Result<Json> {
         return optional_json(local::load_practice(VELMOR_TRY(a.integer("examId"))));
     }, Folder::Used},
    {"clear_practice", Mode::Task,
     [](const Args& a) -> Result<Json> {
         local::clear_practice(VELMOR_TRY(a.integer("examId")));
         return nothing();
     }, Folder::Used},
    {"record_practice", Mode::Task,
     [](const Args& a) -> Result<Json> {
         // Needs no examId; the stats value is all that the page sends for this command.
         local::record_practice(VELMOR_TRY(a.any("stats")));
         return nothing();
     }, Folder::Used},
    {"load_practice_stats", Mode::Task, [](const Args&) -> Result<Json> { return local::load_practice_stats(); }, Folder::Used},
    {"save_local_cache", Mode::Task,
     [](const Args& a) -> Result<Json> {
         // This cache is keyed by a text the page chooses, where drafts, practice and papers are
         // keyed by the integer examId. The value may be any JSON.
         auto key = VELMOR_TRY(a.string("key"));
         auto value = VELMOR_TRY(a.any("value"));
         local::save_local_cache(key, value);
         return nothing();
     }, Folder::Used},
    {"load_local_cache", Mode::Task,
     [](const Args& a) -> Result<Json> {
         return optional_json(local::load_local_cache(VELMOR_TRY(a.string("key"))));
     }, Folder::Used},
    {"cache_paper", Mode::Task,
     [](const Args& a) -> Result<Json> {
         auto exam_id = VELMOR_TRY(a.integer("examId"));
         // The paper is passed on without a check of its shape; get_cached_paper later answers by
         // the same examId.
         auto paper = VELMOR_TRY(a.any("paper"));
         local::cache_paper(exam_id, paper);
         return nothing();
     }, Folder::Used},
    {"get_cached_paper", Mode::Task,
     [](const Args& a) -> Result<Json> {
         return optional_json(local::get_cached_paper(VELMOR_TRY(a.integer("examId"))));
     }, Folder::Used},
    {"delete_cached_paper", Mode::Task,
     [](const Args& a) -> Result<Json> {
         local::delete_cached_paper(VELMOR_TRY(a.integer("examId")));
         return nothing();
     }, Folder::Used},
    {"list_cached_papers", Mode::Task,
     [](const Args&) -> Result<Json> { return list_json(local::list_cached_papers()); }, Folder::Used},
    {"read_file_text", Mode::Task, [](const Args& a) -> Result<Json> {
         auto path = VELMOR_TRY(a.string("path"));
         // The inner VELMOR_TRY passes a failed read to the page as the command's refusal, so Json
         // wraps only a text that was really read. read_file_base64 below does the same.
         return Json(VELMOR_TRY(local::read_file_text(path)));
     }},
    {"read_file_base64", Mode::Task, [](const Args& a) -> Result<Json> {
         auto path = VELMOR_TRY(a.string("path"));
         return Json(VELMOR_TRY(local::read_file_base64(path)));
     }},
    // Runs on the thread that delivered the call: it only opens the save
    // dialog and answers at once; the file is written when the user has
    // chosen where.
    {"export_file", Mode::MainThread, [](const Args& a) -> Result<Json> {
         // The window is checked before the arguments, so without one the page hears of that fault
         // even when its arguments are bad too.
         DialogService* dialogs = a.services().dialogs;
         if (!a.services().app || !dialogs)
             return fail("内部错误：没有可用的窗口");
         auto default_name = VELMOR_TRY(a.path("defaultName"));
         auto data = VELMOR_TRY(a.string("base64Data"));
         auto filter_name = VELMOR_TRY(a.optional_string("filterName"));
         auto filter_exts = VELMOR_TRY(a.optional_string_list("filterExts"));
         // From here on the dialog and the write use the prepared request, not the page's raw
         // arguments. It is built before the dialog opens, so the content is ready by the time the
         // user chooses.
         local::ExportRequest request = local::prepare_export(default_name, data, filter_name, filter_exts);
         SaveDialogOptions dialog{{}, request.default_name, {FileFilter{request.filter_name, request.filter_extensions}}};
         // The content is moved into the callback because request is gone when this wrapper
         // returns, and the user may choose much later. On cancel path is empty and nothing is
         // written. The page has its answer by then, so that answer says only that the dialog was
         // asked for, not that a file exists.
         dialogs->save_file(std::move(dialog), [content = std::move(request.content)](std::optional<std::string> path) {
             if (path)
                 local::write_export(*path, content);
         });
         return nothing();
     }},
    {"get_data_location", Mode::Task, [](const Args&) -> Result<Json> { return to_json(local::get_data_location()); }},
    {"set_data_location", Mode::Task,
     [](const Args& a) -> Result<Json> {
         // An optional path: the body receives an empty optional when there is none and decides
         // what that means. A refusal from the body reaches the page through the second
         // VELMOR_TRY.
         auto path = VELMOR_TRY(a.optional_path("path"));
         return to_json(VELMOR_TRY(local::set_data_location(path)));
     }},
    {"list_themes", Mode::Task, [](const Args&) -> Result<Json> { return local::list_themes(); }, Folder::Used},
    {"import_theme", Mode::Task,
     [](const Args& args) -> Result<Json> {
         // Takes the path of a theme, while import_theme_text takes the theme's own text. Hence
         // path() with its NUL check here and string() there.
         auto path = VELMOR_TRY(args.path("path"));
         return local::import_theme(path);
     }, Folder::Used},
    {"import_theme_text", Mode::Task,
     [](const Args& args) -> Result<Json> {
         auto text = VELMOR_TRY(args.string("text"));
         return local::import_theme_text(text);
     }, Folder::Used},
    {"delete_theme", Mode::Task,
     [](const Args& args) -> Result<Json> {
         auto id = VELMOR_TRY(args.string("id"));
         // Goes through convert_void because deleting a theme reports failure, unlike clear_draft
         // and its like, whose wrappers have no result to look at.
         return convert_void(local::delete_theme(id));
     }, Folder::Used},
    {"plugin_download", Mode::Task,
     [](const Args& args) -> Result<Json> {
         auto* state = VELMOR_TRY(state_of(args));
         auto path = VELMOR_TRY(args.string("path"));
         auto sha256 = VELMOR_TRY(args.optional_string("sha256"));
         // Lives on the stack, which is enough because plugin_download takes it for the length of
         // this call and hands back a finished result.
         StateDownloads downloads(*state);
         return convert_download(local::plugin_download(downloads, path, sha256));
     }},
    {"plugin_install", Mode::Task,
     [](const Args& args) -> Result<Json> {
         // Only tmpPath is read as a path; expectedId is optional and is handed to the body for it
         // to judge.
         auto tmp_path = VELMOR_TRY(args.path("tmpPath"));
         auto expected_id = VELMOR_TRY(args.optional_string("expectedId"));
         return local::plugin_install(tmp_path, expected_id);
     }, Folder::Used},
    {"plugin_uninstall", Mode::Task,
     [](const Args& args) -> Result<Json> {
         auto id = VELMOR_TRY(args.string("id"));
         return convert_void(local::plugin_uninstall(id));
     }, Folder::Used},
    {"plugin_list_installed", Mode::Task,
     [](const Args&) -> Result<Json> { return local::plugin_list_installed(); }, Folder::Used},
    {"update_download", Mode::Task,
     [](const Args& args) -> Result<Json> {
         auto* state = VELMOR_TRY(state_of(args));
         AppHandle& app = *args.services().app;
         auto path = VELMOR_TRY(args.string("path"));
         auto expected_size = VELMOR_TRY(args.optional_unsigned("expectedSize"));
         // The command itself answers once, at the end, so progress travels beside it as
         // application events, one for each call of this function. With 512 of 2048 bytes received
         // the payload is {"received": 512, "total": 2048}.
         auto progress = [&app](std::uint64_t received, std::uint64_t total) {
             app.emit(local::kUpdateProgressEvent, Json{{"received", received}, {"total", total}});
         };
         StateDownloads downloads(*state);
         return convert_download(local::update_download(downloads, path, expected_size, progress));
     }},
    {"update_run_installer", Mode::Task,
     [](const Args& args) -> Result<Json> {
         auto path = VELMOR_TRY(args.path("path"));
         // Must stay ahead of exit_after_installer: if the installer fails to start, the wrapper
         // leaves here with the cause, and the program keeps running so that the page can show it.
         VELMOR_TRY_VOID(local::update_run_installer(path));
         exit_after_installer(args.services());
         return nothing();
     }},
};

}  // namespace

// The span only views kCommands, which lasts as long as the program and is never changed, so
// callers may keep it. The vector is filled during static initialization, so this must not be
// called from the initializer of a static object in another source file.
std::span<const Command> command_table() { return kCommands; }

}  // namespace velmor::host
