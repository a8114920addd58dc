// Uploads, the data-URL fetch, the online probe and the offline flag they
// leave alone.

#include "support/base64.hpp"
#include "support/service_fixture.hpp"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using velmor::Json;
using velmor::testing::Answer;
using velmor::testing::FormPart;
using velmor::testing::HttpReply;
using velmor::testing::HttpRequest;
namespace session = velmor::session;

// Runs the upload, fetch and probe commands against a local HTTP server and checks both the JSON
// answer and the request as the server recorded it. A transfer that fails still yields a value
// with ok, status, text and offline, whereas a bad argument makes the call itself fail, so tests
// look at either value or error(). Connection failures are made by pointing the base URL at a
// closed port. The base URL and the offline flag belong to the shared state, so a test that
// changes the URL affects the calls after it.
class Transfers : public velmor::testing::ServiceTest {
protected:
    // The fallback answers paths without a handler of their own. Uploads to "up" or the avatar
    // path therefore get status 200 and this JSON body, which the first upload test expects back
    // word for word.
    void SetUp() override {
        ServiceTest::SetUp();
        server.fallback([](const HttpRequest&) { return HttpReply::text(200, R"({"code":0})"); });
    }

    // Splits the last recorded body with the boundary from its Content-Type header. With no
    // request recorded the result is empty, so callers assert the number of parts before they
    // index. A method other than POST marks the test failed but does not stop the parsing.
    std::vector<FormPart> last_parts() {
        auto got = server.last_request();
        if (!got)
            return {};
        EXPECT_EQ(got->method, "POST");
        return velmor::testing::split_multipart(got->header("Content-Type").value_or(""), got->body);
    }

    // Makes the next api_request fail for want of a connection, so the flag
    // is set.
    void go_offline() {
        // The working base URL is put back after the one failed request, so later calls reach the
        // server again while the flag stays set.
        std::string base = session::base_url(*state);
        session::set_base_url(*state, "http://127.0.0.1:" + std::to_string(velmor::testing::closed_port()));
        request({{"path", "x"}});
        session::set_base_url(*state, base);
        // A fatal assertion leaves only this helper; the test that called it carries on.
        ASSERT_EQ(call("is_offline").value, true);
    }
};

TEST_F(Transfers, UploadFileSendsExtraPartsThenTheFile) {
    auto file = home.path() / "头像.png";
    // The explicit length keeps the embedded NUL: built from the bare literal, the string would
    // end after "\x89PNG", at 4 bytes instead of 6. The upload must carry binary content whole.
    velmor::testing::write_text(file, std::string("\x89PNG\0\x01", 6));
    Answer answer = call("upload_file", {{"path", "/backend/api/avatar.php"},
                                         {"fileField", "avatar"},
                                         {"filePath", file.string()},
                                         {"extra", {{"uid", "7"}, {"kind", "face"}}}});
    ASSERT_TRUE(answer.ok) << answer.error();
    // Comparing the whole object also catches an extra or missing key. The text is the server's
    // body, unparsed.
    EXPECT_EQ(answer.value, (Json{{"ok", true}, {"status", 200}, {"text", R"({"code":0})"}, {"offline", false}}));
    EXPECT_EQ(server.last_request()->target, "/backend/api/avatar.php");
    auto parts = last_parts();
    ASSERT_EQ(parts.size(), 3u);
    // Extras arrive in key order, not in call order: "kind" comes before "uid" although the call
    // lists uid first. Comparing the full list of header lines also shows that an extra carries no
    // Content-Type.
    EXPECT_EQ(parts[0].header_lines, std::vector<std::string>{"Content-Disposition: form-data; name=\"kind\""});
    EXPECT_EQ(parts[0].content, "face");
    EXPECT_EQ(parts[1].content, "7");
    // The file part has no type of its own.
    EXPECT_EQ(parts[2].header_lines,
              std::vector<std::string>{"Content-Disposition: form-data; name=\"avatar\"; filename=\"头像.png\""});
    EXPECT_EQ(parts[2].content, std::string("\x89PNG\0\x01", 6));
}

