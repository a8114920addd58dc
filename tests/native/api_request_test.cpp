// api_request through the command table against a loopback server: the
// argument record, URLs, methods and bodies as the server receives them, the
// answer record, the offline flag and the capture of session cookies.

#include "platform/protect.hpp"
#include "support/base64.hpp"
#include "support/service_fixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using velmor::Json;
using velmor::testing::HttpReply;
using velmor::testing::HttpRequest;
namespace session = velmor::session;

// The one text given for every failure that counts as offline; other failures have a text of their
// own, which the tests know by its opening words.
constexpr const char* kOffline = "网络连接失败，请检查网络后重试";

class ApiRequest : public velmor::testing::ServiceTest {
protected:
    // The base class sets up `server`, so it goes first. The fallback answers 200 on paths without
    // a handler, which lets tests that only look at the request skip registering one.
    void SetUp() override {
        ServiceTest::SetUp();
        server.fallback([](const HttpRequest&) { return HttpReply::text(200, "{\"code\":0}"); });
    }

    // The cookie object in cookies.json, unsealed; nothing when there is no
    // readable file.
    std::optional<Json> stored_cookies() {
        // Undoes two layers: the file's "data" is a base64 string of protected bytes, and these
        // decode to a second JSON document whose own "data" is the cookie object.
        auto text = read_data_file("cookies.json");
        if (!text)
            return std::nullopt;
        Json file = Json::parse(*text);
        auto sealed = velmor::base64_decode(file.at("data").get<std::string>());
        EXPECT_TRUE(sealed.ok());
        auto plain = velmor::platform::unprotect_for_user(sealed.value());
        EXPECT_TRUE(plain.ok());
        return Json::parse(plain.value()).at("data");
    }

    Json is_offline() { return call("is_offline").value; }
};

