// The shared client as the downloads use it (stream_get) and the URL rules
// every service request follows.

#include "session/session.hpp"
#include "support/harness.hpp"
#include "support/http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>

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
        session::StreamHandlers handlers;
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
    EXPECT_EQ(stopped.result.error().message, "aborted");
}

TEST_F(StreamGet, ItsTimeOutBoundsTheWholeExchange) {
    // Head and body each arrive well within a second, but together they
    // take longer: a per-request time-out counts from the start.
    server.on("GET", "/slow", [](const HttpRequest&) {
        HttpReply reply;
        reply.head_delay = 600ms;
        reply.pieces = {{600ms, "late"}};
        return reply;
    });
    Outcome slow = get(server.url("/slow"), 1s);
    ASSERT_FALSE(slow.result.ok());
    EXPECT_NE(slow.result.error().message.find("timed out"), std::string::npos) << slow.result.error().message;

    server.on("GET", "/quick", [](const HttpRequest&) {
        HttpReply reply;
        reply.head_delay = 300ms;
        reply.pieces = {{300ms, "on time"}};
        return reply;
    });
    Outcome quick = get(server.url("/quick"), 1s);
    ASSERT_TRUE(quick.result.ok()) << quick.result.error().message;
    EXPECT_EQ(quick.body, "on time");
}

TEST_F(StreamGet, FailsWithTheClientsDescriptionWhenNothingAnswers) {
    Outcome refused = get("http://127.0.0.1:" + std::to_string(velmor::testing::closed_port()) + "/x");
    ASSERT_FALSE(refused.result.ok());
    EXPECT_FALSE(refused.result.error().message.empty());
    EXPECT_TRUE(refused.heads.empty());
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

}  // namespace
