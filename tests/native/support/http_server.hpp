#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: it listens on a port the
// system picks, routes requests by method and path to handler functions,
// records every request exactly as it arrived, and can misbehave on purpose
// (delay the head, trickle or cut the body, close without answering, send raw
// bytes). Each connection is served by its own thread and kept alive between
// requests, so a test can also count how many connections a client opened.
//
//   HttpServer server;
//   server.on("GET", "/hello", [](const HttpRequest& r) { return HttpReply::text(200, "hi"); });
//   ... server.url("/hello") ...   // "http://127.0.0.1:PORT/hello"
//
// Handlers run on the connection's thread and may block; stop() (and the
// destructor) cut every delay short and join all threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmor::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;  // the request-target as sent (absolute form when sent to a proxy)
    std::string path;    // target without scheme, authority and query
    std::string query;   // the text after the first "?", without it
    std::string version; // "HTTP/1.1"
    std::string head;    // request line and header lines, up to and including the blank line
    Headers headers;     // in the order received, values without surrounding blanks
    std::string body;
    std::size_t connection = 0;  // which accepted connection carried it (1, 2, ...)

    // The first header of that name (compared without regard to case).
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> all(std::string_view name) const;
};

struct HttpReply {
    int status = 200;
    Headers headers;  // sent in this order; Content-Length is added unless present
    std::string body;

    // Waits before anything of the answer is sent.
    std::chrono::milliseconds head_delay{0};
    // When not empty, the body is sent as these pieces, each after its delay
    // (counted from the previous piece, the first from the head); the
    // declared length is their total.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces;
    // When set, called before each piece but the first with the number of
    // body bytes sent so far; it may wait until the client has taken them,
    // so that no two pieces reach it as one read.
    std::function<void(std::size_t sent)> before_piece;
    // Declares this length instead of the real one (to cut a body short,
    // declare more than is sent; the connection is then closed).
    std::optional<std::size_t> declared_length;
    bool close = false;  // closes the connection after the answer
    bool drop = false;   // closes the connection without answering
    std::string raw;     // when not empty: sent as is instead of a formatted answer, then closed

    static HttpReply text(int status, std::string body, Headers headers = {});
    static HttpReply redirect(int status, std::string location, Headers headers = {});
};

using Handler = std::function<HttpReply(const HttpRequest&)>;

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Routes one method ("*" for any) and path (without query) to a handler.
    // Unrouted requests get 404 with an empty body unless a fallback is set.
    void on(std::string method, std::string path, Handler handler);
    void fallback(Handler handler);

    std::uint16_t port() const { return m_port; }
    std::string origin() const;                       // "http://127.0.0.1:PORT"
    std::string url(std::string_view path = "") const;  // origin() + path

    std::vector<HttpRequest> requests() const;
    std::optional<HttpRequest> last_request() const;
    void clear_requests();
    std::size_t connections() const { return m_connections.load(); }

    // Waits up to the given time, or until stop(); returns false when stopped.
    bool sleep_for(std::chrono::milliseconds duration);

    void stop();

private:
    void accept_loop();
    void serve(int fd, std::size_t number);
    HttpReply answer(const HttpRequest& request);
    bool send_reply(int fd, const HttpRequest& request, const HttpReply& reply);

    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::size_t> m_connections{0};

    mutable std::mutex m_mutex;
    std::condition_variable m_stop_signal;
    std::map<std::pair<std::string, std::string>, Handler> m_routes;
    Handler m_fallback;
    std::vector<HttpRequest> m_requests;
    std::vector<int> m_client_fds;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

// A TCP peer that answers every connection with fixed bytes and closes it:
// what a client meets when it speaks TLS to something that does not.
class TcpPeer {
public:
    explicit TcpPeer(std::string greeting);
    ~TcpPeer();
    std::uint16_t port() const { return m_port; }

private:
    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::string m_greeting;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// A loopback port with nothing listening on it (bound once, then released).
std::uint16_t closed_port();

// Sets or clears environment variables for the life of the object and puts
// the old values back afterwards. Construct it with no arguments to clear
// every proxy variable, so that loopback requests never go through a proxy of
// the machine running the tests.
class ScopedEnv {
public:
    ScopedEnv();
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace velmor::testing
