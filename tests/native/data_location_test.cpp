// Changing the data location: the refusals in their order, and the move of
// the data, which must leave every entry whole in exactly one folder.

#include "host/host.hpp"
#include "local/local.hpp"
#include "support/devhost.hpp"
#include "support/files.hpp"
#include "support/harness.hpp"
#include "support/http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace local = velmor::local;
using velmor::Json;
using velmor::testing::Answer;
using velmor::testing::Harness;
using velmor::testing::make_temp_dir;
using velmor::testing::read_text;
using velmor::testing::ShmDir;
using velmor::testing::snapshot;
using velmor::testing::TempHome;
using velmor::testing::write_text;

const std::string kPortable = "便携模式下数据目录固定为 exe 旁的 data 文件夹；如需更改请先移除该文件夹";
const std::string kMissing = "目标路径不存在";
const std::string kFile = "目标是一个文件，请选择文件夹";
const std::string kNested = "目标目录不能与当前数据目录相互嵌套";
const std::string kUnsafe = "目标位置不安全（系统目录/盘符根目录），请选择常规数据目录";
const std::string kNotEmpty = "目标目录不为空，为避免覆盖已有数据已中止";

class DataLocation : public ::testing::Test {
protected:
    fs::path default_dir() const { return data_home / "VelmorClientWeb"; }
    fs::path location_file() const { return default_dir() / "location.json"; }

    Answer set(const Json& path) { return harness.call("set_data_location", Json{{"path", path}}); }
    Answer set_path(const fs::path& path) { return set(path.string()); }

    // Data as the pages leave it, written through the commands, plus a
    // plugin folder two levels deep.
    void fill_data() {
        ASSERT_TRUE(harness.call("save_draft", {{"examId", 1}, {"draft", {{"answers", {1, 2}}}}}).ok);
        ASSERT_TRUE(harness.call("save_practice", {{"examId", -2}, {"progress", {{"index", 4}}}}).ok);
        ASSERT_TRUE(harness.call("record_practice", {{"stats", {{"score", 90}}}}).ok);
        ASSERT_TRUE(harness.call("save_local_cache", {{"key", "plugin_onboarded"}, {"value", true}}).ok);
        ASSERT_TRUE(harness.call("cache_paper", {{"examId", 3}, {"paper", {{"exam", {{"title", "卷"}}}}}}).ok);
        write_text(local::current_data_dir() / "plugins" / "p1" / "lib" / "main.js", "export default 1;");
        write_text(local::current_data_dir() / "config.json", R"({"base_url":"http://127.0.0.1:1"})");
    }

    // Moves the roaming data folder, and with it the default data folder,
    // onto the RAM file system, so that moves to a folder in the home cross
    // devices. (A target below /dev itself is refused as a system folder.)
    bool put_default_on_another_device() {
        if (shm.path().empty() || velmor::testing::device_of(shm.path()) == velmor::testing::device_of(home.path()))
            return false;
        data_home = shm.path() / "share";
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        local::reset_data_dir_for_tests();
        return true;
    }

    TempHome home;
    fs::path data_home = home.path() / "data";
    ShmDir shm;
    Harness harness;
};

TEST_F(DataLocation, RefusalsComeInOrderAndChangeNothing) {
    const fs::path current = local::current_data_dir();
    write_text(current / "exam_1_draft.json", "{}");
    fs::create_directories(current / "sub");
    const fs::path outside = home.path() / "outside";
    fs::create_directories(outside);
    write_text(outside / "a-file", "x");
    fs::create_symlink(outside / "a-file", outside / "link-to-file");
    fs::create_directory_symlink(current / "sub", outside / "link-into-current");
    fs::create_directory_symlink(current, outside / "link-to-current");
    fs::create_directory_symlink("/usr", outside / "link-to-usr");
    fs::create_directories(outside / "busy");
    write_text(outside / "busy" / "notes.txt", "mine");
    fs::create_directories(outside / "fine");

    struct Case {
        std::string name;
        Json path;
        std::string expected;
    } cases[] = {
        {"missing folder", (outside / "gone").string(), kMissing},
        {"empty text", "", kMissing},
        {"a file", (outside / "a-file").string(), kFile},
        {"a link to a file", (outside / "link-to-file").string(), kFile},
        {"a file in a system folder: the file test comes first", "/proc/self/status", kFile},
        {"the current folder", current.string(), kNested},
        {"the current folder with a trailing separator", current.string() + "/", kNested},
        {"a folder inside the current folder", (current / "sub").string(), kNested},
        {"the folder that holds the current folder", current.parent_path().string(), kNested},
        {"the root holds every folder: nesting comes first", "/", kNested},
        {"a link into the current folder", (outside / "link-into-current").string(), kNested},
        {"a link to the current folder", (outside / "link-to-current").string(), kNested},
        {"/usr", "/usr", kUnsafe},
        {"/etc", "/etc", kUnsafe},
        {"/lib", "/lib", kUnsafe},
        {"/boot", "/boot", kUnsafe},
        {"/run", "/run", kUnsafe},
        {"/proc/self", "/proc/self", kUnsafe},
        {"dot-dot into /usr", (outside / ".." / ".." / ".." / ".." / ".." / ".." / "usr").string(), kUnsafe},
        {"a link to /usr", (outside / "link-to-usr").string(), kUnsafe},
        {"a relative path", fs::relative(outside / "fine", fs::current_path()).string(), kUnsafe},
        {"a folder with data of its own", (outside / "busy").string(), kNotEmpty},
    };
    const auto before = snapshot(home.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer = set(c.path);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error(), c.expected);
        EXPECT_EQ(local::current_data_dir(), current);
    }
    EXPECT_EQ(snapshot(home.path()), before) << "a refusal moves and writes nothing";
    EXPECT_FALSE(fs::exists(location_file()));
}

