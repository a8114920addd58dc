/*
 * Tests how theme packages are imported from text or from a file, listed and deleted, by calling
 * the commands through a Harness and checking both the answers and what is left in the themes
 * folder. Each test makes a fresh TempHome and then its Harness, so no stored theme carries over
 * from another test. Documents usually start as base_theme(), get one change and are sent as JSON
 * text. Error messages are compared as text, so a new wording in the commands has to be repeated
 * here.
 */
#include "local/local.hpp"
#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using velmor::Json;
using velmor::testing::Answer;
using velmor::testing::Harness;
using velmor::testing::TempHome;
using velmor::testing::write_text;

// A package that passes the rules as it stands, so a case that changes one field can only be
// refused for that field. It has no css and no decor, which are optional.
Json base_theme(const std::string& id = "ocean-blue") {
    return Json{{"id", id}, {"format", "velmor-theme"}, {"name", "海洋"}, {"mode", "dark"},
                {"tokens", {{"--bg", "#000"}}}};
}

// Repeats whole strings, because one Chinese character takes several bytes and the fill
// constructor of std::string repeats a single char.
std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// An unreadable file gives a marker text instead of ending the test, so the comparison that
// follows fails and shows the reason.
std::string read_all(const fs::path& path) { return velmor::platform::read_file(path).value_or("<unreadable>"); }

// An id has 2 to 40 lowercase letters, digits or hyphens.
constexpr const char* kIdMessage = "id 需为 2-40 位小写字母/数字/连字符";
constexpr const char* kFormatMessage = "缺少 format: \"velmor-theme\" 标识";
// The limit of 24 counts characters and not bytes: 24 times "海" is 72 bytes of UTF-8 and still
// passes.
constexpr const char* kNameMessage = "name 需为 1-24 个字符";
constexpr const char* kModeMessage = "mode 需为 \"light\" 或 \"dark\"";
constexpr const char* kTokensMessage = "tokens 需为非空对象";
// The css may take up to 3 MiB, must not hold @import or script vectors, and may use url( only
// with data: addresses.
constexpr const char* kCssMessage = "css 字段不合法（≤3MB，禁止 @import 与脚本向量，url( 仅允许 data:）";
// The limit is on the whole package text, 4 MiB, and is apart from the one on css.
constexpr const char* kTooLarge = "主题包过大（超过 4MB）";

