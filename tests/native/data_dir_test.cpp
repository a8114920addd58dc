// Which folder becomes the data directory, and what get_data_location tells
// the page about it.

#include "local/local.hpp"
#include "support/files.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

namespace fs = std::filesystem;
namespace local = velmor::local;
using velmor::Json;
using velmor::testing::Harness;
using velmor::testing::TempHome;
using velmor::testing::write_text;

// Each test gets its own temporary home and harness, but the resolved data folder is state of the
// local code that outlives a single call. Tests that change what the choice depends on therefore
// change the disk or environment first, then reset the resolution, then ask again through
// current_data_dir or the get_data_location command.
class DataDir : public ::testing::Test {
protected:
    fs::path default_dir() const { return home.path() / "data" / "VelmorClientWeb"; }

    // Declared before the harness, so the home is set up first and outlives it: members are
    // destroyed in reverse order.
    TempHome home;
    Harness harness;
};

// A folder named data beside the executable wins even when a usable folder is recorded. A recorded
// folder counts only if its text is non-empty, absolute and names an existing folder; anything
// else falls through to the default.
TEST_F(DataDir, PortableBeatsRecordedBeatsDefault) {
    const fs::path exe = home.path() / "app";
    const fs::path recorded = home.path() / "chosen";
    fs::create_directories(recorded);
    fs::create_directories(exe);
    // Gives the executable folder "elsewhere" a data entry of the wrong kind, so that case must
    // fall through to the recorded folder.
    write_text(home.path() / "elsewhere" / "data", "a file, not a folder");

    struct Case {
        const char* name;
        std::optional<fs::path> exe;
        std::optional<std::string> recorded;
        fs::path expected;
    } cases[] = {
        {"no executable folder, nothing recorded", std::nullopt, std::nullopt, default_dir()},
        {"executable folder without data", exe, std::nullopt, default_dir()},
        {"recorded folder", exe, recorded.string(), recorded},
        {"recorded folder that is gone", exe, (home.path() / "gone").string(), default_dir()},
        {"recorded empty text", exe, std::string(), default_dir()},
        {"recorded relative folder", exe, fs::relative(recorded, fs::current_path()).string(), default_dir()},
        {"a file named data beside the executable", home.path() / "elsewhere", recorded.string(), recorded},
        {"portable folder", exe / "with-data", recorded.string(), exe / "with-data" / "data"},
        {"portable folder through a link", exe / "linked", recorded.string(), exe / "linked" / "data"},
    };
    // The table holds only paths, so these folders can be made after it, as long as they exist
    // before the loop asks for a choice.
    fs::create_directories(exe / "with-data" / "data");
    fs::create_directories(exe / "linked");
    // The link leads to the recorded folder, yet the expected result is the path of the link
    // itself: the choice does not resolve links.
    fs::create_directory_symlink(recorded, exe / "linked" / "data");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(local::choose_data_dir(c.exe, c.recorded), c.expected);
    }
    EXPECT_FALSE(fs::exists(default_dir())) << "choosing creates nothing";
}