TEST_F(DataLocation, PortableModeRefusesEveryCall) {
    const fs::path exe = home.path() / "app";
    fs::create_directories(exe / "data");
    local::set_executable_dir_for_tests(exe);
    for (const Json& path : {Json(nullptr), Json((home.path() / "gone").string()), Json("/usr")}) {
        SCOPED_TRACE(path.dump());
        Answer answer = set(path);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error(), kPortable);
    }
    Answer absent = harness.call("set_data_location", Json::object());
    EXPECT_EQ(absent.error(), kPortable);
    EXPECT_EQ(local::current_data_dir(), exe / "data");
    EXPECT_FALSE(fs::exists(location_file()));
}

TEST_F(DataLocation, DefaultAnswerAtFirstStartOnlyWritesTheMarker) {
    write_text(local::current_data_dir() / "exam_1_draft.json", "{}");  // not a first-start marker
    const auto before = snapshot(default_dir());
    EXPECT_EQ(harness.call("get_data_location").value["firstRun"], true);
    for (const Json& args : {Json::object(), Json{{"path", nullptr}}}) {
        SCOPED_TRACE(args.dump());
        Answer answer = harness.call("set_data_location", args);
        ASSERT_TRUE(answer.ok) << answer.error();
        EXPECT_EQ(answer.value, Json({{"current", default_dir().string()}}));
        auto expected = before;
        expected["location.json"] = R"(file {"dir":null})";
        EXPECT_EQ(snapshot(default_dir()), expected) << "nothing moved, only the marker written";
    }
    EXPECT_EQ(harness.call("get_data_location").value["firstRun"], false);
    EXPECT_EQ(local::current_data_dir(), default_dir());
}

TEST_F(DataLocation, MovesEverythingThereAndBack) {
    fill_data();
    const auto data = snapshot(default_dir());
    const fs::path target = home.path() / "chosen" / "here";
    fs::create_directories(target);

    Answer answer = set_path(target);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, Json({{"current", target.string()}}));
    EXPECT_EQ(snapshot(target), data);
    EXPECT_EQ(snapshot(default_dir()), (std::map<std::string, std::string>{
                                           {"location.json", "file " + Json{{"dir", target.string()}}.dump()}}));
    EXPECT_EQ(local::current_data_dir(), target);

    Json info = harness.call("get_data_location").value;
    EXPECT_EQ(info["current"], target.string());
    EXPECT_EQ(info["custom"], true);
    EXPECT_EQ(info["firstRun"], false);
    EXPECT_EQ(harness.call("load_draft", {{"examId", 1}}).value, Json({{"answers", {1, 2}}}));

    // The next start finds the same folder through the marker.
    local::reset_data_dir_for_tests();
    EXPECT_EQ(local::current_data_dir(), target);

    answer = set(nullptr);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, Json({{"current", default_dir().string()}}));
    auto back = data;
    back["location.json"] = R"(file {"dir":null})";
    EXPECT_EQ(snapshot(default_dir()), back);
    EXPECT_TRUE(snapshot(target).empty()) << "the old folder stays, empty";
    EXPECT_EQ(harness.call("get_data_location").value["custom"], false);
}

