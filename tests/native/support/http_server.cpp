/*
 * Runs a small HTTP server on the loopback interface inside the test process, and adds a bare TCP
 * peer, a port nobody listens on and a guard for the proxy variables. An acceptor thread starts
 * one thread per connection, which reads a request, has answer() record it and pick a handler,
 * sends the reply and repeats while the connection may stay open. Routes, recorded requests and
 * open sockets share one mutex, which is not held while a handler runs. stop() sets a flag, wakes
 * sleepers, shuts the sockets down and then joins the threads.
 */
#include "support/http_server.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmor::testing {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char above 127 may have,
               // hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The result points into the caller's text and is valid just as long as that text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

int listen_on_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        std::abort();
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, so servers in parallel tests do not collide.
    // getsockname below finds out which one it was.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0)
        std::abort();
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a
        // closed peer into an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

const char* reason_phrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

bool has_header(const Headers& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// Parses one request head (without its blank line); false when malformed.
bool parse_head(std::string_view head, HttpRequest& request) {
    std::size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    // The target lies between the first and the last space, so "GET /a b HTTP/1.1" has the target
    // "/a b". A line with fewer than two spaces is malformed.
    std::size_t first = line.find(' ');
    std::size_t second = line.rfind(' ');
    if (first == std::string_view::npos || second == first)
        return false;
    request.method = std::string(line.substr(0, first));
    request.target = std::string(line.substr(first + 1, second - first - 1));
    request.version = std::string(line.substr(second + 1));
    std::string_view target = request.target;
    if (std::size_t scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
        std::size_t slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    std::size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    request.query = question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
    // line_end is the end of the line handled last. It becomes npos at the last header, since the
    // head comes without its blank line.
    while (line_end != std::string_view::npos) {
        std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string_view header = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
        if (header.empty())
            continue;
        // Split at the first colon, so "Host: a:80" keeps its port in the value.
        std::size_t colon = header.find(':');
        if (colon == std::string_view::npos)
            return false;
        request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(trim(header.substr(colon + 1))));
    }
    return true;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    // The first match wins when a header is repeated; all() returns every value in the order
    // received.
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return value;
    return std::nullopt;
}

std::vector<std::string> HttpRequest::all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            values.push_back(value);
    return values;
}

HttpReply HttpReply::text(int status, std::string body, Headers headers) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = std::move(headers);
    return reply;
}

