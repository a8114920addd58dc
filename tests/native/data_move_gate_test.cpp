// Writes, deletes and reads that arrive while the data directory moves: they
// wait until the move has ended and then work in the folder that is current,
// the new one after a move that succeeded and the old one after a move that
// failed and was undone. Each move is held half-way by the move's own test
// step, every kind of write is sent through the command table while it is
// held, and the data is checked after the move and again after a restart.

#include "local/local.hpp"
#include "support/files.hpp"
#include "support/service_fixture.hpp"
#include "support/zip_builder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace local = velmor::local;
using velmor::Json;
using velmor::testing::Answer;
using velmor::testing::HttpReply;
using velmor::testing::HttpRequest;
using velmor::testing::ShmDir;
using velmor::testing::snapshot;
using velmor::testing::write_text;
using velmor::testing::ZipEntry;

constexpr auto kPatience = std::chrono::seconds(60);

// Holds the next move of the data directory once half of its entries have
// moved, until released.
class MoveHolder {
public:
    MoveHolder() {
        local::set_move_step_hook_for_tests([this](std::size_t moved, std::size_t total) { step(moved, total); });
    }
    ~MoveHolder() {
        release();
        local::set_move_step_hook_for_tests(nullptr);
    }

    void arm() {
        std::lock_guard lock(m_mutex);
        m_armed = true;
        m_held = false;
        m_released = false;
    }
    // True once the move is held; false when it ended or the patience ran
    // out first.
    bool wait_held(const std::future<Answer>& move) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        std::unique_lock lock(m_mutex);
        while (!m_held && std::chrono::steady_clock::now() < deadline) {
            lock.unlock();
            if (move.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
                return false;
            lock.lock();
            m_changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return m_held; });
        }
        return m_held;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    void step(std::size_t moved, std::size_t total) {
        std::unique_lock lock(m_mutex);
        if (!m_armed || moved * 2 < total)
            return;
        m_armed = false;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_held = false;
    bool m_released = true;
};

struct Call {
    std::string cmd;
    Json args;
};

// What a read answers, or the part of it that the check compares.
enum class View { Whole, BaseUrl, Ids };

struct Check {
    std::string cmd;
    Json args;
    Json expected;
    View view = View::Whole;
};