// The array form is read element by element. ["GET",null] reports the null path although later
// elements are absent too, while ["GET"] ends before the required path and reports its length, 1.
TEST_F(ApiRequest, RefusesIllFormedRecordsBeforeSending) {
    const std::string prefix = "invalid args `req` for command `api_request`: ";
    struct Case {
        const char* req;  // empty: key absent
        std::string expected;
    } cases[] = {
        {"", prefix + "command api_request missing required key req"},
        {"5", prefix + "invalid type: integer `5`, expected struct ApiRequest"},
        {"null", prefix + "invalid type: null, expected struct ApiRequest"},
        {"{}", prefix + "missing field `path`"},
        {R"({"method":"GET"})", prefix + "missing field `path`"},
        {R"({"path":null})", prefix + "invalid type: null, expected a string"},
        {R"({"path":3})", prefix + "invalid type: integer `3`, expected a string"},
        {R"({"path":"x","method":5})", prefix + "invalid type: integer `5`, expected a string"},
        {R"({"path":"x","params":null})", prefix + "invalid type: null, expected a map"},
        {R"({"path":"x","params":{"a":1}})", prefix + "invalid type: integer `1`, expected a string"},
        {R"({"path":"x","params":{"a":true}})", prefix + "invalid type: boolean `true`, expected a string"},
        {R"({"path":"x","json":null})", prefix + "invalid type: null, expected a boolean"},
        {R"({"path":"x","form":"yes"})", prefix + "invalid type: string \"yes\", expected a boolean"},
        {"[]", prefix + "invalid length 0, expected struct ApiRequest with 6 elements"},
        {R"(["GET"])", prefix + "invalid length 1, expected struct ApiRequest with 6 elements"},
        {R"(["GET","x",{},null,false,false,1])", prefix + "invalid length 7, expected fewer elements in array"},
        {R"(["GET",null])", prefix + "invalid type: null, expected a string"},
        {R"([1,"x"])", prefix + "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req);
        Json args = Json::object();
        // An empty text leaves "req" out of the arguments altogether, which gives another message
        // than a "req" that is null.
        if (*c.req)
            args["req"] = Json::parse(c.req);
        auto answer = call("api_request", args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error(), c.expected);
    }
    // Checked once after the loop, so it covers the whole table: not one of the refused records
    // reached the server.
    EXPECT_TRUE(server.requests().empty());
}

// The order is method, path, params, body, json, form. Everything after the path may be left off,
// and a null method means GET. With the same body {"k":"v"}, the fifth element switches from form
// encoding to JSON and the sixth to multipart.
TEST_F(ApiRequest, AcceptsTheArrayFormInFieldOrder) {
    struct Case {
        const char* req;
        const char* method;
        const char* target;
        const char* body;
    } cases[] = {
        {R"([null,"a"])", "GET", "/a", ""},
        {R"(["post","a",{"q":"1"}])", "POST", "/a?q=1", ""},
        {R"(["POST","a",{},{"k":"v"}])", "POST", "/a", "k=v"},
        {R"(["POST","a",{},{"k":"v"},true])", "POST", "/a", R"({"k":"v"})"},
        {R"(["POST","a",{},{"k":"v"},false,true])", "POST", "/a", nullptr},  // multipart
        {R"({"path":"a","other":1})", "GET", "/a", ""},  // unknown members are ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req);
        // Without this, a case whose request never arrived would be compared with the request of
        // the case before it.
        server.clear_requests();
        Json response = request(Json::parse(c.req));
        EXPECT_EQ(response["status"], 200);
        auto got = server.last_request();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->method, c.method);
        EXPECT_EQ(got->target, c.target);
        if (c.body) {
            EXPECT_EQ(got->body, c.body);
        } else {
            // The multipart body holds a boundary that differs from request to request, so only
            // the start of the content type is compared.
            EXPECT_EQ(got->header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
        }
    }
}

TEST_F(ApiRequest, PassesTheServiceAnswerThroughUnchanged) {
    // The envelope has a "code" of its own, but "ok" follows the HTTP status: false for 500, true
    // for 200 and for a 201 with an empty body. The text is handed over as received, member order
    // included.
    const std::string envelope = R"({"code":500,"msg":"服务器错误","data":null})";
    server.on("GET", "/fail", [&](const HttpRequest&) { return HttpReply::text(500, envelope); });
    server.on("GET", "/ok", [](const HttpRequest&) { return HttpReply::text(200, "{\"b\":1,\"a\":2}"); });
    server.on("GET", "/created", [](const HttpRequest&) { return HttpReply::text(201, ""); });
    // The literal is split because a hex escape runs on over hex digits: "\xffb" would be read as
    // one escape. E4 B8 is the start of a three-byte sequence, and the two bytes together become a
    // single U+FFFD.
    server.on("GET", "/bytes", [](const HttpRequest&) { return HttpReply::text(200, "a\xff" "b\xe4\xb8" "c</script>\""); });

    EXPECT_EQ(request({{"path", "fail"}}), (Json{{"ok", false}, {"status", 500}, {"text", envelope}, {"offline", false}}));
    EXPECT_EQ(request({{"path", "ok"}}), (Json{{"ok", true}, {"status", 200}, {"text", "{\"b\":1,\"a\":2}"}, {"offline", false}}));
    EXPECT_EQ(request({{"path", "created"}})["ok"], true);
    // Bytes that are not UTF-8 become U+FFFD; mark-up stays text.
    EXPECT_EQ(request({{"path", "bytes"}})["text"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c</script>\"");
}

// Compares the written text, since comparing parsed objects would not show the order of their
// members. It needs no server, hence no fixture.
TEST(ApiResponseText, WritesItsMembersInRecordOrder) {
    EXPECT_EQ(session::write_api_response({true, 200, "x\"y", false}),
              R"({"ok":true,"status":200,"text":"x\"y","offline":false})");
}

// Slashes at the end of the address and at the start of the path are folded into one: "///" and
// "//x" give "/x", and an empty path gives "/". A space in a parameter becomes %20, not the plus
// sign of form bodies, and an empty parameter map adds no question mark.
TEST_F(ApiRequest, JoinsTheAddressAndPathAndEncodesParameters) {
    struct Case {
        std::string base;
        Json req;
        const char* target;
    } cases[] = {
        {server.origin() + "/", {{"path", "/backend/api/a.php"}}, "/backend/api/a.php"},
        {server.origin(), {{"path", "backend/api/a.php"}}, "/backend/api/a.php"},
        {server.origin() + "///", {{"path", "//x"}}, "/x"},
        {server.origin() + "/prefix/", {{"path", "x"}}, "/prefix/x"},
        {server.origin(), {{"path", ""}}, "/"},
        {server.origin(), {{"path", "x"}, {"params", {{"q", "a b&c"}}}}, "/x?q=a%20b%26c"},
        {server.origin(), {{"path", "x"}, {"params", {{"name", "é"}}}}, "/x?name=%C3%A9"},
        {server.origin(), {{"path", "x"}, {"params", Json::object()}}, "/x"},
        {server.origin(), {{"path", "x?id=3"}}, "/x?id=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " " + c.req.dump());
        // The address is changed on the running state, so each case also shows that a new address
        // holds from the next request on.
        session::set_base_url(*state, c.base);
        server.clear_requests();
        request(c.req);
        auto got = server.last_request();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->target, c.target);
    }
}

// A POST with an object body is form-encoded unless "json" is set; any other body, or another
// method, goes as JSON. Members are sent in key order, so {"b":"x","a":1} gives "a=1&b=x". Form
// values that are not strings are written as JSON first: [1,2] becomes "[1,2]" and then
// %5B1%2C2%5D. PATCH and HEAD fall back to GET, and a body given with PATCH is still sent.
TEST_F(ApiRequest, ChoosesMethodAndBodyEncoding) {
    struct Case {
        Json req;
        const char* method;
        std::optional<std::string> content_type;
        std::string body;
    } cases[] = {
        {{{"path", "x"}}, "GET", std::nullopt, ""},
        {{{"path", "x"}, {"method", nullptr}}, "GET", std::nullopt, ""},
        {{{"path", "x"}, {"method", "POST"}}, "POST", std::nullopt, ""},
        {{{"path", "x"}, {"method", "DELETE"}}, "DELETE", std::nullopt, ""},
        {{{"path", "x"}, {"method", "post"}, {"body", {{"b", "x"}, {"a", 1}}}},
         "POST", "application/x-www-form-urlencoded", "a=1&b=x"},
        {{{"path", "x"}, {"method", "POST"}, {"body", {{"n", nullptr}, {"l", {1, 2}}}}},
         "POST", "application/x-www-form-urlencoded", "l=%5B1%2C2%5D&n=null"},
        {{{"path", "x"}, {"method", "POST"}, {"body", {{"s p", "a b*~é"}, {"t", true}, {"f", 1.5}}}},
         "POST", "application/x-www-form-urlencoded", "f=1.5&s+p=a+b*%7E%C3%A9&t=true"},
        {{{"path", "x"}, {"method", "POST"}, {"body", Json::object()}}, "POST", "application/x-www-form-urlencoded", ""},
        // The long s upper-cases to S, so this is a POST too.
        {{{"path", "x"}, {"method", "po\xC5\xBFt"}, {"body", {{"a", "1"}}}},
         "POST", "application/x-www-form-urlencoded", "a=1"},
        {{{"path", "x"}, {"method", "PUT"}, {"body", {{"b", 1}, {"a", 2}}}}, "PUT", "application/json", R"({"a":2,"b":1})"},
        {{{"path", "x"}, {"method", "PATCH"}, {"body", {{"a", 1}}}}, "GET", "application/json", R"({"a":1})"},
        {{{"path", "x"}, {"method", "HEAD"}}, "GET", std::nullopt, ""},
        {{{"path", "x"}, {"method", "POST"}, {"json", true}, {"body", {{"b", 1}, {"a", 2}}}},
         "POST", "application/json", R"({"a":2,"b":1})"},
        {{{"path", "x"}, {"method", "POST"}, {"body", {3, {{"z", 1}, {"y", 2}}}}},
         "POST", "application/json", R"([3,{"y":2,"z":1}])"},
        {{{"path", "x"}, {"method", "POST"}, {"json", true},
          {"body", {{"z", {{"y", {{"x", 1}, {"w", {{{"v", 1}, {"u", 2}}}}}}, {"b", nullptr}}}, {"a", "é"}}}},
         "POST", "application/json", R"({"a":"é","z":{"b":null,"y":{"w":[{"u":2,"v":1}],"x":1}}})"},
        {{{"path", "x"}, {"method", "DELETE"}, {"body", "gone"}}, "DELETE", "application/json", R"("gone")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req.dump());
        server.clear_requests();
        EXPECT_EQ(request(c.req)["status"], 200);
        auto got = server.last_request();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->method, c.method);
        // Both sides are optional, so an expected nullopt demands that the header be absent, not
        // merely empty. An empty object still has a content type; a missing body has none.
        EXPECT_EQ(got->header("Content-Type"), c.content_type);
        EXPECT_EQ(got->body, c.body);
    }
}

// The members are given out of order and one is a number, so the parts below also show the sorting
// by name and the writing of 1 as text. The third name tries to break out of its header line.
TEST_F(ApiRequest, SendsAMultipartFormWithOneTextPartPerMember) {
    request({{"path", "x"}, {"method", "POST"}, {"form", true},
             {"body", {{"b", "two"}, {"a", 1}, {"q\"\r\nX-Evil: 1", "v"}}}});
    auto got = server.last_request();
    ASSERT_TRUE(got);
    std::string type = got->header("Content-Type").value_or("");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    std::string boundary = type.substr(type.find('=') + 1);
    // Four groups of 16 hex digits joined by three dashes: 4 * 16 + 3 = 67.
    EXPECT_EQ(boundary.size(), 67u);
    for (std::size_t i = 0; i < boundary.size(); ++i) {
        char c = boundary[i];
        // A group and its dash take 17 characters, so the dashes stand at indexes 16, 33 and 50.
        if (i % 17 == 16) {
            EXPECT_EQ(c, '-');
        } else {
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << boundary;
        }
    }
    auto parts = velmor::testing::split_multipart(type, got->body);
    ASSERT_EQ(parts.size(), 3u) << got->body;
    EXPECT_EQ(parts[0].header_lines, std::vector<std::string>{"Content-Disposition: form-data; name=\"a\""});
    EXPECT_EQ(parts[0].content, "1");
    EXPECT_EQ(parts[1].header_lines, std::vector<std::string>{"Content-Disposition: form-data; name=\"b\""});
    EXPECT_EQ(parts[1].content, "two");
    // A name cannot close its quotes or start a header of its own.
    EXPECT_EQ(parts[2].header_lines,
              std::vector<std::string>{"Content-Disposition: form-data; name=\"q%22%0D%0AX-Evil: 1\""});

    request({{"path", "x"}, {"method", "POST"}, {"form", true}, {"body", {{"a", 1}}}});
    std::string second = server.last_request()->header("Content-Type").value_or("");
    EXPECT_NE(second, type);  // a fresh boundary for every request
}

TEST_F(ApiRequest, CarriesTheClientsHeaders) {
    request({{"path", "x"}, {"method", "POST"}, {"json", true}, {"body", std::string(5000, 'a')}});
    auto got = server.last_request();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->version, "HTTP/1.1");
    EXPECT_EQ(got->header("User-Agent"), "VelmorClient/2.0");
    // Asking for all values shows that the header is sent once and not doubled by a default of the
    // HTTP library.
    EXPECT_EQ(got->all("Accept"), std::vector<std::string>{"*/*"});
    EXPECT_FALSE(got->header("Accept-Encoding"));
    EXPECT_FALSE(got->header("Expect"));  // no waiting for 100 Continue
    // The JSON string is the 5000 letters plus its two quotes.
    EXPECT_EQ(got->body.size(), 5002u);
}

