/*
 * Builds zip packages entry by entry, passes them to the plugin_install command and checks the
 * answer, the plugins folder and what became of the package. Most refusals are tested with a
 * plugin already installed, whose files must be the same afterwards. The tests pin the order of
 * the checks as well: manifest first, then the expected id, then the entries, and at last the
 * switch from a staging folder to the final one. Listing and uninstalling are covered at the end,
 * since they share the rules for ids and folder names.
 */
#include "local/local.hpp"
#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/harness.hpp"
#include "support/zip_builder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using velmor::Json;
using velmor::local::plugins_dir;
using velmor::testing::Answer;
using velmor::testing::Harness;
using velmor::testing::TempHome;
using velmor::testing::write_text;
using velmor::testing::ZipEntry;

// Gives a manifest that passes the checks, so a test can change a single field and know that this
// field caused the refusal.
Json manifest(const std::string& id = "demo-plugin", const std::string& entry = "main.js") {
    return Json{{"format", "velmor-plugin"}, {"id", id}, {"version", "1.0.0"}, {"entry", entry}, {"name", "演示"}};
}

ZipEntry manifest_entry(const Json& value) { return ZipEntry::file("manifest.json", value.dump()); }

// A file that can't be read gives a marker text, so that it differs from an empty file in
// comparisons.
std::string read_all(const fs::path& path) { return velmor::platform::read_file(path).value_or("<unreadable>"); }

// Every file below a folder, relative, with its content.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code error;
    // A missing root sets the error code and gives an empty map. Links to folders are not entered,
    // which is the iterator's default.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::string relative = fs::relative(it->path(), root).string();
        // Links have to be tested first, because is_regular_file follows a link and would report
        // the target.
        if (it->is_symlink())
            files[relative] = "<link>";
        else if (it->is_regular_file())
            files[relative] = read_all(it->path());
        else
            files[relative + "/"] = "";
    }
    return files;
}

// The names in the plugins folder besides ".tmp".
std::set<std::string> plugin_folder_names() {
    // The download folder is left out since packages come and go there. Staging folders are not
    // left out, so comparing this set also reveals leftovers of an install.
    std::set<std::string> names;
    std::error_code error;
    for (auto it = fs::directory_iterator(plugins_dir(), error); !error && it != fs::directory_iterator();
         it.increment(error))
        if (it->path().filename() != ".tmp")
            names.insert(it->path().filename().string());
    return names;
}

// Packages are written into the download folder and installed from there. The counter is shared by
// both ways of writing them, so no two packages of a test have the same path.
class PluginInstall : public ::testing::Test {
protected:
    // A package in the download folder, as plugin_download leaves it.
    std::string package(const std::vector<ZipEntry>& entries) {
        const fs::path dir = plugins_dir() / ".tmp";
        fs::create_directories(dir);
        const fs::path path = dir / ("pkg_test_" + std::to_string(m_counter++) + ".zip");
        velmor::testing::write_zip(path, entries);
        return path.string();
    }
    // Writes the bytes as they are, for contents that the zip builder wouldn't produce.
    std::string raw_package(const std::string& bytes) {
        const fs::path path = plugins_dir() / ".tmp" / ("raw_" + std::to_string(m_counter++) + ".zip");
        write_text(path, bytes);
        return path.string();
    }
    Answer install(const std::string& path) { return harness.call("plugin_install", {{"tmpPath", path}}); }
    Answer install(const std::vector<ZipEntry>& entries) { return install(package(entries)); }

    // Installs a plugin that every refused package below must leave alone.
    void install_keeper() {
        Answer answer = install({manifest_entry(manifest("keeper")), ZipEntry::file("main.js", "keep")});
        ASSERT_TRUE(answer.ok) << answer.error();
        // Remembers names and contents right after the install. Later checks compare against this
        // picture, so a test that replaces "keeper" on purpose can't use them afterwards.
        m_keeper = tree(plugins_dir() / "keeper");
    }
    // Checks the plugin's files and also that "keeper" is the one name in the plugins folder, so
    // neither a new plugin nor a staging folder was left behind.
    void expect_keeper_untouched() {
        EXPECT_EQ(tree(plugins_dir() / "keeper"), m_keeper);
        EXPECT_EQ(plugin_folder_names(), std::set<std::string>{"keeper"});
    }

    TempHome home;
    Harness harness;
    int m_counter = 0;
    std::map<std::string, std::string> m_keeper;
};

// A complete successful install. The entry names mix separators, empty parts and "." parts, and
// the expected tree shows what they turn into.
TEST_F(PluginInstall, UnpacksThePackageAndConsumesIt) {
    // The manifest names its entry file with a backslash while the archive has src/main.js; the
    // two must be recognized as the same file.
    Json value = manifest("demo-plugin", "src\\main.js");
    value["css"] = Json::array({"style.css"});
    const std::string path = package({
        ZipEntry::folder("src/"),
        manifest_entry(value),
        ZipEntry::file("src/main.js", "export default {}"),
        ZipEntry::stored("style.css", "body{}"),
        ZipEntry::file("img/a.png", "png"),
        ZipEntry::file("Main.JS", "upper"),
        ZipEntry::file("font.WOFF2", "font"),
        ZipEntry::file("./dot.svg", "<svg/>"),
        ZipEntry::file("win\\path.json", "{}"),
        ZipEntry::file("a//b.jpg", "jpg"),
        ZipEntry::folder("empty\\"),
    });
    Answer answer = install(path);
    ASSERT_TRUE(answer.ok) << answer.error();
    // The answer is the manifest as packed; the backslash in its entry is not rewritten.
    EXPECT_EQ(answer.value, value);
    // "win\path.json" becomes win/path.json, "a//b.jpg" becomes a/b.jpg and "./dot.svg" becomes
    // dot.svg. Folders that the archive doesn't list, such as "img", are created for the files in
    // them.
    EXPECT_EQ(tree(plugins_dir() / "demo-plugin"),
              (std::map<std::string, std::string>{{"Main.JS", "upper"},
                                                  {"a/", ""},
                                                  {"a/b.jpg", "jpg"},
                                                  {"dot.svg", "<svg/>"},
                                                  {"empty/", ""},
                                                  {"font.WOFF2", "font"},
                                                  {"img/", ""},
                                                  {"img/a.png", "png"},
                                                  {"manifest.json", value.dump()},
                                                  {"src/", ""},
                                                  {"src/main.js", "export default {}"},
                                                  {"style.css", "body{}"},
                                                  {"win/", ""},
                                                  {"win/path.json", "{}"}}));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(plugin_folder_names(), std::set<std::string>{"demo-plugin"});
    EXPECT_EQ(harness.call("plugin_list_installed").value, Json::array({value}));
}

