// The framework's rules that need no window: the MIME table of both schemes
// (a module served with another type is refused by the engine), the origin
// test that the bridge and the navigation policy rely on, the toolkit's
// Chinese button labels, the hop of answers to the main loop, the host's side
// of the bridge conversation and the guard at the C frames. (The page's
// dialog and message box options are read by the host's router:
// tests/native/bridge_router_test.cpp.)

#include "framework/bridge_session.hpp"
#include "framework/gtk_handles.hpp"
#include "framework/guard.hpp"
#include "framework/main_loop.hpp"
#include "framework/schemes.hpp"
#include "framework/toolkit_labels.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using velmor::Json;
namespace framework = velmor::framework;

TEST(MimeTypes, ByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/js/api.js", "text/javascript"},
        {"/plugins/x/entry.mjs", "text/javascript"},
        {"/css/app.css", "text/css"},
        {"/assets/katex/fonts/KaTeX_Main-Regular.woff2", "font/woff2"},
        {"/assets/katex/fonts/KaTeX_Main-Regular.woff", "font/woff"},
        {"/assets/katex/fonts/KaTeX_Main-Regular.ttf", "font/ttf"},
        {"/assets/logo-cap.png", "image/png"},
        {"/a/picture.JPG", "image/jpeg"},
        {"/a/icon.svg", "image/svg+xml"},
        {"/favicon.ico", "image/x-icon"},
        {"/manifest.json", "application/json"},
        {"/.htaccess", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(framework::mime_type_for(path), type);
    }
}

TEST(AppOrigin, OnlyOurOwnPages) {
    const std::pair<const char*, bool> cases[] = {
        {"app://localhost/index.html", true},
        {"app://localhost/", true},
        {"app://localhost", true},
        {"app://localhost.evil/index.html", false},
        {"app://localhostx/index.html", false},
        {"app://other/index.html", false},
        {"asset://localhost/index.html", false},
        {"http://localhost/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [uri, expected] : cases) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(framework::is_app_uri(uri), expected);
    }
    EXPECT_FALSE(framework::is_app_uri(nullptr));
}

// A GNU message catalog of these entries, in either byte order.
std::string catalog(const std::vector<std::pair<std::string, std::string>>& entries, bool big_endian = false) {
    std::string out;
    auto word = [&out, big_endian](std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((value >> (8 * (big_endian ? 3 - i : i))) & 0xff);
    };
    const auto count = static_cast<std::uint32_t>(entries.size());
    const std::uint32_t originals = 28;
    const std::uint32_t translations = originals + 8 * count;
    std::uint32_t at = translations + 8 * count;
    word(0x950412de);
    word(0);
    word(count);
    word(originals);
    word(translations);
    word(0);
    word(0);
    std::string strings;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> table[2];
    for (int side = 0; side < 2; ++side)
        for (const auto& entry : entries) {
            const std::string& text = side == 0 ? entry.first : entry.second;
            table[side].emplace_back(static_cast<std::uint32_t>(text.size()), at);
            strings += text;
            strings += '\0';
            at += static_cast<std::uint32_t>(text.size()) + 1;
        }
    for (const auto& side : table)
        for (const auto& [length, offset] : side) {
            word(length);
            word(offset);
        }
    return out + strings;
}

TEST(ToolkitLabels, ReadsMessageCatalogs) {
    framework::GCharPtr folder(g_dir_make_tmp("velmor-mo-XXXXXX", nullptr));
    ASSERT_TRUE(folder);
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"", "Content-Type: text/plain; charset=UTF-8\n"},
        {"Stock label\004_OK", "确定(_O)"},
        {"_Cancel", "取消(_C)"},
        {"_OK", "确定(_O)"},
        {std::string("file") + '\0' + "files", std::string("文件") + '\0' + "文件们"},
        {"_Untranslated", ""},
    };
    const std::string whole = catalog(entries);
    struct Case {
        const char* name;
        std::string bytes;
        const char* msgid;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"plain", whole, "_OK", "确定(_O)"},
        {"another", whole, "_Cancel", "取消(_C)"},
        {"big-endian", catalog(entries, true), "_Cancel", "取消(_C)"},
        {"missing entry", whole, "_Yes", std::nullopt},
        {"a context is part of the key", whole, "Stock label", std::nullopt},
        {"a plural entry is not its singular", whole, "file", std::nullopt},
        {"an empty translation", whole, "_Untranslated", std::nullopt},
        {"tables cut off", whole.substr(0, 60), "_OK", std::nullopt},
        {"strings cut off", whole.substr(0, whole.size() - 30), "_OK", std::nullopt},
        {"not a catalog", std::string(64, 'x'), "_OK", std::nullopt},
        {"empty file", "", "_OK", std::nullopt},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string(folder.get()) + "/" + std::to_string(index++) + ".mo";
        std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_EQ(framework::catalog_text(path, c.msgid), c.expected);
        g_remove(path.c_str());
    }
    EXPECT_EQ(framework::catalog_text(std::string(folder.get()) + "/none.mo", "_OK"), std::nullopt);
    g_rmdir(folder.get());
}