// A document that breaks several rules gets the answer of the first one only: without format and
// name it is told about the format, and with bad css and bad decor about the css.
TEST(Themes, ValidationReportsTheFirstFailingRuleInOrder) {
    struct Case {
        const char* label;
        std::function<Json()> document;
        std::string expected;  // empty: accepted
    };
    // Turns a change into a function that builds the changed document. The change is captured by
    // value because the returned function outlives the parameter.
    auto with = [](std::function<void(Json&)> change) {
        return [change] {
            Json doc = base_theme();
            change(doc);
            return doc;
        };
    };
    // The 3 bytes of "a{}" and the blanks make exactly 3145728 bytes. Two cases below refer to
    // this string by reference, so it has to be declared before them and outlive them.
    const std::string css_3mib = "a{}" + std::string(3 * 1024 * 1024 - 3, ' ');
    // Some cases fix less obvious rules. Blanks count towards the length of a name: 23 characters
    // and two blanks make 25, one too many. Tokens are judged in key order and not in the order
    // written: "-" sorts before "c", so the brace in --z is reported before the unsupported key
    // color. Repeated decor items are allowed but each counts towards the limit of 8.
    const Case cases[] = {
        {"valid", with([](Json&) {}), ""},
        {"array document", [] { return Json::array({base_theme()}); }, kIdMessage},
        {"empty object", [] { return Json::object(); }, kIdMessage},
        {"string document", [] { return Json("theme"); }, kIdMessage},
        {"one-character id", with([](Json& d) { d["id"] = "a"; }), kIdMessage},
        {"capital in id", with([](Json& d) { d["id"] = "Ocean"; }), kIdMessage},
        {"underscore in id", with([](Json& d) { d["id"] = "ocean_blue"; }), kIdMessage},
        {"41-character id", with([](Json& d) { d["id"] = std::string(41, 'a'); }), kIdMessage},
        {"40-character id", with([](Json& d) { d["id"] = std::string(40, 'a'); }), ""},
        {"numeric id", with([](Json& d) { d["id"] = 12; }), kIdMessage},
        {"missing format", with([](Json& d) { d.erase("format"); }), kFormatMessage},
        {"format with trailing blank", with([](Json& d) { d["format"] = "velmor-theme "; }), kFormatMessage},
        {"missing format and name", with([](Json& d) {
             d.erase("format");
             d.erase("name");
         }),
         kFormatMessage},
        {"24 Chinese characters", with([](Json& d) { d["name"] = repeat("海", 24); }), ""},
        {"25 Chinese characters", with([](Json& d) { d["name"] = repeat("海", 25); }), kNameMessage},
        {"23 characters and two blanks", with([](Json& d) { d["name"] = repeat("海", 23) + "  "; }),
         kNameMessage},
        {"blank name", with([](Json& d) { d["name"] = "   "; }), kNameMessage},
        {"ideographic space only", with([](Json& d) { d["name"] = "\u3000"; }), kNameMessage},
        {"empty name", with([](Json& d) { d["name"] = ""; }), kNameMessage},
        {"numeric name", with([](Json& d) { d["name"] = 5; }), kNameMessage},
        {"mode in capitals", with([](Json& d) { d["mode"] = "Dark"; }), kModeMessage},
        {"light mode", with([](Json& d) { d["mode"] = "light"; }), ""},
        {"missing tokens", with([](Json& d) { d.erase("tokens"); }), kTokensMessage},
        {"empty tokens", with([](Json& d) { d["tokens"] = Json::object(); }), kTokensMessage},
        {"tokens as array", with([](Json& d) { d["tokens"] = Json::array({"--a"}); }), kTokensMessage},
        {"token key without dashes", with([](Json& d) { d["tokens"] = {{"color", "red"}}; }),
         "不支持的令牌键：color"},
        {"brace before number in key order", with([](Json& d) { d["tokens"] = {{"--a", "{x}"}, {"--b", 1}}; }),
         "令牌 --a 的值不能包含花括号"},
        {"number after a passing token", with([](Json& d) { d["tokens"] = {{"--a", "red"}, {"--b", 1}}; }),
         "令牌 --b 的值需为字符串"},
        {"dashes sort before letters", with([](Json& d) { d["tokens"] = {{"color", "x"}, {"--z", "}"}}; }),
         "令牌 --z 的值不能包含花括号"},
        {"css null", with([](Json& d) { d["css"] = nullptr; }), "css 需为字符串"},
        {"css number", with([](Json& d) { d["css"] = 3; }), "css 需为字符串"},
        {"css empty", with([](Json& d) { d["css"] = ""; }), kCssMessage},
        {"css white space", with([](Json& d) { d["css"] = " \n\t"; }), kCssMessage},
        {"css data url in capitals",
         with([](Json& d) { d["css"] = "a{background:URL( data:image/png;base64,AAAA)}"; }), ""},
        {"css quoted data url", with([](Json& d) { d["css"] = "a{b:url(\n \"data:x\")}"; }), ""},
        // The engine reads the string's content as the address, the second
        // quote included: a relative one.
        {"css data url after two quotes", with([](Json& d) { d["css"] = "a{b:url(\n \"'data:x')}"; }), kCssMessage},
        {"css web url", with([](Json& d) { d["css"] = "a{b:url(https://example.test/x.png)}"; }), kCssMessage},
        {"css web url after a data url",
         with([](Json& d) { d["css"] = "a{b:url(data:x)} c{d:url(http://x)}"; }), kCssMessage},
        {"css url( inside a data url resumes after data:",
         with([](Json& d) { d["css"] = "a{b:url(data:url(data:x))}"; }), ""},
        {"css @IMPORT", with([](Json& d) { d["css"] = "@IMPORT 'x.css';"; }), kCssMessage},
        {"css JavaScript:", with([](Json& d) { d["css"] = "a{b:JavaScript:alert(1)}"; }), kCssMessage},
        {"css Expression(", with([](Json& d) { d["css"] = "a{width:Expression(1)}"; }), kCssMessage},
        {"css Behavior:", with([](Json& d) { d["css"] = "a{Behavior: x}"; }), kCssMessage},
        {"css <SCRIPT", with([](Json& d) { d["css"] = "</style><SCRIPT>"; }), kCssMessage},
        {"css of exactly 3 MiB", with([&](Json& d) { d["css"] = css_3mib; }), ""},
        {"css one byte over 3 MiB", with([&](Json& d) { d["css"] = css_3mib + " "; }), kCssMessage},
        {"decor null", with([](Json& d) { d["decor"] = nullptr; }), "decor 需为数组"},
        {"decor string", with([](Json& d) { d["decor"] = "snow"; }), "decor 需为数组"},
        {"decor nine items", with([](Json& d) { d["decor"] = Json(std::vector<std::string>(9, "snow")); }),
         "decor 最多 8 项"},
        {"decor eight repeated items",
         with([](Json& d) { d["decor"] = Json(std::vector<std::string>(8, "petals")); }), ""},
        {"decor number item", with([](Json& d) { d["decor"] = Json::array({"snow", 1}); }), "decor 项需为字符串"},
        {"decor unknown item", with([](Json& d) { d["decor"] = Json::array({"petals", "rain"}); }),
         "不支持的装饰：rain（可选：petals/snow）"},
        {"css failure wins over decor failure", with([](Json& d) {
             d["css"] = "";
             d["decor"] = nullptr;
         }),
         kCssMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new home for each case, since accepted documents share the id ocean-blue and a second
        // one would be refused as already stored.
        TempHome home;
        Harness harness;
        Json document = c.document();
        Answer answer = harness.call("import_theme_text", {{"text", document.dump()}});
        if (c.expected.empty()) {
            ASSERT_TRUE(answer.ok) << answer.error();
            // The import answers with the stored document; comparing parsed values leaves key
            // order and white space out of it.
            EXPECT_EQ(answer.value, document);
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.error(), c.expected);
            // Nothing is stored for a refused package.
            EXPECT_EQ(harness.call("list_themes").value, Json::array());
        }
    }
}

