// The HTTP client on libcurl. This is the only file that includes its header.
//
// Sharing: one share object holds the cookie jar, the DNS cache and the TLS
// sessions of every transfer. Connections are not put into the share:
// libcurl does not support a shared connection pool used by several threads
// at once (it crashes under load). Instead, finished handles go back to a
// pool and keep their own connections open, so the next request on that
// handle reuses its connection; concurrent requests take different handles.
//
// Each handle is driven through a multi handle of its own, which lets the
// wait loop enforce our deadlines to the millisecond: the client's time-out
// bounds the wait for the final answer's head and, counted again from the
// head, the reading of the body; libcurl's single whole-transfer time-out
// cannot express that.

#include "session/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace velmor::session {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "VelmorClient/2.0";
constexpr long kMaxRedirects = 10;
constexpr std::size_t kMaxHeadBytes = 1024 * 1024;
constexpr std::size_t kMaxPooledHandles = 16;
constexpr std::chrono::milliseconds kDefaultTimeout{30'000};

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The one mapping of libcurl's codes: to our kinds, and to the words the
// user reads. libcurl's own description follows those words in brackets, as
// the detail for whoever needs it.
struct Mapped {
    FailureKind kind;
    const char* words;
};

Mapped map_code(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return {FailureKind::Connect, "无法解析服务器域名"};
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {FailureKind::Connect, "无法解析代理服务器域名"};
    case CURLE_COULDNT_CONNECT:
        return {FailureKind::Connect, "无法连接到服务器"};
    case CURLE_PROXY:
        return {FailureKind::Connect, "代理服务器连接失败"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return {FailureKind::Connect, "TLS 安全连接建立失败"};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return {FailureKind::Connect, "服务器证书验证失败"};
    case CURLE_OPERATION_TIMEDOUT:
        return {FailureKind::Timeout, "请求超时"};
    case CURLE_UNSUPPORTED_PROTOCOL:
        return {FailureKind::BadUrl, "不支持的协议"};
    case CURLE_URL_MALFORMAT:
        return {FailureKind::BadUrl, "地址格式无效"};
    case CURLE_TOO_MANY_REDIRECTS:
        return {FailureKind::TooManyRedirects, "重定向次数过多"};
    case CURLE_WEIRD_SERVER_REPLY:
        return {FailureKind::Protocol, "服务器的应答无法识别"};
    case CURLE_GOT_NOTHING:
        return {FailureKind::Protocol, "服务器没有返回任何数据"};
    case CURLE_PARTIAL_FILE:
        return {FailureKind::Protocol, "数据未接收完整"};
    case CURLE_RECV_ERROR:
        return {FailureKind::Protocol, "接收数据失败"};
    case CURLE_SEND_ERROR:
        return {FailureKind::Protocol, "发送数据失败"};
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return {FailureKind::Protocol, "HTTP 协议错误"};
    case CURLE_BAD_CONTENT_ENCODING:
        return {FailureKind::Protocol, "响应内容的编码无效"};
    case CURLE_RANGE_ERROR:
        return {FailureKind::Protocol, "服务器的应答无效"};
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
        return {FailureKind::Aborted, "传输已中止"};
    case CURLE_OUT_OF_MEMORY:
        return {FailureKind::Other, "内存不足"};
    default:
        return {FailureKind::Other, "网络请求失败"};
    }
}

// The codes of the multi interface, through which every transfer runs: a
// transfer that cannot be added to its multi handle never starts, and one
// whose multi handle fails stops where it is.
Mapped map_multi_code(CURLMcode code) {
    switch (code) {
    case CURLM_BAD_HANDLE:
        return {FailureKind::Other, "传输句柄无效"};
    case CURLM_BAD_EASY_HANDLE:
        return {FailureKind::Other, "请求句柄无效"};
    case CURLM_OUT_OF_MEMORY:
        return {FailureKind::Other, "内存不足"};
    case CURLM_INTERNAL_ERROR:
        return {FailureKind::Other, "网络组件内部错误"};
    case CURLM_BAD_SOCKET:
        return {FailureKind::Other, "网络连接的套接字无效"};
    case CURLM_UNKNOWN_OPTION:
        return {FailureKind::Other, "网络组件不支持所设选项"};
    case CURLM_ADDED_ALREADY:
        return {FailureKind::Other, "请求已在传输中"};
    case CURLM_RECURSIVE_API_CALL:
        return {FailureKind::Other, "网络组件被重入调用"};
    case CURLM_WAKEUP_FAILURE:
        return {FailureKind::Other, "无法唤醒等待中的传输"};
    case CURLM_BAD_FUNCTION_ARGUMENT:
        return {FailureKind::Other, "网络组件的调用参数无效"};
    case CURLM_ABORTED_BY_CALLBACK:
        return {FailureKind::Aborted, "传输被回调中止"};
    case CURLM_UNRECOVERABLE_POLL:
        return {FailureKind::Other, "等待网络事件失败"};
    default:
        return {FailureKind::Other, "网络组件出错"};
    }
}

// The words, and the detail in brackets when there is one.
std::string with_detail(const char* words, const std::string& detail) {
    return detail.empty() ? std::string(words) : std::string(words) + "（" + detail + "）";
}

// RAII for the C handles.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SharePtr = std::unique_ptr<CURLSH, ShareDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// A handle and the multi handle that drives it; the pair keeps its
// connections between requests.
struct PooledHandle {
    MultiPtr multi;
    EasyPtr easy;
    // Whether the cookie engine is on for this handle. libcurl switches it
    // on when a transfer starts with CURLOPT_COOKIEFILE set; from then on it
    // stays on through curl_easy_reset, and every further CURLOPT_COOKIEFILE
    // would leave libcurl holding one more list node for the life of the
    // handle (about 64 bytes a transfer). A reset before that first transfer
    // forgets the option, so it is given again until a transfer has run.
    bool cookie_engine = false;
    // Whether CURLOPT_COOKIEFILE was given since the last reset. libcurl
    // keeps the name in a list that curl_easy_reset drops without freeing
    // (17 bytes each time); clearing the option before the reset frees it.
    // A shared jar stays as it is when the option is cleared.
    bool cookie_file_given = false;
    ~PooledHandle() {
        // The easy handle must leave its multi handle before either goes.
        if (multi && easy)
            curl_multi_remove_handle(multi.get(), easy.get());
        easy.reset();
        multi.reset();
    }
};

CURLcode global_init_once() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

bool is_unreserved_url_byte(unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '`' && c != '{' && c != '}' &&
           c != '\\' && c != '^' && c != '|';
}

// Makes a request URL the way a browser's URL parser would before it goes on
// the wire: blanks and control characters at either end are dropped, tabs and
// line breaks anywhere are dropped, and bytes that may not appear in a path
// or query (blanks, non-ASCII, quotes, angle brackets) are percent-encoded.
// The host part is left alone.
std::string normalise_url(std::string_view url) {
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20)
        url.remove_prefix(1);
    while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20)
        url.remove_suffix(1);
    std::size_t authority = url.find("://");
    std::size_t rest = authority == std::string_view::npos ? 0 : url.find_first_of("/?#", authority + 3);
    if (rest == std::string_view::npos)
        rest = url.size();
    auto needs_change = [&](std::size_t i) {
        auto c = static_cast<unsigned char>(url[i]);
        return c == '\t' || c == '\n' || c == '\r' || (i >= rest && !is_unreserved_url_byte(c));
    };
    std::size_t first = 0;
    while (first < url.size() && !needs_change(first))
        ++first;
    if (first == url.size())
        return std::string(url);  // the common case: nothing to change
    static const char* hex = "0123456789ABCDEF";
    std::string out(url.substr(0, first));
    out.reserve(url.size() + 16);
    for (std::size_t i = first; i < url.size(); ++i) {
        auto c = static_cast<unsigned char>(url[i]);
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        if (i < rest || is_unreserved_url_byte(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

}  // namespace

struct HttpClient::Impl {
    SharePtr share;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    std::mutex pool_mutex;
    std::vector<std::unique_ptr<PooledHandle>> idle;

    std::mutex timeout_mutex;
    std::chrono::milliseconds default_timeout = kDefaultTimeout;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->share_locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Impl*>(self)->share_locks.at(static_cast<std::size_t>(data)).unlock();
    }

    ~Impl() {
        // Every handle leaves the share before the share goes.
        idle.clear();
        share.reset();
    }

    std::unique_ptr<PooledHandle> take() {
        {
            std::lock_guard lock(pool_mutex);
            if (!idle.empty()) {
                auto handle = std::move(idle.back());
                idle.pop_back();
                return handle;
            }
        }
        auto handle = std::make_unique<PooledHandle>();
        handle->multi.reset(curl_multi_init());
        handle->easy.reset(curl_easy_init());
        if (!handle->multi || !handle->easy)
            return nullptr;
        return handle;
    }

    void give_back(std::unique_ptr<PooledHandle> handle) {
        std::lock_guard lock(pool_mutex);
        if (idle.size() < kMaxPooledHandles)
            idle.push_back(std::move(handle));
    }

    std::chrono::milliseconds timeout() {
        std::lock_guard lock(timeout_mutex);
        return default_timeout;
    }

    // The options every transfer carries.
    void set_common_options(PooledHandle& handle) {
        CURL* easy = handle.easy.get();
        if (handle.cookie_file_given)
            curl_easy_setopt(easy, CURLOPT_COOKIEFILE, nullptr);
        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_SHARE, share.get());
        handle.cookie_file_given = !handle.cookie_engine;
        if (!handle.cookie_engine)
            curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory only
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    }
};

