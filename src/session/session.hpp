#pragma once

// The server session: the one HTTP client, the server address, the session
// cookies and the offline flag, and the command bodies that talk to the exam
// service. None of the bodies rejects: every failure of a transfer travels
// inside its result.

#include "support/json.hpp"
#include "support/result.hpp"
#include "support/stream_handlers.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::session {

using StringMap = std::map<std::string, std::string>;

struct AppState;

// Builds the state at start-up: the client, the stored server address and
// the stored session cookies (restored into the jar for the server's host
// only). When the platform cannot provide the client, start-up ends here
// with exit code 101 and the message "http client: ..." on standard error.
std::shared_ptr<AppState> build_app_state();

// Streaming GET through the shared client of the state, for the plugin and
// installer downloads, into the handlers. The time-out bounds the whole
// exchange, from connecting to the end of the body, in place of the client's
// own 30 s. Returns the final status, or the client's description of the
// failure (a transfer stopped by a handler fails with "aborted"). A failure
// after on_head has run is a failure while reading the body.
Result<long> stream_get(AppState& state, const std::string& url, std::chrono::seconds timeout,
                        const StreamHandlers& handlers);

// The server address currently configured in the state (a copy).
std::string base_url(AppState& state);

// Joins the server address, a path and percent-encoded query parameters:
// every trailing "/" of the address and every leading "/" of the path go,
// one "/" joins them, and "?name=value&..." follows when there are
// parameters (names as they are, values through percent_encode).
std::string join_url(const std::string& base, const std::string& path, const StringMap& params = {});

// Percent-encodes every byte but ASCII letters, digits and "-", ".", "_",
// "~", with upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// ---- api_request ----

struct ApiRequest {
    std::optional<std::string> method;  // nothing: GET
    std::string path;
    StringMap params;
    Json body;  // null: no body
    bool json = false;
    bool form = false;
};

struct ApiResponse {
    bool ok = false;
    std::uint16_t status = 0;
    std::string text;
    bool offline = false;
};

// The record as the page receives it.
Json api_response_json(const ApiResponse& response);
// The record's own compact text, members in the order ok, status, text,
// offline.
std::string write_api_response(const ApiResponse& response);

inline constexpr const char* kOfflineText = "网络连接失败，请检查网络后重试";

ApiResponse api_request(AppState& state, const ApiRequest& request);

// ---- uploads, data URL, probe ----

ApiResponse upload_file(AppState& state, const std::string& path, const std::string& file_field,
                        const std::string& file_path, const StringMap& extra);
ApiResponse upload_bytes(AppState& state, const std::string& path, const std::string& file_field,
                         const std::string& file_name, const std::string& data_base64,
                         const std::optional<std::string>& mime, const StringMap& extra);
ApiResponse fetch_data_url(AppState& state, const std::string& path, const StringMap& params);
bool probe_online(AppState& state);
bool is_offline(AppState& state);

// ---- server address ----

struct ConfigInfo {
    std::string base_url;
    std::string version;
};
Json config_info_json(const ConfigInfo& info);

// The service's default web origin, a build setting.
std::string default_base_url();
ConfigInfo get_config();
void set_base_url(AppState& state, const std::string& base_url);

// ---- login cookies ----

void save_cookies(AppState& state, const StringMap& cookies);
std::optional<Json> load_cookies();
// Deletes "cookies.json" and also forgets the session cookies of the state
// and the jar, so that signing out stays signed out.
void clear_cookies(AppState& state);

// ---- for tests ----

// Replaces the client's 30 s time-out, so tests need not wait that long.
void set_client_timeout_for_tests(AppState& state, std::chrono::milliseconds timeout);
// A copy of the session cookies the state would write to "cookies.json".
StringMap persisted_cookies(AppState& state);

}  // namespace velmor::session
