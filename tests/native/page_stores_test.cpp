// The pages' stores through the command table: drafts, practice progress,
// practice records and the key-value cache, and how their arguments are
// decoded.

#include "local/local.hpp"
#include "support/files.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace local = velmor::local;
using velmor::Json;
using velmor::testing::Answer;
using velmor::testing::Harness;
using velmor::testing::read_text;
using velmor::testing::snapshot;
using velmor::testing::TempHome;
using velmor::testing::write_text;

// Each test gets its own temporary home and command harness, so files saved by one test don't show
// up in another. Tests act through the command table and then look at the files directly, which
// checks both the answer and the stored form.
class Stores : public ::testing::Test {
protected:
    // Asks the product code for the folder on each call instead of keeping a copy, so a test looks
    // where the commands look at that moment.
    fs::path data() const { return local::current_data_dir(); }
    Json ok(const std::string& name, const Json& args = Json::object()) { return harness.expect_ok(name, args); }

    // Members are built in the order of declaration and destroyed in reverse, so the home exists
    // before the harness starts and is still there while the harness shuts down. Keep this order.
    TempHome home;
    Harness harness;
};

// Builds the frame shared by the argument refusals, so a table row needs to give just the cause.
// For example, key "path", command "set_data_location" and cause "X" give: invalid args `path` for
// command `set_data_location`: X.
std::string refusal(const std::string& key, const std::string& command, const std::string& cause) {
    return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}

// Each row calls one command and compares the complete text of the outcome. Rows with two faults,
// such as a wrong examId and no progress, also fix the order of decoding: the first argument's
// refusal is the one reported. Command names must match exactly, including case and blanks.
TEST_F(Stores, ArgumentsAreDecodedInOrderWithTheRefusalGrammar) {
    struct Case {
        const char* name;
        std::string command;
        Json args;
        std::string expected;  // "ok <value>" or the rejection
    } cases[] = {
        {"examId as a string of digits", "save_draft", {{"examId", "12"}, {"draft", 1}},
         refusal("examId", "save_draft", "invalid type: string \"12\", expected i64")},
        {"examId with a fraction", "load_draft", {{"examId", 1.5}},
         refusal("examId", "load_draft", "invalid type: floating point `1.5`, expected i64")},
        {"examId with an exponent", "clear_draft", {{"examId", Json::parse("1e3")}},
         refusal("examId", "clear_draft", "invalid type: floating point `1000.0`, expected i64")},
        {"examId above the signed range", "get_cached_paper", {{"examId", 9223372036854775808ull}},
         refusal("examId", "get_cached_paper", "invalid value: integer `9223372036854775808`, expected i64")},
        {"examId at the bottom of the range", "load_practice", {{"examId", INT64_MIN}}, "ok null"},
        {"examId null", "delete_cached_paper", {{"examId", nullptr}},
         refusal("examId", "delete_cached_paper", "invalid type: null, expected i64")},
        {"examId a boolean", "cache_paper", {{"examId", true}, {"paper", 1}},
         refusal("examId", "cache_paper", "invalid type: boolean `true`, expected i64")},
        {"examId absent", "clear_practice", Json::object(),
         refusal("examId", "clear_practice", "command clear_practice missing required key examId")},
        {"draft absent", "save_draft", {{"examId", 12}},
         refusal("draft", "save_draft", "command save_draft missing required key draft")},
        {"draft null is a value", "save_draft", {{"examId", 12}, {"draft", nullptr}}, "ok null"},
        {"two bad arguments: only the first is told", "save_practice", {{"examId", "x"}},
         refusal("examId", "save_practice", "invalid type: string \"x\", expected i64")},
        {"key a number, value absent", "save_local_cache", {{"key", 5}},
         refusal("key", "save_local_cache", "invalid type: integer `5`, expected a string")},
        {"value absent", "save_local_cache", {{"key", "k"}},
         refusal("value", "save_local_cache", "command save_local_cache missing required key value")},
        {"key null", "load_local_cache", {{"key", nullptr}},
         refusal("key", "load_local_cache", "invalid type: null, expected a string")},
        {"stats absent", "record_practice", Json::object(),
         refusal("stats", "record_practice", "command record_practice missing required key stats")},
        {"path a number", "set_data_location", {{"path", 5}},
         refusal("path", "set_data_location", "invalid type: integer `5`, expected a string")},
        {"path a list", "set_data_location", {{"path", {"/x"}}},
         refusal("path", "set_data_location", "invalid type: sequence, expected a string")},
        {"arguments that are not an object", "load_draft", Json::array({1}),
         refusal("examId", "load_draft", "command load_draft missing required key examId")},
        {"keys nobody asks for are ignored", "load_practice_stats", {{"extra", 1}}, "ok []"},
        {"a name in another case", "SAVE_DRAFT", {{"examId", 1}, {"draft", 1}}, "Command SAVE_DRAFT not found"},
        {"a name with a blank", "load_draft ", {{"examId", 1}}, "Command load_draft  not found"},
        {"an unknown name", "save_drafts", {{"examId", 1}}, "Command save_drafts not found"},
    };
    // The rows share one home and run in table order, so a file stored by an accepted row would be
    // visible to the rows after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer = harness.call(c.command, c.args);
        // Folds both outcomes into one string: a success becomes "ok " plus the compact JSON, so
        // loading a missing file reads "ok null", and a rejection is its bare error text.
        EXPECT_EQ(answer.ok ? "ok " + velmor::write_json_compact(answer.value) : answer.error(), c.expected);
    }
    // Two earlier rows also name exam 12 or a draft but are refused. The file holds the text null
    // because an explicit null is a value to store, unlike an absent key.
    EXPECT_EQ(read_text(data() / "exam_12_draft.json"), "null") << "only the accepted draft was stored";
    // A refused examId must not fall back to zero and act on exam 0. A file numbered 0 in either
    // store would show that it did.
    EXPECT_FALSE(fs::exists(data() / "practice_0.json"));
    EXPECT_FALSE(fs::exists(data() / "local_papers" / "0.json"));
}