// Sheets and token values that make the page load from another host however
// they spell it, and ones that load nothing from outside, from the table the
// browser tests judge the page's rules by.
TEST(Themes, CssLoadsNothingButDataAddresses) {
    const auto cases = velmor::read_json(read_all(fs::path(VELMOR_TEST_CASES_DIR) / "theme-css.json"));
    // With an empty list a loop below would run zero times and the test would pass without judging
    // anything, so both lists must have entries.
    ASSERT_TRUE(cases && (*cases)["sheets"].size() > 0 && (*cases)["values"].size() > 0);
    TempHome home;
    Harness harness;
    // Imports one document and expects success when the expected text is empty. The theme is
    // deleted again because each document here has the same id, and the next import would be
    // refused as a duplicate.
    auto import = [&](const Json& document, const std::string& expected) {
        Answer answer = harness.call("import_theme_text", {{"text", document.dump()}});
        if (expected.empty())
            EXPECT_TRUE(answer.ok) << answer.error();
        else
            EXPECT_EQ(answer.error(), expected);
        // Goes by the real outcome and not the expected one, so a document accepted by mistake is
        // removed too and does not make later cases fail.
        if (answer.ok) {
            EXPECT_TRUE(harness.call("delete_theme", {{"id", document["id"]}}).ok);
        }
    };
    for (const Json& c : (*cases)["sheets"]) {
        SCOPED_TRACE("sheet: " + c["name"].get<std::string>());
        Json document = base_theme();
        document["css"] = c["css"];
        import(document, c["passes"].get<bool>() ? "" : kCssMessage);
    }
    for (const Json& c : (*cases)["values"]) {
        SCOPED_TRACE("token value: " + c["name"].get<std::string>());
        Json document = base_theme();
        // Replaces the whole tokens object, so --sky is the one value that can cause a refusal.
        document["tokens"] = {{"--sky", c["value"]}};
        import(document, c["passes"].get<bool>() ? "" : "令牌 --sky 的值不合法（≤64 字符，禁止标签/URL/函数）");
    }
    // Empty only if each accepted theme was deleted and no refused one was stored.
    EXPECT_EQ(harness.call("list_themes").value, Json::array());
}

