// The test transport answers the data commands, so browser tests can use
// them: the real velmor-devhost, with a temporary home.

#include "support/devhost.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using velmor::Json;
using velmor::testing::run_devhost;
using velmor::testing::TempHome;

// Starts the host on an empty home and sends five requests in one run. Answers are looked up by
// request id, not by position, so five answers are read at 1 to 5.
TEST(DevhostLocalData, AnswersTheDataCommands) {
    TempHome home;
    const fs::path default_dir = home.path() / "data" / "VelmorClientWeb";
    auto answers = run_devhost({
        {{"id", 1}, {"cmd", "save_local_cache"}, {"args", {{"key", "k"}, {"value", {{"b", 1}, {"a", "é"}}}}}},
        {{"id", 2}, {"cmd", "get_data_location"}},
        {{"id", 3}, {"cmd", "load_practice_stats"}},
        {{"id", 4}, {"cmd", "save_draft"}, {"args", {{"examId", "12"}, {"draft", 1}}}},
        {{"id", 5}, {"cmd", "Save_Draft"}, {"args", Json::object()}},
    });
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[1], Json({{"id", 1}, {"ok", true}, {"value", nullptr}}));
    // The cache entry saved by request 1 does not end the first run, so the flag is still true
    // here.
    EXPECT_EQ(answers[2]["value"]["current"], default_dir.string());
    EXPECT_EQ(answers[2]["value"]["firstRun"], true);
    EXPECT_EQ(answers[3]["value"], Json::array());
    // A string of digits is not converted: "12" is refused where an integer is expected, and the
    // error names both the argument and the command.
    EXPECT_EQ(answers[4]["error"], "invalid args `examId` for command `save_draft`: invalid type: string \"12\", "
                                   "expected i64");
    // Command names are case-sensitive, and the name is checked before the arguments: the empty
    // args draw no complaint about a missing examId.
    EXPECT_EQ(answers[5]["error"], "Command Save_Draft not found");

    // A second run finds what the first stored. (The paper listing makes
    // "local_papers", which ends the first run, so it waits until here.)
    answers = run_devhost({
        {{"id", 1}, {"cmd", "load_local_cache"}, {"args", {{"key", "k"}}}},
        {{"id", 2}, {"cmd", "list_cached_papers"}},
    });
    // The value was sent with "b" before "a"; the order of members must not matter, while "é" has
    // to survive storage unchanged.
    EXPECT_EQ(answers[1]["value"], Json({{"a", "é"}, {"b", 1}}));
    EXPECT_EQ(answers[2]["value"], Json::array());
}

TEST(DevhostLocalData, MalformedEventsAreRefusedAndTheTransportKeepsAnswering) {
    TempHome home;
    auto answers = run_devhost({
        {{"id", 1}, {"op", "emit"}, {"event", 7}},
        {{"id", 2}, {"op", "emit"}},
        {{"id", 3}, {"op", "emit"}, {"event", "smoke-ping"}},
        {{"id", 4}, {"op", "version"}},
    });
    ASSERT_EQ(answers.size(), 4u);
    // A refusal still carries the request's id, so the caller can match it. A numeric event and an
    // absent one get the same error.
    EXPECT_EQ(answers[1], Json({{"id", 1}, {"ok", false}, {"error", "malformed bridge message"}}));
    EXPECT_EQ(answers[2], Json({{"id", 2}, {"ok", false}, {"error", "malformed bridge message"}}));
    // An event without a payload is well formed.
    EXPECT_EQ(answers[3], Json({{"id", 3}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(answers[4]["value"], "2.3.4");
}

}  // namespace