TEST_F(Stores, ValuesComeBackEqualWithKeysInOrder) {
    // The values sit where a round trip tends to lose something: keys out of order, the largest
    // unsigned and the smallest signed 64-bit integer, escapes, a decimal fraction, and a bare
    // boolean at the top level.
    const Json values[] = {
        Json::parse(R"({"b":1,"a":{"d":[true,null],"c":"澜序"}})"),
        Json::parse(R"([1.5,-1,18446744073709551615,-9223372036854775808,"x"])"),
        Json("a \"quoted\" \\ text\n"),
        Json(0.1),
        Json(false),
    };
    for (const Json& value : values) {
        SCOPED_TRACE(value.dump());
        // The same exam is used throughout, so each save has to replace the one before it.
        ok("save_draft", {{"examId", 7}, {"draft", value}});
        EXPECT_EQ(ok("load_draft", {{"examId", 7}}), value);
        // Comparing the whole file also shows that nothing of an earlier, longer value is left
        // behind, for instance when 0.1 replaces the quoted string.
        EXPECT_EQ(read_text(data() / "exam_7_draft.json"), velmor::write_json_compact(value));
    }
    EXPECT_EQ(read_text(data() / "exam_7_draft.json"), "false");
    ok("save_draft", {{"examId", 7}, {"draft", Json::parse(R"({"b":1,"a":"é"})")}});
    EXPECT_EQ(read_text(data() / "exam_7_draft.json"), R"({"a":"é","b":1})") << "compact, sorted, non-ASCII as is";
}