// A token value goes into the rule of the root element, whose block counts
// as one level of the 64 a sheet may nest: the value itself may nest 63. The
// page's values are too short to get that deep (64 characters at most), so
// the shared table cannot hold a value that passes here; the host has no
// length rule and judges them by their depth alone.
TEST(Themes, ATokenValueNestsOneLevelLessThanASheet) {
    TempHome home;
    Harness harness;
    // A function counts as a level just as a bare parenthesis does; its name "a" adds length but
    // no depth.
    const struct {
        const char* name;
        std::string open, close;
    } kinds[] = {{"parentheses", "(", ")"}, {"brackets", "[", "]"}, {"functions", "a(", ")"}};
    for (const auto& kind : kinds) {
        // With the level of the root element's block, 63 makes 64 and passes, while 64 makes 65
        // and is refused.
        for (std::size_t depth : {63, 64}) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(depth) + " deep");
            Json document = base_theme();
            // At depth 63 this is 126 characters for parentheses and 189 for functions. Both are
            // beyond the 64 characters the message speaks of and must still pass here.
            document["tokens"] = {{"--sky", repeat(kind.open, depth) + repeat(kind.close, depth)}};
            Answer answer = harness.call("import_theme_text", {{"text", document.dump()}});
            if (depth == 63)
                EXPECT_TRUE(answer.ok) << answer.error();
            else
                EXPECT_EQ(answer.error(), "令牌 --sky 的值不合法（≤64 字符，禁止标签/URL/函数）");
            if (answer.ok) {
                EXPECT_TRUE(harness.call("delete_theme", {{"id", document["id"]}}).ok);
            }
        }
    }
}