HttpReply HttpReply::redirect(int status, std::string location, Headers headers) {
    HttpReply reply;
    reply.status = status;
    reply.headers = std::move(headers);
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

HttpServer::HttpServer() {
    // The socket listens before the thread starts, so the port is known and a client may connect
    // as soon as the constructor returns.
    m_listen_fd = listen_on_loopback(m_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(m_mutex);
    // Registering the same method and path again replaces the handler. The method "*" serves any
    // method without a route of its own.
    m_routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpServer::fallback(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_fallback = std::move(handler);
}

std::string HttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::string HttpServer::url(std::string_view path) const { return origin() + std::string(path); }

std::vector<HttpRequest> HttpServer::requests() const {
    // Returns a copy, since connection threads may add to the list at any time.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::optional<HttpRequest> HttpServer::last_request() const {
    std::lock_guard lock(m_mutex);
    if (m_requests.empty())
        return std::nullopt;
    return m_requests.back();
}

void HttpServer::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

bool HttpServer::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    // True when the whole time has passed, false when stop() cut it short. The wait releases the
    // mutex, so other connections go on meanwhile.
    return !m_stop_signal.wait_for(lock, duration, [this] { return m_stopping.load(); });
}

void HttpServer::stop() {
    // The first caller does the work and later ones return at once, so the destructor may follow
    // an explicit stop().
    if (m_stopping.exchange(true))
        return;
    {
        // Notifying under the mutex closes a gap: a sleeper holds it from checking the flag until
        // it waits, so the signal cannot fall in between. The client sockets are shut down, not
        // closed, which wakes a blocked recv while the serving thread keeps its descriptor.
        std::lock_guard lock(m_mutex);
        m_stop_signal.notify_all();
        for (int fd : m_client_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(m_listen_fd, SHUT_RDWR);
    // The acceptor has to end first, or it could still add a thread after the list is taken below.
    if (m_acceptor.joinable())
        m_acceptor.join();
    ::close(m_listen_fd);
    // Joined without the mutex, because serve() needs it to remove its descriptor before it ends.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (auto& thread : threads)
        thread.join();
}

void HttpServer::accept_loop() {
    for (;;) {
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;  // shut down
        }
        std::lock_guard lock(m_mutex);
        // Checked under the mutex that stop() takes after setting the flag. A late connection is
        // thus either listed in time to be shut down or closed here.
        if (m_stopping) {
            ::close(fd);
            return;
        }
        // Sends small writes at once, so the pieces of a reply are not held back and joined.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_client_fds.push_back(fd);
        std::size_t number = ++m_connections;
        m_threads.emplace_back([this, fd, number] { serve(fd, number); });
    }
}

HttpReply HttpServer::answer(const HttpRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the handler runs, so the handler itself can already find this request in
        // the list.
        m_requests.push_back(request);
        // The exact method comes first, then "*", then the fallback. The handler is copied so that
        // it can run without the lock while a test replaces the route.
        auto it = m_routes.find({request.method, request.path});
        if (it == m_routes.end())
            it = m_routes.find({"*", request.path});
        if (it != m_routes.end())
            handler = it->second;
        else
            handler = m_fallback;
    }
    if (!handler)
        return HttpReply::text(404, "");
    return handler(request);
}

// Returns whether the connection may serve another request; on false serve() closes it.
bool HttpServer::send_reply(int fd, const HttpRequest& request, const HttpReply& reply) {
    if (reply.head_delay.count() > 0 && !sleep_for(reply.head_delay))
        return false;
    if (reply.drop)
        return false;
    // Raw bytes go out untouched, without a status line or headers, and the connection then
    // closes.
    if (!reply.raw.empty()) {
        send_all(fd, reply.raw);
        return false;
    }
    std::string body = reply.body;
    // Pieces replace the body. They are joined here so that the length is known before the head is
    // sent: pieces of 3 and 5 bytes give 8.
    if (!reply.pieces.empty()) {
        body.clear();
        for (const auto& piece : reply.pieces)
            body += piece.second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    // A length among the reply's own headers wins, then declared_length, then the real size.
    if (!has_header(reply.headers, "Content-Length"))
        head += "Content-Length: " + std::to_string(reply.declared_length.value_or(body.size())) + "\r\n";
    if (reply.close)
        head += "Connection: close\r\n";
    head += "\r\n";
    // The reply to HEAD still states the length of the body, but no body bytes follow.
    bool head_only = request.method == "HEAD" || reply.status == 204 || reply.status == 304;
    if (reply.pieces.empty() || head_only) {
        if (!send_all(fd, head_only ? head : head + body))
            return false;
    } else {
        if (!send_all(fd, head))
            return false;
        std::size_t sent = 0;
        for (const auto& [delay, bytes] : reply.pieces) {
            if (delay.count() > 0 && !sleep_for(delay))
                return false;
            // Gets the number of body bytes sent so far, after the piece's delay. With pieces of 3
            // and 5 bytes it is called once, with 3.
            if (reply.before_piece && sent > 0)
                reply.before_piece(sent);
            if (!send_all(fd, bytes))
                return false;
            sent += bytes.size();
        }
    }
    // When 100 bytes are declared and 60 sent, the connection has to close: if it stayed open, the
    // client would wait for the other 40 or take them from the next reply.
    bool cut_short = reply.declared_length && *reply.declared_length != body.size();
    return !reply.close && !cut_short;
}

void HttpServer::serve(int fd, std::size_t number) {
    // Lives as long as the connection, since one recv may bring the end of one request and the
    // start of the next.
    std::string buffer;
    char chunk[65536];
    auto fill = [&]() -> bool {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // An interrupted call reports success without adding bytes; the callers then test their
        // condition and call again.
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    for (bool open = true; open && !m_stopping;) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) {
                open = false;
                break;
            }
        if (!open)
            break;
        HttpRequest request;
        request.connection = number;
        // Keeps the head as it was received, with the blank line, for tests that compare the exact
        // bytes.
        request.head = buffer.substr(0, end + 4);
        if (!parse_head(std::string_view(buffer).substr(0, end), request))
            break;
        buffer.erase(0, end + 4);
        // Without a Content-Length the body is empty, and whatever follows is read as the next
        // request.
        std::size_t length = 0;
        if (auto declared = request.header("Content-Length"))
            length = std::strtoull(declared->c_str(), nullptr, 10);
        while (buffer.size() < length)
            if (!fill()) {
                open = false;
                break;
            }
        if (!open)
            break;
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        bool client_closes = iequals(request.header("Connection").value_or(""), "close");
        HttpReply reply = answer(request);
        // send_reply has to stand first: with the operands swapped, a client that asks to close
        // would get no reply.
        open = send_reply(fd, request, reply) && !client_closes;
    }
    {
        // Taken off the list before the close below. Otherwise stop() could shut down an unrelated
        // socket that had been given the same number.
        std::lock_guard lock(m_mutex);
        m_client_fds.erase(std::remove(m_client_fds.begin(), m_client_fds.end(), fd), m_client_fds.end());
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// Sends a fixed greeting to whoever connects, without reading first, and then ends the stream. One
// thread does it all, so connections are served one after another.
TcpPeer::TcpPeer(std::string greeting) : m_greeting(std::move(greeting)) {
    m_listen_fd = listen_on_loopback(m_port);
    m_thread = std::thread([this] {
        for (;;) {
            int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // A connection that arrives while the destructor runs is closed without a greeting.
            if (m_stopping) {
                ::close(fd);
                return;
            }
            send_all(fd, m_greeting);
            ::shutdown(fd, SHUT_WR);
            // Give the peer a moment to read before the socket goes away.
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, 200);
            ::close(fd);
        }
    });
}

TcpPeer::~TcpPeer() {
    // The flag is set before the shutdown that wakes accept4, and the descriptor is closed after
    // the join, so the thread never uses a number that has been given away.
    m_stopping = true;
    ::shutdown(m_listen_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen_fd);
}

std::uint16_t closed_port() {
    std::uint16_t port = 0;
    // Listening and closing again yields a port that was free a moment ago, where a connection
    // should be refused. Nothing reserves it, so it is best used soon.
    int fd = listen_on_loopback(port);
    ::close(fd);
    return port;
}

ScopedEnv::ScopedEnv() {
    // Both spellings are cleared, so proxy settings of the machine do not affect a test. Going
    // through set() means they are restored at the end.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        set(name, std::nullopt);
}

ScopedEnv::~ScopedEnv() {
    // Newest first, so that a variable set twice gets its original value back: if it was unset,
    // then A, then B, the steps restore A and then remove it.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // Copied into a string before the change, because setenv and unsetenv may invalidate the
    // pointer from getenv.
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

}  // namespace velmor::testing
