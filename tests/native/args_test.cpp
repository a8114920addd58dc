/*
 * Checks how a command's JSON arguments are decoded and at what point a command is refused. One
 * half works on the argument reader alone: a helper flattens each result to a line of text, which
 * is compared with the exact wording the page receives. The other half sends whole commands
 * through the harness and looks at what comes back and, for paths, at what is left on disk. In
 * both, the refusal text is part of the contract, so a change of wording in the host breaks these
 * tests.
 */
#include "host/args.hpp"
#include "local/local.hpp"
#include "support/files.hpp"
#include "support/harness.hpp"
#include "support/zip_builder.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using velmor::Json;
using velmor::host::Args;

// Decodes one value of the given kind from {"k": <json>} (or {} when json is
// empty) and returns "ok <value>" or the refusal text.
std::string decode(const std::string& kind, const std::string& json) {
    velmor::host::Services services;
    // An empty text leaves k out of the object altogether, while the text "null" stores a JSON
    // null under it. The table needs both, because a missing key and a null are refused with
    // different words.
    Json args = json.empty() ? Json::object() : Json{{"k", Json::parse(json)}};
    Args a("cmd", args, services);
    // Flattens a result to one string so that all kinds fit one table. The printer runs only on
    // success; the "ok " in front keeps a decoded string from being mistaken for a refusal.
    auto show = [](const auto& result, auto print) -> std::string {
        return result.ok() ? "ok " + print(result.value()) : result.error().message;
    };
    if (kind == "string")
        return show(a.string("k"), [](const std::string& s) { return s; });
    if (kind == "integer")
        return show(a.integer("k"), [](std::int64_t v) { return std::to_string(v); });
    if (kind == "ounsigned")
        return show(a.optional_unsigned("k"),
                    [](const auto& v) { return v ? std::to_string(*v) : std::string("none"); });
    if (kind == "map")
        return show(a.string_map("k"), [](const auto& m) { return std::to_string(m.size()); });
    if (kind == "any")
        return show(a.any("k"), [](const Json& v) { return v.dump(); });
    if (kind == "ostring")
        return show(a.optional_string("k"), [](const auto& v) { return v ? *v : std::string("none"); });
    if (kind == "olist")
        return show(a.optional_string_list("k"),
                    [](const auto& v) { return v ? std::to_string(v->size()) : std::string("none"); });
    // No expected text in the table equals this, so a misspelt kind fails its case instead of
    // passing unnoticed.
    return "bad kind";
}

