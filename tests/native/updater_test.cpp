/*
 * Tests downloading an update and launching it, through the update_download and
 * update_run_installer commands, with a local HTTP server as the source and a private TMPDIR as
 * the place where installers land. Download tests compare the answer, the progress events and the
 * files left in that directory. The launch tests depend on a download made first, because the run
 * command accepts only a file that was downloaded and has not changed since. A successful launch
 * queues a delayed exit, which the harness records instead of ending the test process.
 */
#include "local/local.hpp"
#include "platform/platform.hpp"
#include "session/session.hpp"
#include "support/harness.hpp"
#include "support/http_server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmor::Json;
using velmor::testing::Answer;
using velmor::testing::eventually;
using velmor::testing::HttpReply;
using velmor::testing::HttpRequest;

class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        temp = velmor::testing::make_temp_dir("velmor-tmpdir-");
        // The directory is looked up at each download, not once at start: a later test changes
        // TMPDIR between downloads and expects the new value to count.
        env.set("TMPDIR", temp.string());
        harness.services.state = velmor::session::build_app_state();
        velmor::session::set_base_url(*harness.services.state, server.origin() + "/");
    }
    void TearDown() override {
        // The timeout is set through a free function and not on the fixture's state, so it would
        // outlast the test. Resetting it here also covers a test that stops early on a fatal
        // assertion.
        velmor::local::set_download_timeout_for_tests(std::nullopt);
        std::error_code ignored;
        fs::remove_all(temp, ignored);
    }

    // The reply is copied into the handler, so the caller's object may go away and repeated
    // downloads of a path get the same answer.
    void serve(const std::string& path, HttpReply reply) {
        server.on("GET", path, [reply](const HttpRequest&) { return reply; });
    }
    // A discarded Json stands for "leave the key out". That keeps an absent expectedSize apart
    // from an explicit null, which is passed on as null.
    Answer download(const std::string& path, const Json& expected = Json(Json::value_t::discarded)) {
        Json args{{"path", path}};
        if (!expected.is_discarded())
            args["expectedSize"] = expected;
        return harness.call("update_download", args);
    }
    // Lists whatever is in the directory, with no filter on the name, so an empty result also
    // rules out leftovers under other names.
    std::vector<std::string> installers() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp))
            names.push_back(entry.path().filename().string());
        return names;
    }
    std::vector<Json> progress_events() {
        // The list is read under the harness's mutex, as events may be added from another thread.
        std::lock_guard lock(harness.app.mutex);
        std::vector<Json> events;
        for (const auto& [name, payload] : harness.app.emitted)
            if (name == "update-download-progress")
                events.push_back(payload);
        return events;
    }
    void clear_events() {
        std::lock_guard lock(harness.app.mutex);
        harness.app.emitted.clear();
    }
    int exits() {
        auto recorded = harness.app.recorded();
        return static_cast<int>(std::count(recorded.begin(), recorded.end(), "exit 0"));
    }

    // Members are destroyed in reverse order: the harness goes first, while the server and the
    // changed environment still exist.
    velmor::testing::TempHome home;
    velmor::testing::ScopedEnv env;
    fs::path temp;
    velmor::testing::HttpServer server;
    velmor::testing::Harness harness;
};

Json progress(std::uint64_t received, std::uint64_t total) { return Json{{"received", received}, {"total", total}}; }

// The body in pieces of these sizes, each sent once the installer file in
// `folder` holds everything before it: the client reads every piece apart,
// however slow the machine.
HttpReply in_pieces(const std::vector<std::size_t>& sizes, const fs::path& folder) {
    HttpReply reply;
    for (std::size_t size : sizes)
        reply.pieces.push_back({0ms, std::string(size, 'i')});
    // For sizes 5, 5 and 990 the wait is for a file of 0, then 5, then 10 bytes. The folder is
    // copied into the callback because the reply outlives this function's arguments.
    reply.before_piece = [folder](std::size_t sent) {
        const auto holds_all = [&] {
            // The error_code forms matter because files may come and go during the scan: a folder
            // that cannot be opened gives an empty loop, and a failed file_size gives a value that
            // does not match.
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folder, ec))
                if (entry.file_size(ec) == sent)
                    return true;
            return false;
        };
        // After 30 seconds the piece is sent anyway, so a client that does not write out what it
        // has read gives a wrong event list and not a hung test.
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (!holds_all() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(2ms);
    };
    return reply;
}