TEST(ToolkitLabels, ChineseWhateverTheDesktopsLanguage) {
    // The test runs in the C locale; the labels still come in Chinese, from
    // the toolkit's own catalog.
    const std::pair<const char*, const char*> cases[] = {
        {"_OK", "确定(_O)"}, {"_Cancel", "取消(_C)"}, {"_Yes", "是(_Y)"},   {"_No", "否(_N)"},
        {"_Open", "打开(_O)"}, {"_Save", "保存(_S)"}, {"_Select", "选择(_S)"},
    };
    for (const auto& [msgid, label] : cases) {
        SCOPED_TRACE(msgid);
        EXPECT_EQ(framework::toolkit_label(msgid), label);
    }
    // A label the catalog does not hold stays the toolkit's own.
    EXPECT_EQ(framework::toolkit_label("_Not a toolkit label"), "_Not a toolkit label");
}

// Runs the main loop until done() holds; a bound of 60 s turns a lost wake-up
// into a failure instead of a hang.
template <class Done>
bool run_main_loop_until(Done done) {
    std::atomic<bool> expired{false};
    const guint guard = g_timeout_add_seconds(
        60, [](gpointer flag) { static_cast<std::atomic<bool>*>(flag)->store(true); return G_SOURCE_REMOVE; },
        &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(guard);
    return done();
}

TEST(Guard, StopsWhatABodyThrowsAndSaysWhatItWas) {
    struct Case {
        const char* name;
        std::function<void()> body;
        std::optional<std::string> said;
    };
    const Case cases[] = {
        {"returns", [] {}, std::nullopt},
        {"a std::exception", [] { throw std::runtime_error("没有窗口"); }, "没有窗口"},
        {"a bad_alloc", [] { throw std::bad_alloc(); }, std::string(std::bad_alloc().what())},
        {"not a std::exception", [] { throw 42; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int ran = 0;
        EXPECT_EQ(framework::run_guarded([&] {
                      ++ran;
                      c.body();
                  }),
                  c.said);
        EXPECT_EQ(ran, 1);
    }
}

TEST(MainLoopDispatch, RequestsFromOtherThreadsRunOnTheMainThreadInOrder) {
    framework::claim_main_thread();
    const std::thread::id main = std::this_thread::get_id();
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    int off_main = 0;
    int done = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                framework::dispatch([&, t, i] {
                    off_main += std::this_thread::get_id() != main;
                    seen[t].push_back(i);
                    ++done;
                });
        });
    // The loop drains while the threads are still posting.
    EXPECT_TRUE(run_main_loop_until([&] { return done == kThreads * kEach; }));
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(off_main, 0);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(seen[t][i], i);
    }
}

TEST(MainLoopDispatch, ARequestMadeWhileABatchRunsIsNotLost) {
    framework::claim_main_thread();
    bool first = false;
    bool second = false;
    std::thread([&] {
        framework::dispatch([&] {
            first = true;
            // Another thread answers while this batch is running, and this
            // task waits for it: its request must get a turn of its own.
            std::thread([&] { framework::dispatch([&] { second = true; }); }).join();
        });
    }).join();
    EXPECT_TRUE(run_main_loop_until([&] { return first && second; }));
}

