// Papers kept for offline use: stored unchanged, indented, and summarised
// for the market's "cached" marks.

#include "local/local.hpp"
#include "support/files.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
namespace local = velmor::local;
using velmor::Json;
using velmor::testing::Harness;
using velmor::testing::read_text;
using velmor::testing::TempHome;
using velmor::testing::write_text;

// Members are constructed in declaration order, so home is in place before harness is built and is
// still there when harness is destroyed. Swapping the two would break that. Tests drive commands
// through ok() and reach past them to the files through folder().
class CachedPapers : public ::testing::Test {
protected:
    // Asks for the data directory on each call instead of keeping a copy, so the path follows
    // whatever the program itself currently uses.
    fs::path folder() const { return local::current_data_dir() / "local_papers"; }
    Json ok(const std::string& name, const Json& args = Json::object()) { return harness.expect_ok(name, args); }

    TempHome home;
    Harness harness;
};

// Builds the four-member object that a listing entry must equal. Callers compare its dump() text
// with the dump() of the answer, so a missing, extra or differently typed member shows up as a
// difference.
Json summary(const std::string& cached_at, std::int64_t exam_id, std::uint64_t count, const std::string& title) {
    return {{"cached_at", cached_at}, {"exam_id", exam_id}, {"question_count", count}, {"title", title}};
}

TEST_F(CachedPapers, StoredIndentedAndReturnedUnchanged) {
    // The members are deliberately out of alphabetical order here ("questions" before "exam",
    // "stem" before "id"), while the expected file has them sorted. The empty object and the empty
    // list are there to show that {} and [] are not confused on the way.
    Json paper = Json::parse(
        R"({"questions":[{"stem":"<b>x</b>","id":2}],"exam":{"title":"期中","cached_at":"2026-01-02 03:04:05","tags":{},"list":[]}})");
    EXPECT_EQ(ok("cache_paper", {{"examId", 12}, {"paper", paper}}), nullptr);
    // Compares the whole file: the id is the file name, the indent is two spaces, there is no
    // newline at the end, and neither the markup nor the Chinese text is escaped.
    EXPECT_EQ(read_text(folder() / "12.json"),
              "{\n"
              "  \"exam\": {\n"
              "    \"cached_at\": \"2026-01-02 03:04:05\",\n"
              "    \"list\": [],\n"
              "    \"tags\": {},\n"
              "    \"title\": \"期中\"\n"
              "  },\n"
              "  \"questions\": [\n"
              "    {\n"
              "      \"id\": 2,\n"
              "      \"stem\": \"<b>x</b>\"\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(ok("get_cached_paper", {{"examId", 12}}), paper);

    // The second paper has no "questions". If saving merged into the old file instead of replacing
    // it, the three members of the first paper's exam and its question list would turn up in the
    // next check.
    ok("cache_paper", {{"examId", 12}, {"paper", {{"exam", {{"title", "新"}}}}}});
    EXPECT_EQ(ok("get_cached_paper", {{"examId", 12}}), Json({{"exam", {{"title", "新"}}}})) << "replaced";
    ok("delete_cached_paper", {{"examId", 12}});
    // A paper that is not stored is answered with null and success, not with an error.
    EXPECT_EQ(ok("get_cached_paper", {{"examId", 12}}), nullptr);
    EXPECT_EQ(ok("delete_cached_paper", {{"examId", 12}}), nullptr) << "deleting nothing is fine";
}

TEST_F(CachedPapers, EveryCallLeavesTheFolderBehind) {
    for (const char* command : {"list_cached_papers", "get_cached_paper", "delete_cached_paper"}) {
        SCOPED_TRACE(command);
        // The folder is removed before each command, so a folder made by the previous round cannot
        // satisfy the check at the end of this one.
        fs::remove_all(folder());
        // All three commands get the same arguments; the listing has to accept an examId it has no
        // use for.
        Json answer = ok(command, {{"examId", 1}});
        if (std::string(command) == "list_cached_papers")
            EXPECT_EQ(answer, Json::array());
        else
            EXPECT_EQ(answer, nullptr);
        EXPECT_TRUE(fs::is_directory(folder()));
    }
}

// The id comes from the file name, so 41.json is listed as 41 although its exam says 99. Title and
// cached_at come from "exam" if that member exists, even as null, and otherwise from the paper
// itself. Questions are counted only at the top level and only as an array. A name that gives no
// valid 64-bit id is still listed, with id 0, whereas a file that does not parse is left out.
TEST_F(CachedPapers, SummariesTakeTheirFieldsFromTheRightPlaces) {
    struct Case {
        const char* name;
        std::string file;
        std::string text;
        Json expected;  // null: not listed
    } cases[] = {
        {"as the market stores it", "41.json",
         R"({"exam":{"id":99,"title":"卷一","cached_at":"2026-03-04 05:06:07"},"questions":[1,2,3]})",
         summary("2026-03-04 05:06:07", 41, 3, "卷一")},
        {"no exam member: the paper itself", "42.json", R"({"title":"顶层","cached_at":"t","questions":[1]})",
         summary("t", 42, 1, "顶层")},
        {"exam null", "43.json", R"({"exam":null,"questions":[],"title":"ignored"})",
         summary("", 43, 0, "未命名试卷")},
        {"empty title stays empty", "44.json", R"({"exam":{"title":""}})", summary("", 44, 0, "")},
        {"title and cached_at not strings", "45.json", R"({"exam":{"title":5,"cached_at":1}})",
         summary("", 45, 0, "未命名试卷")},
        {"questions an object", "46.json", R"({"exam":{},"questions":{"a":1}})", summary("", 46, 0, "未命名试卷")},
        {"questions only in the exam do not count", "47.json", R"({"exam":{"questions":[1]}})",
         summary("", 47, 0, "未命名试卷")},
        {"a paper that is not an object", "48.json", R"([1,2])", summary("", 48, 0, "未命名试卷")},
        {"negative id", "-7.json", "{}", summary("", -7, 0, "未命名试卷")},
        {"plus sign and leading zeros", "+007.json", "{}", summary("", 7, 0, "未命名试卷")},
        {"the smallest id", "-9223372036854775808.json", "{}", summary("", INT64_MIN, 0, "未命名试卷")},
        {"an id too large", "9223372036854775808.json", "{}", summary("", 0, 0, "未命名试卷")},
        {"a name that is no number", "notes.json", "{}", summary("", 0, 0, "未命名试卷")},
        {"two dots", "1.5.json", "{}", summary("", 0, 0, "未命名试卷")},
        {"a sign alone", "+.json", "{}", summary("", 0, 0, "未命名试卷")},
        {"not JSON", "50.json", "{\"exam\":", nullptr},
        {"a byte-order mark", "51.json", "\xEF\xBB\xBF{}", nullptr},
        {"extension in capitals", "52.JSON", "{}", nullptr},
        {"another extension", "53.json.bak", "{}", nullptr},
        {"only an extension", ".json", "{}", nullptr},
        {"no extension", "54", "{}", nullptr},
    };
    // Every case is written into one folder and listed by a single call, so the file names in the
    // table must stay distinct.
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        write_text(folder() / c.file, c.text);
        if (!c.expected.is_null())
            expected.push_back(c.expected.dump());
    }
    // Nothing is added to expected for it, so an entry with id 60 would make the comparison fail.
    fs::create_directories(folder() / "60.json");  // a folder with a paper's name

    Json listed = ok("list_cached_papers");
    std::vector<std::string> got;
    for (const Json& item : listed)
        got.push_back(item.dump());
    // Both sides are sorted because the order of the listing is not part of what is tested.
    // Duplicates survive sorting, so the four cases that share the id 0 summary must appear
    // exactly four times.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    // The comparison above already decides the result; this pass names the case that differs. It
    // cannot tell the id 0 cases apart, since their summaries are equal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For an unlisted case dump() gives the text "null", which matches no summary object, so
        // found stays false.
        bool found = std::find(got.begin(), got.end(), c.expected.dump()) != got.end();
        EXPECT_EQ(found, !c.expected.is_null());
    }
}