TEST(Themes, TextLimitAndParsing) {
    TempHome home;
    Harness harness;
    const std::string doc = base_theme().dump();
    // Blanks after the document are valid JSON, so the text can be filled up to exactly 4194304
    // bytes without changing what it says.
    const std::string exact = doc + std::string(4 * 1024 * 1024 - doc.size(), ' ');
    Answer accepted = harness.call("import_theme_text", {{"text", exact}});
    EXPECT_TRUE(accepted.ok) << accepted.error();

    // The id is already stored by now, yet the answer is about the size: the limit is tested
    // before the name is looked up.
    Answer over = harness.call("import_theme_text", {{"text", exact + " "}});
    EXPECT_EQ(over.error(), kTooLarge);

    // Empty text, an unclosed object, text after the object and a byte order mark in front of it
    // all get the same answer.
    for (const char* text : {"", "{", "{\"id\":1} x", "\xEF\xBB\xBF{}"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(harness.call("import_theme_text", {{"text", text}}).error(), "JSON 解析失败");
    }
    // Without the text argument the call fails before any theme rule applies, and the answer names
    // the command and the missing key.
    EXPECT_EQ(harness.call("import_theme_text", Json::object()).error(),
              "invalid args `text` for command `import_theme_text`: command import_theme_text missing "
              "required key text");
}

TEST(Themes, StoredFormIsIndentedInKeyOrderWithTextAsItIs) {
    TempHome home;
    Harness harness;
    // The keys are out of order both at the top and in the nested object, and "extra" is a key
    // that no rule covers but that has to be kept.
    const std::string text =
        R"({"tokens":{"--b":"1","--a":"2"},"name":"海","mode":"light","id":"ab","format":"velmor-theme","extra":[1,{"z":null,"y":"é"}]})";
    Answer answer = harness.call("import_theme_text", {{"text", text}});
    ASSERT_TRUE(answer.ok) << answer.error();
    // Keys are sorted at each level, while the array keeps its order and unknown content stays.
    EXPECT_EQ(answer.value.dump(),
              R"({"extra":[1,{"y":"é","z":null}],"format":"velmor-theme","id":"ab","mode":"light","name":"海","tokens":{"--a":"2","--b":"1"}})");
    const std::string stored = read_all(velmor::local::themes_dir() / "ab.json");
    // The file is named after the id and holds the same document with an indent of two blanks,
    // letters such as é unescaped, and no line break at the end.
    EXPECT_EQ(stored,
              "{\n"
              "  \"extra\": [\n"
              "    1,\n"
              "    {\n"
              "      \"y\": \"é\",\n"
              "      \"z\": null\n"
              "    }\n"
              "  ],\n"
              "  \"format\": \"velmor-theme\",\n"
              "  \"id\": \"ab\",\n"
              "  \"mode\": \"light\",\n"
              "  \"name\": \"海\",\n"
              "  \"tokens\": {\n"
              "    \"--a\": \"2\",\n"
              "    \"--b\": \"1\"\n"
              "  }\n"
              "}");
}

TEST(Themes, ImportFromFileTestsTheSizeBeforeReading) {
    TempHome home;
    Harness harness;
    const fs::path dir = home.path() / "picked";
    const std::string doc = base_theme().dump();

    // Exactly 4 MiB is still accepted; the padding is white space after the document, so it parses
    // as before.
    write_text(dir / "exact.json", doc + std::string(4 * 1024 * 1024 - doc.size(), '\n'));
    Answer exact = harness.call("import_theme", {{"path", (dir / "exact.json").string()}});
    EXPECT_TRUE(exact.ok) << exact.error();

    // One byte more is refused for its size, although the same id has been stored by the import
    // above.
    write_text(dir / "over.json", doc + std::string(4 * 1024 * 1024 - doc.size() + 1, '\n'));
    EXPECT_EQ(harness.call("import_theme", {{"path", (dir / "over.json").string()}}).error(), kTooLarge);

    // A sparse file of 64 GiB: reading it before testing its size would take
    // minutes and more memory than the machine has.
    const fs::path huge = dir / "huge.json";
    int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing any data. The LL suffix keeps the product in 64
    // bits, as 64 GiB is 2 to the power of 36 and does not fit in an int.
    ASSERT_EQ(::ftruncate(fd, 64LL * 1024 * 1024 * 1024), 0);
    ::close(fd);
    EXPECT_EQ(harness.call("import_theme", {{"path", huge.string()}}).error(), kTooLarge);

    // The system's own error text follows the prefix, so a missing file can be told from a folder.
    EXPECT_EQ(harness.call("import_theme", {{"path", (dir / "missing.json").string()}}).error(),
              "读取文件失败：No such file or directory");
    // A lone byte E9 is é in Latin-1 but not valid UTF-8, so the file counts as unreadable and not
    // as bad JSON.
    write_text(dir / "latin1.json", "{\"name\":\"caf\xE9\"}");
    // rfind with position 0 finds the prefix only at the very start, which leaves the rest of the
    // message open.
    EXPECT_EQ(harness.call("import_theme", {{"path", (dir / "latin1.json").string()}}).error().rfind(
                  "读取文件失败：", 0),
              0u);
    EXPECT_EQ(harness.call("import_theme", {{"path", dir.string()}}).error(), "读取文件失败：Is a directory");

    // A file that can be read goes through the same rules as pasted text; here the id of one
    // character is too short.
    write_text(dir / "bad.json", Json{{"id", "x"}}.dump());
    EXPECT_EQ(harness.call("import_theme", {{"path", (dir / "bad.json").string()}}).error(), kIdMessage);
}

// Only a regular file is a theme file: opening a FIFO must not wait for a
// writer, and a device must not be read until the size limit runs out.
TEST(Themes, ImportFromFileRefusesWhatIsNotARegularFile) {
    TempHome home;
    Harness harness;
    const fs::path fifo = home.path() / "theme.fifo";
    // Nothing ever opens the other end, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/zero never ends and /dev/null ends at once. The second would look like an empty file if
    // only the size or the content were judged, so the answer has to come from the file type.
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {home.path().string(), "读取文件失败：Is a directory"},
        {fifo.string(), "读取文件失败：not a regular file"},
        {"/dev/zero", "读取文件失败：not a regular file"},
        {"/dev/null", "读取文件失败：not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(harness.call("import_theme", {{"path", c.path}}).error(), c.message);
    }
    EXPECT_EQ(harness.call("list_themes").value, Json::array());
}

TEST(Themes, AnExistingPackageIsNeverReplaced) {
    TempHome home;
    Harness harness;
    Json first = base_theme();
    ASSERT_TRUE(harness.call("import_theme_text", {{"text", first.dump()}}).ok);
    const fs::path file = velmor::local::themes_dir() / "ocean-blue.json";
    // Kept as bytes, to show later that the refused import did not even rewrite the file.
    const std::string stored = read_all(file);

    // Same id but another name, so the listing at the end shows which of the two packages is
    // stored.
    Json second = base_theme();
    second["name"] = "另一个";
    Answer again = harness.call("import_theme_text", {{"text", second.dump()}});
    EXPECT_EQ(again.error(), "已存在同名主题「ocean-blue」，请先删除后再导入");
    EXPECT_EQ(read_all(file), stored);

    // Deleting frees the id: the package refused a moment ago is now accepted unchanged.
    ASSERT_TRUE(harness.call("delete_theme", {{"id", "ocean-blue"}}).ok);
    EXPECT_TRUE(harness.call("import_theme_text", {{"text", second.dump()}}).ok);
    EXPECT_EQ(harness.call("list_themes").value, Json::array({second}));
}

TEST(Themes, ALinkPlantedUnderTheStoredNameIsNotFollowed) {
    TempHome home;
    Harness harness;
    const fs::path themes = velmor::local::themes_dir();
    // The links must be in place before the first import, so the test makes the folder itself.
    fs::create_directories(themes);
    const fs::path outside = home.path() / "outside";
    fs::create_directories(outside);
    write_text(outside / "kept.txt", "precious");

    // Following the first link would overwrite a file outside the folder, and following the second
    // would create one. The second also looks free to a check that follows links, since its target
    // does not exist.
    struct Case {
        const char* id;
        fs::path target;
    } cases[] = {{"to-existing", outside / "kept.txt"}, {"to-missing", outside / "created.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        fs::create_symlink(c.target, themes / (std::string(c.id) + ".json"));
        Answer answer = harness.call("import_theme_text", {{"text", base_theme(c.id).dump()}});
        // The link itself takes the name, wherever it points, so the import is refused like any
        // duplicate.
        EXPECT_EQ(answer.error(), std::string("已存在同名主题「") + c.id + "」，请先删除后再导入");
    }
    // Both checks look at the targets, as the right message alone would not prove that nothing was
    // written through the links.
    EXPECT_EQ(read_all(outside / "kept.txt"), "precious");
    EXPECT_FALSE(fs::exists(outside / "created.txt"));
}

// Eight imports of one id, started at once with different names: exactly
// one is stored, every other gets the taken-name answer. Returns the winner.
Json race_imports(Harness& harness, const std::string& id) {
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 8; ++i) {
        Json doc = base_theme(id);
        // Different names make the eight documents distinct, so the stored file can be matched to
        // the one import that succeeded.
        doc["name"] = "候选" + std::to_string(i);
        // start() hands back a future, and all eight imports are under way or queued before the
        // first result is awaited below.
        answers.push_back(harness.start("import_theme_text", {{"text", doc.dump()}}));
    }
    int winners = 0;
    Json winner;
    // Results are collected in starting order, but any of the eight may be the winner.
    for (auto& future : answers) {
        Answer answer = future.get();
        if (answer.ok) {
            ++winners;
            winner = answer.value;
        } else {
            EXPECT_EQ(answer.error(), "已存在同名主题「" + id + "」，请先删除后再导入");
        }
    }
    // The ASSERT macros need a function that returns void, so this one only records the failure.
    // With no winner the returned value is null, and the caller's comparison with the stored file
    // fails too.
    EXPECT_EQ(winners, 1);
    return winner;
}

TEST(Themes, ConcurrentImportsOfOneIdHaveOneWinner) {
    TempHome home;
    Harness harness;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // A new id for each round, so that each race starts with a free name and the five rounds
        // give five chances to collide.
        const std::string id = "race-" + std::to_string(round);
        const Json winner = race_imports(harness, id);
        auto stored = velmor::read_json(read_all(velmor::local::themes_dir() / (id + ".json")));
        ASSERT_TRUE(stored);
        // The file must hold the winner's whole document, neither a loser's nor a mixture of two.
        EXPECT_EQ(*stored, winner);
    }
    // No temporary files are left beside the stored ones.
    int files = 0;
    // Looks at the folder directly because the listing command skips files with other names and
    // would hide leftovers.
    for (const auto& entry : fs::directory_iterator(velmor::local::themes_dir())) {
        EXPECT_EQ(entry.path().extension(), ".json") << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 5);
}