// GET and POST alternate, so the connection has to survive a change of method. A client that
// opened a new connection for each call would count six.
TEST_F(ApiRequest, ReusesOneConnectionForRequestsInARow) {
    for (int i = 0; i < 6; ++i)
        request({{"path", "x"}, {"method", i % 2 ? "POST" : "GET"}, {"body", {{"i", i}}}});
    EXPECT_EQ(server.connections(), 1u);
}

// Offline means that no answer could be fetched because of the connection. Any HTTP answer clears
// the flag, 401 and 500 included, and so does a failure of another kind. The steps share one state
// and mostly alternate between setting and clearing, so a flag that stuck would show.
TEST_F(ApiRequest, OfflineFlagFollowsTheClassOfFailure) {
    EXPECT_EQ(is_offline(), false);  // right after start-up
    const std::string live = server.origin();
    const std::string refused = "http://127.0.0.1:" + std::to_string(velmor::testing::closed_port());
    // This peer answers in plain HTTP whatever it is sent, so a client that begins a TLS handshake
    // with it gets bytes that are no TLS record.
    velmor::testing::TcpPeer plain_peer("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    const std::string not_tls = "https://127.0.0.1:" + std::to_string(plain_peer.port());
    server.on("GET", "/500", [](const HttpRequest&) { return HttpReply::text(500, "e"); });
    server.on("GET", "/401", [](const HttpRequest&) { return HttpReply::text(401, "u"); });
    server.on("GET", "/to-file", [](const HttpRequest&) { return HttpReply::redirect(302, "file:///etc/passwd"); });

    struct Step {
        std::string base;
        const char* path;
        bool offline;
        int status;
        std::string text_start;
    } steps[] = {
        {refused, "x", true, 0, kOffline},
        {live, "500", false, 500, "e"},
        {not_tls, "x", true, 0, kOffline},  // a failed TLS handshake is a connection failure
        {live, "401", false, 401, "u"},
        {refused, "x", true, 0, kOffline},
        {"notaurl", "x", false, 0, "请求失败："},  // neither connection nor time-out: cleared
        {refused, "x", true, 0, kOffline},
        {live, "to-file", false, 0, "请求失败："},  // a redirect off the web is refused
        {"file:///etc", "passwd", false, 0, "请求失败："},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.base + " " + s.path);
        session::set_base_url(*state, s.base);
        Json response = request({{"path", s.path}});
        EXPECT_EQ(response["ok"], false);
        // Status 0 stands for no usable answer, also when a redirect did arrive but was not
        // followed.
        EXPECT_EQ(response["status"], s.status);
        EXPECT_EQ(response["offline"], s.offline);
        std::string text = response["text"].get<std::string>();
        EXPECT_EQ(text.rfind(s.text_start, 0), 0u) << text;
        if (s.offline) {
            // The steps compare only the start of the text; for an offline failure nothing may
            // follow it.
            EXPECT_EQ(text, kOffline);
        }
        // The separate command must agree with the flag in the answer just given.
        EXPECT_EQ(is_offline(), s.offline);
    }
}

