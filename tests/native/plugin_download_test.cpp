/*
 * Runs the plugin_download command against a local HTTP server and checks what ends up in the
 * ".tmp" folder below the plugins folder. A test registers a reply for a path, points the command
 * at it with an expected SHA-256, and then examines the answer and the files left behind. A
 * verified package stays under a new name for plugin_install to pick up; failed downloads must
 * leave no file. The server's address has to be set in the application state before the first
 * download.
 */
#include "local/local.hpp"
#include "platform/platform.hpp"
#include "session/session.hpp"
#include "support/harness.hpp"
#include "support/http_server.hpp"
#include "support/sha256.hpp"
#include "support/zip_builder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmor::Json;
using velmor::local::plugins_dir;
using velmor::testing::Answer;
using velmor::testing::HttpReply;
using velmor::testing::HttpRequest;

// 20 MiB, that is 20,971,520 bytes, which the refusal text calls 20 MB. The tests take it as the
// largest accepted size.
constexpr std::size_t kLimit = 20u * 1024 * 1024;

// Changes ASCII letters only and ignores the locale, which is enough for hex digits: "ab12"
// becomes "AB12".
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Lists the download folder by file name. If the folder doesn't exist, the error code ends the
// loop before it starts and the set is empty, so an empty result covers both "no folder" and "no
// files".
std::set<std::string> tmp_files() {
    std::set<std::string> names;
    std::error_code error;
    for (auto it = fs::directory_iterator(plugins_dir() / ".tmp", error); !error && it != fs::directory_iterator();
         it.increment(error))
        names.insert(it->path().filename().string());
    return names;
}

// Joins a temporary home, the HTTP server and the command harness. Each test starts with a new
// application state whose base address is this test's server.
class PluginDownload : public ::testing::Test {
protected:
    void SetUp() override {
        harness.services.state = velmor::session::build_app_state();
        // Trailing slashes on the address and leading ones on the path join
        // with exactly one.
        velmor::session::set_base_url(*harness.services.state, server.origin() + "///");
    }
    // Takes back a time-out set by a test. TearDown runs even when an ASSERT ended the test early,
    // so a short limit can't leak into the next test.
    void TearDown() override { velmor::local::set_download_timeout_for_tests(std::nullopt); }

    void serve(const std::string& path, HttpReply reply) {
        // The reply is captured by value, so each request for the path gets the same answer and
        // the caller's variable may be changed or go away.
        server.on("GET", path, [reply](const HttpRequest&) { return reply; });
    }
    Answer download(const std::string& path, const Json& sha256) {
        Json args{{"path", path}};
        // A discarded value stands for "leave the key out". An explicit null is still passed on,
        // so the two cases can be tested apart.
        if (!sha256.is_discarded())
            args["sha256"] = sha256;
        return harness.call("plugin_download", args);
    }

    velmor::testing::TempHome home;
    velmor::testing::ScopedEnv env;
    velmor::testing::HttpServer server;
    velmor::testing::Harness harness;
};