TEST_F(Transfers, UploadFileNamesAFileWithoutAUnicodeNameUploadBin) {
    // The byte 0xFF cannot occur in UTF-8, so this name has no Unicode form to put into the header
    // and the fixed name is sent instead. The file is still opened under its real name.
    auto file = home.path() / "bad\xff.bin";
    velmor::testing::write_text(file, "x");
    call("upload_file", {{"path", "up"}, {"fileField", "f"}, {"filePath", file.string()}, {"extra", Json::object()}});
    auto parts = last_parts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].header_lines,
              std::vector<std::string>{"Content-Disposition: form-data; name=\"f\"; filename=\"upload.bin\""});
}

TEST_F(Transfers, UploadFileThatCannotBeReadSendsNothing) {
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. An
    // upload that simply opened the path would hang, so this case also shows that special files
    // are turned away.
    auto fifo = home.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {(home.path() / "missing").string(), home.path().string(), fifo.string()}) {
        SCOPED_TRACE(path);
        Json response = call("upload_file", {{"path", "up"}, {"fileField", "f"}, {"filePath", path},
                                             {"extra", Json::object()}})
                            .value;
        EXPECT_EQ(response["ok"], false);
        EXPECT_EQ(response["status"], 0);
        EXPECT_EQ(response["offline"], false);
        // rfind with position 0 tests for a prefix only. What follows it is left open, because a
        // missing file, a directory and a FIFO fail for different reasons.
        EXPECT_EQ(response["text"].get<std::string>().rfind("读取文件失败：", 0), 0u) << response;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Transfers, UploadBytesDecodesStrictBase64AndTypesThePart) {
    // A mime value that does not parse is dropped and the upload goes on without a type. The value
    // holding CR LF shows why it must not be copied unchecked: it would add a second header line
    // to the part.
    struct Case {
        Json mime;  // null: not given
        std::optional<std::string> part_type;
    } cases[] = {
        {"image/png", "image/png"},
        {"text/plain; charset=\"utf-8\"", "text/plain; charset=\"utf-8\""},
        {"not a type", std::nullopt},  // sent without a type, no error
        {"image/png\r\nX-Evil: 1", std::nullopt},
        {"text/plain; x=\"a\\\"b\"", "text/plain; x=\"a\\\"b\""},  // a quoted pair
        {"text/plain; x=\"\x7F\"", std::nullopt},                  // DEL is not quoted text
        {"text/plain; x=\"\\\x7F\"", std::nullopt},                // nor half of a quoted pair
        {"text/plain; x=\"\\\x01\"", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mime.dump());
        Json args = {{"path", "up"}, {"fileField", "file"}, {"fileName", "a \"b\".png"},
                     {"dataBase64", velmor::base64_encode("bytes")}, {"mime", c.mime}, {"extra", {{"k", "v"}}}};
        Answer answer = call("upload_bytes", args);
        ASSERT_TRUE(answer.ok) << answer.error();
        EXPECT_EQ(answer.value["ok"], true);
        auto parts = last_parts();
        // The extra "k" goes first, so the file is parts[1].
        ASSERT_EQ(parts.size(), 2u);
        // Quotes in the file name are percent-encoded, since a bare one would end the quoted
        // filename early: a "b".png becomes a %22b%22.png.
        std::vector<std::string> expected = {"Content-Disposition: form-data; name=\"file\"; filename=\"a %22b%22.png\""};
        if (c.part_type)
            expected.push_back("Content-Type: " + *c.part_type);
        EXPECT_EQ(parts[1].header_lines, expected);
        EXPECT_EQ(parts[1].content, "bytes");
    }
    // The mime key may also be absent.
    Answer absent = call("upload_bytes", {{"path", "up"}, {"fileField", "f"}, {"fileName", ""},
                                          {"dataBase64", ""}, {"extra", Json::object()}});
    ASSERT_TRUE(absent.ok) << absent.error();
    auto parts = last_parts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].header_lines,
              std::vector<std::string>{"Content-Disposition: form-data; name=\"f\"; filename=\"\""});
}