TEST_F(ApiRequest, AProxyThatRefusesTheTunnelIsAConnectionFailure) {
    velmor::testing::HttpServer proxy;
    env.set("HTTPS_PROXY", proxy.origin());
    session::set_base_url(*state, "https://svc.test");
    for (int status : {403, 407, 502}) {
        SCOPED_TRACE(status);
        proxy.on("CONNECT", "svc.test:443", [status](const HttpRequest&) { return HttpReply::text(status, ""); });
        EXPECT_EQ(request({{"path", "x"}}), (Json{{"ok", false}, {"status", 0}, {"text", kOffline}, {"offline", true}}));
        EXPECT_EQ(is_offline(), true);
        ASSERT_FALSE(proxy.requests().empty());
        EXPECT_EQ(proxy.last_request()->method, "CONNECT");
        // An answer from the service (plain http, no proxy) clears the flag.
        session::set_base_url(*state, server.origin());
        request({{"path", "x"}});
        // Proves the flag is down before the next turn; otherwise the next "true" could be left
        // over from this one.
        ASSERT_EQ(is_offline(), false);
        session::set_base_url(*state, "https://svc.test");
    }
}

// The limit of 4 s holds for the wait until the head arrives and then afresh for the body. Three
// paths show it: a head that is too late, a body that is too slow as a whole, and an answer that
// takes longer than 4 s in total but keeps to the limit in each phase.
TEST_F(ApiRequest, TimeOutBoundsTheHeadAndThenTheBodySeparately) {
    // The margins are wide on purpose: a loaded machine may be a second
    // late on either side, never more.
    session::set_client_timeout_for_tests(*state, 4000ms);
    server.on("GET", "/slow-head", [](const HttpRequest&) {
        HttpReply reply = HttpReply::text(200, "late");
        reply.head_delay = 60000ms;  // cut short when the server stops
        return reply;
    });
    server.on("GET", "/slow-body", [](const HttpRequest&) {
        HttpReply reply;
        // Each piece in time (1 s of 4), the whole body twice too long.
        for (char piece : std::string("abcdefgh"))
            reply.pieces.push_back({1000ms, std::string(1, piece)});
        // Eight letters at one second each make 8 s, so a limit that restarted with every piece
        // would wrongly let this body through.
        return reply;
    });
    server.on("GET", "/each-in-time", [](const HttpRequest&) {
        HttpReply reply;
        reply.head_delay = 2500ms;
        reply.pieces = {{2500ms, "whole"}};  // 5 s in all, but each phase within 4 s
        return reply;
    });

    Json head = request({{"path", "slow-head"}});
    // A head that does not come in time counts as a connection failure, with the same record as a
    // refused connection.
    EXPECT_EQ(head, (Json{{"ok", false}, {"status", 0}, {"text", kOffline}, {"offline", true}}));
    EXPECT_EQ(is_offline(), true);

    // The answer arrived, so the flag clears; the body that could not be
    // read in time gives an empty text.
    Json body = request({{"path", "slow-body"}});
    // "ok" stays true because the status had arrived; the letters received before the limit are
    // dropped rather than handed out as if they were the whole text.
    EXPECT_EQ(body, (Json{{"ok", true}, {"status", 200}, {"text", ""}, {"offline", false}}));
    EXPECT_EQ(is_offline(), false);

    Json whole = request({{"path", "each-in-time"}});
    EXPECT_EQ(whole["text"], "whole");
}