// The name is made of the store's fixed part and the id in plain decimal, with the minus sign
// kept. Exam -5 therefore has three separate files: exam_-5_draft.json, practice_-5.json and
// local_papers/-5.json.
TEST_F(Stores, FileNamesFollowTheStoreAndTheExamId) {
    ok("save_draft", {{"examId", -5}, {"draft", 1}});
    ok("save_draft", {{"examId", 0}, {"draft", 1}});
    ok("save_practice", {{"examId", -5}, {"progress", 2}});
    ok("save_practice", {{"examId", INT64_MAX}, {"progress", 2}});
    ok("record_practice", {{"stats", 3}});
    ok("save_local_cache", {{"key", "plugin_onboarded"}, {"value", true}});
    ok("cache_paper", {{"examId", -5}, {"paper", 4}});
    std::set<std::string> names;
    for (const auto& [name, kind] : snapshot(data()))
        names.insert(name);
    // The set must match exactly, so a stray temporary file fails the test too. The folder
    // local_papers is listed as an entry of its own besides the paper in it.
    EXPECT_EQ(names, (std::set<std::string>{"exam_-5_draft.json", "exam_0_draft.json", "practice_-5.json",
                                            "practice_9223372036854775807.json", "practice_stats.json",
                                            "cache_plugin_onboarded.json", "local_papers", "local_papers/-5.json"}));
    EXPECT_EQ(read_text(data() / "cache_plugin_onboarded.json"), "true");
}

// Loading something that was never saved succeeds with null, and clearing it succeeds as well, so
// callers need no check beforehand.
TEST_F(Stores, ClearRemovesAndMissingIsNull) {
    EXPECT_EQ(ok("load_draft", {{"examId", 1}}), nullptr);
    EXPECT_EQ(ok("clear_practice", {{"examId", 1}}), nullptr) << "clearing nothing is fine";
    ok("save_practice", {{"examId", 1}, {"progress", {{"i", 1}}}});
    ok("save_draft", {{"examId", 1}, {"draft", {{"d", 1}}}});
    // Draft and progress of exam 1 both exist at this point. Clearing one store must leave the
    // other's file for the same id.
    ok("clear_practice", {{"examId", 1}});
    EXPECT_EQ(ok("load_practice", {{"examId", 1}}), nullptr);
    EXPECT_EQ(ok("load_draft", {{"examId", 1}}), Json({{"d", 1}})) << "the draft is another file";
    ok("clear_draft", {{"examId", 1}});
    EXPECT_EQ(ok("load_draft", {{"examId", 1}}), nullptr);
    // A null answer alone would not prove removal, because a file holding the text null loads the
    // same way. The file itself has to be gone.
    EXPECT_FALSE(fs::exists(data() / "exam_1_draft.json"));
}