TEST_F(Transfers, UploadBytesWithBadBase64SendsNothing) {
    // The valid form is "Ynl0ZXM=", for "bytes". The four variants lack the padding, hold a space,
    // hold a character outside the alphabet, and leave stray bits. In the last, three characters
    // give 18 bits for two bytes; N is 001101, so the two spare bits are 01 where strict decoding
    // wants 00.
    for (const char* data : {"Ynl0ZXM", "Ynl0 ZXM=", "Ynl0ZX!=", "Ynl0ZXN="}) {
        SCOPED_TRACE(data);
        Json response = call("upload_bytes", {{"path", "up"}, {"fileField", "f"}, {"fileName", "n"},
                                              {"dataBase64", data}, {"extra", Json::object()}})
                            .value;
        EXPECT_EQ(response["ok"], false);
        EXPECT_EQ(response["status"], 0);
        EXPECT_EQ(response["offline"], false);
        EXPECT_EQ(response["text"].get<std::string>().rfind("base64 解码失败：", 0), 0u) << response;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Transfers, UploadFailuresTravelInsideTheAnswerWithoutTouchingTheFlag) {
    // The data below is valid base64 for "x", so decoding succeeds and the failure can only come
    // from the connection.
    session::set_base_url(*state, "http://127.0.0.1:" + std::to_string(velmor::testing::closed_port()));
    Json response = call("upload_bytes", {{"path", "up"}, {"fileField", "f"}, {"fileName", "n"},
                                          {"dataBase64", "eA=="}, {"extra", Json::object()}})
                        .value;
    EXPECT_EQ(response["ok"], false);
    EXPECT_EQ(response["status"], 0);
    // The answer reports offline for this one transfer, while is_offline still says false
    // afterwards: only the answer carries the news, unlike the api_request in go_offline.
    EXPECT_EQ(response["offline"], true);
    std::string text = response["text"].get<std::string>();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("请求失败"), std::string::npos);  // the client's words, no prefix
    EXPECT_EQ(call("is_offline").value, false);
}

TEST_F(Transfers, FetchDataUrlGivesADataUrlForEveryStatus) {
    // Any status counts as success, so a 404 page is encoded too. A missing Content-Type, or one
    // with bytes outside ASCII, becomes image/png, but a header that is present and empty stays
    // empty and gives "data:;base64,".
    struct Case {
        int status;
        velmor::testing::Headers headers;
        std::string prefix;
    } cases[] = {
        {200, {{"Content-Type", "image/jpeg"}}, "data:image/jpeg;base64,"},
        {200, {{"Content-Type", "text/html; charset=utf-8"}}, "data:text/html; charset=utf-8;base64,"},
        {200, {}, "data:image/png;base64,"},
        {200, {{"Content-Type", ""}}, "data:;base64,"},
        {200, {{"Content-Type", "image/\xC3\xA9"}}, "data:image/png;base64,"},
        {404, {{"Content-Type", "text/html"}}, "data:text/html;base64,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        // The 0xFF in the body is not valid UTF-8, so the test would notice a body handled as
        // text. Capturing by reference works because each handler is called only within its own
        // turn of the loop.
        server.on("GET", "/captcha", [&](const HttpRequest&) { return HttpReply::text(c.status, "pic\xff", c.headers); });
        Json response = call("fetch_data_url", {{"path", "captcha"}, {"params", {{"t", "1 2"}}}}).value;
        EXPECT_EQ(response, (Json{{"ok", true}, {"status", c.status},
                                  {"text", c.prefix + velmor::base64_encode("pic\xff")}, {"offline", false}}));
        // The space in "1 2" must be sent as %20 and not as a plus sign.
        EXPECT_EQ(server.last_request()->target, "/captcha?t=1%202");
    }
}

TEST_F(Transfers, FetchDataUrlFailures) {
    server.on("GET", "/cut", [](const HttpRequest&) {
        HttpReply reply = HttpReply::text(200, "abc");
        // Ten bytes are declared and three sent, so the transfer breaks after the status line has
        // arrived. That is why the answer keeps status 200 with ok false, and offline stays false:
        // the server was reached.
        reply.declared_length = 10;
        return reply;
    });
    Json cut = call("fetch_data_url", {{"path", "cut"}, {"params", Json::object()}}).value;
    EXPECT_EQ(cut["ok"], false);
    EXPECT_EQ(cut["status"], 200);
    EXPECT_EQ(cut["offline"], false);
    EXPECT_FALSE(cut["text"].get<std::string>().empty());

    session::set_base_url(*state, "http://127.0.0.1:" + std::to_string(velmor::testing::closed_port()));
    Json refused = call("fetch_data_url", {{"path", "x"}, {"params", Json::object()}}).value;
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["status"], 0);
    EXPECT_EQ(refused["offline"], true);
    EXPECT_EQ(call("is_offline").value, false);
}