TEST_F(Updater, DownloadsIntoAFreshTemporaryFile) {
    serve("/releases/setup.exe", HttpReply::text(200, "installer"));
    // The base URL already ends in a slash and the path starts with two more, yet the request must
    // have one. The query string is kept.
    Answer answer = download("//releases/setup.exe?channel=stable");
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(server.last_request()->target, "/releases/setup.exe?channel=stable");
    EXPECT_EQ(answer.value.size(), 2u);
    EXPECT_EQ(answer.value["size"], 9);
    const fs::path path = answer.value["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), temp);
    EXPECT_TRUE(std::regex_match(
        path.filename().string(),
        std::regex("velmor_update_" + std::to_string(velmor::platform::process_id()) + "_[0-9]+\\.exe")))
        << path;
    EXPECT_EQ(velmor::platform::read_file(path), "installer");
    // Nobody else on the machine may read or change it.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Updater, ReportsProgressEachTimeTheWholePercentGrows) {
    // An event is due only when received * 100 / total reaches a higher whole number. In the first
    // case 5 of 1,000 is 0 percent and silent, 10 is 1 percent and 1,000 is 100 percent, which
    // makes two events. Without a known length, or with an empty body, there is no percentage and
    // no event.
    struct Case {
        const char* label;
        HttpReply reply;
        std::vector<Json> expected;
    };
    HttpReply chunked;
    // Raw replies are written out by hand so that they carry no Content-Length: one ends with a
    // zero chunk, the other when the connection closes.
    chunked.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n";
    HttpReply to_close;
    to_close.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nno length here";
    const Case cases[] = {
        {"5, 5 and 990 of 1,000", in_pieces({5, 5, 990}, temp), {progress(10, 1000), progress(1000, 1000)}},
        {"several percent at once", in_pieces({1, 249, 250, 500}, temp),
         {progress(250, 1000), progress(500, 1000), progress(1000, 1000)}},
        {"all at once", HttpReply::text(200, std::string(1000, 'x')), {progress(1000, 1000)}},
        {"chunked", chunked, {}},
        {"until close", to_close, {}},
        {"empty", HttpReply::text(200, ""), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clear_events();
        // Files from the previous case are removed so that the size check in in_pieces sees only
        // the current download.
        for (const auto& entry : fs::directory_iterator(temp))
            fs::remove(entry.path());
        serve("/p.exe", c.reply);
        Answer answer = download("p.exe");
        ASSERT_TRUE(answer.ok) << answer.error();
        EXPECT_EQ(progress_events(), c.expected);
    }
}

TEST_F(Updater, ComparesTheSizeOnlyWhenOneIsExpected) {
    serve("/p.exe", HttpReply::text(200, std::string(1000, 'x')));
    // Absent, null and zero all mean that no size is expected, so the 1,000 bytes are accepted.
    // With 999 the download is compared and rejected, while -1 and 1.5 are refused as arguments.
    struct Case {
        const char* label;
        Json expected_size;  // discarded: absent
        std::string error;   // empty: accepted
    };
    const std::string prefix = "invalid args `expectedSize` for command `update_download`: ";
    const Case cases[] = {
        {"absent", Json(Json::value_t::discarded), ""},
        {"null", nullptr, ""},
        // Numbers as the page's JSON text arrives, parsed.
        {"zero", Json::parse("0"), ""},
        {"equal", Json::parse("1000"), ""},
        {"different", Json::parse("999"), "安装包大小不符（期望 999 字节，实际 1000），请重试"},
        {"negative", Json::parse("-1"), prefix + "invalid value: integer `-1`, expected u64"},
        {"fraction", Json::parse("1.5"), prefix + "invalid type: floating point `1.5`, expected u64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Accepted downloads stay in the directory from one case to the next, so the count is
        // compared with its value before the call and not with a fixed number.
        const auto before = installers().size();
        Answer answer = download("p.exe", c.expected_size);
        if (c.error.empty()) {
            ASSERT_TRUE(answer.ok) << answer.error();
            EXPECT_EQ(installers().size(), before + 1);
        } else {
            EXPECT_EQ(answer.error(), c.error);
            EXPECT_EQ(installers().size(), before);  // the partial file is gone
        }
    }
}

TEST_F(Updater, FailuresLeaveNoFileBehind) {
    serve("/missing.exe", HttpReply::text(404, "no such release"));
    EXPECT_EQ(download("missing.exe").error(), "下载失败（HTTP 404）");

    // Half of the declared 10,000 bytes arrive. A break in the middle of the body has its own
    // message, distinct from the one for a connection that was refused.
    HttpReply cut = HttpReply::text(200, std::string(5000, 'x'));
    cut.declared_length = 10000;
    serve("/cut.exe", cut);
    std::string cut_error = download("cut.exe").error();
    EXPECT_EQ(cut_error.rfind("下载中断：", 0), 0u) << cut_error;

    // The first piece arrives at once and the second is held back for 3 seconds, so the 1-second
    // limit runs out after the file has been started. This is the case where a partial file could
    // remain.
    velmor::local::set_download_timeout_for_tests(1s);
    HttpReply slow = HttpReply::text(200, "");
    slow.pieces = {{0ms, "MZ"}, {3000ms, "rest"}};
    serve("/slow.exe", slow);
    std::string slow_error = download("slow.exe").error();
    EXPECT_EQ(slow_error.rfind("下载中断：", 0), 0u) << slow_error;
    EXPECT_NE(slow_error.find("请求超时（"), std::string::npos) << slow_error;
    velmor::local::set_download_timeout_for_tests(std::nullopt);

    // Checked before TMPDIR is changed below, while the downloads above were still writing to this
    // directory.
    EXPECT_TRUE(installers().empty());

    velmor::session::set_base_url(*harness.services.state,
                                  "http://127.0.0.1:" + std::to_string(velmor::testing::closed_port()));
    std::string refused = download("x.exe").error();
    EXPECT_EQ(refused.rfind("下载失败：", 0), 0u) << refused;

    // The base URL points at the working server again, so the missing directory is the only thing
    // that can fail.
    env.set("TMPDIR", (temp / "absent").string());
    velmor::session::set_base_url(*harness.services.state, server.origin());
    serve("/ok.exe", HttpReply::text(200, "x"));
    EXPECT_EQ(download("ok.exe").error(), "创建临时文件失败：No such file or directory");
}

TEST_F(Updater, APlantedLinkUnderTheNextNameIsNotFollowed) {
    const fs::path victim = home.path() / "victim.txt";
    const std::string prefix = "velmor_update_" + std::to_string(velmor::platform::process_id()) + "_";
    const std::int64_t now = velmor::platform::unix_millis();
    // The links cover the names for the next 500 milliseconds, since the number in the file name
    // is taken to be the clock. They point at a file that does not exist: opening one for creation
    // would bring victim.txt into being, which the last check would see.
    for (std::int64_t ms = now; ms < now + 500; ++ms)
        fs::create_symlink(victim, temp / (prefix + std::to_string(ms) + ".exe"));
    serve("/p.exe", HttpReply::text(200, "installer"));
    Answer answer = download("p.exe");
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_FALSE(fs::is_symlink(answer.value["path"].get<std::string>()));
    EXPECT_FALSE(fs::exists(victim));
}

TEST_F(Updater, RunsOnlyAnUnchangedInstallerItDownloaded) {
    const std::string script = "#!/bin/sh\nexit 0\n";
    serve("/setup.exe", HttpReply::text(200, script));
    Answer downloaded = download("setup.exe");
    ASSERT_TRUE(downloaded.ok) << downloaded.error();

    // This file has the same content as the real installer and lies in the same directory, so
    // neither is enough to be accepted.
    std::ofstream(temp / "foreign.exe") << script;
    fs::create_directories(temp / "folder.exe");
    std::ofstream(temp / "setup.msi") << script;
    std::ofstream(temp / "setup") << script;

    // A second download, then changed in place; a third, then replaced.
    Answer changed = download("setup.exe");
    ASSERT_TRUE(changed.ok);
    // Appending keeps the same file under the same path and changes only its content and size.
    std::ofstream(changed.value["path"].get<std::string>(), std::ios::app) << "echo extra\n";
    Answer replaced = download("setup.exe");
    ASSERT_TRUE(replaced.ok);
    const fs::path replaced_path = replaced.value["path"].get<std::string>();
    std::ofstream(temp / "swap") << script;
    // The opposite case: path, size and content all match the download, but the rename put a
    // different file there. A check of content alone would let it through.
    fs::rename(temp / "swap", replaced_path);

    const std::string refused = "不是有效的安装包文件";
    for (const fs::path& path : {temp / "foreign.exe", temp / "folder.exe", temp / "setup.msi", temp / "setup",
                                 temp / "missing.exe", fs::path(changed.value["path"].get<std::string>()),
                                 replaced_path}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(harness.call("update_run_installer", {{"path", path.string()}}).error(), refused);
    }
    EXPECT_EQ(harness.services.delayed.waiting(), 0u);  // a refusal schedules no exit
    EXPECT_EQ(exits(), 0);
    // A changed installer is not even made executable.
    EXPECT_EQ(fs::status(changed.value["path"].get<std::string>()).permissions() & fs::perms::owner_exec,
              fs::perms::none);
}

TEST_F(Updater, LaunchesTheInstallerDetachedAndEndsTheClient) {
    const fs::path marker = temp / "marker";
    // The script reports its session and whether a descriptor of the client
    // (number 57, opened below without close-on-exec) reached it.
    const std::string script = "#!/bin/sh\n"
                               "read -r stat < /proc/$$/stat\n"
                               "if [ -e /proc/$$/fd/57 ]; then fd=inherited; else fd=closed; fi\n"
                               "echo \"$$ $stat $fd\" > " + marker.string() + ".part\n"
                               "mv " + marker.string() + ".part " + marker.string() + "\n";
    serve("/setup.exe", HttpReply::text(200, script));
    Answer downloaded = download("setup.exe", static_cast<std::uint64_t>(script.size()));
    ASSERT_TRUE(downloaded.ok) << downloaded.error();

    // The extension is compared without regard to case.
    const fs::path upper = temp / "SETUP.EXE";
    // The link combines two things: an upper-case extension and a path that is not the recorded
    // one but leads to the downloaded file. The launch must accept both.
    fs::create_symlink(downloaded.value["path"].get<std::string>(), upper);

    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // dup2 leaves close-on-exec off on the new descriptor, so 57 would pass to the installer
    // unless the launch closes it.
    ASSERT_EQ(::dup2(leaked, 57), 57);
    Answer launched = harness.call("update_run_installer", {{"path", upper.string()}});
    ::close(57);
    ::close(leaked);
    ASSERT_TRUE(launched.ok) << launched.error();
    EXPECT_EQ(launched.value, nullptr);
    EXPECT_EQ(exits(), 0);  // not at once: the page gets its moment
    EXPECT_EQ(harness.services.delayed.waiting(), 1u);

    ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
    std::istringstream report(velmor::platform::read_file(marker).value_or(""));
    std::string pid, stat_pid, comm, state, ppid, pgrp, session, fd_state, word;
    // The report is the script's pid followed by its stat line, which starts with pid, name,
    // state, parent, group and session. Splitting at spaces works because the name contains none.
    report >> pid >> stat_pid >> comm >> state >> ppid >> pgrp >> session;
    // The number of stat fields after these is not fixed here, so the rest is read through and the
    // last word kept, which is the descriptor's state.
    while (report >> word)
        fd_state = word;
    // A process whose session id equals its own pid is a session leader, so the installer does not
    // belong to the client's session.
    EXPECT_EQ(session, pid) << "the installer leads a session of its own";
    EXPECT_EQ(fd_state, "closed");

    ASSERT_TRUE(eventually([&] { return exits() > 0; }));
    // Once it has run, nothing more is due: the client ends once.
    EXPECT_EQ(harness.services.delayed.waiting(), 0u);
    EXPECT_EQ(exits(), 1);
}

}  // namespace