// A file that can't be parsed is answered with null and not with an error, since ok() demands
// success. The table also fixes what still counts as readable: white space around the value is
// accepted, a byte-order mark or trailing text is not.
TEST_F(Stores, DamagedFilesLoadAsNull) {
    // The nesting limit lies between these two texts: 127 arrays inside one another still load,
    // 128 do not.
    const std::string levels127 = std::string(127, '[') + std::string(127, ']');
    const std::string levels128 = std::string(128, '[') + std::string(128, ']');
    struct Case {
        const char* name;
        std::string text;
        Json expected;
    } cases[] = {
        {"white space around the value", " \t\r\n{\"a\":1}\n", Json({{"a", 1}})},
        {"127 levels", levels127, Json::parse(levels127)},
        {"128 levels", levels128, nullptr},
        {"a byte-order mark", "\xEF\xBB\xBF{\"a\":1}", nullptr},
        {"text after the value", "{\"a\":1} x", nullptr},
        {"cut off by a crash", "{\"a\":[1,2", nullptr},
        {"not UTF-8", "\"\xFF\"", nullptr},
        {"empty", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written straight to disk, past the save command, because that command could not produce
        // these contents.
        write_text(data() / "practice_9.json", c.text);
        EXPECT_EQ(ok("load_practice", {{"examId", 9}}), c.expected);
    }
    // The regular file has to go first, as a folder can't be created under a name that is taken by
    // a file.
    fs::remove(data() / "practice_9.json");
    fs::create_directories(data() / "practice_9.json");
    EXPECT_EQ(ok("load_practice", {{"examId", 9}}), nullptr) << "a folder of that name";
}

// Builds the records from `from` up to but not including `from + count`. So numbered(201, 499)
// holds 201 to 699.
Json numbered(int from, int count) {
    Json list = Json::array();
    for (int i = from; i < from + count; ++i)
        list.push_back({{"n", i}});
    return list;
}

// The record list is bounded when something is appended, not when it is loaded. With no file yet,
// loading gives an empty list, where the draft and progress stores give null.
TEST_F(Stores, PracticeRecordsKeepTheNewest500) {
    EXPECT_EQ(ok("load_practice_stats"), Json::array());
    // Filling the file directly replaces 500 command calls. It holds 0 to 499, so appending 500
    // makes 501 records and pushes out record 0.
    write_text(data() / "practice_stats.json", velmor::write_json_compact(numbered(0, 500)));
    ok("record_practice", {{"stats", {{"n", 500}}}});
    Json records = ok("load_practice_stats");
    ASSERT_EQ(records.size(), 500u);
    EXPECT_EQ(records.front(), Json({{"n", 1}})) << "the oldest is gone";
    EXPECT_EQ(records.back(), Json({{"n", 500}})) << "the new one is last";

    // 700 written by another program: all are loaded; the next append trims.
    write_text(data() / "practice_stats.json", velmor::write_json_compact(numbered(0, 700)));
    EXPECT_EQ(ok("load_practice_stats").size(), 700u);
    ok("record_practice", {{"stats", "new"}});
    records = ok("load_practice_stats");
    // 700 records plus the new one make 701, so the oldest 201, numbered 0 to 200, are dropped.
    // That leaves 201 to 699, which is 499 records, and "new" as the 500th.
    Json expected = numbered(201, 499);
    expected.push_back("new");
    EXPECT_EQ(records, expected);
}

// Two situations are told apart. Contents that were read but are no list are replaced by a new
// list, while a path that exists and can't be read is left as it stands.
TEST_F(Stores, PracticeRecordsStartAfreshOnlyFromWhatCouldBeRead) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"an object", R"({"n":1})"},
        {"not JSON", "[{\"n\":1},"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(data() / "practice_stats.json", c.text);
        EXPECT_EQ(ok("load_practice_stats"), Json::array());
        // The append discards the damaged text and begins a list with just the new record, hence
        // exactly [1] for each row.
        ok("record_practice", {{"stats", 1}});
        EXPECT_EQ(read_text(data() / "practice_stats.json"), "[1]");
    }

    // Something that is there but cannot be read holds records we cannot
    // see: it stays as it is.
    fs::remove(data() / "practice_stats.json");
    // Writing a file below this path turns practice_stats.json into a folder, which can't be read
    // as a file even by root.
    write_text(data() / "practice_stats.json" / "inside", "x");
    // The command still reports success although record 2 is not stored anywhere; the load further
    // down returns an empty list.
    ok("record_practice", {{"stats", 2}});
    EXPECT_TRUE(fs::is_directory(data() / "practice_stats.json"));
    EXPECT_EQ(read_text(data() / "practice_stats.json" / "inside"), "x");
    EXPECT_EQ(ok("load_practice_stats"), Json::array());
}

// An append reads the list, adds to it and writes it back, so two overlapping appends could each
// start from the same list and lose one record. Sixty-four calls are started before the first is
// waited for, and 64 stays well below the limit of 500, so trimming can't hide a loss.
TEST_F(Stores, AppendsAtTheSameTimeAllLand) {
    constexpr int kCalls = 64;
    std::vector<std::future<Answer>> calls;
    for (int i = 0; i < kCalls; ++i)
        calls.push_back(harness.start("record_practice", {{"stats", {{"n", i}}}}));
    for (auto& call : calls)
        EXPECT_TRUE(call.get().ok);
    Json records = ok("load_practice_stats");
    std::set<int> seen;
    for (const Json& record : records)
        seen.insert(record["n"].get<int>());
    // The two counts together mean 64 records with 64 different numbers: nothing lost and nothing
    // written twice.
    EXPECT_EQ(records.size(), static_cast<size_t>(kCalls));
    EXPECT_EQ(seen.size(), static_cast<size_t>(kCalls));
}