TEST_F(DataLocation, TargetPathIsRecordedAsThePageSentIt) {
    fill_data();
    const fs::path target = home.path() / "chosen";
    fs::create_directories(target);
    const std::string text = (home.path() / "." / "chosen").string() + "//";
    Answer answer = set(text);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["current"], text);
    EXPECT_EQ(read_text(location_file()), Json({{"dir", text}}).dump());
    EXPECT_EQ(harness.call("get_data_location").value["current"], text);
    EXPECT_TRUE(fs::exists(target / "exam_1_draft.json"));
}

TEST_F(DataLocation, DesktopFilesDoNotMakeATargetBusy) {
    fill_data();
    write_text(local::current_data_dir() / "Thumbs.db", "ours");
    const fs::path target = home.path() / "chosen";
    write_text(target / "desktop.ini", "theirs");
    write_text(target / "Thumbs.db", "theirs");
    fs::create_directories(target / "System Volume Information");
    write_text(target / "location.json", "{}");

    Answer answer = set_path(target);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(read_text(target / "Thumbs.db"), "ours") << "a data entry of the same name moves over it";
    EXPECT_EQ(read_text(target / "desktop.ini"), "theirs");
    EXPECT_TRUE(fs::exists(target / "exam_1_draft.json"));

    // Names compare exactly, case included.
    const fs::path second = home.path() / "second";
    write_text(second / "thumbs.db", "x");
    answer = set_path(second);
    EXPECT_EQ(answer.error(), kNotEmpty);
}

struct DeviceCase {
    const char* name;
    bool cross_device;
};

// The same moves on one file system (renames) and between two (copies and
// removals).
class DataMove : public DataLocation, public ::testing::WithParamInterface<DeviceCase> {
protected:
    void SetUp() override {
        if (GetParam().cross_device && !put_default_on_another_device())
            GTEST_SKIP() << "no second file system: /dev/shm is missing or on the same device";
    }
    fs::path make_target() {
        fs::path target = home.path() / "target";
        fs::create_directories(target);
        return target;
    }
};

TEST_P(DataMove, MovesFilesFoldersAndLinksAsTheyAre) {
    const fs::path target = make_target();
    fill_data();
    const fs::path current = local::current_data_dir();
    // A link loop and a link to a folder outside the data: both are moved as
    // links; following them would copy forever or copy and then empty the
    // outside folder.
    fs::create_directory_symlink(".", current / "loop");
    fs::create_directory_symlink("..", current / "local_papers" / "up");
    const fs::path outside = home.path() / "outside";
    write_text(outside / "keep.txt", "not ours");
    fs::create_directory_symlink(outside, current / "linked");
    fs::create_symlink(current / "config.json", current / "plugins" / "config-link");
    fs::create_symlink("missing", current / "dangling");
    const auto data = snapshot(current);
    const auto outside_before = snapshot(outside);

    Answer answer = set_path(target);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(snapshot(target), data);
    EXPECT_TRUE(fs::is_symlink(target / "loop"));
    EXPECT_TRUE(fs::is_symlink(target / "linked"));
    EXPECT_EQ(snapshot(outside), outside_before) << "the folder behind a link is left alone";
    EXPECT_EQ(snapshot(current), (std::map<std::string, std::string>{
                                     {"location.json", "file " + Json{{"dir", target.string()}}.dump()}}));
    EXPECT_EQ(harness.call("get_cached_paper", {{"examId", 3}}).value, Json({{"exam", {{"title", "卷"}}}}));

    // And back again, the same way.
    answer = set(nullptr);
    ASSERT_TRUE(answer.ok) << answer.error();
    auto back = data;
    back["location.json"] = R"(file {"dir":null})";
    EXPECT_EQ(snapshot(default_dir()), back);
    EXPECT_TRUE(snapshot(target).empty());
}

