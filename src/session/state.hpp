#pragma once

// AppState's fields (private to the session folder). Each mutex guards one
// field and is held only to copy or replace it, never across a transfer or a
// file write, and no code holds two of them at once.

#include "session/http_client.hpp"
#include "session/session.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace velmor::session {

struct AppState {
    std::mutex base_url_mutex;
    std::string base_url;

    std::mutex cookies_mutex;
    StringMap persisted_cookies;

    std::mutex offline_mutex;
    bool offline = false;

    // Holds the cookie jar (behind its own lock) and the connections.
    std::unique_ptr<HttpClient> client;
};

// Writes "cookies.json" in the protected form from this cookie object. A
// failure to protect or to write leaves the file as it was.
void write_cookie_file(const StringMap& cookies);

// Rewrites "cookies.json" from a copy of the state's session cookies. The
// copy and the write happen under one lock of their own, so two rewrites at
// once cannot leave an older copy on disk after a newer one.
void rewrite_cookie_file(AppState& state);

// The final answer's body as text: UTF-8, invalid sequences replaced.
std::string body_text(const ClientResponse& response);

}  // namespace velmor::session