// One table for the checks of the package and its manifest, each row with its exact text. After
// each refusal the package must be gone and the installed plugin unchanged.
TEST_F(PluginInstall, RefusesBadPackagesAndManifestsWithTheirTexts) {
    install_keeper();
    // Pads a valid manifest with blanks to exactly 1,048,576 bytes. Trailing blanks are legal
    // JSON, so with the one more blank added in the table the size is the only thing wrong.
    const std::string big_manifest = [] {
        std::string text = manifest("big-manifest").dump();
        return text + std::string(1024 * 1024 - text.size(), ' ');
    }();
    // Returns a manifest entry with one change made to an otherwise valid manifest. The change
    // runs on a local copy, so rows don't affect each other.
    auto with = [](std::function<void(Json&)> change) {
        Json value = manifest();
        change(value);
        return ZipEntry::file("manifest.json", value.dump());
    };
    // An entry that can't be read because of its encryption flag or its compression method is
    // reported as if the manifest were missing.
    ZipEntry encrypted = manifest_entry(manifest());
    encrypted.flags = 1;
    ZipEntry unknown_method = ZipEntry::stored("manifest.json", manifest().dump());
    unknown_method.method = 12;
    ZipEntry manifest_longer = manifest_entry(manifest());
    // The declared size is wrong in both directions: 10 is less than the real text and 400 is
    // more. Either way reading fails as inconsistent and the text is never parsed.
    manifest_longer.declared_size = 10;
    ZipEntry manifest_shorter = manifest_entry(manifest());
    manifest_shorter.declared_size = 400;

    struct Case {
        const char* label;
        std::vector<ZipEntry> entries;
        std::string expected;
    };
    // The manifest is looked up by its exact name at the top of the archive, so another folder or
    // other capitals don't count. Its content then passes UTF-8, JSON, format, id, version and
    // entry, each with its own text. An entry that names a folder or lies outside the package
    // counts as not existing.
    const Case cases[] = {
        {"no manifest", {ZipEntry::file("main.js", "x")}, "插件包缺少 manifest.json"},
        {"manifest in a subfolder", {ZipEntry::file("sub/manifest.json", manifest().dump())},
         "插件包缺少 manifest.json"},
        {"manifest in capitals", {ZipEntry::file("MANIFEST.JSON", manifest().dump())}, "插件包缺少 manifest.json"},
        {"encrypted manifest", {encrypted}, "插件包缺少 manifest.json"},
        {"manifest with an unknown method", {unknown_method}, "插件包缺少 manifest.json"},
        {"manifest one byte over 1 MiB", {ZipEntry::file("manifest.json", big_manifest + " ")}, "manifest.json 过大"},
        {"manifest inflating past its size", {manifest_longer}, "读取 manifest 失败：Zip archive inconsistent"},
        {"manifest shorter than declared", {manifest_shorter}, "读取 manifest 失败：Zip archive inconsistent"},
        {"manifest not UTF-8", {ZipEntry::file("manifest.json", "{\"id\":\"caf\xE9\"}")},
         "manifest.json 不是 UTF-8 文本"},
        {"manifest not JSON", {ZipEntry::file("manifest.json", "{")}, "manifest.json 解析失败"},
        {"manifest with a byte-order mark", {ZipEntry::file("manifest.json", "\xEF\xBB\xBF" + manifest().dump())},
         "manifest.json 解析失败"},
        {"manifest an array", {ZipEntry::file("manifest.json", "[]")}, "缺少 format: \"velmor-plugin\" 标识"},
        {"manifest empty", {ZipEntry::file("manifest.json", "{}")}, "缺少 format: \"velmor-plugin\" 标识"},
        {"format with a blank", {with([](Json& m) { m["format"] = "velmor-plugin "; })},
         "缺少 format: \"velmor-plugin\" 标识"},
        {"two-letter id", {with([](Json& m) { m["id"] = "ab"; })}, "manifest.id 需为小写字母开头的 3-63 位标识"},
        {"id starting with a digit", {with([](Json& m) { m["id"] = "1abc"; })},
         "manifest.id 需为小写字母开头的 3-63 位标识"},
        {"id with a capital", {with([](Json& m) { m["id"] = "Abc"; })}, "manifest.id 需为小写字母开头的 3-63 位标识"},
        {"64-character id", {with([](Json& m) { m["id"] = std::string(64, 'a'); })},
         "manifest.id 需为小写字母开头的 3-63 位标识"},
        {"numeric id", {with([](Json& m) { m["id"] = 7; })}, "manifest.id 需为小写字母开头的 3-63 位标识"},
        {"missing id", {with([](Json& m) { m.erase("id"); })}, "manifest.id 需为小写字母开头的 3-63 位标识"},
        {"empty version", {with([](Json& m) { m["version"] = ""; })}, "manifest.version 不合法"},
        {"51-byte version", {with([](Json& m) { m["version"] = std::string(51, '1'); })}, "manifest.version 不合法"},
        {"numeric version", {with([](Json& m) { m["version"] = 1; })}, "manifest.version 不合法"},
        {"empty entry", {with([](Json& m) { m["entry"] = ""; })}, "manifest.entry 不合法"},
        {"entry with ..", {with([](Json& m) { m["entry"] = "a..b.js"; })}, "manifest.entry 不合法"},
        {"missing entry", {with([](Json& m) { m.erase("entry"); })}, "manifest.entry 不合法"},
        {"entry missing from the package", {manifest_entry(manifest())}, "入口文件不存在：main.js"},
        {"entry naming a folder", {manifest_entry(manifest("demo-plugin", "src\\")), ZipEntry::file("src/a.js", "")},
         "入口文件不存在：src/"},
        {"absolute entry naming an outside file", {manifest_entry(manifest("demo-plugin", "/etc/hostname"))},
         "入口文件不存在：/etc/hostname"},
        {"entry with a drive", {manifest_entry(manifest("demo-plugin", "C:/x.js")), ZipEntry::file("x.js", "")},
         "入口文件不存在：C:/x.js"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = package(c.entries);
        EXPECT_EQ(install(path).error(), c.expected);
        EXPECT_FALSE(fs::exists(path));
        expect_keeper_untouched();
    }
    // Three kinds of bytes that are no zip: nothing at all, a beginning that looks like one, and
    // plain filler.
    for (const std::string& bytes : {std::string(), std::string("PK\x03\x04 not really"), std::string(100, 'x')}) {
        SCOPED_TRACE(bytes);
        const std::string path = raw_package(bytes);
        EXPECT_EQ(install(path).error(), "插件包不是有效的 zip 文件");
        EXPECT_FALSE(fs::exists(path));
    }
    // When the file itself is missing, the message ends with the system's reason and not with the
    // text for an invalid zip.
    EXPECT_EQ(install((plugins_dir() / ".tmp" / "absent.zip").string()).error(),
              "打开插件包失败：No such file or directory");
    expect_keeper_untouched();
}

// An update states which plugin it expects, and the id in the manifest must match it exactly.
// Without that, a package could replace a plugin other than the one the user chose.
TEST_F(PluginInstall, AnExpectedIdOnlyLetsThatPluginsPackageIn) {
    install_keeper();
    // Passes the id as JSON, so that a test can also send null or a number.
    auto install_as = [&](const std::string& path, const Json& expected_id) {
        return harness.call("plugin_install", {{"tmpPath", path}, {"expectedId", expected_id}});
    };
    Json v2 = manifest("keeper");
    v2["version"] = "2.0.0";
    const std::vector<ZipEntry> keeper_v2 = {manifest_entry(v2), ZipEntry::file("main.js", "v2")};

    // A package naming the installed plugin, offered under another id, and
    // one naming a new plugin, offered as the installed one: both are
    // refused and neither plugin folder is created, replaced or staged.
    struct Refused {
        const char* label;
        std::vector<ZipEntry> entries;
        std::string expected_id;
        std::string expected;
    };
    const Refused refused[] = {
        {"installed plugin under another id", keeper_v2, "other-key", "包内插件标识（keeper）与目录（other-key）不符"},
        {"new plugin as the installed one", {manifest_entry(manifest("newcomer")), ZipEntry::file("main.js", "")},
         "keeper", "包内插件标识（newcomer）与目录（keeper）不符"},
        {"empty expected id", keeper_v2, "", "包内插件标识（keeper）与目录（）不符"},
        {"expected id differing in case", keeper_v2, "Keeper", "包内插件标识（keeper）与目录（Keeper）不符"},
    };
    // An empty expected id is compared like any other and so refuses; only leaving it out or
    // sending null turns the comparison off.
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.label);
        const std::string path = package(c.entries);
        EXPECT_EQ(install_as(path, c.expected_id).error(), c.expected);
        EXPECT_FALSE(fs::exists(path));
        expect_keeper_untouched();
    }

    // The manifest's own rules come first: a package that fails them says so.
    const std::string invalid = package({manifest_entry(manifest("Bad-Id")), ZipEntry::file("main.js", "")});
    EXPECT_EQ(install_as(invalid, "keeper").error(), "manifest.id 需为小写字母开头的 3-63 位标识");
    expect_keeper_untouched();

    // A matching id installs, and so does a package without one (absent or
    // null), as before.
    Answer matching = install_as(package(keeper_v2), "keeper");
    ASSERT_TRUE(matching.ok) << matching.error();
    EXPECT_EQ(matching.value, v2);
    EXPECT_EQ(read_all(plugins_dir() / "keeper" / "main.js"), "v2");
    Answer unnamed = install_as(package({manifest_entry(manifest("newcomer")), ZipEntry::file("main.js", "")}), nullptr);
    ASSERT_TRUE(unnamed.ok) << unnamed.error();
    Answer absent = install({manifest_entry(manifest("third-one")), ZipEntry::file("main.js", "")});
    ASSERT_TRUE(absent.ok) << absent.error();
    EXPECT_EQ(plugin_folder_names(), (std::set<std::string>{"keeper", "newcomer", "third-one"}));

    // An expected id that is not text is refused before the package is read.
    const std::string kept = package(keeper_v2);
    const std::string refusal = install_as(kept, 7).error();
    EXPECT_EQ(refusal.rfind("invalid args `expectedId` for command `plugin_install`: ", 0), 0u) << refusal;
    EXPECT_TRUE(fs::exists(kept));
}