namespace {

std::mutex g_failing_step_mutex;
std::string g_failing_step;  // guarded by g_failing_step_mutex

bool fails_for_tests(const char* name) {
    std::lock_guard lock(g_failing_step_mutex);
    return !g_failing_step.empty() && g_failing_step == name;
}

// Sets the options of one transfer and keeps the first failure: every one
// of them shapes what is sent (where, how, which method and body, with what
// checks), so a transfer with an option missing must not start.
class Options {
public:
    explicit Options(CURL* easy) : m_easy(easy) {}

    template <class Value>
    void set(CURLoption option, const char* name, Value value) {
        if (m_failure)
            return;
        const CURLcode code =
            fails_for_tests(name) ? CURLE_BAD_FUNCTION_ARGUMENT : curl_easy_setopt(m_easy, option, value);
        if (code != CURLE_OK)
            m_failure = TransferFailure{FailureKind::Other,
                                        with_detail("无法设定请求", std::string(name) + "：" + curl_easy_strerror(code))};
    }
    const std::optional<TransferFailure>& failure() const { return m_failure; }

private:
    CURL* m_easy;
    std::optional<TransferFailure> m_failure;
};

#define VELMOR_SET_OPTION(options, option, value) (options).set(option, #option, value)

// The options that every request carries.
void set_request_options(Options& options) {
    VELMOR_SET_OPTION(options, CURLOPT_USERAGENT, kUserAgent);
    VELMOR_SET_OPTION(options, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    VELMOR_SET_OPTION(options, CURLOPT_FOLLOWLOCATION, 1L);
    VELMOR_SET_OPTION(options, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Only the web: an address or a redirect naming file:, ftp: and the
    // rest must not make the client touch local files or other services.
    VELMOR_SET_OPTION(options, CURLOPT_PROTOCOLS_STR, "http,https");
    VELMOR_SET_OPTION(options, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    VELMOR_SET_OPTION(options, CURLOPT_SSL_VERIFYPEER, 1L);
    VELMOR_SET_OPTION(options, CURLOPT_SSL_VERIFYHOST, 2L);
    VELMOR_SET_OPTION(options, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

// Everything one transfer's callbacks see.
struct Transfer {
    // The request's own time-out bounds the whole exchange; without one the
    // client's bounds the head and then, again, the body.
    Transfer(const ClientRequest& request_, ClientResponse& response_, std::chrono::milliseconds client_timeout)
        : request(&request_), response(&response_), limit(request_.whole_timeout.value_or(client_timeout)),
          whole(request_.whole_timeout.has_value()) {}

    const ClientRequest* request;
    ClientResponse* response;
    Clock::time_point start;
    Clock::time_point head_at;
    std::chrono::milliseconds limit;
    bool whole;
    bool head_done = false;

    // The header block being received (one per answer, redirects included).
    long block_status = 0;
    bool block_has_location = false;
    HeaderList block_headers;
    std::size_t head_bytes = 0;

    bool timed_out = false;
    bool stopped = false;
    bool too_large = false;
    bool head_too_large = false;

    Clock::time_point deadline() const { return (whole || !head_done) ? start + limit : head_at + limit; }
    bool past_deadline() {
        if (Clock::now() >= deadline())
            timed_out = true;
        return timed_out;
    }
};

std::optional<std::uint64_t> content_length_of(const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        if (!iequals(name, "Content-Length"))
            continue;
        if (value.empty() || value.size() > 19 || !std::all_of(value.begin(), value.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return std::nullopt;
        return std::strtoull(value.c_str(), nullptr, 10);
    }
    return std::nullopt;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    t.head_bytes += length;
    if (t.head_bytes > kMaxHeadBytes) {
        t.head_too_large = true;
        return 0;
    }
    if (t.past_deadline())
        return 0;

    if (line.substr(0, 5) == "HTTP/") {
        // A new answer begins: a redirect's, an interim one, or the final.
        t.block_headers.clear();
        t.block_has_location = false;
        t.block_status = 0;
        std::size_t space = line.find(' ');
        if (space != std::string_view::npos && line.size() >= space + 4)
            t.block_status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        bool interim = t.block_status / 100 == 1;
        bool redirect = t.block_status / 100 == 3 && t.block_has_location;
        if (interim || redirect || t.block_status == 0)
            return length;
        // The final answer's head is complete: from now on the body's own
        // time-out runs.
        ClientResponse& response = *t.response;
        response.head_arrived = true;
        response.status = t.block_status;
        response.headers = std::move(t.block_headers);
        t.block_headers.clear();
        t.block_status = 0;
        t.head_done = true;
        t.head_at = Clock::now();
        if (t.request->stream && t.request->stream->on_head &&
            !t.request->stream->on_head(response.status, content_length_of(response.headers))) {
            t.stopped = true;
            return 0;
        }
        return length;
    }
    if (t.block_status == 0)
        return length;  // trailers after the body, or noise
    if ((line.front() == ' ' || line.front() == '\t') && !t.block_headers.empty()) {
        // An obsolete folded continuation of the previous header.
        t.block_headers.back().second += ' ';
        t.block_headers.back().second += std::string(trim_blanks(line));
        return length;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return length;
    std::string name(line.substr(0, colon));
    if (iequals(name, "Location"))
        t.block_has_location = true;
    t.block_headers.emplace_back(std::move(name), std::string(trim_blanks(line.substr(colon + 1))));
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (t.past_deadline())
        return 0;
    if (t.request->stream) {
        if (t.request->stream->on_data && !t.request->stream->on_data(std::string_view(data, length))) {
            t.stopped = true;
            return 0;
        }
        return length;
    }
    std::string& body = t.response->body;
    if (body.size() + length > kMaxCollectedBody) {
        t.too_large = true;
        return 0;
    }
    body.append(data, length);
    return length;
}

TransferFailure failure_of(const Transfer& t, CURLcode code, const char* error_buffer) {
    if (t.timed_out)
        return {FailureKind::Timeout, with_detail("请求超时", "超过 " + std::to_string(t.limit.count()) + " 毫秒")};
    if (t.stopped)
        return {FailureKind::Aborted, "传输已中止"};
    if (t.too_large)
        return {FailureKind::Other, "响应内容过大"};
    if (t.head_too_large)
        return {FailureKind::Protocol, "响应头过大"};
    const Mapped mapped = map_code(code);
    std::string description = error_buffer && *error_buffer ? error_buffer : curl_easy_strerror(code);
    return {mapped.kind, with_detail(mapped.words, one_line(std::move(description)))};
}

TransferFailure multi_failure_of(MultiStep step, CURLMcode code) {
    const Mapped mapped = map_multi_code(code);
    std::string words = step == MultiStep::Start ? std::string("无法开始传输：") + mapped.words : mapped.words;
    return {mapped.kind, with_detail(words.c_str(), curl_multi_strerror(code))};
}

// libcurl reads http_proxy, https_proxy, all_proxy and no_proxy by itself
// but, on purpose, not the upper-case HTTP_PROXY; the client honours both
// spellings, so that one is passed on explicitly.
void set_proxy_options(Options& options, CURLU* url) {
    bool plain_http = false;
    char* scheme = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
        plain_http = iequals(scheme, "http");
        curl_free(scheme);
    }
    if (!plain_http || env_value("http_proxy"))
        return;
    auto proxy = env_value("HTTP_PROXY");
    if (!proxy)
        return;
    VELMOR_SET_OPTION(options, CURLOPT_PROXY, proxy->c_str());
    auto no_proxy = env_value("no_proxy");
    if (!no_proxy)
        no_proxy = env_value("NO_PROXY");
    if (no_proxy)
        VELMOR_SET_OPTION(options, CURLOPT_NOPROXY, no_proxy->c_str());
}

// The method, and the body as it is given; a POST without one sends an
// empty body.
void set_method_options(Options& options, const ClientRequest& request) {
    switch (request.method) {
    case Method::Get:
        VELMOR_SET_OPTION(options, CURLOPT_HTTPGET, 1L);
        break;
    case Method::Head:
        VELMOR_SET_OPTION(options, CURLOPT_NOBODY, 1L);
        break;
    case Method::Post:
        VELMOR_SET_OPTION(options, CURLOPT_POST, 1L);
        break;
    case Method::Put:
        VELMOR_SET_OPTION(options, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
    case Method::Delete:
        VELMOR_SET_OPTION(options, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }
    if (request.body) {
        if (request.method == Method::Get)
            VELMOR_SET_OPTION(options, CURLOPT_CUSTOMREQUEST, "GET");
        VELMOR_SET_OPTION(options, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        VELMOR_SET_OPTION(options, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == Method::Post) {
        VELMOR_SET_OPTION(options, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        VELMOR_SET_OPTION(options, CURLOPT_POSTFIELDS, "");
    }
}

// The headers the client adds. A body carries exactly the type the caller
// gives; a POST without one carries none (libcurl would otherwise announce
// a form).
SlistPtr request_headers(const ClientRequest& request) {
    curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
    headers = curl_slist_append(headers, "Expect:");
    if (request.body && request.content_type)
        headers = curl_slist_append(headers, ("Content-Type: " + *request.content_type).c_str());
    else if (request.body || request.method == Method::Post)
        headers = curl_slist_append(headers, "Content-Type:");
    return SlistPtr(headers);
}

// Everything the handle needs for this transfer. The header list that comes
// back must outlive the transfer; a failure is in `options`.
SlistPtr set_transfer_options(Options& options, const ClientRequest& request, CURLU* url, Transfer& t,
                              char* error_buffer) {
    set_request_options(options);
    VELMOR_SET_OPTION(options, CURLOPT_ERRORBUFFER, error_buffer);
    VELMOR_SET_OPTION(options, CURLOPT_CURLU, url);
    VELMOR_SET_OPTION(options, CURLOPT_HEADERFUNCTION, &on_header);
    VELMOR_SET_OPTION(options, CURLOPT_HEADERDATA, &t);
    VELMOR_SET_OPTION(options, CURLOPT_WRITEFUNCTION, &on_body);
    VELMOR_SET_OPTION(options, CURLOPT_WRITEDATA, &t);
    set_proxy_options(options, url);
    set_method_options(options, request);
    SlistPtr headers = request_headers(request);
    VELMOR_SET_OPTION(options, CURLOPT_HTTPHEADER, headers.get());
    return headers;
}

// How running a transfer ended, before it is read into the response.
struct Outcome {
    bool finished = false;      // libcurl reported the transfer done, with `code`
    CURLcode code = CURLE_OK;
    std::optional<TransferFailure> multi_failure;  // the multi interface failed instead
};

// Drives the transfer through the handle's multi handle until it is done,
// the multi interface fails, or its deadline passes.
Outcome perform(PooledHandle& handle, Transfer& t) {
    Outcome outcome;
    CURLM* multi = handle.multi.get();
    t.start = Clock::now();
    const CURLMcode added = fails_for_tests("curl_multi_add_handle")
                                ? CURLM_OUT_OF_MEMORY
                                : curl_multi_add_handle(multi, handle.easy.get());
    if (added != CURLM_OK) {
        outcome.multi_failure = multi_failure_of(MultiStep::Start, added);
        return outcome;  // nothing started
    }
    for (;;) {
        int running = 0;
        if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
            outcome.multi_failure = multi_failure_of(MultiStep::Perform, code);
            break;
        }
        int pending = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
            if (message->msg == CURLMSG_DONE) {
                outcome.code = message->data.result;
                outcome.finished = true;
            }
        }
        if (outcome.finished || running == 0 || t.past_deadline())
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline() - Clock::now()).count() + 1;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(left, 1, 1000)), nullptr);
    }
    handle.cookie_engine = true;  // the transfer started, and with it the engine
    if (!outcome.finished && !outcome.multi_failure && !t.timed_out) {
        outcome.finished = true;
        outcome.code = CURLE_GOT_NOTHING;
    }
    return outcome;
}

// libcurl reports a proxy that refuses the tunnel (403, 407, 502...) as a
// receive error; for the caller the proxy connection failed.
std::optional<TransferFailure> proxy_refusal(CURL* easy, CURLcode code, const char* error_buffer) {
    long connect_code = 0;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code) != CURLE_OK || connect_code == 0 ||
        connect_code / 100 == 2)
        return std::nullopt;
    const std::string detail = one_line(error_buffer[0] ? error_buffer : curl_easy_strerror(code));
    return TransferFailure{FailureKind::Connect, with_detail(map_code(CURLE_PROXY).words, detail)};
}

// Reads how the transfer ended into the response: its failure, or the head
// of an answer that was not followed.
void conclude(ClientResponse& response, Transfer& t, const Outcome& outcome, CURL* easy, const char* error_buffer) {
    if (outcome.multi_failure) {
        response.failure = outcome.multi_failure;
        return;
    }
    const bool failed = t.timed_out || t.stopped || t.too_large || t.head_too_large ||
                        (outcome.finished && outcome.code != CURLE_OK);
    if (failed) {
        response.failure = failure_of(t, outcome.code, error_buffer);
        if (!response.head_arrived && response.failure->kind == FailureKind::Protocol)
            if (auto refusal = proxy_refusal(easy, outcome.code, error_buffer))
                response.failure = std::move(refusal);
    } else if (!response.head_arrived && outcome.finished) {
        // A redirect answer that was not followed is the final one.
        response.head_arrived = t.block_status != 0;
        response.status = t.block_status;
        response.headers = std::move(t.block_headers);
        if (!response.head_arrived)
            response.failure = TransferFailure{FailureKind::Protocol, kNoAnswerText};
    }
}

// Takes the handle out of its multi handle and out of this transfer's
// buffers, so that the pool holds no pointer into a finished call. Leaving
// the multi handle in the middle of a transfer closes its connection; a
// finished one stays open for the next request. A handle that never
// joined the multi handle leaves it without complaint.
void detach(PooledHandle& handle) {
    CURL* easy = handle.easy.get();
    curl_multi_remove_handle(handle.multi.get(), easy);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
}

// Parses the URL without guessing a scheme (libcurl would otherwise take a
// bare word for a host name). The transfer then uses the parsed handle.
Result<UrlPtr> checked_url(const std::string& url) {
    UrlPtr parsed(curl_url());
    if (!parsed)
        return fail("内存不足");
    CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, normalise_url(url).c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK)
        return fail(with_detail("地址无效", curl_url_strerror(code)));
    return parsed;
}

}  // namespace

TransferFailure multi_interface_failure(MultiStep step, int code) {
    // A number that is none of the library's codes cannot be held by a
    // CURLMcode (the enumeration's range ends with its last code); it reads
    // as the one beyond the last, which libcurl itself calls unknown.
    if (code < CURLM_CALL_MULTI_PERFORM || code >= CURLM_LAST)
        code = CURLM_LAST;
    return multi_failure_of(step, static_cast<CURLMcode>(code));
}

const std::string* ClientResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return &value;
    return nullptr;
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::create() {
    if (CURLcode code = global_init_once(); code != CURLE_OK)
        return fail(curl_easy_strerror(code));
    auto impl = std::make_unique<Impl>();
    impl->share.reset(curl_share_init());
    if (!impl->share)
        return fail("cannot create the shared cookie and connection data");
    CURLSH* share = impl->share.get();
    CURLSHcode code = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    if (code == CURLSHE_OK)
        code = curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    if (code == CURLSHE_OK)
        code = curl_share_setopt(share, CURLSHOPT_USERDATA, impl.get());
    for (curl_lock_data data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
        if (code == CURLSHE_OK)
            code = curl_share_setopt(share, CURLSHOPT_SHARE, data);
    if (code != CURLSHE_OK)
        return fail(curl_share_strerror(code));
    return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

void HttpClient::set_default_timeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(m_impl->timeout_mutex);
    m_impl->default_timeout = timeout;
}

ClientResponse HttpClient::send(const ClientRequest& request) {
    ClientResponse response;
    Result<UrlPtr> url = checked_url(request.url);
    if (!url.ok()) {
        response.failure = TransferFailure{FailureKind::BadUrl, url.error().message};
        return response;
    }
    std::unique_ptr<PooledHandle> handle = m_impl->take();
    if (!handle) {
        response.failure = TransferFailure{FailureKind::Other, "内存不足"};
        return response;
    }
    m_impl->set_common_options(*handle);

    Transfer t(request, response, m_impl->timeout());
    char error_buffer[CURL_ERROR_SIZE] = {};
    Options options(handle->easy.get());
    const SlistPtr headers = set_transfer_options(options, request, url.value().get(), t, error_buffer);
    if (options.failure()) {
        response.failure = options.failure();  // nothing is sent
    } else {
        const Outcome outcome = perform(*handle, t);
        conclude(response, t, outcome, handle->easy.get(), error_buffer);
    }
    // However the transfer went, the handle goes back to the pool.
    detach(*handle);
    m_impl->give_back(std::move(handle));
    return response;
}

bool HttpClient::add_host_cookie(const std::string& host, const std::string& name, const std::string& value) {
    auto carried = [](const std::string& text) {
        return std::none_of(text.begin(), text.end(), [](char c) {
            auto b = static_cast<unsigned char>(c);
            return b < 0x20 || b == 0x7F || c == ';';
        });
    };
    if (host.empty() || name.empty() || name.find('=') != std::string::npos || !carried(host) || !carried(name) ||
        !carried(value))
        return false;
    std::unique_ptr<PooledHandle> handle = m_impl->take();
    if (!handle)
        return false;
    m_impl->set_common_options(*handle);
    // A line of the Netscape cookie file: a domain without a leading dot and
    // "FALSE" in the second field make it a cookie of that host alone.
    std::string line = host + "\tFALSE\t/\tFALSE\t0\t" + name + "\t" + value;
    CURLcode code = curl_easy_setopt(handle->easy.get(), CURLOPT_COOKIELIST, line.c_str());
    m_impl->give_back(std::move(handle));
    return code == CURLE_OK;
}

void HttpClient::clear_cookie_jar() {
    std::unique_ptr<PooledHandle> handle = m_impl->take();
    if (!handle)
        return;
    m_impl->set_common_options(*handle);
    curl_easy_setopt(handle->easy.get(), CURLOPT_COOKIELIST, "ALL");
    m_impl->give_back(std::move(handle));
}

void fail_for_tests(const std::string& name) {
    std::lock_guard lock(g_failing_step_mutex);
    g_failing_step = name;
}

std::optional<std::string> url_host(const std::string& url) {
    if (global_init_once() != CURLE_OK)
        return std::nullopt;
    UrlPtr parsed(curl_url());
    if (!parsed)
        return std::nullopt;
    if (curl_url_set(parsed.get(), CURLUPART_URL, normalise_url(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
        return std::nullopt;
    std::string result(host);
    curl_free(host);
    // An IPv6 literal without its brackets, the way the cookie engine
    // compares host names.
    if (result.size() > 2 && result.front() == '[' && result.back() == ']')
        result = result.substr(1, result.size() - 2);
    if (result.empty())
        return std::nullopt;
    return result;
}

}  // namespace velmor::session