// The same fallback as above, but reached through the file's text. The whole text must be one JSON
// object: the byte-order mark and the trailing " x" both surround a usable dir and still lead to
// the default.
TEST_F(DataDir, LocationFileCountsOnlyForAStringDirThatIsAFolder) {
    const fs::path chosen = home.path() / "chosen";
    fs::create_directories(chosen);
    struct Case {
        const char* name;
        std::string text;
        fs::path expected;
    } cases[] = {
        {"a recorded folder", Json{{"dir", chosen.string()}}.dump(), chosen},
        {"other members are ignored", Json{{"dir", chosen.string()}, {"x", 1}}.dump(), chosen},
        {"dir null", R"({"dir":null})", default_dir()},
        {"dir empty", R"({"dir":""})", default_dir()},
        {"dir a number", R"({"dir":5})", default_dir()},
        {"dir missing", R"({})", default_dir()},
        {"a folder that no longer exists", Json{{"dir", (home.path() / "gone").string()}}.dump(), default_dir()},
        {"not JSON", "dir=/somewhere", default_dir()},
        {"an array", Json::array({chosen.string()}).dump(), default_dir()},
        {"a byte-order mark", "\xEF\xBB\xBF" + Json{{"dir", chosen.string()}}.dump(), default_dir()},
        {"text after the value", Json{{"dir", chosen.string()}}.dump() + " x", default_dir()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The location file stays in the default folder, whichever folder it points to.
        write_text(default_dir() / "location.json", c.text);
        // Without the reset, every later case would get the folder resolved for the first one.
        local::reset_data_dir_for_tests();
        EXPECT_EQ(local::current_data_dir(), c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
}

TEST_F(DataDir, ResolvedOnceUntilReset) {
    const fs::path chosen = home.path() / "chosen";
    fs::create_directories(chosen);
    // This first call fixes the answer; the steps below depend on it coming before the location
    // file is written.
    EXPECT_EQ(local::current_data_dir(), default_dir());
    EXPECT_TRUE(fs::is_directory(default_dir())) << "the chosen folder is made at resolution";

    // A location file written behind the client's back counts at the next
    // start only.
    write_text(default_dir() / "location.json", Json{{"dir", chosen.string()}}.dump());
    EXPECT_EQ(local::current_data_dir(), default_dir());
    local::reset_data_dir_for_tests();
    EXPECT_EQ(local::current_data_dir(), chosen);
    // The plugins folder follows the resolved data folder rather than the default one.
    EXPECT_EQ(local::plugins_dir(), chosen / "plugins");
}

// Puts the working directory back however the test ends.
class WorkingDirectory {
public:
    // The initializer runs before the body, so the old folder is saved before the change.
    explicit WorkingDirectory(const fs::path& folder) : m_before(fs::current_path()) { fs::current_path(folder); }
    ~WorkingDirectory() { fs::current_path(m_before); }

private:
    fs::path m_before;
};

TEST_F(DataDir, WithoutAHomeFolderTheDataLivesBelowTheWorkingDirectory) {
    const fs::path work = home.path() / "work";
    fs::create_directories(work);
    // A local of the test body, so it is destroyed before the fixture's members and the process
    // has left the temporary home by the time that goes.
    WorkingDirectory in_work(work);
    ::unsetenv("XDG_DATA_HOME");
    struct Case {
        const char* name;
        const char* home;  // nothing: unset
    } cases[] = {{"HOME unset", nullptr}, {"HOME empty", ""}, {"HOME relative", "somewhere"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // setenv needs a real string, so the null case has to take the unset branch.
        if (c.home)
            ::setenv("HOME", c.home, 1);
        else
            ::unsetenv("HOME");
        local::reset_data_dir_for_tests();
        EXPECT_EQ(local::default_data_dir(), fs::path(".") / "VelmorClientWeb");
        auto answer = harness.call("get_data_location");
        ASSERT_TRUE(answer.ok) << answer.error();
        EXPECT_EQ(answer.value["default"], "./VelmorClientWeb");
        EXPECT_EQ(answer.value["current"], "./VelmorClientWeb");
        EXPECT_EQ(answer.value["custom"], false);
        EXPECT_TRUE(fs::is_directory(work / "VelmorClientWeb")) << "made at resolution";
        // Removed so that the next case's folder check proves a fresh creation and not a leftover.
        fs::remove_all(work / "VelmorClientWeb");
    }
}

TEST_F(DataDir, GetDataLocationListsItsKeysInOrder) {
    auto answer = harness.call("get_data_location");
    ASSERT_TRUE(answer.ok) << answer.error();
    Json expected = {{"current", default_dir().string()},
                     {"custom", false},
                     {"default", default_dir().string()},
                     {"firstRun", true},
                     {"portable", false}};
    EXPECT_EQ(answer.value, expected);
    // The key order is checked on the written text. A missing key would give npos, the largest
    // offset, and could pass as the later one of a pair; the equality check above is what catches
    // that.
    std::string text = velmor::write_json_compact(answer.value);
    EXPECT_LT(text.find("\"current\""), text.find("\"custom\""));
    EXPECT_LT(text.find("\"custom\""), text.find("\"default\""));
    EXPECT_LT(text.find("\"default\""), text.find("\"firstRun\""));
    EXPECT_LT(text.find("\"firstRun\""), text.find("\"portable\""));
}

// A marker counts by existing, not by its kind or content: a folder named config.json and an
// unparsable location.json both end the first run. A dangling link does not, since an existence
// test that follows links finds nothing behind it.
TEST_F(DataDir, FirstRunEndsWithAnyOfTheMarkers) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool first_run;
    } cases[] = {
        {"empty default folder", [](const fs::path&) {}, true},
        {"an unrelated file", [](const fs::path& d) { write_text(d / "exam_1_draft.json", "{}"); }, true},
        {"config.json", [](const fs::path& d) { write_text(d / "config.json", "{}"); }, false},
        {"cookies.json", [](const fs::path& d) { write_text(d / "cookies.json", "{}"); }, false},
        {"practice_stats.json", [](const fs::path& d) { write_text(d / "practice_stats.json", "[]"); }, false},
        {"only a local_papers folder", [](const fs::path& d) { fs::create_directories(d / "local_papers"); }, false},
        {"location.json", [](const fs::path& d) { write_text(d / "location.json", "garbage"); }, false},
        {"a folder named config.json", [](const fs::path& d) { fs::create_directories(d / "config.json"); }, false},
        {"a dangling link named cookies.json",
         [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "cookies.json"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One leftover marker would end the first run for all later cases, so each starts from an
        // empty folder.
        fs::remove_all(default_dir());
        fs::create_directories(default_dir());
        c.make(default_dir());
        local::reset_data_dir_for_tests();
        auto answer = harness.call("get_data_location");
        ASSERT_TRUE(answer.ok);
        EXPECT_EQ(answer.value["firstRun"], c.first_run);
    }
}

// Plain fs::path equality would call these defaults custom: a trailing separator adds an empty
// last element, and "data//./VelmorClientWeb" has the elements data, "." and VelmorClientWeb. Such
// differences must not count, while the reported text stays unchanged.
TEST_F(DataDir, CustomComparesPathsByElements) {
    struct Case {
        const char* name;
        std::string recorded;
        bool custom;
    } cases[] = {
        {"another folder", (home.path() / "chosen").string(), true},
        {"the default with a trailing separator", default_dir().string() + "/", false},
        {"the default with doubled separators and a dot", (home.path() / "data").string() + "//./VelmorClientWeb",
         false},
    };
    fs::create_directories(home.path() / "chosen");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(default_dir() / "location.json", Json{{"dir", c.recorded}}.dump());
        local::reset_data_dir_for_tests();
        auto answer = harness.call("get_data_location");
        ASSERT_TRUE(answer.ok);
        EXPECT_EQ(answer.value["current"], c.recorded) << "the text is kept as recorded";
        EXPECT_EQ(answer.value["custom"], c.custom);
        // The location file written for each case is itself a marker.
        EXPECT_EQ(answer.value["firstRun"], false);
    }
}

// The current folder differs from the default and the default holds no marker, yet portable mode
// turns both custom and firstRun off.
TEST_F(DataDir, PortableModeIsNeitherCustomNorFirstRun) {
    const fs::path exe = home.path() / "app";
    fs::create_directories(exe / "data");
    local::set_executable_dir_for_tests(exe);
    auto answer = harness.call("get_data_location");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value["current"], (exe / "data").string());
    EXPECT_EQ(answer.value["default"], default_dir().string());
    EXPECT_EQ(answer.value["portable"], true);
    EXPECT_EQ(answer.value["custom"], false);
    EXPECT_EQ(answer.value["firstRun"], false);

    // A data folder that appears after the start does not make the running
    // client portable.
    fs::remove_all(exe / "data");
    // No separate reset comes between, so setting the executable folder must itself drop the
    // earlier portable resolution for the next line to get the default.
    local::set_executable_dir_for_tests(exe);
    EXPECT_EQ(local::current_data_dir(), default_dir());
    // Made only after the line above has resolved the default; portable is reported from that
    // resolution, not from a new look at the disk.
    fs::create_directories(exe / "data");
    answer = harness.call("get_data_location");
    EXPECT_EQ(answer.value["portable"], false);
    EXPECT_EQ(answer.value["current"], default_dir().string());
}

}  // namespace