TEST(Themes, ListingSkipsWhatDoesNotPass) {
    TempHome home;
    Harness harness;
    // Listing in a fresh home answers with an empty array and creates the themes folder as it
    // goes.
    EXPECT_EQ(harness.call("list_themes").value, Json::array());
    EXPECT_TRUE(fs::is_directory(velmor::local::themes_dir()));

    const fs::path themes = velmor::local::themes_dir();
    ASSERT_TRUE(harness.call("import_theme_text", {{"text", base_theme("alpha").dump()}}).ok);
    // The file name is not compared with the id inside, so alpha appears twice: from alpha.json
    // and from this copy.
    write_text(themes / "renamed.json", base_theme("alpha").dump());  // listed under its own id
    // This file and the next two hold valid packages, so only their names keep them out: an
    // extension in capitals, nothing before the dot, and another extension.
    write_text(themes / "UPPER.JSON", base_theme("upper").dump());
    write_text(themes / ".json", base_theme("hidden").dump());
    write_text(themes / "plain.txt", base_theme("plain").dump());
    // The next two have a proper name but bad content: one is not JSON, the other lacks the fields
    // after the id.
    write_text(themes / "broken.json", "{");
    write_text(themes / "invalid.json", Json{{"id", "invalid"}}.dump());
    // A folder with a matching name must be passed over without making the whole listing fail.
    fs::create_directories(themes / "folder.json");

    Json listed = harness.call("list_themes").value;
    ASSERT_TRUE(listed.is_array());
    EXPECT_EQ(listed.size(), 2u);
    for (const Json& theme : listed)
        EXPECT_EQ(theme["id"], "alpha");
    // Files that fail the rules are left alone.
    EXPECT_TRUE(fs::exists(themes / "invalid.json"));
    EXPECT_TRUE(fs::exists(themes / "broken.json"));
}