TEST_F(ApiRequest, BodyCutShortGivesEmptyTextWithTheStatus) {
    server.on("GET", "/cut", [](const HttpRequest&) {
        HttpReply reply = HttpReply::text(200, "partial");
        // The head promises 100 bytes while "partial" has 7, so the connection ends before the
        // body is complete.
        reply.declared_length = 100;
        return reply;
    });
    EXPECT_EQ(request({{"path", "cut"}}), (Json{{"ok", true}, {"status", 200}, {"text", ""}, {"offline", false}}));
}

TEST_F(ApiRequest, HugeAnswersAreNotHeldInMemory) {
    // 65u << 20 is 68157440 bytes, or 65 MiB; the client must give up on a body of that size and
    // still report the status.
    server.on("GET", "/huge-body", [](const HttpRequest&) { return HttpReply::text(200, std::string(65u << 20, 'x')); });
    server.on("GET", "/huge-head", [](const HttpRequest&) {
        HttpReply reply;
        reply.raw = "HTTP/1.1 200 OK\r\n";
        // A line such as that for 12345 has 98 bytes, so the head comes to nearly 2 MB.
        for (int i = 0; i < 20000; ++i)
            reply.raw += "X-Filler-" + std::to_string(i) + ": " + std::string(80, 'y') + "\r\n";
        reply.raw += "Content-Length: 0\r\n\r\n";
        return reply;
    });
    // The answer arrived; only its body could not be taken.
    EXPECT_EQ(request({{"path", "huge-body"}}), (Json{{"ok", true}, {"status", 200}, {"text", ""}, {"offline", false}}));
    Json head = request({{"path", "huge-head"}});
    // Here the head itself could not be taken, so unlike the huge body there is no status to
    // report. It is no connection failure either, and the offline flag stays down.
    EXPECT_EQ(head["status"], 0);
    EXPECT_EQ(head["offline"], false);
    EXPECT_EQ(head["text"].get<std::string>().rfind("请求失败：", 0), 0u) << head;
}

