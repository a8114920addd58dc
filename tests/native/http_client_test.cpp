// The shared client as the downloads use it (stream_get) and the URL rules
// every service request follows.

#include "session/http_client.hpp"
#include "session/session.hpp"
#include "support/harness.hpp"
#include "support/http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace {

using namespace std::chrono_literals;
using velmor::testing::HttpReply;
using velmor::testing::HttpRequest;
namespace session = velmor::session;

class StreamGet : public ::testing::Test {
protected:
    void SetUp() override {
        state = session::build_app_state();
        session::set_base_url(*state, server.origin());
    }

    struct Outcome {
        velmor::Result<long> result = velmor::fail("not run");
        std::vector<long> heads;
        std::optional<std::uint64_t> length;
        std::string body;
    };

    Outcome get(const std::string& url, std::chrono::seconds timeout = 10s,
                std::function<bool(std::string_view)> extra = {}) {
        Outcome outcome;
        velmor::StreamHandlers handlers;
        handlers.on_head = [&](long status, std::optional<std::uint64_t> length) {
            outcome.heads.push_back(status);
            outcome.length = length;
            return true;
        };
        handlers.on_data = [&](std::string_view piece) {
            outcome.body.append(piece);
            return extra ? extra(piece) : true;
        };
        outcome.result = session::stream_get(*state, url, timeout, handlers);
        return outcome;
    }

    velmor::testing::TempHome home;
    velmor::testing::ScopedEnv env;
    velmor::testing::HttpServer server;
    std::shared_ptr<session::AppState> state;
};

TEST_F(StreamGet, DeliversTheFinalAnswerInPiecesAfterRedirects) {
    server.on("GET", "/start", [](const HttpRequest&) { return HttpReply::redirect(302, "/file"); });
    server.on("GET", "/file", [](const HttpRequest&) {
        HttpReply reply;
        reply.pieces = {{0ms, "abc"}, {50ms, "def"}};
        return reply;
    });
    Outcome outcome = get(server.url("/start"));
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.error().message;
    EXPECT_EQ(outcome.result.value(), 200);
    EXPECT_EQ(outcome.heads, std::vector<long>{200});  // the redirect's head is not reported
    EXPECT_EQ(outcome.length, 6u);
    EXPECT_EQ(outcome.body, "abcdef");
    auto request = server.last_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("User-Agent"), "VelmorClient/2.0");
    EXPECT_EQ(request->header("Accept"), "*/*");
    EXPECT_FALSE(request->header("Accept-Encoding"));
}

TEST_F(StreamGet, ReportsAnyStatusAndLetsTheHandlerStop) {
    server.on("GET", "/missing", [](const HttpRequest&) { return HttpReply::text(404, "gone"); });
    Outcome missing = get(server.url("/missing"));
    ASSERT_TRUE(missing.result.ok());
    EXPECT_EQ(missing.result.value(), 404);

    server.on("GET", "/big", [](const HttpRequest&) { return HttpReply::text(200, std::string(100000, 'x')); });
    Outcome stopped = get(server.url("/big"), 10s, [](std::string_view) { return false; });
    ASSERT_FALSE(stopped.result.ok());
    EXPECT_EQ(stopped.result.error().message, "传输已中止");
}

TEST_F(StreamGet, ItsTimeOutBoundsTheWholeExchange) {
    // Head and body each arrive well within three seconds, but together
    // they take longer: a per-request time-out counts from the start. The
    // margins leave a loaded machine a second either way.
    server.on("GET", "/slow", [](const HttpRequest&) {
        HttpReply reply;
        reply.head_delay = 2000ms;
        reply.pieces = {{2000ms, "late"}};
        return reply;
    });
    Outcome slow = get(server.url("/slow"), 3s);
    ASSERT_FALSE(slow.result.ok());
    EXPECT_EQ(slow.result.error().message, "请求超时（超过 3000 毫秒）");

    server.on("GET", "/quick", [](const HttpRequest&) {
        HttpReply reply;
        reply.head_delay = 300ms;
        reply.pieces = {{300ms, "on time"}};
        return reply;
    });
    Outcome quick = get(server.url("/quick"), 3s);
    ASSERT_TRUE(quick.result.ok()) << quick.result.error().message;
    EXPECT_EQ(quick.body, "on time");
}