TEST(Themes, DeleteChecksTheIdThenTheFile) {
    TempHome home;
    Harness harness;
    ASSERT_TRUE(harness.call("import_theme_text", {{"text", base_theme("keep-me").dump()}}).ok);
    ASSERT_TRUE(harness.call("import_theme_text", {{"text", base_theme("drop-me").dump()}}).ok);
    // A folder in the place of a theme file: its id is valid, so the deletion gets as far as the
    // file system and fails there.
    fs::create_directories(velmor::local::themes_dir() / "folder.json");
    const fs::path outside = home.path() / "victim.json";
    write_text(outside, "x");

    // The cases run in order on one home: drop-me is deleted the first time and no longer exists
    // the second. The id "a" is told that the theme does not exist and not that the id is illegal,
    // so deletion takes ids shorter than the two characters an import asks for, while 41
    // characters are refused by both.
    struct Case {
        std::string id;
        std::string expected;  // empty: deleted
    } cases[] = {
        {"a", "主题不存在"},
        {"", "非法的主题 id"},
        {"../victim", "非法的主题 id"},
        {"..", "非法的主题 id"},
        {"a/b", "非法的主题 id"},
        {"Keep-me", "非法的主题 id"},
        {std::string(41, 'a'), "非法的主题 id"},
        {"folder", "删除失败：Is a directory"},
        {"drop-me", ""},
        {"drop-me", "主题不存在"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Answer answer = harness.call("delete_theme", {{"id", c.id}});
        if (c.expected.empty()) {
            EXPECT_TRUE(answer.ok) << answer.error();
            // A successful deletion carries no data; its value is JSON null.
            EXPECT_EQ(answer.value, nullptr);
        } else {
            EXPECT_EQ(answer.error(), c.expected);
        }
    }
    // Only the theme that was never named is left, and folder.json does not show up in the list.
    EXPECT_EQ(harness.call("list_themes").value, Json::array({base_theme("keep-me")}));
    EXPECT_TRUE(fs::exists(outside));
}

// On file systems without hard links (FAT and exFAT: a portable copy on a USB
// stick) a theme is stored under its final name directly; a taken name must
// still be refused, also between two imports at once. Runs where
// VELMOR_NO_HARDLINK_DIR names a folder on such a file system
// (tests/native/without_hard_links.sh mounts an exFAT image for it).
TEST(ThemesWithoutHardLinks, StoredOnceAndATakenNameIsRefused) {
    const char* folder = std::getenv("VELMOR_NO_HARDLINK_DIR");
    // An empty variable is treated like an unset one, and the test is reported as skipped instead
    // of passed.
    if (!folder || !*folder)
        GTEST_SKIP() << "VELMOR_NO_HARDLINK_DIR names no folder without hard links";
    TempHome home;
    // The process id keeps the folders of two test runs on the same stick apart.
    const fs::path data = fs::path(folder) / ("data-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // Comes after the variable is set and before themes_dir() is asked for; the assertion below
    // confirms that the path now leads into the given folder.
    velmor::local::reset_data_dir_for_tests();
    Harness harness;
    const fs::path themes = velmor::local::themes_dir();
    ASSERT_TRUE(themes.string().rfind(data.string(), 0) == 0) << themes;
    fs::create_directories(themes);
    write_text(themes / "probe", "x");
    // If the link could be made, the imports below would run on an ordinary file system and show
    // nothing about this case.
    ASSERT_NE(::link((themes / "probe").c_str(), (themes / "probe-link").c_str()), 0)
        << "the folder has hard links";
    // The probe has to go, since the folder's complete contents are compared at the end.
    fs::remove(themes / "probe");

    Json first = base_theme("usb-stick");
    ASSERT_TRUE(harness.call("import_theme_text", {{"text", first.dump()}}).ok);
    Json second = base_theme("usb-stick");
    second["name"] = "另一个";
    EXPECT_EQ(harness.call("import_theme_text", {{"text", second.dump()}}).error(),
              "已存在同名主题「usb-stick」，请先删除后再导入");
    EXPECT_EQ(harness.call("list_themes").value, Json::array({first}));

    // The direct way of storing must also let just one of eight simultaneous imports take the
    // name.
    const Json winner = race_imports(harness, "race");
    auto stored = velmor::read_json(read_all(themes / "race.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, winner);
    // Lists each entry whatever its extension, so a temporary file left by a losing import would
    // show up.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(themes))
        names.push_back(entry.path().filename().string());
    // A directory is read in no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"race.json", "usb-stick.json"}));

    std::error_code ignored;
    // This overload reports through the error code instead of throwing, so a failed clean-up does
    // not fail the test.
    fs::remove_all(data, ignored);
}

}  // namespace