// Each hop redirects to the next lower number: "hop/10" leads through ten redirects to "hop/0",
// which answers. "hop/11" needs one more and ends as a failure that is not offline.
TEST_F(ApiRequest, FollowsTenRedirectsButNotEleven) {
    server.fallback([](const HttpRequest& r) {
        if (r.path.rfind("/hop/", 0) != 0)
            return HttpReply::text(404, "");
        // Five characters, "/hop/", are cut off to leave the number.
        int left = std::stoi(r.path.substr(5));
        if (left == 0)
            return HttpReply::text(200, "arrived");
        return HttpReply::redirect(302, "/hop/" + std::to_string(left - 1));
    });
    EXPECT_EQ(request({{"path", "hop/10"}})["text"], "arrived");
    Json eleven = request({{"path", "hop/11"}});
    EXPECT_EQ(eleven["status"], 0);
    EXPECT_EQ(eleven["offline"], false);
    EXPECT_EQ(eleven["text"].get<std::string>().rfind("请求失败：", 0), 0u);
}

// Only PHPSESSID and remember_token are kept, by exact name. The value runs from the equals sign
// to the first semicolon, inner and outer spaces included; an empty value is stored as such, and
// of two cookies with one name the later wins, so r2 replaces r1.
TEST_F(ApiRequest, CapturesSessionCookiesOfTheFinalAnswer) {
    struct Case {
        std::vector<std::string> set_cookie;
        std::optional<Json> stored;  // the cookie object afterwards; nothing: no file written
    } cases[] = {
        {{"PHPSESSID=abc; path=/"}, Json{{"PHPSESSID", "abc"}}},
        {{"phpsessid=abc"}, std::nullopt},  // the match is case-sensitive
        {{"other=1", "PHPSESSIDX=1"}, std::nullopt},
        {{"remember_token=; Max-Age=0"}, Json{{"remember_token", ""}}},
        {{"PHPSESSID=\xC3\xA9"}, std::nullopt},  // not visible ASCII: skipped
        {{"remember_token=r1; HttpOnly", "PHPSESSID=p1", "remember_token=r2"},
         Json{{"PHPSESSID", "p1"}, {"remember_token", "r2"}}},
        {{"PHPSESSID= spaced value ;x"}, Json{{"PHPSESSID", " spaced value "}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.set_cookie));
        // The file goes before the new state starts, because a state restores its cookies from
        // that file at the start. In the other order, the cookies of one case would turn up in the
        // next.
        std::filesystem::remove(data_dir() / "cookies.json");
        start_state(server.origin());
        // Registering the same path again in each turn makes the server answer with the cookies of
        // the current case.
        server.on("GET", "/login", [&](const HttpRequest&) {
            HttpReply reply = HttpReply::text(200, "ok");
            for (const auto& value : c.set_cookie)
                reply.headers.emplace_back("Set-Cookie", value);
            return reply;
        });
        request({{"path", "login"}});
        EXPECT_EQ(stored_cookies(), c.stored);
        // The copy in memory must match the file; where no file was written it is an empty object.
        EXPECT_EQ(Json(session::persisted_cookies(*state)), c.stored.value_or(Json::object()));
    }
}