TEST_P(DataMove, AFailureHalfWayMovesEverythingBack) {
    const fs::path target = make_target();
    const fs::path current = local::current_data_dir();
    // The target holds a folder named like a desktop file, so it counts as
    // empty; the data's file of that name cannot be moved or copied onto it.
    // Entries made before and after it make sure the listing meets others
    // first, whatever order the file system lists in.
    fill_data();
    for (int i = 0; i < 10; ++i)
        write_text(current / ("before_" + std::to_string(i) + ".json"), std::to_string(i));
    write_text(current / "Thumbs.db", "ours");
    for (int i = 0; i < 10; ++i)
        write_text(current / "after" / (std::to_string(i) + ".json"), std::to_string(i));
    fs::create_directories(target / "Thumbs.db");
    write_text(target / "Thumbs.db" / "theirs", "theirs");
    int preceding = 0;
    for (const auto& entry : fs::directory_iterator(current)) {
        if (entry.path().filename() == "Thumbs.db")
            break;
        ++preceding;
    }
    ASSERT_GE(preceding, 1) << "the listing must meet another entry first";

    const auto data = snapshot(current);
    const auto target_before = snapshot(target);
    Answer answer = set_path(target);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error().rfind("复制失败：", 0), 0u) << answer.error();
    EXPECT_EQ(snapshot(current), data) << "everything is back where it was";
    EXPECT_EQ(snapshot(target), target_before);
    EXPECT_FALSE(fs::exists(location_file()));
    EXPECT_EQ(local::current_data_dir(), current);
    EXPECT_EQ(harness.call("load_draft", {{"examId", 1}}).value, Json({{"answers", {1, 2}}}));
}

