#pragma once

// The one HTTP client of the process (private to the session folder). It is
// the only door to libcurl: curl_client.cpp alone includes its header and
// turns its codes into the kinds below.

#include "session/session.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::session {

enum class FailureKind {
    Connect,           // name resolution, connecting, the TLS handshake or a proxy failed
    Timeout,           // a time-out elapsed
    BadUrl,            // the address is not a usable http or https URL
    TooManyRedirects,  // more than ten redirects in a row
    Protocol,          // the peer broke the exchange (malformed answer, cut short, reset)
    Aborted,           // a handler of the caller stopped the transfer
    Other,
};

// A transfer that ended without any answer and without a reason of its own.
inline constexpr const char* kNoAnswerText = "服务器没有应答";

struct TransferFailure {
    FailureKind kind = FailureKind::Other;
    // One line for the user, in the client's language: what went wrong, and
    // the HTTP library's own description in brackets.
    std::string description;
    // The failures that mean "the service cannot be reached".
    bool is_connection_or_timeout() const { return kind == FailureKind::Connect || kind == FailureKind::Timeout; }
};

// Where a transfer met a failure of the HTTP library's multi interface:
// while it was being started, or while it ran.
enum class MultiStep { Start, Perform };

// What such a failure reads, from the library's own code (its CURLMcode as
// a number). The client reports these by itself; the function is public
// for the tests, since no request can make the library fail that way.
TransferFailure multi_interface_failure(MultiStep step, int code);

enum class Method { Get, Head, Post, Put, Delete };

struct ClientRequest {
    Method method = Method::Get;
    std::string url;
    std::optional<std::string> body;          // nothing: no body at all
    std::optional<std::string> content_type;  // only with a body
    // Nothing: the client's own time-out, which bounds the wait for the
    // answer's head (connecting included) and then, separately, the reading
    // of the body. A value bounds the whole exchange instead.
    std::optional<std::chrono::milliseconds> whole_timeout;
    // When set, the body goes to these handlers piece by piece instead of
    // being collected.
    const StreamHandlers* stream = nullptr;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ClientResponse {
    // The head of the final answer (after redirects) arrived.
    bool head_arrived = false;
    long status = 0;
    HeaderList headers;  // of the final answer, in order, values trimmed
    std::string body;    // collected unless streamed
    // Without a head: why sending failed. With a head: why reading the body
    // failed (the body is then incomplete).
    std::optional<TransferFailure> failure;

    // The first header of that name, compared without regard to case.
    const std::string* header(std::string_view name) const;
};

// Answers larger than this are not collected in memory.
inline constexpr std::size_t kMaxCollectedBody = 64u * 1024 * 1024;

class HttpClient {
public:
    static Result<std::unique_ptr<HttpClient>> create();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocking; safe to call from several threads at once.
    ClientResponse send(const ClientRequest& request);

    // Puts a cookie into the jar as if the server at that host had set it
    // without attributes but "Path=/": for that host only, path "/", until
    // the process ends, not secure. Returns false when the name or value
    // cannot be carried by a cookie.
    bool add_host_cookie(const std::string& host, const std::string& name, const std::string& value);
    void clear_cookie_jar();

    void set_default_timeout(std::chrono::milliseconds timeout);

    struct Impl;

private:
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// For the tests: from now on the named step of every transfer fails as the
// library fails it, until another name or "" is given. The step is the
// setting of an option (its libcurl name, "CURLOPT_POST" say), which fails
// as one the library cannot take, or "curl_multi_add_handle", the start of
// the transfer, which fails for want of memory. No request can make the
// library fail these steps, and a request that fails at one is not sent.
void fail_for_tests(const std::string& name);

// The host of an absolute URL of any scheme; nothing when the text is not an
// absolute URL or has no host.
std::optional<std::string> url_host(const std::string& url);

}  // namespace velmor::session
