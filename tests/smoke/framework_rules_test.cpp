// The framework's rules that need no window: the MIME table of both schemes
// (a module served with another type is refused by the engine), the origin
// test that the bridge and the navigation policy rely on, and the reading of
// the page's open-dialog options.

#include "framework/dialogs.hpp"
#include "framework/schemes.hpp"

#include <gtest/gtest.h>

namespace {

using velmor::Json;
namespace framework = velmor::framework;

TEST(MimeTypes, ByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/js/api.js", "text/javascript"},
        {"/plugins/x/entry.mjs", "text/javascript"},
        {"/css/app.css", "text/css"},
        {"/assets/katex/fonts/KaTeX_Main-Regular.woff2", "font/woff2"},
        {"/assets/katex/fonts/KaTeX_Main-Regular.woff", "font/woff"},
        {"/assets/katex/fonts/KaTeX_Main-Regular.ttf", "font/ttf"},
        {"/assets/logo-cap.png", "image/png"},
        {"/a/picture.JPG", "image/jpeg"},
        {"/a/icon.svg", "image/svg+xml"},
        {"/favicon.ico", "image/x-icon"},
        {"/manifest.json", "application/json"},
        {"/.htaccess", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(framework::mime_type_for(path), type);
    }
}

TEST(AppOrigin, OnlyOurOwnPages) {
    const std::pair<const char*, bool> cases[] = {
        {"app://localhost/index.html", true},
        {"app://localhost/", true},
        {"app://localhost", true},
        {"app://localhost.evil/index.html", false},
        {"app://localhostx/index.html", false},
        {"app://other/index.html", false},
        {"asset://localhost/index.html", false},
        {"http://localhost/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [uri, expected] : cases) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(framework::is_app_uri(uri), expected);
    }
    EXPECT_FALSE(framework::is_app_uri(nullptr));
}

TEST(OpenDialogOptions, ReadsWhatThePageSends) {
    auto read = framework::read_open_dialog_options(Json::parse(
        R"({"directory":false,"multiple":true,"filters":[{"name":"图片","extensions":["png","jpg"]}]})"));
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read.value().directory);
    EXPECT_TRUE(read.value().multiple);
    ASSERT_EQ(read.value().filters.size(), 1u);
    EXPECT_EQ(read.value().filters[0].name, "图片");
    EXPECT_EQ(read.value().filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));

    auto empty = framework::read_open_dialog_options(Json::parse(R"({"directory":true})"));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().directory);
    EXPECT_TRUE(empty.value().filters.empty());
}

TEST(OpenDialogOptions, RefusesMalformedOptions) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", "dialog options must be an object"},
        {R"({"multiple":"yes"})", "dialog option multiple must be a boolean"},
        {R"({"filters":{}})", "dialog filters must be an array"},
        {R"({"filters":[1]})", "a dialog filter must be an object"},
        {R"({"filters":[{"extensions":["a"]}]})", "a dialog filter needs a name"},
        {R"({"filters":[{"name":"x","extensions":"a"}]})", "a dialog filter needs a list of extensions"},
        {R"({"filters":[{"name":"x","extensions":[3]}]})", "a dialog filter extension must be a string"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto read = framework::read_open_dialog_options(Json::parse(text));
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message, message);
    }
}

}  // namespace