INSTANTIATE_TEST_SUITE_P(Devices, DataMove,
                         ::testing::Values(DeviceCase{"SameDevice", false}, DeviceCase{"CrossDevice", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A change of the data location killed (SIGKILL) at points spread over the
// whole move, again and again, in both directions: the client is told to
// stop its move for good once a given number of entries has moved, and is
// killed there. Each time a fresh client starts in the same home: every file
// of the data must then be whole in the folder the client uses and nowhere
// else, and the client must work there.
class DataMoveKilled : public DataMove {
protected:
    // Many entries at the top (each a rename or a copy of its own), folders
    // with files, and one larger file that takes a while to copy.
    void fill_many() {
        const fs::path current = local::current_data_dir();
        for (int i = 0; i < 1000; ++i)
            write_text(current / ("exam_" + std::to_string(i) + "_draft.json"),
                       Json{{"answers", std::string(static_cast<std::size_t>(50 + i % 400), 'a' + i % 26)}}.dump());
        for (int i = 0; i < 150; ++i)
            write_text(current / "local_papers" / (std::to_string(i) + ".json"), std::string(2000, 'p') + std::to_string(i));
        for (int i = 0; i < 60; ++i)
            write_text(current / "plugins" / "p1" / ("d" + std::to_string(i % 6)) / (std::to_string(i) + ".js"),
                       "export default " + std::to_string(i) + ";");
        write_text(current / "practice_stats.json", "[" + std::string(3u * 1024 * 1024, ' ') + "]");
    }

    static std::map<std::string, std::string> without_marker(std::map<std::string, std::string> entries) {
        entries.erase("location.json");
        return entries;
    }

    // The entries a move of the current folder moves.
    static std::size_t entries_to_move(const fs::path& folder) {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            count += entry.path().filename() != "location.json";
        return count;
    }

    // Starts a client and asks it to move the data. With a hold point, the
    // client stops its move once that many entries have moved and is killed
    // there; without one the move runs to its end.
    void move_and_kill(const Json& path, std::optional<std::size_t> hold_at) {
        velmor::testing::ScopedEnv env;
        if (hold_at)
            env.set("VELMOR_DEVHOST_HOLD_MOVE", std::to_string(*hold_at));
        velmor::testing::DevhostProcess client;
        ASSERT_TRUE(client.ok() && client.wait_ready());
        client.send({{"id", 1}, {"cmd", "set_data_location"}, {"args", {{"path", path}}}});
        if (hold_at) {
            auto held = client.line_with("moveHeld");
            ASSERT_TRUE(held) << "the move never reached " << *hold_at << " entries";
            EXPECT_EQ((*held)["moveHeld"]["moved"], *hold_at);
            client.kill_now();
        } else {
            auto answer = client.answer(1);
            EXPECT_TRUE(answer && (*answer)["ok"] == true) << (answer ? answer->dump() : "no answer");
            client.finish();
        }
    }

    // A client started afterwards: it settles what the kill left, and works
    // in the folder it reports.
    fs::path restart_and_check(const std::map<std::string, std::string>& data, const fs::path& target, int round) {
        const std::string key = "restart_" + std::to_string(round);
        auto answers = velmor::testing::run_devhost({
            {{"id", 1}, {"cmd", "get_data_location"}},
            {{"id", 2}, {"cmd", "load_draft"}, {"args", {{"examId", 7}}}},
            {{"id", 3}, {"cmd", "save_local_cache"}, {"args", {{"key", key}, {"value", round}}}},
        });
        EXPECT_EQ(answers.size(), 3u);
        const fs::path current = answers[1]["value"].value("current", "");
        EXPECT_TRUE(current == default_dir() || current == target) << current;
        EXPECT_EQ(answers[2]["value"], Json({{"answers", std::string(57, 'h')}}));
        // The new value landed in the folder the client reported.
        const fs::path saved = current / ("cache_" + key + ".json");
        EXPECT_EQ(read_text(saved), std::to_string(round));
        fs::remove(saved);

        const fs::path other = current == target ? default_dir() : target;
        EXPECT_EQ(without_marker(snapshot(current)), data) << "every file whole in the folder in use";
        EXPECT_TRUE(without_marker(snapshot(other)).empty()) << "and nothing left in the other one";
        EXPECT_FALSE(fs::exists(default_dir() / "location-change.json")) << "the move is settled";
        return current;
    }
};

TEST_P(DataMoveKilled, EveryFileIsWholeInExactlyOneFolderAfterAKillAtAnyPoint) {
    const fs::path target = make_target();
    fill_many();
    const auto data = snapshot(local::current_data_dir());

    // One move to its end and back.
    move_and_kill(target.string(), std::nullopt);
    ASSERT_EQ(restart_and_check(data, target, 0), target);
    move_and_kill(nullptr, std::nullopt);
    ASSERT_EQ(restart_and_check(data, target, 1), default_dir());

    // Then kills from the first entry moved to the last, before the marker
    // is written.
    constexpr std::size_t kRounds = 16;
    fs::path current = default_dir();
    for (std::size_t round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t total = entries_to_move(current);
        const std::size_t hold_at = 1 + round * (total - 1) / (kRounds - 1);
        const Json destination = current == target ? Json(nullptr) : Json(target.string());
        move_and_kill(destination, hold_at);
        EXPECT_TRUE(fs::exists(default_dir() / "location-change.json")) << "the kill came during the move";
        current = restart_and_check(data, target, static_cast<int>(round) + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, DataMoveKilled,
                         ::testing::Values(DeviceCase{"SameDevice", false}, DeviceCase{"CrossDevice", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DataLocation, AFolderCopyThatStopsLeavesNoPartOfItBehind) {
    if (!put_default_on_another_device())
        GTEST_SKIP() << "no second file system: /dev/shm is missing or on the same device";
    fill_data();
    const fs::path current = local::current_data_dir();
    // A pipe cannot be copied: the copy of its folder stops there.
    for (int i = 0; i < 5; ++i)
        write_text(current / "local_papers" / (std::to_string(100 + i) + ".json"), "{}");
    ASSERT_EQ(::mkfifo((current / "local_papers" / "pipe").c_str(), 0600), 0);
    const auto data = snapshot(current);

    const fs::path target = home.path() / "target";
    fs::create_directories(target);
    Answer answer = set_path(target);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error().find("失败"), std::string::npos) << "a folder's copy failure is the system's text alone";
    EXPECT_EQ(snapshot(current), data);
    EXPECT_TRUE(snapshot(target).empty());
    EXPECT_EQ(local::current_data_dir(), current);
}

TEST_F(DataLocation, AMarkerThatCannotBeWrittenMovesTheDataBack) {
    fill_data();
    // A folder with content where the marker goes: the file cannot replace it.
    write_text(location_file() / "in-the-way", "x");
    const auto data = snapshot(default_dir());
    const fs::path target = home.path() / "chosen";
    fs::create_directories(target);

    Answer answer = set_path(target);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error().rfind("写入位置标记失败：", 0), 0u) << answer.error();
    EXPECT_EQ(snapshot(default_dir()), data);
    EXPECT_TRUE(snapshot(target).empty());
    EXPECT_EQ(local::current_data_dir(), default_dir());
}

// A move to a removable drive was cut short, and the drive is gone when the
// client starts again: the record stays, the client works in the old folder
// with what it holds, and a new change is refused until the drive is back;
// then the cut move is undone first and the new one runs.
TEST_F(DataLocation, AMoveThatCannotBeSettledStaysRecordedAndBlocksTheNext) {
    fill_data();
    const fs::path current = local::current_data_dir();
    const fs::path stick = home.path() / "stick";
    fs::create_directories(stick);
    const auto draft = read_text(current / "exam_1_draft.json");
    fs::rename(current / "exam_1_draft.json", stick / "exam_1_draft.json");  // the one entry that had moved
    const fs::path journal = default_dir() / "location-change.json";
    write_text(journal, Json{{"entries", {"exam_1_draft.json", "local_papers"}},
                             {"from", nullptr},
                             {"present", Json::array()},
                             {"to", stick.string()}}
                            .dump());
    fs::rename(stick, home.path() / "away");

    velmor::host::app_setup(harness.services);
    // Revealed at once, so that the fallback reveal, due after the test,
    // has nothing left to do.
    harness.app.emit(velmor::host::kAppReadyEvent, nullptr);
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_EQ(local::current_data_dir(), current);
    EXPECT_EQ(harness.call("get_cached_paper", {{"examId", 3}}).value, Json({{"exam", {{"title", "卷"}}}}));

    const fs::path other = home.path() / "other";
    fs::create_directories(other);
    const auto before = snapshot(home.path());
    Answer refused = set_path(other);
    EXPECT_EQ(refused.error(), "上次中断的数据目录迁移未能完成：文件夹不存在：" + stick.string());
    EXPECT_EQ(snapshot(home.path()), before);

    fs::rename(home.path() / "away", stick);
    const auto data = [&] {
        auto all = snapshot(current);
        all.erase("location-change.json");
        all["exam_1_draft.json"] = "file " + draft.value_or("");
        return all;
    }();
    Answer moved = set_path(other);
    ASSERT_TRUE(moved.ok) << moved.error();
    EXPECT_EQ(snapshot(other), data) << "the entry that was on its way came back first, and moved on with the rest";
    EXPECT_TRUE(snapshot(stick).empty());
    EXPECT_FALSE(fs::exists(journal));
}

// A second client started while the first moves the data finds the record
// of a move under way, not of one cut short: it neither undoes nor finishes
// it, and refuses a change of its own, until the moving client has ended.
TEST_F(DataLocation, AMoveOfAClientThatStillRunsIsLeftToIt) {
    fill_data();
    const fs::path current = local::current_data_dir();
    const fs::path target = home.path() / "chosen";
    fs::create_directories(target);
    fs::rename(current / "exam_1_draft.json", target / "exam_1_draft.json");  // moved so far
    const fs::path journal = default_dir() / "location-change.json";
    auto record = [&](pid_t pid) {
        write_text(journal, Json{{"entries", {"exam_1_draft.json", "local_papers"}},
                                 {"from", nullptr},
                                 {"pid", pid},
                                 {"present", Json::array()},
                                 {"to", target.string()}}
                                .dump());
    };
    record(::getppid());
    const auto before = snapshot(home.path());

    velmor::host::app_setup(harness.services);
    // Revealed at once, so that the fallback reveal, due after the test,
    // has nothing left to do.
    harness.app.emit(velmor::host::kAppReadyEvent, nullptr);
    EXPECT_EQ(snapshot(home.path()), before) << "start-up left the move alone";

    const fs::path other = home.path() / "other";
    fs::create_directories(other);
    const auto with_other = snapshot(home.path());
    Answer refused = set_path(other);
    EXPECT_EQ(refused.error(), "另一个正在运行的客户端正在迁移数据目录，请等它完成后再试");
    EXPECT_EQ(snapshot(home.path()), with_other);

    // The moving client was killed: its move is undone before the new one.
    record(velmor::testing::ended_process_id());
    Answer moved = set_path(other);
    ASSERT_TRUE(moved.ok) << moved.error();
    EXPECT_TRUE(fs::exists(other / "exam_1_draft.json"));
    EXPECT_TRUE(fs::exists(other / "local_papers"));
    EXPECT_TRUE(snapshot(target).empty());
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(harness.call("load_draft", {{"examId", 1}}).value, Json({{"answers", {1, 2}}}));
}

// A record of a move between folders that nest (either inside the other,
// or one and the same) is never written by this client: settling it would
// move entries between a folder and its own subfolder, or copy a folder into
// itself. Start-up leaves such a record and the data as they are, at every
// start, and a later change of location is not held up by it.
TEST_F(DataLocation, ARecordOfFoldersThatNestIsLeftAlone) {
    fill_data();
    const fs::path data = default_dir();
    fs::create_directory_symlink(data / "plugins", home.path() / "link-to-plugins");
    const fs::path journal = data / "location-change.json";
    auto record = [](Json entries, Json from, Json to) {
        return Json{{"entries", std::move(entries)}, {"from", std::move(from)}, {"present", Json::array()},
                    {"to", std::move(to)}};
    };
    struct Case {
        std::string name;
        Json journal;
        std::optional<Json> marker;  // "location.json" as the record finds it
    } cases[] = {
        {"the source inside the default folder, to be undone: a copy into itself",
         record({"plugins"}, (data / "plugins").string(), nullptr), std::nullopt},
        {"the source inside the default folder, to be finished", record({"p1"}, (data / "plugins").string(), nullptr),
         Json{{"dir", nullptr}}},
        {"the destination inside the default folder", record({"config.json"}, nullptr, (data / "plugins").string()),
         Json{{"dir", (data / "plugins").string()}}},
        {"the default folder inside the source", record({"config.json"}, data.parent_path().string(), nullptr),
         std::nullopt},
        {"a link into the default folder", record({"config.json"}, nullptr, (home.path() / "link-to-plugins").string()),
         Json{{"dir", (home.path() / "link-to-plugins").string()}}},
        {"one folder on both sides", record({"config.json"}, nullptr, data.string()), Json{{"dir", data.string()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(journal, c.journal.dump());
        std::error_code ignored;
        fs::remove(location_file(), ignored);
        if (c.marker)
            write_text(location_file(), c.marker->dump());
        const auto before = snapshot(home.path());
        for (int start = 0; start < 2; ++start) {
            local::settle_interrupted_location_change();
            EXPECT_EQ(snapshot(home.path()), before) << "start " << start << " moved nothing";
        }
        fs::remove(location_file(), ignored);
    }

    // The record stays, and the next change replaces it.
    write_text(journal, cases[0].journal.dump());
    const auto moving = [&] {
        auto all = snapshot(data);
        all.erase("location-change.json");
        return all;
    }();
    const fs::path target = home.path() / "chosen";
    fs::create_directories(target);
    Answer moved = set_path(target);
    ASSERT_TRUE(moved.ok) << moved.error();
    EXPECT_EQ(snapshot(target), moving);
    EXPECT_FALSE(fs::exists(journal));
}

// Back to the default folder, when that folder lies inside the current one
// or holds it (the environment that places it changed since the choice).
TEST_F(DataLocation, ADefaultFolderThatNestsWithTheCurrentOneIsRefused) {
    fill_data();
    struct Case {
        std::string name;
        fs::path current;
        fs::path data_home;  // where the default folder goes
    } cases[] = {
        {"the default folder inside the current one", home.path() / "chosen", home.path() / "chosen" / "share"},
        {"the default folder holding the current one", home.path() / "alt" / "VelmorClientWeb" / "inner",
         home.path() / "alt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        fs::create_directories(c.current);
        Answer chosen = set_path(c.current);
        ASSERT_TRUE(chosen.ok) << chosen.error();
        ::setenv("XDG_DATA_HOME", c.data_home.c_str(), 1);
        fs::create_directories(c.data_home / "VelmorClientWeb");
        const auto before = snapshot(home.path());
        Answer answer = set(nullptr);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error(), kNested);
        EXPECT_EQ(snapshot(home.path()), before) << "a refusal moves and writes nothing";
        EXPECT_EQ(local::current_data_dir(), c.current);

        // Back to the first default folder, for the next case.
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        Answer back = set(nullptr);
        ASSERT_TRUE(back.ok) << back.error();
    }
}

TEST_F(DataLocation, ADefaultFolderThatCannotBeMadeIsRefused) {
    fill_data();
    const fs::path target = home.path() / "chosen";
    fs::create_directories(target);
    ASSERT_TRUE(set_path(target).ok);
    const auto data = snapshot(target);

    // The default folder now lies below a file.
    write_text(home.path() / "blocker", "x");
    ::setenv("XDG_DATA_HOME", (home.path() / "blocker" / "share").c_str(), 1);
    Answer answer = set(nullptr);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error().rfind("无法创建目标目录：", 0), 0u) << answer.error();
    EXPECT_EQ(snapshot(target), data);
    EXPECT_EQ(local::current_data_dir(), target);
}

TEST_F(DataLocation, SystemLocationRules) {
    using local::PathStyle;
    struct Case {
        const char* path;
        PathStyle style;
        bool system;
    } cases[] = {
        {"C:\\Windows\\Temp\\x", PathStyle::Windows, true},
        {"c:\\windows\\x", PathStyle::Windows, true},
        {"C:/WINDOWS", PathStyle::Windows, true},
        {"C:\\WindowsApps\\x", PathStyle::Windows, false},
        {"D:\\Windows", PathStyle::Windows, false},
        {"D:\\Data", PathStyle::Windows, false},
        {"E:\\", PathStyle::Windows, true},
        {"E:", PathStyle::Windows, true},
        {"\\\\server\\share", PathStyle::Windows, true},
        {"\\\\server\\share\\data", PathStyle::Windows, false},
        {"\\", PathStyle::Windows, true},
        {"/", PathStyle::Posix, true},
        {"//", PathStyle::Posix, true},
        {"/usr", PathStyle::Posix, true},
        {"/usr/local/share/x", PathStyle::Posix, true},
        {"//etc/./x", PathStyle::Posix, true},
        {"/proc", PathStyle::Posix, true},
        {"/sys/x", PathStyle::Posix, true},
        {"/dev", PathStyle::Posix, true},
        {"/bin", PathStyle::Posix, true},
        {"/sbin", PathStyle::Posix, true},
        {"/lib64/x", PathStyle::Posix, true},
        {"/libx32", PathStyle::Posix, true},
        {"/boot", PathStyle::Posix, true},
        {"/run/x", PathStyle::Posix, true},
        {"/run/media", PathStyle::Posix, true},
        {"/run/media/ann", PathStyle::Posix, true},
        {"/run/media/ann/STICK", PathStyle::Posix, false},
        {"/run/media/ann/STICK/velmor", PathStyle::Posix, false},
        {"/run/user/0/media/a/b", PathStyle::Posix, true},
        {"/home/u/data", PathStyle::Posix, false},
        {"/usrdata", PathStyle::Posix, false},
        {"/tmp/usr", PathStyle::Posix, false},
        {"/mnt/disk/etc", PathStyle::Posix, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(local::is_system_location(c.path, c.style), c.system);
    }
    EXPECT_EQ(local::path_style("C:\\x"), PathStyle::Windows);
    EXPECT_EQ(local::path_style("\\\\server\\share"), PathStyle::Windows);
    EXPECT_EQ(local::path_style("/home/x"), PathStyle::Posix);
    EXPECT_EQ(local::path_style("relative"), PathStyle::Posix);
}

// Faults that only a user without override rights meets: the test is
// skipped for root, which reads and removes whatever it likes, and runs in
// the unprivileged pass of the test suite.
class DataLocationUnprivileged : public DataLocation {
protected:
    void SetUp() override {
        if (::geteuid() == 0)
            GTEST_SKIP() << "root is not stopped by permissions";
    }
};

TEST_F(DataLocationUnprivileged, AnUnreadableTargetCountsAsNotEmpty) {
    const fs::path target = home.path() / "locked";
    fs::create_directories(target);
    fs::permissions(target, fs::perms::owner_exec | fs::perms::owner_write);
    Answer answer = set_path(target);
    fs::permissions(target, fs::perms::owner_all);
    EXPECT_EQ(answer.error(), kNotEmpty);
}

TEST_F(DataLocationUnprivileged, ASourceFolderThatCannotBeEmptiedIsRestored) {
    struct Case {
        const char* name;
        bool cross_device;
        const char* locked;  // the folder left without write permission
    } cases[] = {
        // Without write permission a folder can neither be renamed to
        // another parent nor emptied: its copy lands, the removal fails.
        {"same device, the folder itself locked", false, "sealed"},
        // Across devices the removal gets half way: files go, the locked
        // folder stays; what went must come back.
        {"cross device, an inner folder locked", true, "sealed/inner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cross_device && !put_default_on_another_device())
            continue;
        const fs::path current = local::current_data_dir();
        write_text(current / "exam_1_draft.json", "{}");
        // Files on both sides of the locked folder in any listing order, so
        // the removal takes some of them before it stops.
        for (int i = 0; i < 8; ++i)
            write_text(current / "sealed" / ("a" + std::to_string(i) + ".json"), std::to_string(i));
        write_text(current / "sealed" / "inner" / "b.json", "2");
        for (int i = 0; i < 8; ++i)
            write_text(current / "sealed" / ("z" + std::to_string(i) + ".json"), std::to_string(i));
        const fs::path locked = current / c.locked;
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        const auto data = snapshot(current);
        const fs::path target = home.path() / (std::string("chosen-") + c.locked);
        fs::create_directories(target);

        Answer answer = set_path(target);
        fs::permissions(locked, fs::perms::owner_all);
        EXPECT_EQ(answer.error().rfind("删除源目录失败：", 0), 0u) << answer.error();
        EXPECT_EQ(snapshot(current), data);
        EXPECT_TRUE(snapshot(target).empty());
        EXPECT_EQ(local::current_data_dir(), current);
        fs::remove_all(current / "sealed");
    }
}

}  // namespace