// Two stores are told apart here. The file keeps cookies of the final answer only, so it lacks
// PHPSESSID, while the jar used for sending has collected both, as the third request shows.
TEST_F(ApiRequest, CookiesOfRedirectAnswersReachOnlyTheJar) {
    server.on("GET", "/login", [](const HttpRequest&) {
        return HttpReply::redirect(302, "/home", {{"Set-Cookie", "PHPSESSID=from-redirect; Path=/"}});
    });
    server.on("GET", "/home", [](const HttpRequest&) {
        return HttpReply::text(200, "home", {{"Set-Cookie", "remember_token=r; Path=/"}});
    });
    server.on("GET", "/next", [](const HttpRequest&) { return HttpReply::text(200, "n"); });
    request({{"path", "login"}});
    EXPECT_EQ(stored_cookies(), (Json{{"remember_token", "r"}}));
    request({{"path", "next"}});
    auto cookie = server.last_request()->header("Cookie").value_or("");
    EXPECT_NE(cookie.find("PHPSESSID=from-redirect"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("remember_token=r"), std::string::npos) << cookie;
}

// Eight calls at a time each bring a different token, and their captures may finish in any order.
// If an older copy were written to the file after a newer one, file and memory would differ at the
// end of a round; fifty rounds give that ordering many chances to occur.
TEST_F(ApiRequest, ConcurrentCapturesLeaveTheNewestCopyOnDisk) {
    std::atomic<int> counter{0};
    server.on("GET", "/renew", [&](const HttpRequest&) {
        return HttpReply::text(200, "", {{"Set-Cookie", "remember_token=" + std::to_string(++counter)}});
    });
    for (int round = 0; round < 50; ++round) {
        std::vector<std::future<velmor::testing::Answer>> calls;
        for (int i = 0; i < 8; ++i)
            calls.push_back(harness.start("api_request", {{"req", {{"path", "renew"}}}}));
        // All calls of the round must have finished before the file is read, or a capture still
        // running could change one side between the two reads.
        for (auto& call : calls)
            ASSERT_TRUE(call.get().ok);
        // Compared with the copy in memory, not with the counter, since the answer numbered last
        // by the server need not be the one captured last.
        ASSERT_EQ(stored_cookies(), Json(session::persisted_cookies(*state))) << "round " << round;
    }
}

// The proxy variables let a test use host names without any name service:
// the loopback server acts as the proxy and sees the absolute URLs.
class ApiRequestViaProxy : public ApiRequest {
protected:
    void SetUp() override {
        ApiRequest::SetUp();
        // libcurl itself ignores the upper-case spelling; the client must not.
        env.set("HTTP_PROXY", server.origin());
    }
};

TEST_F(ApiRequestViaProxy, RestoredCookiesGoToTheServersHostOnly) {
    // Members that are not strings are skipped.
    write_data_file("cookies.json", R"({"data":{"PHPSESSID":"stored","n":5,"x":"y"}})");
    // The file has to be written before this call, which reads it. Its "data" is a plain object
    // here and not a sealed string, and that form is accepted too.
    start_state("http://svc.test/some/path/");
    EXPECT_EQ(session::persisted_cookies(*state), (session::StringMap{{"PHPSESSID", "stored"}, {"x", "y"}}));

    server.on("GET", "/some/path/first", [](const HttpRequest&) {
        return HttpReply::text(200, "", {{"Set-Cookie", "PHPSESSID=renewed; Path=/"}});
    });
    request({{"path", "first"}});
    auto first = server.last_request();
    ASSERT_TRUE(first);
    // The full URL in the request line shows that the request went to the proxy, which is how the
    // test sees the host the client meant.
    EXPECT_EQ(first->target, "http://svc.test/some/path/first");
    EXPECT_EQ(first->header("Cookie"), "PHPSESSID=stored; x=y");

    // Another host never sees them, neither through api_request nor through
    // the downloads' streaming GET.
    session::set_base_url(*state, "http://other.test");
    // Uses the same state and the same jar; only the host has changed, so the missing header is
    // due to the host alone.
    request({{"path", "x"}});
    EXPECT_FALSE(server.last_request()->header("Cookie"));
    velmor::StreamHandlers handlers;
    // A subdomain of the cookies' host is tried on purpose: a restored cookie is bound to the
    // exact host and not to the domain.
    ASSERT_TRUE(session::stream_get(*state, "http://sub.svc.test/file", 5s, handlers).ok());
    EXPECT_FALSE(server.last_request()->header("Cookie"));

    // The renewal replaced the restored cookie instead of adding another.
    session::set_base_url(*state, "http://svc.test");
    request({{"path", "again"}});
    // The exact text matters: had the renewed cookie been added beside the restored one, PHPSESSID
    // would appear twice.
    EXPECT_EQ(server.last_request()->header("Cookie"), "PHPSESSID=renewed; x=y");
}

// The address has brackets and a port around the host. The cookie must still be sent, so both have
// to be handled alike when it is restored and when the request is matched.
TEST_F(ApiRequestViaProxy, RestoredCookiesMatchAnIpv6Host) {
    write_data_file("cookies.json", R"({"data":{"PHPSESSID":"v6"}})");
    start_state("http://[::1]:8080/");
    request({{"path", "x"}});
    auto got = server.last_request();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->target, "http://[::1]:8080/x");
    EXPECT_EQ(got->header("Cookie"), "PHPSESSID=v6");
}