// Any of the 32 writers may win, but the file must equal one writer's text completely.
TEST_F(Stores, SavesAtTheSameTimeLeaveOneWholeValue) {
    std::vector<std::future<Answer>> calls;
    std::set<std::string> written;
    for (int i = 0; i < 32; ++i) {
        // The writer's number is repeated 2000 times in the answers, so a file pieced together
        // from two writers would match none of the collected texts.
        Json draft = {{"writer", i}, {"answers", Json::array()}};
        for (int j = 0; j < 2000; ++j)
            draft["answers"].push_back(i);
        written.insert(velmor::write_json_compact(draft));
        calls.push_back(harness.start("save_draft", {{"examId", 3}, {"draft", draft}}));
    }
    for (auto& call : calls)
        EXPECT_TRUE(call.get().ok);
    // A missing file is turned into an empty string, which is not among the written texts and so
    // fails the check too.
    EXPECT_EQ(written.count(read_text(data() / "exam_3_draft.json").value_or("")), 1u);
    for (const auto& [name, kind] : snapshot(data()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// A key becomes part of a file name, so it is limited to a small set of characters. A key outside
// that set is not an error: the save answers null like any other, stores nothing, and the load
// finds nothing.
TEST_F(Stores, CacheKeysOutsideTheSetStoreNothing) {
    struct Case {
        std::string key;
        bool usable;
    } cases[] = {
        {"theme_catalog_cache", true},
        {"plugin_catalog_cache", true},
        {"A-z.0_9", true},
        {"..", true},  // only the "cache_" files: cache_...json
        {"", false},
        {"a/b", false},
        {"../escape", false},
        {"a\\b", false},
        {"中文", false},
        {"a b", false},
        {"a:b", false},
        {"line\n", false},
        {std::string("nul\0x", 5), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The snapshot covers the whole home and not just the data folder, so a key like
        // "../escape" that landed beside it would be noticed. Taking it anew for each row lets the
        // files of earlier usable keys stay.
        const auto before = snapshot(home.path());
        EXPECT_EQ(ok("save_local_cache", {{"key", c.key}, {"value", {{"v", 1}}}}), nullptr);
        Json loaded = ok("load_local_cache", {{"key", c.key}});
        if (c.usable) {
            EXPECT_EQ(loaded, Json({{"v", 1}}));
            EXPECT_EQ(read_text(data() / ("cache_" + c.key + ".json")), R"({"v":1})");
        } else {
            EXPECT_EQ(loaded, nullptr);
            EXPECT_EQ(snapshot(home.path()), before) << "nothing is written anywhere";
        }
    }
}

// Holds the tests that depend on file permissions. Skipping in SetUp keeps the test body from
// running as root, for whom the file would be readable and the expectation wrong.
class StoresUnprivileged : public Stores {
protected:
    void SetUp() override {
        if (::geteuid() == 0)
            GTEST_SKIP() << "root reads files whatever their permissions";
    }
};

TEST_F(StoresUnprivileged, AStatisticsFileThatCannotBeReadIsLeftAlone) {
    write_text(data() / "practice_stats.json", "[1,2,3]");
    // The file exists but can't be opened. Replacing it by a rename would still work, since that
    // needs rights on the folder alone, so the append itself must notice the failed read and hold
    // back.
    fs::permissions(data() / "practice_stats.json", fs::perms::none);
    ok("record_practice", {{"stats", 4}});
    // Reading is allowed again just so that the test can look. Had the append started a new list,
    // the text would now be [4].
    fs::permissions(data() / "practice_stats.json", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(data() / "practice_stats.json"), "[1,2,3]");
}

}  // namespace
