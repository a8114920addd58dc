// The server address: "config.json" in the data directory and the base_url
// field of the state.

#include "datadir/datadir.hpp"
#include "platform/platform.hpp"
#include "session/state.hpp"

#ifndef VELMOR_DEFAULT_BASE_URL
#error "VELMOR_DEFAULT_BASE_URL must be set by the build (the service's default https origin)"
#endif

namespace velmor::session {

namespace {

std::filesystem::path config_path() { return datadir::current_data_dir() / "config.json"; }

constexpr const char* kVersion = "2.3.4";

}  // namespace

std::string default_base_url() { return VELMOR_DEFAULT_BASE_URL; }

Json config_info_json(const ConfigInfo& info) {
    return Json{{"base_url", info.base_url}, {"version", info.version}};
}

ConfigInfo get_config() {
    // Read afresh every time: the page may ask after another process or the
    // user changed the file.
    ConfigInfo info{default_base_url(), kVersion};
    datadir::DataPass pass;
    std::optional<std::string> text = platform::read_file(config_path());
    if (!text)
        return info;
    std::optional<Json> value = read_json(*text);
    if (!value || !value->is_object())
        return info;
    auto member = value->find("base_url");
    if (member != value->end() && member->is_string() && !member->get_ref<const std::string&>().empty())
        info.base_url = member->get<std::string>();
    return info;
}

void set_base_url(AppState& state, const std::string& base_url) {
    std::string value = base_url.empty() ? default_base_url() : base_url;
    {
        std::lock_guard lock(state.base_url_mutex);
        state.base_url = value;
    }
    // The state changes first, so a request started from now on already
    // goes to the new address; a failed write only loses the setting for
    // the next start.
    datadir::DataPass pass;
    std::error_code ignored;
    std::filesystem::create_directories(config_path().parent_path(), ignored);
    (void)platform::write_file_atomic(config_path(), write_json_compact(Json{{"base_url", value}}));
}

}  // namespace velmor::session