TEST_F(Transfers, ProbeOnlineSendsHeadToTheCaptchaAndIgnoresTheStatus) {
    // The flag has to be set beforehand. Only then does the check after the loop show that a
    // successful probe does not clear it.
    go_offline();
    for (int status : {200, 404, 500}) {
        SCOPED_TRACE(status);
        // By value: the probes after the loop still run the last handler.
        server.on("HEAD", "/backend/api/captcha.php",
                  [status](const HttpRequest&) { return HttpReply::text(status, "x"); });
        EXPECT_EQ(call("probe_online").value, true);
        auto got = server.last_request();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->method, "HEAD");
        EXPECT_EQ(got->target, "/backend/api/captcha.php");
    }
    // With a trailing slash on the base URL the target must still hold a single slash at the join.
    session::set_base_url(*state, server.origin() + "/");
    EXPECT_EQ(call("probe_online").value, true);
    EXPECT_EQ(server.last_request()->target, "/backend/api/captcha.php");
    EXPECT_EQ(call("is_offline").value, true);  // the probe never changes the flag

    session::set_base_url(*state, "http://127.0.0.1:" + std::to_string(velmor::testing::closed_port()));
    EXPECT_EQ(call("probe_online").value, false);
}

TEST_F(Transfers, ArgumentsAreDecodedInOrder) {
    // Several cases hold more than one fault, and the expected text names the argument decoded
    // first: with path 1, extra 2 and the keys between them absent, the error is about path. In
    // the NUL case the length 18 is 13 for "/etc/hostname", 1 for the NUL and 4 for ".png";
    // without it the literal would be cut at the NUL.
    struct Case {
        const char* command;
        Json args;
        std::string expected;
    } cases[] = {
        {"upload_bytes", {{"path", "p"}, {"fileField", "f"}, {"fileName", "n"}, {"dataBase64", ""}},
         "invalid args `extra` for command `upload_bytes`: command upload_bytes missing required key extra"},
        {"upload_bytes", {{"path", 1}, {"extra", 2}},
         "invalid args `path` for command `upload_bytes`: invalid type: integer `1`, expected a string"},
        {"upload_bytes", {{"path", "p"}, {"fileField", "f"}, {"fileName", "n"}, {"dataBase64", ""}, {"mime", 3},
                          {"extra", Json::object()}},
         "invalid args `mime` for command `upload_bytes`: invalid type: integer `3`, expected a string"},
        {"fetch_data_url", {{"path", "p"}, {"params", {{"n", 5}}}},
         "invalid args `params` for command `fetch_data_url`: invalid type: integer `5`, expected a string"},
        {"upload_file", {{"path", "p"}, {"fileField", "f"}, {"extra", Json::object()}},
         "invalid args `filePath` for command `upload_file`: command upload_file missing required key filePath"},
        // The file before the NUL exists: it must not be what is sent.
        {"upload_file",
         {{"path", "p"}, {"fileField", "f"}, {"filePath", std::string("/etc/hostname\0.png", 18)},
          {"extra", Json::object()}},
         "invalid args `filePath` for command `upload_file`: invalid value: string \"/etc/hostname\\u0000.png\", "
         "expected a string without NUL characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        Answer answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error(), c.expected);
    }
    EXPECT_TRUE(server.requests().empty()) << "a refused call sends nothing";
    // The counterpart of the refused params case: the same call with "5" as a string goes through,
    // so the type alone was at fault.
    Answer digits = call("fetch_data_url", {{"path", "p"}, {"params", {{"n", "5"}}}});
    EXPECT_TRUE(digits.ok);
}

// Every transfer, answered or failed, must give back what it took: the
// client serves the whole life of the process. Heap in use is compared
// after a warm-up (pooled handles, connections and caches are made then)
// and again after 10,000 more transfers of the four kinds; a leak of a few
// dozen bytes a transfer shows as several hundred KiB. The cookie engine
// stays on meanwhile: a login cookie restored at start goes with the first
// request and still with the last one.
TEST_F(Transfers, MemoryLevelsOffOverManyTransfers) {
    // The cookie file has to be written before start_state, because the cookie is restored at
    // start.
    write_data_file("cookies.json", R"({"data":{"PHPSESSID":"restored"}})");
    start_state(server.origin());
    // A second state takes the failing transfers, so the first keeps its base URL and its
    // connection to the server throughout.
    std::shared_ptr<session::AppState> unreachable = session::build_app_state();
    session::set_base_url(*unreachable, "http://127.0.0.1:" + std::to_string(velmor::testing::closed_port()));
    session::ApiRequest ping;
    ping.path = "backend/api/ping.php";
    ping.params = {{"t", "1"}};
    auto cookie_sent = [&] {
        EXPECT_EQ(session::api_request(*state, ping).status, 200);
        auto got = server.last_request();
        // The replacement text makes a missing request show up as a plain mismatch instead of
        // reading an empty optional.
        return got ? got->header("Cookie").value_or("") : std::string("no request");
    };
    EXPECT_EQ(cookie_sent(), "PHPSESSID=restored");
    // One round is four transfers, the last of which fails on purpose, so 2500 rounds make the
    // 10,000 that are measured.
    auto round = [&] {
        EXPECT_EQ(session::api_request(*state, ping).status, 200);
        EXPECT_TRUE(session::probe_online(*state));
        EXPECT_TRUE(session::fetch_data_url(*state, "captcha.png", {}).ok);
        EXPECT_TRUE(session::api_request(*unreachable, ping).offline);
    };
    // uordblks counts bytes in allocated blocks, so memory that was freed but is still held by the
    // allocator does not look like growth.
    auto heap_in_use = [] { return static_cast<long long>(::mallinfo2().uordblks); };
    auto run = [&](int rounds) {
        // Stopping at the first failure avoids thousands of copies of the same message.
        for (int i = 0; i < rounds && !HasFailure(); ++i) {
            round();
            // The server records every request; it forgets them often, so
            // that its own memory stays small beside the client's.
            if (i % 100 == 99)
                server.clear_requests();
        }
        // Both measurements are taken with the server's request log just emptied, so leftover
        // records do not count as growth.
        server.clear_requests();
    };
    run(500);
    const long long before = heap_in_use();
    run(2500);
    const long long growth = heap_in_use() - before;
    // The limit of 262,144 bytes over 10,000 transfers allows about 26 bytes each, which leaves
    // room for noise but not for one small block lost per transfer.
    EXPECT_LT(growth, 256 * 1024) << "heap in use grew by " << growth << " bytes over 10,000 transfers";
    EXPECT_EQ(cookie_sent(), "PHPSESSID=restored") << "the cookie engine is still on";
}

}  // namespace