TEST(MainLoopDispatch, OnTheMainThreadSoonRunsAtOnceAndQueuedWaitsForTheLoop) {
    framework::claim_main_thread();
    bool soon = false;
    framework::dispatch([&] { soon = true; });
    EXPECT_TRUE(soon);
    bool queued = false;
    framework::dispatch([&] { queued = true; }, framework::When::Queued);
    EXPECT_FALSE(queued);
    EXPECT_TRUE(run_main_loop_until([&] { return queued; }));
}

// The replies a session sends, by post.
class Replies {
public:
    framework::BridgeSession::Reply reply(std::size_t post) {
        if (m_sent.size() <= post)
            m_sent.resize(post + 1);
        return [this, post](const std::string& text) {
            EXPECT_FALSE(m_sent[post].has_value()) << "post " << post << " answered twice";
            m_sent[post] = text;
        };
    }
    std::optional<std::string> sent(std::size_t post) const {
        return post < m_sent.size() ? m_sent[post] : std::nullopt;
    }

private:
    std::vector<std::optional<std::string>> m_sent;
};

TEST(BridgeSession, AnswersThatAreReadyTogetherGoInOneReply) {
    framework::BridgeSession session;
    Replies replies;
    session.begin("page");
    session.hold(replies.reply(0));
    session.started();
    session.started();
    session.started();
    session.settle();
    EXPECT_EQ(replies.sent(0), std::nullopt) << "held while the calls run";

    const auto generation = session.generation();
    session.answer(generation, "2", true, Json{{"a", "line\nbreak"}});
    session.answer(generation, "1", false, "refused \"here\"");
    session.settle();
    EXPECT_EQ(replies.sent(0), std::string("1\n2:{\"ok\":true,\"value\":{\"a\":\"line\\nbreak\"}}\n"
                                           "1:{\"ok\":false,\"error\":\"refused \\\"here\\\"\"}"));

    // The page asks again while a call runs; its answer goes in that reply.
    session.begin("page");
    session.hold(replies.reply(1));
    session.settle();
    EXPECT_EQ(replies.sent(1), std::nullopt);
    session.answer(generation, "3", true, nullptr);
    session.settle();
    EXPECT_EQ(replies.sent(1), "0\n3:{\"ok\":true,\"value\":null}");
}

TEST(BridgeSession, EachPageHasAtMostOneReplyWaiting) {
    framework::BridgeSession session;
    Replies replies;
    session.begin("page");
    session.hold(replies.reply(0));
    session.started();
    session.settle();
    // A newer post: the older reply goes back at once, with nothing in it.
    session.hold(replies.reply(1));
    EXPECT_EQ(replies.sent(0), "1");
    EXPECT_EQ(replies.sent(1), std::nullopt);

    // An answer ready while no reply is held waits for the next post.
    session.answer(session.generation(), "1", true, 7);
    session.settle();
    EXPECT_EQ(replies.sent(1), "0\n1:{\"ok\":true,\"value\":7}");
    session.started();
    session.answer(session.generation(), "2", true, 8);
    session.settle();
    session.begin("page");
    session.hold(replies.reply(2));
    session.settle();
    EXPECT_EQ(replies.sent(2), "0\n2:{\"ok\":true,\"value\":8}");

    // With nothing running and nothing to say, a post is answered at once.
    session.hold(replies.reply(3));
    session.settle();
    EXPECT_EQ(replies.sent(3), "0");
}

TEST(BridgeSession, AnotherPageDropsWhatTheOldOneWaitsFor) {
    framework::BridgeSession session;
    Replies replies;
    session.begin("old page");
    session.hold(replies.reply(0));
    const auto old_generation = session.generation();
    session.started();
    session.settle();

    session.begin("new page");
    EXPECT_EQ(replies.sent(0), "1") << "the old page's reply goes back";
    session.hold(replies.reply(1));
    session.started();
    session.settle();
    // The old page's call ends: its id 1 means nothing to the new page.
    session.answer(old_generation, "1", true, "old");
    session.settle();
    EXPECT_EQ(replies.sent(1), std::nullopt);
    session.answer(session.generation(), "1", true, "new");
    session.settle();
    EXPECT_EQ(replies.sent(1), "0\n1:{\"ok\":true,\"value\":\"new\"}");
}

}  // namespace
