/*
 * Builds the shared AppState and provides the helpers that work on it or prepare its requests.
 * build_app_state sets up the HTTP client, the base address and the stored cookies, or ends the
 * process. Afterwards base_url and persisted_cookies hand out copies made under their own mutexes,
 * so callers hold no lock while using them. join_url forms request addresses with percent_encode,
 * and stream_get passes received data to the caller's handlers.
 */
#include "session/state.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmor::session {

namespace {

Result<std::shared_ptr<AppState>> create_app_state() {
    auto client = HttpClient::create();
    if (!client.ok())
        return client.release_error();
    auto state = std::make_shared<AppState>();
    state->client = std::move(client).value();
    // Set without its mutex, like the cookies below, because no other thread can reach the state
    // before it is returned.
    state->base_url = get_config().base_url;

    // The stored session cookies go into the jar as if the server had set
    // them: for its host only. A cookie without a host would be sent to
    // every host the client talks to, download hosts included.
    std::optional<Json> stored = load_cookies();
    std::optional<std::string> host = url_host(state->base_url);
    if (stored && stored->is_object() && host) {
        for (const auto& [name, value] : stored->items()) {
            // An entry that is not a string is skipped alone; the others are still loaded.
            if (!value.is_string())
                continue;
            const std::string& text = value.get_ref<const std::string&>();
            state->client->add_host_cookie(*host, name, text);
            state->persisted_cookies[name] = text;
        }
    }
    return state;
}

}  // namespace

std::shared_ptr<AppState> build_app_state() {
    auto state = create_app_state();
    if (!state.ok()) {
        std::fprintf(stderr, "http client: %s\n", state.error().message.c_str());
        std::fflush(stderr);
        // _Exit runs no destructors or exit handlers and need not flush streams, hence the
        // explicit fflush.
        std::_Exit(101);
    }
    return std::move(state).value();
}

std::string base_url(AppState& state) {
    std::lock_guard lock(state.base_url_mutex);
    return state.base_url;
}

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // char may be signed, and a negative value would index outside `hex`. A space (0x20)
        // becomes "%20", and the two bytes C3 A9 become "%C3%A9".
        auto b = static_cast<unsigned char>(c);
        bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                    b == '.' || b == '_' || b == '~';
        if (keep) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

std::string join_url(const std::string& base, const std::string& path, const StringMap& params) {
    std::string_view left = base;
    // Slashes are trimmed on both sides so that exactly one joins them: "base//" and "/a" give
    // "base/a", and an empty path gives "base/".
    while (!left.empty() && left.back() == '/')
        left.remove_suffix(1);
    std::string_view right = path;
    while (!right.empty() && right.front() == '/')
        right.remove_prefix(1);
    std::string url;
    url.reserve(left.size() + right.size() + 1);
    url.append(left);
    url += '/';
    url.append(right);
    // The "?" goes on even when the path carries a query of its own: callers
    // put a query in one place or the other, never both.
    char separator = '?';
    for (const auto& [name, value] : params) {
        url += separator;
        // Names go in as they are and only values are encoded, so a name must already be fit for a
        // URL. With a = "x y" followed by b = "1" the result ends in "?a=x%20y&b=1".
        url += name;
        url += '=';
        url += percent_encode(value);
        separator = '&';
    }
    return url;
}

Result<long> stream_get(AppState& state, const std::string& url, std::chrono::seconds timeout,
                        const StreamHandlers& handlers) {
    ClientRequest request;
    request.method = Method::Get;
    request.url = url;
    request.whole_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    // Only a pointer is stored, so the handlers must live until send returns.
    request.stream = &handlers;
    ClientResponse response = state.client->send(request);
    // Only a failure recorded by the client becomes an error. The status is returned unjudged, so
    // the caller must check it.
    if (response.failure)
        return fail(response.failure->description);
    return response.status;
}

void set_client_timeout_for_tests(AppState& state, std::chrono::milliseconds timeout) {
    state.client->set_default_timeout(timeout);
}

StringMap persisted_cookies(AppState& state) {
    std::lock_guard lock(state.cookies_mutex);
    return state.persisted_cookies;
}

}  // namespace velmor::session