// Both names parse to 7, and entries are not merged by id. The titles differ, but the test does
// not look at which comes first.
TEST_F(CachedPapers, SameIdUnderTwoNamesListsTwice) {
    write_text(folder() / "7.json", R"({"title":"a"})");
    write_text(folder() / "007.json", R"({"title":"b"})");
    Json listed = ok("list_cached_papers");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["exam_id"], 7);
    EXPECT_EQ(listed[1]["exam_id"], 7);
    // rfind with start position 0 can only match at the beginning, so this is a starts-with test.
    EXPECT_EQ(velmor::write_json_compact(listed[0]).rfind(R"({"cached_at":)", 0), 0u);
    // The positions pin the member order of the written text: cached_at, exam_id, question_count,
    // title.
    std::string text = velmor::write_json_compact(listed[0]);
    EXPECT_LT(text.find("\"cached_at\""), text.find("\"exam_id\""));
    EXPECT_LT(text.find("\"exam_id\""), text.find("\"question_count\""));
    EXPECT_LT(text.find("\"question_count\""), text.find("\"title\""));
}

TEST_F(CachedPapers, PapersCachedThroughTheCommandAreListed) {
    // A negative id has to survive the trip into a file name and back. The inner {1, 2} becomes a
    // JSON array, which gives the count of 2; the second paper has no questions and counts 0.
    ok("cache_paper", {{"examId", -3}, {"paper", {{"exam", {{"title", "负"}}}, {"questions", {1, 2}}}}});
    ok("cache_paper", {{"examId", 5}, {"paper", {{"exam", {{"title", "正"}}}}}});
    Json listed = ok("list_cached_papers");
    std::vector<std::string> got;
    for (const Json& item : listed)
        got.push_back(item.dump());
    std::sort(got.begin(), got.end());
    std::vector<std::string> expected = {summary("", -3, 2, "负").dump(), summary("", 5, 0, "正").dump()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

}  // namespace