TEST_F(StreamGet, FailsWithTheClientsDescriptionWhenNothingAnswers) {
    Outcome refused = get("http://127.0.0.1:" + std::to_string(velmor::testing::closed_port()) + "/x");
    ASSERT_FALSE(refused.result.ok());
    EXPECT_FALSE(refused.result.error().message.empty());
    EXPECT_TRUE(refused.heads.empty());
}

// What the user reads when a transfer fails: the client's own words first,
// the HTTP library's description after them in brackets.
TEST_F(StreamGet, TellsWhyATransferFailedInTheClientsWords) {
    server.on("GET", "/hop", [](const HttpRequest& r) { return HttpReply::redirect(302, r.path); });
    server.on("GET", "/slow", [](const HttpRequest&) {
        HttpReply reply = HttpReply::text(200, "late");
        reply.head_delay = 3000ms;
        return reply;
    });
    server.on("GET", "/cut", [](const HttpRequest&) {
        HttpReply reply = HttpReply::text(200, "partial");
        reply.declared_length = 1000;
        return reply;
    });
    velmor::testing::TcpPeer silent("");
    velmor::testing::TcpPeer not_http("SSH-2.0-OpenSSH\r\n\r\n");
    velmor::testing::TcpPeer bad_status("HTTP/1.1 2x0 OK\r\n\r\n");
    velmor::testing::TcpPeer plain_http("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    const std::string closed = "http://127.0.0.1:" + std::to_string(velmor::testing::closed_port()) + "/x";
    // A label longer than 63 characters: the resolver refuses the name
    // without asking any name server.
    const std::string unresolvable = "http://" + std::string(70, 'a') + ".invalid/x";
    struct Case {
        std::string url;
        std::string words;  // the text up to the bracket with the detail
    } cases[] = {
        {unresolvable, "无法解析服务器域名"},
        {closed, "无法连接到服务器"},
        {"https://127.0.0.1:" + std::to_string(plain_http.port()) + "/x", "TLS 安全连接建立失败"},
        {server.url("/slow"), "请求超时"},
        {server.url("/hop"), "重定向次数过多"},
        {"http://127.0.0.1:" + std::to_string(silent.port()) + "/x", "服务器没有返回任何数据"},
        // libcurl names an answer without a status line (HTTP/0.9 to it) and
        // one whose status is no number an unsupported protocol.
        {"http://127.0.0.1:" + std::to_string(not_http.port()) + "/x", "不支持的协议"},
        {"http://127.0.0.1:" + std::to_string(bad_status.port()) + "/x", "不支持的协议"},
        {server.url("/cut"), "数据未接收完整"},
        {"file:///etc/passwd", "不支持的协议"},
        {"notaurl", "地址无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Outcome outcome = get(c.url, 1s);
        ASSERT_FALSE(outcome.result.ok());
        const std::string& text = outcome.result.error().message;
        EXPECT_EQ(text.rfind(c.words + "（", 0), 0u) << text;
        const std::string close = "）";
        EXPECT_TRUE(text.size() > c.words.size() + 2 * close.size() &&
                    text.compare(text.size() - close.size(), close.size(), close) == 0)
            << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
}

// The multi interface fails only where no request can lead it (a bad
// handle, no memory, a library fault), so its table is read directly: every
// code has words of its own in the client's language, "内存不足" only for a
// lack of memory, and a transfer that could not start says so first.
TEST(MultiInterfaceFailure, EveryCodeHasItsOwnWords) {
    // libcurl's CURLMcode values, CURLM_BAD_HANDLE to CURLM_UNRECOVERABLE_POLL.
    constexpr int kOutOfMemory = 3;
    constexpr int kAbortedByCallback = 11;
    const std::string start_words = "无法开始传输：";
    std::set<std::string> seen;
    for (int code = 1; code <= 12; ++code) {
        SCOPED_TRACE(code);
        const session::TransferFailure running = session::multi_interface_failure(session::MultiStep::Perform, code);
        const std::string& text = running.description;
        const std::string words = text.substr(0, text.find("（"));
        EXPECT_NE(words, text) << "the library's own description follows in brackets";
        EXPECT_GE(static_cast<unsigned char>(words.at(0)), 0x80u) << text;  // Chinese, not the library's English
        EXPECT_TRUE(seen.insert(words).second) << "shared by another code: " << text;
        EXPECT_EQ(words == "内存不足", code == kOutOfMemory) << text;
        EXPECT_EQ(running.kind, code == kAbortedByCallback ? session::FailureKind::Aborted : session::FailureKind::Other);
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;

        const session::TransferFailure start = session::multi_interface_failure(session::MultiStep::Start, code);
        EXPECT_EQ(start.description, start_words + text) << start.description;
        EXPECT_EQ(start.kind, running.kind);
    }
    // A code the table does not know still reads as a failure in Chinese.
    const std::string unknown = session::multi_interface_failure(session::MultiStep::Perform, 999).description;
    EXPECT_GE(static_cast<unsigned char>(unknown.at(0)), 0x80u) << unknown;
    EXPECT_EQ(seen.count(unknown.substr(0, unknown.find("（"))), 0u) << unknown;
}

TEST_F(StreamGet, ReusesItsConnectionAcrossRequests) {
    server.on("GET", "/a", [](const HttpRequest&) { return HttpReply::text(200, "a"); });
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(get(server.url("/a")).result.ok());
    EXPECT_EQ(server.connections(), 1u);
}

TEST(JoinUrl, JoinsWithOneSlashAndEncodesValues) {
    struct Case {
        const char* base;
        const char* path;
        session::StringMap params;
        const char* expected;
    } cases[] = {
        {"http://h", "x", {}, "http://h/x"},
        {"http://h/", "/x", {}, "http://h/x"},
        {"http://h///", "///x/y", {}, "http://h/x/y"},
        {"http://h/api/", "v1/list", {}, "http://h/api/v1/list"},
        {"http://h", "", {}, "http://h/"},
        {"http://h", "x", {{"q", "a b&c"}}, "http://h/x?q=a%20b%26c"},
        {"http://h", "x", {{"q", "é"}}, "http://h/x?q=%C3%A9"},
        {"http://h", "x", {{"q", "-._~!*'()"}}, "http://h/x?q=-._~%21%2A%27%28%29"},
        {"http://h", "x", {{"a b", "1"}}, "http://h/x?a b=1"},  // names go as they are
        {"http://h", "x", {{"a", "1"}, {"b", ""}}, "http://h/x?a=1&b="},
        {"http://h", "x?y=1", {{"q", "2"}}, "http://h/x?y=1?q=2"},
        {"http://h", "x?y=1", {}, "http://h/x?y=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.path);
        EXPECT_EQ(session::join_url(c.base, c.path, c.params), c.expected);
    }
}

// A client of its own beside a server that answers every request, and the
// failing step of the test seam cleared afterwards.
class HttpClientSettings : public ::testing::Test {
protected:
    void SetUp() override {
        server.fallback([](const HttpRequest&) { return HttpReply::text(200, "ok"); });
        auto created = session::HttpClient::create();
        ASSERT_TRUE(created.ok()) << created.error().message;
        client = std::move(created).value();
    }
    void TearDown() override { session::fail_for_tests(""); }

    velmor::testing::ScopedEnv env;
    velmor::testing::HttpServer server;
    std::unique_ptr<session::HttpClient> client;
};

// Every setting of a transfer shapes what goes out (the protocol limit, the
// TLS checks, the method, the body, the proxy, ...): when libcurl refuses one,
// the request is not sent and fails, naming the setting, and the handle
// serves the next request in full.
TEST_F(HttpClientSettings, ARequestWhoseSettingFailsIsNotSent) {

    using session::Method;
    struct Case {
        Case(const char* option_, Method method_ = Method::Get, std::optional<std::string> body_ = std::nullopt,
             bool proxy_ = false)
            : option(option_), method(method_), body(std::move(body_)), proxy(proxy_) {}
        const char* option;
        Method method;
        std::optional<std::string> body;
        bool proxy;  // sent through HTTP_PROXY (the server itself), with NO_PROXY set
    } cases[] = {
        {"CURLOPT_USERAGENT"},
        {"CURLOPT_HTTP_VERSION"},
        {"CURLOPT_FOLLOWLOCATION"},
        {"CURLOPT_MAXREDIRS"},
        {"CURLOPT_PROTOCOLS_STR"},
        {"CURLOPT_REDIR_PROTOCOLS_STR"},
        {"CURLOPT_SSL_VERIFYPEER"},
        {"CURLOPT_SSL_VERIFYHOST"},
        {"CURLOPT_SUPPRESS_CONNECT_HEADERS"},
        {"CURLOPT_ERRORBUFFER"},
        {"CURLOPT_CURLU"},
        {"CURLOPT_HEADERFUNCTION"},
        {"CURLOPT_HEADERDATA"},
        {"CURLOPT_WRITEFUNCTION"},
        {"CURLOPT_WRITEDATA"},
        {"CURLOPT_HTTPHEADER"},
        {"CURLOPT_HTTPGET", Method::Get},
        {"CURLOPT_NOBODY", Method::Head},
        {"CURLOPT_POST", Method::Post},
        {"CURLOPT_POSTFIELDS", Method::Post},
        {"CURLOPT_POSTFIELDSIZE_LARGE", Method::Post},
        {"CURLOPT_POSTFIELDS", Method::Post, "a=1"},
        {"CURLOPT_POSTFIELDSIZE_LARGE", Method::Post, "a=1"},
        {"CURLOPT_CUSTOMREQUEST", Method::Put, "a=1"},
        {"CURLOPT_CUSTOMREQUEST", Method::Delete},
        {"CURLOPT_CUSTOMREQUEST", Method::Get, "a=1"},
        {"CURLOPT_PROXY", Method::Get, std::nullopt, true},
        {"CURLOPT_NOPROXY", Method::Get, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + (c.body ? " with a body" : ""));
        env.set("http_proxy", std::nullopt);
        env.set("HTTP_PROXY", c.proxy ? std::optional(server.origin()) : std::nullopt);
        env.set("NO_PROXY", c.proxy ? std::optional<std::string>("example.invalid") : std::nullopt);
        session::ClientRequest request;
        request.method = c.method;
        request.url = server.url("/x");
        request.body = c.body;
        if (c.body)
            request.content_type = "application/x-www-form-urlencoded";

        session::fail_for_tests(c.option);
        session::ClientResponse refused = client->send(request);
        session::fail_for_tests("");
        ASSERT_TRUE(refused.failure.has_value());
        EXPECT_EQ(refused.failure->kind, session::FailureKind::Other);
        EXPECT_NE(refused.failure->description.find(c.option), std::string::npos) << refused.failure->description;
        EXPECT_FALSE(refused.head_arrived);
        EXPECT_TRUE(server.requests().empty()) << "nothing was sent";

        session::ClientResponse sent = client->send(request);
        EXPECT_FALSE(sent.failure.has_value()) << sent.failure->description;
        EXPECT_EQ(sent.status, 200);
        auto arrived = server.requests();
        ASSERT_EQ(arrived.size(), 1u);
        EXPECT_EQ(arrived[0].body, c.body.value_or(""));
        server.clear_requests();
    }
}

// A transfer that cannot be started is not sent, and its handle goes back to
// the pool like that of any other request: the next request reuses the
// connection the handle kept open.
TEST_F(HttpClientSettings, ATransferThatCannotStartGivesItsHandleBack) {
    session::ClientRequest request;
    request.url = server.url("/x");

    session::ClientResponse first = client->send(request);
    ASSERT_FALSE(first.failure.has_value()) << first.failure->description;

    session::fail_for_tests("curl_multi_add_handle");
    session::ClientResponse refused = client->send(request);
    session::fail_for_tests("");
    ASSERT_TRUE(refused.failure.has_value());
    EXPECT_EQ(refused.failure->description.rfind("无法开始传输：", 0), 0u) << refused.failure->description;
    EXPECT_FALSE(refused.head_arrived);

    session::ClientResponse again = client->send(request);
    ASSERT_FALSE(again.failure.has_value()) << again.failure->description;
    EXPECT_EQ(again.status, 200);
    auto arrived = server.requests();
    ASSERT_EQ(arrived.size(), 2u) << "the refused transfer sent nothing";
    EXPECT_EQ(arrived[1].connection, arrived[0].connection) << "the pooled handle's connection served it";
    EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