Json view_of(const Json& value, View view) {
    if (view == View::BaseUrl)
        return value.value("base_url", Json());
    if (view == View::Ids) {
        Json ids = Json::array();
        for (const Json& item : value)
            ids.push_back(item.value("id", Json()));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    return value;
}

Json theme(const std::string& id) {
    return Json{{"id", id}, {"format", "velmor-theme"}, {"name", "海洋"}, {"mode", "dark"},
                {"tokens", {{"--bg", "#000"}}}};
}

Json paper(const std::string& title) { return Json{{"exam", {{"title", title}}}, {"questions", Json::array()}}; }

struct Case {
    const char* name;
    bool cross_device;
    bool fails;  // the location marker cannot be written: each move is undone
};

class DataMoveGate : public velmor::testing::ServiceTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        if (GetParam().cross_device) {
            // The roaming folder, and with it the default data folder, on the
            // RAM file system: a move to a folder in the home crosses devices.
            if (shm.path().empty() ||
                velmor::testing::device_of(shm.path()) == velmor::testing::device_of(home.path()))
                GTEST_SKIP() << "no second file system: /dev/shm is missing or on the same device";
            env.set("XDG_DATA_HOME", (shm.path() / "share").string());
            local::reset_data_dir_for_tests();
        }
        ServiceTest::SetUp();
        server.on("GET", "/renew", [](const HttpRequest&) {
            return HttpReply::text(200, "", {{"Set-Cookie", "PHPSESSID=renewed; Path=/"}});
        });
        default_dir = local::current_data_dir();
        target = home.path() / "target";
        fs::create_directories(target);
    }

    std::string package(const std::string& id) {
        const fs::path file = home.path() / ("package-" + id + ".zip");
        velmor::testing::write_zip(
            file, {ZipEntry::file("manifest.json", Json{{"format", "velmor-plugin"},
                                                         {"id", id},
                                                         {"version", "1.0.0"},
                                                         {"entry", "main.js"},
                                                         {"name", "演示"}}
                                                       .dump()),
                   ZipEntry::file("main.js", "export default 1;")});
        return file.string();
    }

    // The data before the first move: entries that the writes replace or
    // delete, and many others (a folder of them among them) so that a move
    // has entries left after its half.
    void fill() {
        const std::vector<Call> calls = {
            {"save_draft", {{"examId", 1}, {"draft", {{"v", "old"}}}}},
            {"save_draft", {{"examId", 2}, {"draft", {{"v", "cleared"}}}}},
            {"save_practice", {{"examId", 1}, {"progress", {{"i", 1}}}}},
            {"save_practice", {{"examId", 2}, {"progress", {{"i", 2}}}}},
            {"record_practice", {{"stats", {{"score", 1}}}}},
            {"save_local_cache", {{"key", "kept"}, {"value", "old"}}},
            {"cache_paper", {{"examId", 3}, {"paper", paper("三")}}},
            {"cache_paper", {{"examId", 4}, {"paper", paper("四")}}},
            {"save_cookies", {{"cookies", {{"PHPSESSID", "old"}, {"remember_token", "keep"}}}}},
            {"import_theme_text", {{"text", theme("old-theme").dump()}}},
            {"plugin_install", {{"tmpPath", package("old-plugin")}}},
        };
        for (const Call& call : calls)
            ASSERT_TRUE(harness.call(call.cmd, call.args).ok) << call.cmd;
        for (int i = 0; i < 40; ++i)
            write_text(default_dir / ("filler_" + std::to_string(i) + ".json"), std::to_string(i));
        for (int i = 100; i < 160; ++i)
            write_text(default_dir / "local_papers" / (std::to_string(i) + ".json"), paper("填充").dump());
        // The jar and the state as start-up makes them from the stored
        // cookies.
        start_state(std::nullopt);
    }

    // Moves the data towards `destination` with the move held half-way,
    // sends every call while it is held, then lets it go on.
    void move_with_calls(const Json& destination, const std::vector<Call>& calls) {
        holder.arm();
        std::future<Answer> move = harness.start("set_data_location", {{"path", destination}});
        ASSERT_TRUE(holder.wait_held(move)) << "the move was never held";

        std::vector<std::future<Answer>> answers;
        for (const Call& call : calls)
            answers.push_back(harness.start(call.cmd, call.args));
        // Each call either waits for the move or has already been answered
        // (it would have gone to a folder the move is leaving).
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        std::size_t answered = 0;
        for (;;) {
            answered = 0;
            for (const auto& answer : answers)
                answered += answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
            if (answered + local::calls_waiting_for_move_for_tests() >= calls.size() ||
                std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(answered, 0u) << "calls were answered while the move was under way";

        // Commands that do not use the data directory, and the question
        // where it is, answer during the move.
        for (const Call& call : std::vector<Call>{{"get_data_location", Json::object()}, {"is_offline", Json::object()}}) {
            std::future<Answer> quick = harness.start(call.cmd, call.args);
            ASSERT_EQ(quick.wait_for(kPatience), std::future_status::ready) << call.cmd;
            EXPECT_TRUE(quick.get().ok) << call.cmd;
        }

        holder.release();
        ASSERT_EQ(move.wait_for(kPatience), std::future_status::ready);
        Answer moved = move.get();
        EXPECT_EQ(moved.ok, !GetParam().fails) << moved.error();
        for (std::size_t i = 0; i < answers.size(); ++i) {
            ASSERT_EQ(answers[i].wait_for(kPatience), std::future_status::ready) << calls[i].cmd;
            Answer answer = answers[i].get();
            EXPECT_TRUE(answer.ok) << calls[i].cmd << ": " << answer.error();
        }
    }

    void check_reads(const std::vector<Check>& checks) {
        for (const Check& check : checks) {
            Answer answer = harness.call(check.cmd, check.args);
            ASSERT_TRUE(answer.ok) << check.cmd << ": " << answer.error();
            EXPECT_EQ(view_of(answer.value, check.view), check.expected) << check.cmd << " " << check.args.dump();
        }
    }

    // Everything is in `in_use`, which the client uses; the other folder
    // holds nothing of ours.
    void check_folders(const fs::path& in_use, const fs::path& other) {
        EXPECT_EQ(local::current_data_dir(), in_use);
        std::size_t fillers = 0;
        for (int i = 0; i < 40; ++i)
            fillers += fs::exists(in_use / ("filler_" + std::to_string(i) + ".json"));
        EXPECT_EQ(fillers, 40u);
        EXPECT_EQ(harness.call("list_cached_papers").value.size(), 60u + papers_kept);
        auto left = snapshot(other);
        for (auto it = left.begin(); it != left.end();) {
            const bool marker = it->first == "location.json" || it->first.rfind("location.json/", 0) == 0;
            it = marker ? left.erase(it) : std::next(it);
        }
        EXPECT_TRUE(left.empty()) << "left behind: " << left.begin()->first;
    }

    void check_everything(const std::vector<Check>& checks, const fs::path& in_use, const fs::path& other) {
        check_reads(checks);
        check_folders(in_use, other);
        // A new start over the same folders finds the same.
        local::reset_data_dir_for_tests();
        local::settle_interrupted_location_change();
        start_state(std::nullopt);
        check_reads(checks);
        check_folders(in_use, other);
        EXPECT_FALSE(fs::exists(default_dir / "location-change.json"));
    }

    ShmDir shm;
    MoveHolder holder;
    fs::path default_dir;
    fs::path target;
    std::size_t papers_kept = 0;
};

TEST_P(DataMoveGate, WritesDuringAMoveWaitAndLandInTheFolderThatIsCurrentAfterwards) {
    fill();
    if (GetParam().fails)  // a folder with content where the marker goes
        write_text(default_dir / "location.json" / "in-the-way", "x");
    const std::string origin = server.origin();

    // Every kind of write and delete, during a move towards the target.
    move_with_calls(target.string(), {
                                         {"save_draft", {{"examId", 1}, {"draft", {{"v", "new"}}}}},
                                         {"save_draft", {{"examId", 5}, {"draft", {{"v", "added"}}}}},
                                         {"clear_draft", {{"examId", 2}}},
                                         {"save_practice", {{"examId", 1}, {"progress", {{"i", 9}}}}},
                                         {"clear_practice", {{"examId", 2}}},
                                         {"record_practice", {{"stats", {{"score", 2}}}}},
                                         {"save_local_cache", {{"key", "kept"}, {"value", "new"}}},
                                         {"save_local_cache", {{"key", "added"}, {"value", 5}}},
                                         {"cache_paper", {{"examId", 3}, {"paper", paper("三 新")}}},
                                         {"cache_paper", {{"examId", 6}, {"paper", paper("六")}}},
                                         {"delete_cached_paper", {{"examId", 4}}},
                                         {"api_request", {{"req", {{"path", "renew"}}}}},
                                         {"set_base_url", {{"baseUrl", origin + "/moved"}}},
                                         {"import_theme_text", {{"text", theme("new-theme").dump()}}},
                                         {"delete_theme", {{"id", "old-theme"}}},
                                         {"plugin_install", {{"tmpPath", package("new-plugin")}}},
                                         {"plugin_uninstall", {{"id", "old-plugin"}}},
                                     });
    papers_kept = 2;  // 3 and 6
    const fs::path first = GetParam().fails ? default_dir : target;
    const fs::path first_other = GetParam().fails ? target : default_dir;
    check_everything(
        {
            {"load_draft", {{"examId", 1}}, {{"v", "new"}}},
            {"load_draft", {{"examId", 5}}, {{"v", "added"}}},
            {"load_draft", {{"examId", 2}}, nullptr},
            {"load_practice", {{"examId", 1}}, {{"i", 9}}},
            {"load_practice", {{"examId", 2}}, nullptr},
            {"load_practice_stats", Json::object(), Json::array({{{"score", 1}}, {{"score", 2}}})},
            {"load_local_cache", {{"key", "kept"}}, "new"},
            {"load_local_cache", {{"key", "added"}}, 5},
            {"get_cached_paper", {{"examId", 3}}, paper("三 新")},
            {"get_cached_paper", {{"examId", 6}}, paper("六")},
            {"get_cached_paper", {{"examId", 4}}, nullptr},
            {"load_cookies", Json::object(), {{"PHPSESSID", "renewed"}, {"remember_token", "keep"}}},
            {"get_config", Json::object(), origin + "/moved", View::BaseUrl},
            {"list_themes", Json::object(), Json::array({"new-theme"}), View::Ids},
            {"plugin_list_installed", Json::object(), Json::array({"new-plugin"}), View::Ids},
        },
        first, first_other);
    if (HasFatalFailure())
        return;

    // And the other writes, during a move back (or, when moves fail,
    // another one towards the target).
    const Json destination = GetParam().fails ? Json(target.string()) : Json(nullptr);
    move_with_calls(destination, {
                                     {"save_cookies", {{"cookies", {{"PHPSESSID", "saved"}}}}},
                                     {"save_draft", {{"examId", 1}, {"draft", {{"v", "again"}}}}},
                                     {"clear_draft", {{"examId", 5}}},
                                     {"record_practice", {{"stats", {{"score", 3}}}}},
                                     {"save_local_cache", {{"key", "added"}, {"value", nullptr}}},
                                     {"delete_cached_paper", {{"examId", 6}}},
                                     {"delete_theme", {{"id", "new-theme"}}},
                                     {"import_theme_text", {{"text", theme("second-theme").dump()}}},
                                     {"plugin_uninstall", {{"id", "new-plugin"}}},
                                     {"set_base_url", {{"baseUrl", origin + "/back"}}},
                                 });
    papers_kept = 1;
    check_everything(
        {
            {"load_cookies", Json::object(), {{"PHPSESSID", "saved"}}},
            {"load_draft", {{"examId", 1}}, {{"v", "again"}}},
            {"load_draft", {{"examId", 5}}, nullptr},
            {"load_practice_stats", Json::object(),
             Json::array({{{"score", 1}}, {{"score", 2}}, {{"score", 3}}})},
            {"load_local_cache", {{"key", "added"}}, nullptr},
            {"get_cached_paper", {{"examId", 6}}, nullptr},
            {"list_themes", Json::object(), Json::array({"second-theme"}), View::Ids},
            {"plugin_list_installed", Json::object(), Json::array(), View::Ids},
            {"get_config", Json::object(), origin + "/back", View::BaseUrl},
        },
        default_dir, target);
}

INSTANTIATE_TEST_SUITE_P(Moves, DataMoveGate,
                         ::testing::Values(Case{"SameDevice", false, false}, Case{"CrossDevice", true, false},
                                           Case{"SameDeviceUndone", false, true},
                                           Case{"CrossDeviceUndone", true, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