// The integer cases sit on the edges of the ranges: 9223372036854775807 is the largest i64, and
// one more is an "invalid value", since it is a whole number that does not fit. A number written
// as a fraction or with an exponent is an "invalid type" even when it is whole, so 12.0 and 1e3
// are both refused. For the optional kinds tested with it, null counts as absent; a required
// string, integer or map refuses it, and "any" hands it through.
TEST(Args, ValueKindsAcceptAndRefuseAsThePageExpects) {
    const std::string prefix = "invalid args `k` for command `cmd`: ";
    struct Case {
        const char* kind;
        const char* json;
        std::string expected;
    } cases[] = {
        {"string", R"("x")", "ok x"},
        {"string", "", prefix + "command cmd missing required key k"},
        {"string", "null", prefix + "invalid type: null, expected a string"},
        {"string", "5", prefix + "invalid type: integer `5`, expected a string"},
        {"integer", "-9223372036854775808", "ok -9223372036854775808"},
        {"integer", "9223372036854775807", "ok 9223372036854775807"},
        {"integer", "9223372036854775808", prefix + "invalid value: integer `9223372036854775808`, expected i64"},
        {"integer", R"("12")", prefix + "invalid type: string \"12\", expected i64"},
        {"integer", "12.5", prefix + "invalid type: floating point `12.5`, expected i64"},
        {"integer", "1e3", prefix + "invalid type: floating point `1000.0`, expected i64"},
        {"integer", "12.0", prefix + "invalid type: floating point `12.0`, expected i64"},
        {"integer", "null", prefix + "invalid type: null, expected i64"},
        {"integer", "true", prefix + "invalid type: boolean `true`, expected i64"},
        {"ounsigned", "", "ok none"},
        {"ounsigned", "null", "ok none"},
        {"ounsigned", "0", "ok 0"},
        {"ounsigned", "18446744073709551615", "ok 18446744073709551615"},
        {"ounsigned", "-1", prefix + "invalid value: integer `-1`, expected u64"},
        {"ounsigned", "1.5", prefix + "invalid type: floating point `1.5`, expected u64"},
        {"map", "{}", "ok 0"},
        {"map", R"({"a":"1","b":"2"})", "ok 2"},
        {"map", R"({"a":1})", prefix + "invalid type: integer `1`, expected a string"},
        {"map", "null", prefix + "invalid type: null, expected a map"},
        {"map", "", prefix + "command cmd missing required key k"},
        {"any", "null", "ok null"},
        {"any", R"({"b":1,"a":2})", R"(ok {"a":2,"b":1})"},
        {"any", "", prefix + "command cmd missing required key k"},
        {"ostring", "", "ok none"},
        {"ostring", "null", "ok none"},
        {"ostring", "3", prefix + "invalid type: integer `3`, expected a string"},
        {"olist", R"(["a","b"])", "ok 2"},
        {"olist", R"(["a",1])", prefix + "invalid type: integer `1`, expected a string"},
        {"olist", R"("a")", prefix + "invalid type: string \"a\", expected a sequence"},
        {"olist", "", "ok none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.json);
        EXPECT_EQ(decode(c.kind, c.json), c.expected);
    }
}

// These numbers are built from std::int64_t instead of being parsed from text, so they reach the
// reader as signed integers. It must judge them by value: a signed 0 fits u64, and -3 is refused
// as out of range, not as a wrong type.
TEST(Args, UnsignedAcceptsNonNegativeSignedValuesBuiltInCode) {
    velmor::host::Services services;
    Json args = {{"zero", Json(std::int64_t{0})}, {"minus", Json(std::int64_t{-3})}};
    Args a("cmd", args, services);
    auto zero = a.optional_unsigned("zero");
    ASSERT_TRUE(zero.ok());
    EXPECT_EQ(zero.value(), std::optional<std::uint64_t>(0));
    auto minus = a.optional_unsigned("minus");
    ASSERT_FALSE(minus.ok());
    EXPECT_EQ(minus.error().message, "invalid args `minus` for command `cmd`: invalid value: integer `-3`, expected u64");
}

// The system ends a path at its first NUL, so a path or file name that holds
// one would lead somewhere else than the page sent; each is refused before
// anything is read, written, moved or consumed. Every text below names a real
// file or folder up to its NUL. (The two file readers refuse such a path
// themselves, before they open anything.)
TEST(Args, PathsAndFileNamesHoldingANulAreRefusedBeforeAnythingIsTouched) {
    // Declared before the harness, so it is destroyed after it and the folder is still there while
    // the harness shuts down.
    velmor::testing::TempHome home;
    velmor::testing::Harness harness;
    const fs::path data = velmor::local::current_data_dir();
    const fs::path chosen = home.path() / "chosen";
    fs::create_directories(chosen);
    const fs::path theme = home.path() / "theme.json";
    velmor::testing::write_text(theme, Json{{"id", "ocean-blue"}, {"format", "velmor-theme"}, {"name", "海洋"},
                                            {"mode", "dark"}, {"tokens", {{"--bg", "#000"}}}}
                                           .dump());
    // The package lies in the plugin folder's own .tmp, and it is a real archive with a manifest
    // and an entry script. A refusal of the path therefore cannot be put down to a missing file.
    const fs::path package = data / "plugins" / ".tmp" / "pkg_1_1.zip";
    fs::create_directories(package.parent_path());
    velmor::testing::write_zip(
        package, {velmor::testing::ZipEntry::file(
                      "manifest.json",
                      Json{{"format", "velmor-plugin"}, {"id", "demo-plugin"}, {"version", "1"}, {"entry", "main.js"}}
                          .dump()),
                  velmor::testing::ZipEntry::file("main.js", "export default 1;")});
    // The NUL is added as a counted string, because a "\0" literal would be read as an empty C
    // string and add nothing. For the theme and ".exe" the result is the path of theme.json, one
    // NUL, then ".exe"; with an empty rest the NUL is the last character.
    auto with_nul = [](const fs::path& path, const char* rest) { return path.string() + std::string(1, '\0') + rest; };

    struct Case {
        const char* command;
        const char* key;
        std::string value;
    } cases[] = {
        {"set_data_location", "path", with_nul(chosen, "x")},
        {"import_theme", "path", with_nul(theme, ".bak")},
        {"plugin_install", "tmpPath", with_nul(package, "")},
        {"update_run_installer", "path", with_nul(theme, ".exe")},
        {"export_file", "defaultName", with_nul("report.txt", ".exe")},
    };
    // Taken after the fixtures are written, so they belong to the state that must stay unchanged.
    const auto before = velmor::testing::snapshot(home.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Json args = {{c.key, c.value}, {"base64Data", ""}};
        velmor::testing::Answer answer = harness.call(c.command, args);
        EXPECT_FALSE(answer.ok);
        // The value is quoted by dumping it as JSON, which writes the NUL as an escape. The
        // expected text thus holds visible characters and would not be cut short if handled as a C
        // string.
        EXPECT_EQ(answer.error(), "invalid args `" + std::string(c.key) + "` for command `" + c.command +
                                      "`: invalid value: string " + Json(c.value).dump() +
                                      ", expected a string without NUL characters");
    }
    EXPECT_EQ(velmor::testing::snapshot(home.path()), before) << "nothing was written, moved or consumed";
    EXPECT_TRUE(harness.app.save_requests.empty()) << "no save dialog was opened";
    EXPECT_EQ(velmor::local::current_data_dir(), data);
}

// Names are matched as they stand: another case or a space at either end makes an unknown command.
// The name is echoed unchanged, so the empty one gives "Command  not found" with two spaces.
TEST(Dispatch, UnknownNamesAreNotFoundExactly) {
    velmor::testing::Harness harness;
    for (const char* name : {"no_such_command", "GET_CONFIG", " get_config", "get_config ", ""}) {
        SCOPED_TRACE(name);
        auto answer = harness.call(name);
        EXPECT_FALSE(answer.found);
        EXPECT_EQ(answer.error(), "Command " + std::string(name) + " not found");
    }
}

// The state is injected before any argument is decoded. Without it (a fault
// of the host, never of the page) every command that needs it answers the
// same refusal instead of reaching into nothing.
TEST(Dispatch, CommandsOfTheStateRefuseWhenItIsMissing) {
    velmor::testing::TempHome home;
    velmor::testing::Harness harness;
    // The test means nothing if the harness already holds a state, so it stops here in that case.
    ASSERT_FALSE(harness.services.state);
    for (const char* name : {"api_request", "upload_file", "upload_bytes", "fetch_data_url", "probe_online",
                             "is_offline", "set_base_url", "save_cookies", "clear_cookies", "plugin_download",
                             "update_download"}) {
        SCOPED_TRACE(name);
        // No arguments are passed, so a refusal about a missing key would show that decoding had
        // run before the state was asked for.
        auto answer = harness.call(name);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error(), "内部错误：应用状态尚未建立");
    }
}

}  // namespace
