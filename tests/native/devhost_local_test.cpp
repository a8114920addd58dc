// The test transport answers the data commands, so browser tests can use
// them: the real velmor-devhost, with a temporary home.

#include "support/files.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

namespace fs = std::filesystem;
using velmor::Json;
using velmor::testing::TempHome;
using velmor::testing::write_text;

// Sends the requests to a fresh devhost (HOME and XDG_* as TempHome set
// them) and returns its answers by id.
std::map<int, Json> run_devhost(const fs::path& folder, const std::vector<Json>& requests) {
    std::string input;
    for (const Json& request : requests)
        input += request.dump() + "\n";
    const fs::path script = folder / "requests.jsonl";
    write_text(script, input);
    std::string command = std::string("'") + VELMOR_DEVHOST_PATH + "' < '" + script.string() + "'";
    std::map<int, Json> answers;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return answers;
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        line += buffer;
        if (line.empty() || line.back() != '\n')
            continue;
        Json answer = Json::parse(line, nullptr, false);
        line.clear();
        if (answer.is_object() && answer.contains("id") && answer["id"].is_number_integer())
            answers[answer["id"].get<int>()] = answer;
    }
    ::pclose(pipe);
    return answers;
}

TEST(DevhostLocalData, AnswersTheDataCommands) {
    TempHome home;
    const fs::path default_dir = home.path() / "data" / "VelmorClientWeb";
    auto answers = run_devhost(home.path(), {
        {{"id", 1}, {"cmd", "save_local_cache"}, {"args", {{"key", "k"}, {"value", {{"b", 1}, {"a", "é"}}}}}},
        {{"id", 2}, {"cmd", "get_data_location"}},
        {{"id", 3}, {"cmd", "load_practice_stats"}},
        {{"id", 4}, {"cmd", "save_draft"}, {"args", {{"examId", "12"}, {"draft", 1}}}},
        {{"id", 5}, {"cmd", "Save_Draft"}, {"args", Json::object()}},
    });
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[1], Json({{"id", 1}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(answers[2]["value"]["current"], default_dir.string());
    EXPECT_EQ(answers[2]["value"]["firstRun"], true);
    EXPECT_EQ(answers[3]["value"], Json::array());
    EXPECT_EQ(answers[4]["error"], "invalid args `examId` for command `save_draft`: invalid type: string \"12\", "
                                   "expected i64");
    EXPECT_EQ(answers[5]["error"], "Command Save_Draft not found");

    // A second run finds what the first stored. (The paper listing makes
    // "local_papers", which ends the first run, so it waits until here.)
    answers = run_devhost(home.path(), {
        {{"id", 1}, {"cmd", "load_local_cache"}, {"args", {{"key", "k"}}}},
        {{"id", 2}, {"cmd", "list_cached_papers"}},
    });
    EXPECT_EQ(answers[1]["value"], Json({{"a", "é"}, {"b", 1}}));
    EXPECT_EQ(answers[2]["value"], Json::array());
}

TEST(DevhostLocalData, MalformedEventsAreRefusedAndTheTransportKeepsAnswering) {
    TempHome home;
    auto answers = run_devhost(home.path(), {
        {{"id", 1}, {"op", "emit"}, {"event", 7}},
        {{"id", 2}, {"op", "emit"}},
        {{"id", 3}, {"op", "emit"}, {"event", "smoke-ping"}},
        {{"id", 4}, {"op", "version"}},
    });
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[1], Json({{"id", 1}, {"ok", false}, {"error", "malformed request"}}));
    EXPECT_EQ(answers[2], Json({{"id", 2}, {"ok", false}, {"error", "malformed request"}}));
    EXPECT_EQ(answers[3], Json({{"id", 3}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(answers[4]["value"], "2.3.4");
}

}  // namespace