// The counterpart to the refusals above: a manifest of exactly 1,048,576 bytes, an id of 63
// characters and a version of 50 bytes are still accepted.
TEST_F(PluginInstall, LimitsOfTheManifestAndTheVersionAreInclusive) {
    std::string text = manifest("big-manifest").dump();
    text += std::string(1024 * 1024 - text.size(), ' ');
    Answer exact = install({ZipEntry::file("manifest.json", text), ZipEntry::file("main.js", "")});
    EXPECT_TRUE(exact.ok) << exact.error();

    // One letter and 62 digits make 63 characters; 64 are refused.
    Json value = manifest(std::string("a") + std::string(62, '9'));
    value["version"] = std::string(50, 'v');
    Answer longest = install({manifest_entry(value), ZipEntry::file("main.js", "")});
    EXPECT_TRUE(longest.ok) << longest.error();
}

// An entry name is either turned into a path below the plugin's folder or refused with the name as
// written in the archive. Any ".." part is refused, even in "a/../b.js", which would stay inside.
// Names with a drive and a separator or with two leading separators count as absolute, while
// "C:a.js" and "/a.js" are reported as leaving the folder.
TEST_F(PluginInstall, EntryNamesThatLeaveTheFolderAreRefused) {
    install_keeper();
    struct Case {
        std::string name;
        std::string expected;  // empty: installed at `installed_as`
        // Filled in for accepted names only, since a refused package has no installed file to look
        // for.
        std::string installed_as = "";
    };
    const Case cases[] = {
        {"./main.js", "", "main.js"},
        {"sub\\inner.js", "", "sub/inner.js"},
        {"a//b.js", "", "a/b.js"},
        {"a/./b.js", "", "a/b.js"},
        {"a/../b.js", "拒绝越界路径条目：a/../b.js"},
        {"../b.js", "拒绝越界路径条目：../b.js"},
        {"a\\..\\..\\b.js", "拒绝越界路径条目：a\\..\\..\\b.js"},
        {"..", "拒绝越界路径条目：.."},
        {"/a.js", "拒绝越界路径条目：/a.js"},
        {"\\a.js", "拒绝越界路径条目：\\a.js"},
        {"C:a.js", "拒绝越界路径条目：C:a.js"},
        {"z:", "拒绝越界路径条目：z:"},
        {"C:/a.js", "拒绝绝对路径条目：C:/a.js"},
        {"c:\\a.js", "拒绝绝对路径条目：c:\\a.js"},
        {"\\\\server\\share\\a.js", "拒绝绝对路径条目：\\\\server\\share\\a.js"},
        {"//server/share/a.js", "拒绝绝对路径条目：//server/share/a.js"},
        {"\\\\.\\COM1\\a.js", "拒绝绝对路径条目：\\\\.\\COM1\\a.js"},
        {"//./COM1/a.js", "拒绝绝对路径条目：//./COM1/a.js"},
        {"\\\\?\\C:\\a.js", "拒绝绝对路径条目：\\\\?\\C:\\a.js"},
        {"/\\a.js", "拒绝绝对路径条目：/\\a.js"},
        {"../", "拒绝越界路径条目：../"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The manifest points to entry.js, so the tested name may be main.js without colliding
        // with the entry file.
        Answer answer = install({manifest_entry(manifest("paths", "entry.js")), ZipEntry::file("entry.js", ""),
                                 ZipEntry::file(c.name, "payload")});
        if (c.expected.empty()) {
            ASSERT_TRUE(answer.ok) << answer.error();
            EXPECT_EQ(read_all(plugins_dir() / "paths" / c.installed_as), "payload");
            // The plugin is removed again, because the check after a later refusal expects
            // "keeper" to be alone in the folder.
            ASSERT_TRUE(harness.call("plugin_uninstall", {{"id", "paths"}}).ok);
        } else {
            EXPECT_EQ(answer.error(), c.expected);
            expect_keeper_untouched();
        }
    }
    // Nothing reached the folders around the plugins folder.
    EXPECT_FALSE(fs::exists(plugins_dir() / "b.js"));
    EXPECT_FALSE(fs::exists(plugins_dir().parent_path() / "b.js"));
    EXPECT_FALSE(fs::exists("/a.js"));
}

// Calls the path check directly, without a package. The stage path is just a prefix here; the test
// creates no such folder.
TEST(PluginEntryPath, NulAndJoining) {
    const fs::path stage = "/stage";
    // The length is given because a plain C string would end at the NUL and the check would see
    // just "a".
    auto nul = velmor::local::check_zip_entry_path(stage, std::string_view("a\0b.js", 6));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error().message, std::string("路径包含非法字符：") + std::string("a\0b.js", 6));
    auto joined = velmor::local::check_zip_entry_path(stage, "x\\y/./z.js");
    ASSERT_TRUE(joined.ok());
    // Backslashes act as separators and "." parts vanish, so the result is the stage followed by
    // x, y and z.js.
    EXPECT_EQ(joined.value(), fs::path("/stage/x/y/z.js"));
}