// Follows one successful download from request to file. The digest is sent in capitals and comes
// back in lower case, so the comparison ignores case and the answer carries the normalized form.
TEST_F(PluginDownload, StoresAVerifiedPackageUnderAFreshName) {
    const std::string body = "package bytes \x01\x02";
    serve("/market/download_plugin.php", HttpReply::text(200, body));
    const std::string digest = velmor::sha256_hex(body);

    Answer answer = download("//market/download_plugin.php?id=7&v=1", upper(digest));
    ASSERT_TRUE(answer.ok) << answer.error();
    auto request = server.last_request();
    ASSERT_TRUE(request);
    // The address ends in "///" and the path begins with "//", yet one slash is requested between
    // them, and the query arrives unchanged.
    EXPECT_EQ(request->target, "/market/download_plugin.php?id=7&v=1");

    EXPECT_EQ(answer.value["sha256"], digest);
    EXPECT_EQ(answer.value["size"], body.size());
    // Exactly path, size and sha256; a further field would fail here.
    EXPECT_EQ(answer.value.size(), 3u);
    const fs::path path = answer.value["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), plugins_dir() / ".tmp");
    const std::regex pattern("pkg_" + std::to_string(velmor::platform::process_id()) + "_[0-9]+\\.zip");
    EXPECT_TRUE(std::regex_match(path.filename().string(), pattern)) << path;
    EXPECT_EQ(velmor::platform::read_file(path), body);
}

// The server sends the intact package each time, so the digest argument is the sole reason for
// refusal. Absent, null and empty digests are refused with the same text as a wrong one: there is
// no way to download unverified.
TEST_F(PluginDownload, RefusesAPackageWithoutTheRightDigest) {
    const std::string body = "intact package";
    serve("/p.zip", HttpReply::text(200, body));
    const Json absent = Json(Json::value_t::discarded);
    const std::string refused = "插件包校验失败（SHA-256 不匹配），请重试";
    const std::string digest = velmor::sha256_hex(body);
    struct Case {
        const char* label;
        Json sha256;
    } cases[] = {
        {"absent", absent},
        {"null", nullptr},
        {"empty", ""},
        {"another package's", velmor::sha256_hex("other")},
        {"one digit short", digest.substr(1)},
        {"with a blank", digest + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(download("p.zip", c.sha256).error(), refused);
        EXPECT_TRUE(tmp_files().empty());
    }
    // A number fails earlier, while the arguments are decoded, and so gets the argument grammar's
    // text instead of the digest refusal.
    EXPECT_EQ(download("p.zip", 5).error(),
              "invalid args `sha256` for command `plugin_download`: invalid type: integer `5`, expected a string");
}

// The error prefix tells at which stage a download failed: before the reply's head was in, or
// while its body was being read. An unwelcome status has its own text, even when a body comes with
// it.
TEST_F(PluginDownload, StatusAndTransferFailures) {
    serve("/missing.zip", HttpReply::text(404, "not here, but a body"));
    EXPECT_EQ(download("missing.zip", velmor::sha256_hex("")).error(), "下载失败（HTTP 404）");

    HttpReply cut = HttpReply::text(200, "partial");
    // Seven bytes are sent where 1000 are announced. The digest passed below fits those seven
    // bytes, so a client that took the short body as complete would succeed and fail this test.
    cut.declared_length = 1000;
    serve("/cut.zip", cut);
    EXPECT_EQ(download("cut.zip", velmor::sha256_hex("partial")).error().rfind("读取响应失败：", 0), 0u);
    EXPECT_TRUE(tmp_files().empty());

    // Moves the base address to a port where nobody listens, so that connecting itself fails.
    velmor::session::set_base_url(*harness.services.state,
                                  "http://127.0.0.1:" + std::to_string(velmor::testing::closed_port()));
    std::string refused = download("x.zip", velmor::sha256_hex("")).error();
    EXPECT_EQ(refused.rfind("下载失败：", 0), 0u) << refused;
    // The prefix must be followed by some detail; its wording depends on the system and is not
    // compared.
    EXPECT_GT(refused.size(), std::string("下载失败：").size());
}

// One limit of one second applies to both halves of a transfer. The first reply stalls for three
// seconds within the body, the second before its head, and the differing prefixes show where each
// was stopped.
TEST_F(PluginDownload, TheTimeOutCoversHeadAndBody) {
    velmor::local::set_download_timeout_for_tests(1s);
    HttpReply slow_body = HttpReply::text(200, "");
    slow_body.pieces = {{0ms, "abc"}, {3000ms, "def"}};
    serve("/slow-body.zip", slow_body);
    std::string body_error = download("slow-body.zip", velmor::sha256_hex("abcdef")).error();
    EXPECT_EQ(body_error.rfind("读取响应失败：", 0), 0u) << body_error;
    EXPECT_NE(body_error.find("请求超时（"), std::string::npos) << body_error;

    HttpReply slow_head = HttpReply::text(200, "abc");
    slow_head.head_delay = 3000ms;
    serve("/slow-head.zip", slow_head);
    std::string head_error = download("slow-head.zip", velmor::sha256_hex("abc")).error();
    EXPECT_EQ(head_error.rfind("下载失败：", 0), 0u) << head_error;
    EXPECT_TRUE(tmp_files().empty());
}

// Checks the limit from both sides: 20,971,520 bytes are accepted and one more is refused,
// although the digest is right both times.
TEST_F(PluginDownload, TheSizeLimitIsInclusiveAndEnforcedAsBytesArrive) {
    const std::string exact(kLimit, 'z');
    serve("/exact.zip", HttpReply::text(200, exact));
    Answer accepted = download("exact.zip", velmor::sha256_hex(exact));
    ASSERT_TRUE(accepted.ok) << accepted.error();
    EXPECT_EQ(accepted.value["size"], kLimit);

    serve("/over.zip", HttpReply::text(200, exact + "!"));
    EXPECT_EQ(download("over.zip", velmor::sha256_hex(exact + "!")).error(), "插件包超过 20 MB 上限");

    // More than the limit arrives at once and the rest would take far longer
    // than the time-out: the refusal must not wait for the end of the body.
    // The time-out leaves room for a loaded machine to carry the first
    // 20 MB; the rest of the body would come only after it.
    velmor::local::set_download_timeout_for_tests(20s);
    // The first piece already exceeds the limit by 4096 bytes and the second is due after 60
    // seconds. Waiting for it would run into the 20 second time-out and give another error text,
    // so the expected text proves the early refusal.
    HttpReply endless = HttpReply::text(200, "");
    endless.pieces = {{0ms, std::string(kLimit + 4096, 'x')}, {60000ms, "never"}};
    serve("/endless.zip", endless);
    EXPECT_EQ(download("endless.zip", velmor::sha256_hex("")).error(), "插件包超过 20 MB 上限");

    // The accepted package is the one file left, so neither of the two refused downloads kept its
    // partial data.
    EXPECT_EQ(tmp_files(), std::set<std::string>{fs::path(accepted.value["path"].get<std::string>()).filename()});
}

// Downloading checks size and digest but not the format, so zero bytes with the matching digest
// pass. The installer is the one to find that this is no zip, and it removes the file as well.
TEST_F(PluginDownload, AnEmptyPackageDownloadsAndThenFailsToInstall) {
    serve("/empty.zip", HttpReply::text(200, ""));
    Answer answer = download("empty.zip", velmor::sha256_hex(""));
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["size"], 0);
    Answer install = harness.call("plugin_install", {{"tmpPath", answer.value["path"]}});
    EXPECT_EQ(install.error(), "插件包不是有效的 zip 文件");
    EXPECT_TRUE(tmp_files().empty());
}

TEST_F(PluginDownload, NamesAreNeverShared) {
    const std::string body = "same package";
    serve("/p.zip", HttpReply::text(200, body));
    const std::string digest = velmor::sha256_hex(body);

    // Occupy the names of the coming half second: a planted link among them must
    // not be followed and no planted file may be touched.
    const fs::path tmp = plugins_dir() / ".tmp";
    fs::create_directories(tmp);
    const fs::path outside = home.path() / "outside.txt";
    const std::string prefix = "pkg_" + std::to_string(velmor::platform::process_id()) + "_";
    // Names end in a number that may be the current time in milliseconds, so the 500 names from
    // now on are taken in advance. Even numbers become links to a file that doesn't exist, odd
    // ones regular files.
    const std::int64_t now = velmor::platform::unix_millis();
    std::set<std::string> planted;
    for (std::int64_t ms = now; ms < now + 500; ++ms) {
        const std::string name = prefix + std::to_string(ms) + ".zip";
        if (ms % 2 == 0)
            fs::create_symlink(outside, tmp / name);
        else
            std::ofstream(tmp / name) << "planted";
        planted.insert(name);
    }
    std::vector<std::future<Answer>> answers;
    // Eight downloads of the same package start together and so compete for names with each other
    // as well as with the planted ones.
    for (int i = 0; i < 8; ++i)
        answers.push_back(harness.start("plugin_download", {{"path", "p.zip"}, {"sha256", digest}}));
    std::set<std::string> paths;
    for (auto& future : answers) {
        Answer answer = future.get();
        ASSERT_TRUE(answer.ok) << answer.error();
        const std::string path = answer.value["path"].get<std::string>();
        EXPECT_EQ(velmor::platform::read_file(path), body);
        EXPECT_EQ(planted.count(fs::path(path).filename().string()), 0u) << path;
        EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                     std::regex(prefix + "[0-9]+\\.zip")));
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), 8u);
    // Opening one of the planted links for writing would have created this file.
    EXPECT_FALSE(fs::exists(outside));
    for (const std::string& name : planted) {
        // Links are passed over because reading one would follow it to a target that doesn't
        // exist. The regular files must still hold their own text.
        if (!fs::is_symlink(tmp / name)) {
            EXPECT_EQ(velmor::platform::read_file(tmp / name), "planted");
        }
    }
}

// Carries one package through both commands: the path answered by the download is what the
// installer is given. Afterwards the download folder is empty, because installing consumes the
// package.
TEST_F(PluginDownload, ADownloadedPackageInstalls) {
    const std::string package = velmor::testing::build_zip(
        {velmor::testing::ZipEntry::file(
             "manifest.json",
             Json{{"format", "velmor-plugin"}, {"id", "from-market"}, {"version", "1"}, {"entry", "main.js"}}.dump()),
         velmor::testing::ZipEntry::file("main.js", "export default {}")});
    serve("/pkg", HttpReply::text(200, package));
    Answer downloaded = download("pkg", velmor::sha256_hex(package));
    ASSERT_TRUE(downloaded.ok) << downloaded.error();
    Answer installed = harness.call("plugin_install", {{"tmpPath", downloaded.value["path"]}});
    ASSERT_TRUE(installed.ok) << installed.error();
    EXPECT_EQ(installed.value["id"], "from-market");
    EXPECT_TRUE(tmp_files().empty());
    EXPECT_EQ(velmor::platform::read_file(plugins_dir() / "from-market" / "main.js"), "export default {}");
}

}  // namespace
