#pragma once

// The server session: the one HTTP client, the server address, the session
// cookies and the offline flag.

#include "support/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::session {

struct AppState;

std::shared_ptr<AppState> build_app_state();

// Streaming GET through the shared client of the state, for the plugin and
// installer downloads. The time-out replaces the client's 30 s for this
// request. on_head runs once the head of the final answer has arrived;
// on_data receives the body in pieces. Either returns false to stop the
// transfer. Returns the final status, or the client's description of the
// failure (a transfer stopped by a handler also fails, with "aborted").
struct StreamHandlers {
    std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_head;
    std::function<bool(std::string_view piece)> on_data;
};
Result<long> stream_get(AppState& state, const std::string& url, std::chrono::seconds timeout,
                        const StreamHandlers& handlers);

// The server address currently configured in the state.
std::string base_url(AppState& state);

// Joins the server address, a path and percent-encoded query parameters.
std::string join_url(const std::string& base, const std::string& path,
                     const std::map<std::string, std::string>& params = {});

}  // namespace velmor::session