// libzip reads a NUL inside a stored name as a blank (and ends a Unicode
// Path name at it), so such an entry would install under another name than
// the archive gives: it is refused by its whole name, and nothing of the
// package is unpacked.
TEST_F(PluginInstall, EntryNamesHoldingANulAreRefusedByTheirWholeName) {
    install_keeper();
    // Explicit lengths keep the NUL and what follows it: 11 bytes here and 12 in the next line.
    const std::string in_name("lib\0evil.js", 11);
    const std::string in_unicode_name("main.js\0.png", 12);
    ZipEntry unicode = ZipEntry::file("other.js", "x");
    // The entry's ordinary name is harmless; the NUL sits in the Unicode Path field of the central
    // directory, which gives the entry its other name.
    unicode.central_extra = velmor::testing::unicode_path_field("other.js", in_unicode_name);
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string name;
    } cases[] = {
        {"in the stored name",
         {manifest_entry(manifest("nul-name")), ZipEntry::file("main.js", "1"), ZipEntry::file(in_name, "x")},
         in_name},
        {"in the manifest's own name",
         {ZipEntry::file("manifest.json" + std::string(1, '\0') + "x", manifest("nul-name").dump()),
          manifest_entry(manifest("nul-name")), ZipEntry::file("main.js", "1")},
         "manifest.json" + std::string(1, '\0') + "x"},
        {"in a Unicode Path name", {manifest_entry(manifest("nul-name")), ZipEntry::file("main.js", "1"), unicode},
         in_unicode_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Answer answer = install(c.entries);
        EXPECT_FALSE(answer.ok);
        // Compared as whole strings, NUL included, so a message cut off at the NUL would not
        // match.
        EXPECT_EQ(answer.error(), "路径包含非法字符：" + c.name);
        expect_keeper_untouched();
    }
}