// The cookies are really on disk, saved by the first state. A state started with "bare-word" has
// no host to bind them to and takes none, and setting a proper address later does not bring them
// back.
TEST_F(ApiRequestViaProxy, NothingIsRestoredWhenTheAddressIsNoUrl) {
    session::save_cookies(*state, {{"PHPSESSID", "stored"}});
    start_state("bare-word");
    EXPECT_TRUE(session::persisted_cookies(*state).empty());
    session::set_base_url(*state, "http://svc.test");
    request({{"path", "x"}});
    EXPECT_FALSE(server.last_request()->header("Cookie"));
}

// The fixture has already set HTTP_PROXY to `server`, so both spellings are present and name
// different servers. The text shows which one answered, and the empty list shows that the other
// was not asked.
TEST_F(ApiRequestViaProxy, LowerCaseProxyVariableWinsOverUpperCase) {
    velmor::testing::HttpServer other;
    other.fallback([](const HttpRequest&) { return HttpReply::text(200, "other"); });
    env.set("http_proxy", other.origin());
    session::set_base_url(*state, "http://svc.test");
    EXPECT_EQ(request({{"path", "x"}})["text"], "other");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiRequestViaProxy, NoProxyListIsHonoured) {
    velmor::testing::HttpServer direct;
    direct.fallback([](const HttpRequest&) { return HttpReply::text(200, "direct"); });
    // The entry names the host without a port and still has to match the origin of `direct`, which
    // has one. Otherwise the request would go to `server` through HTTP_PROXY.
    env.set("NO_PROXY", "127.0.0.1");
    session::set_base_url(*state, direct.origin());
    EXPECT_EQ(request({{"path", "x"}})["text"], "direct");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