// The number of entries is limited to 10,000, and the limit itself is allowed.
TEST_F(PluginInstall, PackagesOfMoreThanTenThousandEntriesAreRefusedBeforeUnpacking) {
    install_keeper();
    // The count includes the manifest and main.js. With 10,000 asked for, 9,998 files go into "f",
    // named after their position, the first being f/2.js.
    auto package_of = [](std::size_t count) {
        std::vector<ZipEntry> entries = {manifest_entry(manifest("many-files")), ZipEntry::stored("main.js", "1")};
        while (entries.size() < count)
            entries.push_back(ZipEntry::stored("f/" + std::to_string(entries.size()) + ".js", ""));
        return entries;
    };
    Answer refused = install(package_of(10'001));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error(), "插件包条目过多（超过 10000 个）");
    expect_keeper_untouched();

    Answer accepted = install(package_of(10'000));
    ASSERT_TRUE(accepted.ok) << accepted.error();
    // The 10,000 files, and the folder "f" that holds most of them.
    EXPECT_EQ(tree(plugins_dir() / "many-files").size(), 10'001u);
}

// The type is judged by the last extension of the last part of the name, ignoring case. So
// "a.b.css" and "..js" pass, while ".js" has no extension at all and "dir.js/x" is judged by "x".
// The list is exact: "a.woff" and "a.jpeg" are refused although woff2 and jpg are allowed.
TEST_F(PluginInstall, OnlyTheAllowedFileTypesAreUnpacked) {
    install_keeper();
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {"README.md", false}, {"LICENSE", false},   {".js", false},      {"a.jpeg", false},
        {"a.woff", false},    {"a.", false},        {"dir.js/x", false}, {"a.exe", false},
        {"Main.JS", true},    {"font.WOFF2", true}, {"x.svg", true},     {"y.json", true},
        {"..js", true},       {"a.b.css", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer = install({manifest_entry(manifest("types", "entry.js")), ZipEntry::file("entry.js", ""),
                                 ZipEntry::file(c.name, "x")});
        if (c.accepted) {
            ASSERT_TRUE(answer.ok) << answer.error();
            // Removed before the next row, since a refused row expects "keeper" to be the only
            // plugin.
            ASSERT_TRUE(harness.call("plugin_uninstall", {{"id", "types"}}).ok);
        } else {
            EXPECT_EQ(answer.error(), "插件包含不支持的文件类型：" + c.name);
            expect_keeper_untouched();
        }
    }
}

// Two limits are tested at their edges: 32 MiB for one file and 64 MiB for a package. The refused
// packages hold a few bytes and merely declare more, so the decision is made from the declared
// sizes.
TEST_F(PluginInstall, DeclaredSizeLimitsAreInclusiveAndTestedBeforeWriting) {
    // 33,554,432 bytes. A file of this size made of zeros compresses well, which keeps the test
    // package small.
    constexpr std::uint32_t kFileLimit = 32u * 1024 * 1024;
    const std::string limit_bytes(kFileLimit, '\0');

    Answer at_limit = install({manifest_entry(manifest("sizes")), ZipEntry::file("main.js", ""),
                               ZipEntry::file("big.js", limit_bytes)});
    ASSERT_TRUE(at_limit.ok) << at_limit.error();
    EXPECT_EQ(fs::file_size(plugins_dir() / "sizes" / "big.js"), kFileLimit);

    // Five real bytes with a declared size one above the limit: refused by the claim, before the
    // content matters.
    ZipEntry over = ZipEntry::file("big.js", "small");
    over.declared_size = kFileLimit + 1;
    EXPECT_EQ(install({manifest_entry(manifest("sizes")), ZipEntry::file("main.js", ""), over}).error(),
              "单文件超过解压上限：big.js");

    // The total counts every file, the manifest included, and no folder.
    const std::string manifest_text = manifest("sizes").dump();
    // Chosen so that the sum meets the total exactly: the manifest plus this rest is 32 MiB, and
    // main.js is another 32 MiB, which makes 67,108,864 bytes.
    const std::uint32_t rest = kFileLimit - static_cast<std::uint32_t>(manifest_text.size());
    ZipEntry huge_folder = ZipEntry::folder("assets/");
    // If folders counted, this claim would add 32 MiB and the exact package would be refused.
    huge_folder.declared_size = kFileLimit;
    std::vector<ZipEntry> exact = {ZipEntry::file("manifest.json", manifest_text), huge_folder,
                                   ZipEntry::file("main.js", limit_bytes), ZipEntry::file("b.js", std::string(rest, '\0'))};
    Answer total = install(exact);
    ASSERT_TRUE(total.ok) << total.error();

    ZipEntry one_more = ZipEntry::file("b.js", "tiny");
    // The single byte that takes the declared total above the limit.
    one_more.declared_size = rest + 1;
    exact.back() = one_more;
    const auto before = tree(plugins_dir() / "sizes");
    EXPECT_EQ(install(exact).error(), "插件包解压总量超过上限");
    EXPECT_EQ(tree(plugins_dir() / "sizes"), before);
    EXPECT_EQ(plugin_folder_names(), std::set<std::string>{"sizes"});
}

// Declared sizes decide the limits, so unpacking must hold each entry to its claim. All three
// entries claim 1000 bytes and pass the limits; then one deflated and one stored entry turn out
// longer and one shorter, and each ends the install.
TEST_F(PluginInstall, AnEntryThatInflatesPastItsDeclaredSizeFails) {
    install_keeper();
    // 48 MiB of zeros deflate to a few dozen KiB; the header claims 1,000.
    ZipEntry bomb = ZipEntry::file("bomb.js", std::string(48u * 1024 * 1024, '\0'));
    bomb.declared_size = 1000;
    ZipEntry stored = ZipEntry::stored("stored.js", std::string(5000, 'x'));
    stored.declared_size = 1000;
    ZipEntry shorter = ZipEntry::file("short.js", "abc");
    shorter.declared_size = 1000;
    for (const ZipEntry& entry : {bomb, stored, shorter}) {
        SCOPED_TRACE(entry.name);
        Answer answer = install({manifest_entry(manifest()), ZipEntry::file("main.js", ""), entry});
        EXPECT_EQ(answer.error(), "解压失败：Zip archive inconsistent");
        expect_keeper_untouched();
    }
}

// Other entries than the manifest get a message that names the method problem. The packages also
// lack main.js, so the expected texts show that unpacking is done before the entry file is looked
// for.
TEST_F(PluginInstall, OnlyStoredAndDeflatedUnencryptedEntriesAreRead) {
    install_keeper();
    ZipEntry encrypted = ZipEntry::file("secret.js", "x");
    encrypted.flags = 1;
    ZipEntry bzip2 = ZipEntry::stored("packed.js", "x");
    bzip2.method = 12;
    EXPECT_EQ(install({manifest_entry(manifest()), encrypted}).error(),
              "读取压缩条目失败：Encryption method not supported");
    EXPECT_EQ(install({manifest_entry(manifest()), bzip2}).error(),
              "读取压缩条目失败：Compression method not supported");
    expect_keeper_untouched();
}

// Several entries can end up at the path manifest.json. The one that was checked must be the one
// on disk, or the plugin would run under an id and entry that were never examined.
TEST_F(PluginInstall, TheCheckedManifestIsTheOneInstalled) {
    const Json checked = manifest("first-id");
    const std::vector<std::string> later_names = {"manifest.json", "./manifest.json", ".\\manifest.json",
                                                  "a/../manifest.json"};
    for (const std::string& name : later_names) {
        SCOPED_TRACE(name);
        // The second manifest has another id and an entry file that the package lacks, so its
        // taking effect would be seen in the answer, in the file or in the list.
        Answer answer = install({manifest_entry(checked), ZipEntry::file("main.js", ""),
                                 ZipEntry::file(name, manifest("second-id", "other.js").dump())});
        // This name leads to the same place but contains "..", so the path rule refuses the
        // package as a whole.
        if (name == "a/../manifest.json") {
            EXPECT_EQ(answer.error(), "拒绝越界路径条目：" + name);
            continue;
        }
        ASSERT_TRUE(answer.ok) << answer.error();
        EXPECT_EQ(answer.value, checked);
        EXPECT_EQ(read_all(plugins_dir() / "first-id" / "manifest.json"), checked.dump());
        EXPECT_EQ(harness.call("plugin_list_installed").value, Json::array({checked}));
    }
    // A copy that comes first in the archive does not win either.
    Answer first = install({ZipEntry::file("./manifest.json", manifest("second-id").dump()), manifest_entry(checked),
                            ZipEntry::file("main.js", "")});
    ASSERT_TRUE(first.ok) << first.error();
    EXPECT_EQ(read_all(plugins_dir() / "first-id" / "manifest.json"), checked.dump());
}

// An entry marked as a link is written as a regular file whose content is the link's target text.
// No link is created, so an entry can't lead out of the plugin's folder.
TEST_F(PluginInstall, LinkEntriesBecomePlainFiles) {
    const fs::path outside = home.path() / "outside";
    fs::create_directories(outside);
    Answer answer = install({manifest_entry(manifest()), ZipEntry::file("main.js", ""),
                             ZipEntry::link("evil.js", outside.string())});
    ASSERT_TRUE(answer.ok) << answer.error();
    const fs::path installed = plugins_dir() / "demo-plugin" / "evil.js";
    // Checked separately because is_regular_file follows links and can't tell on its own.
    EXPECT_FALSE(fs::is_symlink(installed));
    EXPECT_TRUE(fs::is_regular_file(installed));
    EXPECT_EQ(read_all(installed), outside.string());

    // A later entry below the "link" cannot reach the folder it names.
    Answer through = install({manifest_entry(manifest()), ZipEntry::file("main.js", ""),
                              ZipEntry::link("evil.js", outside.string()), ZipEntry::file("evil.js/x.js", "x")});
    EXPECT_EQ(through.error().rfind("创建目录失败：", 0), 0u) << through.error();
    EXPECT_TRUE(fs::is_empty(outside));
}

// A new version takes the place of the old folder and is not merged into it: old.js from version 1
// is gone afterwards.
TEST_F(PluginInstall, AReinstallReplacesTheWholeFolder) {
    Json v1 = manifest();
    Answer first = install({manifest_entry(v1), ZipEntry::file("main.js", "1"), ZipEntry::file("old.js", "1")});
    ASSERT_TRUE(first.ok) << first.error();
    Json v2 = manifest();
    v2["version"] = "2.0.0";
    Answer second = install({manifest_entry(v2), ZipEntry::file("main.js", "2")});
    ASSERT_TRUE(second.ok) << second.error();
    EXPECT_EQ(second.value, v2);
    EXPECT_EQ(tree(plugins_dir() / "demo-plugin"),
              (std::map<std::string, std::string>{{"main.js", "2"}, {"manifest.json", v2.dump()}}));
    EXPECT_EQ(plugin_folder_names(), std::set<std::string>{"demo-plugin"});

    // A package that fails part-way leaves the installed version whole.
    Json v3 = manifest();
    v3["version"] = "3.0.0";
    // The unsupported file stands last, behind valid entries, and the installed version 2 must
    // still be complete.
    Answer third = install({manifest_entry(v3), ZipEntry::file("main.js", "3"), ZipEntry::file("late.md", "")});
    EXPECT_EQ(third.error(), "插件包含不支持的文件类型：late.md");
    EXPECT_EQ(tree(plugins_dir() / "demo-plugin"),
              (std::map<std::string, std::string>{{"main.js", "2"}, {"manifest.json", v2.dump()}}));
    EXPECT_EQ(plugin_folder_names(), std::set<std::string>{"demo-plugin"});
}

// Swapping versions takes two steps: the old folder is moved aside, then the staged one is moved
// in. The test makes the second step fail and expects the first to be undone.
TEST_F(PluginInstall, TheSwitchRestoresTheOldVersionWhenTheNewOneCannotMoveIn) {
    Json v1 = manifest();
    ASSERT_TRUE(install({manifest_entry(v1), ZipEntry::file("main.js", "1")}).ok);
    const auto installed = tree(plugins_dir() / "demo-plugin");

    bool old_was_aside = false;
    // The hook runs between the two steps. It records that the old folder is out of the way, then
    // deletes the staged one, so the move that follows has no source.
    velmor::local::set_plugin_switch_hook_for_tests([&] {
        old_was_aside = !fs::exists(plugins_dir() / "demo-plugin");
        // Take the staged version away so that moving it in fails.
        for (const auto& entry : fs::directory_iterator(plugins_dir()))
            if (entry.path().filename().string().rfind(".stage-", 0) == 0)
                fs::remove_all(entry.path());
    });
    Json v2 = manifest();
    v2["version"] = "2.0.0";
    Answer answer = install({manifest_entry(v2), ZipEntry::file("main.js", "2")});
    // The hook holds references to this test's variables, so it must be taken out before they go
    // out of scope.
    velmor::local::set_plugin_switch_hook_for_tests(nullptr);

    EXPECT_TRUE(old_was_aside);
    EXPECT_EQ(answer.error(), "安装失败：No such file or directory");
    EXPECT_EQ(tree(plugins_dir() / "demo-plugin"), installed);
    // The list has no ".stage-" or set-aside folder either, so the failed switch cleaned up after
    // itself.
    EXPECT_EQ(plugin_folder_names(), std::set<std::string>{"demo-plugin"});
}

// The installer consumes packages from the download folder but must not delete a user's own file.
// What counts is where the path really lies, not how it is written.
TEST_F(PluginInstall, ThePackageIsDeletedOnlyInsideTheDownloadFolder) {
    const std::vector<ZipEntry> good = {manifest_entry(manifest()), ZipEntry::file("main.js", "")};
    const fs::path outside = home.path() / "mine";
    fs::create_directories(outside);
    // The folder must exist for the dotted path below, since the system resolves ".." by walking
    // through it.
    fs::create_directories(plugins_dir() / ".tmp");

    // Outside the download folder: installed, and the file stays.
    velmor::testing::write_zip(outside / "good.zip", good);
    EXPECT_TRUE(install((outside / "good.zip").string()).ok);
    EXPECT_TRUE(fs::exists(outside / "good.zip"));
    write_text(outside / "notes.txt", "not a zip");
    EXPECT_EQ(install((outside / "notes.txt").string()).error(), "插件包不是有效的 zip 文件");
    EXPECT_TRUE(fs::exists(outside / "notes.txt"));

    // Named through the download folder but lying outside it.
    const std::string dotted =
        (plugins_dir() / ".tmp" / fs::relative(outside / "notes.txt", plugins_dir() / ".tmp")).string();
    // The two assertions make sure that the path has the intended form and reaches the file;
    // otherwise the check after them would prove nothing.
    ASSERT_NE(dotted.find(".."), std::string::npos);
    ASSERT_TRUE(fs::exists(dotted));
    EXPECT_EQ(install(dotted).error(), "插件包不是有效的 zip 文件");
    EXPECT_TRUE(fs::exists(outside / "notes.txt"));

    // A link in the download folder: the link goes, its target stays.
    fs::create_symlink(outside / "good.zip", plugins_dir() / ".tmp" / "link.zip");
    EXPECT_TRUE(install((plugins_dir() / ".tmp" / "link.zip").string()).ok);
    EXPECT_FALSE(fs::is_symlink(plugins_dir() / ".tmp" / "link.zip"));
    EXPECT_TRUE(fs::exists(outside / "good.zip"));

    // Inside: gone after success and after failure.
    const std::string ok_path = package(good);
    EXPECT_TRUE(install(ok_path).ok);
    EXPECT_FALSE(fs::exists(ok_path));
    const std::string bad_path = raw_package("junk");
    EXPECT_FALSE(install(bad_path).ok);
    EXPECT_FALSE(fs::exists(bad_path));
}

// Six versions of one plugin are installed at once. Each install replaces the whole folder, so
// without turns one could move files while another is switching.
TEST_F(PluginInstall, InstallsOfOneIdTakeTurns) {
    constexpr int kVersions = 6;
    std::vector<std::string> paths;
    std::vector<std::map<std::string, std::string>> expected;
    for (int v = 0; v < kVersions; ++v) {
        Json value = manifest("busy-plugin");
        value["version"] = std::to_string(v);
        std::vector<ZipEntry> entries = {manifest_entry(value), ZipEntry::file("main.js", std::to_string(v))};
        std::map<std::string, std::string> files = {{"manifest.json", value.dump()}, {"main.js", std::to_string(v)}};
        for (int i = 0; i < 150; ++i) {
            // Each version keeps its 150 files in a folder of its own, such as v3/f0.js, so a
            // mixture of two versions matches none of the expected trees.
            const std::string name = "v" + std::to_string(v) + "/f" + std::to_string(i) + ".js";
            entries.push_back(ZipEntry::file(name, name));
            files[name] = name;
        }
        files["v" + std::to_string(v) + "/"] = "";
        paths.push_back(package(entries));
        expected.push_back(files);
    }
    std::vector<std::future<Answer>> answers;
    for (const std::string& path : paths)
        answers.push_back(harness.start("plugin_install", {{"tmpPath", path}}));
    for (auto& answer : answers) {
        Answer got = answer.get();
        EXPECT_TRUE(got.ok) << got.error();
    }
    const auto installed = tree(plugins_dir() / "busy-plugin");
    // The order of the installs is not fixed, so any version may be the last, but the folder must
    // equal one of them completely.
    EXPECT_NE(std::find(expected.begin(), expected.end(), installed), expected.end());
    EXPECT_EQ(plugin_folder_names(), std::set<std::string>{"busy-plugin"});
}

// An id is checked for its form before the folder is looked up, so ".tmp" and "../demo-plugin" are
// refused as invalid. A well-formed id without a folder, or one that names a regular file, counts
// as not installed.
TEST_F(PluginInstall, UninstallChecksTheIdAndTheFolder) {
    ASSERT_TRUE(install({manifest_entry(manifest()), ZipEntry::file("main.js", "")}).ok);
    write_text(plugins_dir() / "plain-file", "x");
    const fs::path outside = home.path() / "linked";
    write_text(outside / "keep.js", "keep");
    fs::create_symlink(outside, plugins_dir() / "linked-plugin");

    struct Case {
        std::string id;
        std::string expected;  // empty: removed
    } cases[] = {
        {"ab", "非法的插件 id"},      {"Abc", "非法的插件 id"},         {"../demo-plugin", "非法的插件 id"},
        {".tmp", "非法的插件 id"},    {"absent-plugin", "插件未安装"}, {"plain-file", "插件未安装"},
        {"demo-plugin", ""},          {"demo-plugin", "插件未安装"},    {"linked-plugin", ""},
    };
    // The rows build on each other: "demo-plugin" is removed by one row and is not installed in
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Answer answer = harness.call("plugin_uninstall", {{"id", c.id}});
        if (c.expected.empty()) {
            EXPECT_TRUE(answer.ok) << answer.error();
            EXPECT_EQ(answer.value, nullptr);
            // symlink_status looks at the link itself, so a link left behind would count as still
            // present even if its target were gone.
            EXPECT_FALSE(fs::exists(fs::symlink_status(plugins_dir() / c.id)));
        } else {
            EXPECT_EQ(answer.error(), c.expected);
        }
    }
    // Removing a linked plugin removes the link, not what it points to.
    EXPECT_EQ(read_all(outside / "keep.js"), "keep");
    EXPECT_TRUE(fs::exists(plugins_dir() / "plain-file"));
}

// Listing reads the folders on disk, so the test plants them directly and doesn't install
// anything. A folder is listed when its name has a valid form and its manifest passes the checks.
TEST(PluginList, ShowsValidPluginFoldersOnly) {
    TempHome home;
    Harness harness;
    EXPECT_EQ(harness.call("plugin_list_installed").value, Json::array());

    const fs::path plugins = plugins_dir();
    // Writes a manifest into a named folder. Folder and manifest id are separate arguments, so the
    // two can be made to differ.
    auto put = [&](const std::string& folder, const std::string& text) {
        write_text(plugins / folder / "manifest.json", text);
    };
    put("good-one", manifest("good-one").dump());
    put("named-else", manifest("real-id").dump());  // listed with the manifest's id
    // This and the next two hold valid manifests and are kept out by their folder names alone: the
    // download folder, a staged version and a version moved aside.
    put(".tmp", manifest("tmp-plugin").dump());
    put(".stage-good-one-1", manifest("good-one").dump());
    put(".old-good-one-1", manifest("good-one").dump());
    // The manifest's id is well-formed; the capitals in the folder's name are what excludes it.
    put("Bad-Name", manifest("bad-name").dump());
    put("broken-json", "{");
    put("no-entry", Json{{"format", "velmor-plugin"}, {"id", "no-entry"}, {"version", "1"}}.dump());
    fs::create_directories(plugins / "empty-folder");
    write_text(plugins / "plain-file", manifest("plain-file").dump());
    const fs::path outside = home.path() / "elsewhere";
    write_text(outside / "manifest.json", manifest("linked-one").dump());
    // A link to a folder outside counts as a plugin folder and is listed with the others.
    fs::create_symlink(outside, plugins / "linked-one");

    Json listed = harness.call("plugin_list_installed").value;
    std::set<std::string> ids;
    for (const Json& item : listed)
        ids.insert(item["id"].get<std::string>());
    // The set alone would hide a plugin that was listed twice, so the number of items is checked
    // as well.
    EXPECT_EQ(listed.size(), 3u);
    EXPECT_EQ(ids, (std::set<std::string>{"good-one", "real-id", "linked-one"}));
}

}  // namespace
