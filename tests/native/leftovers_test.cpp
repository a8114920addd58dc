// Start-up clears away what killed writes left behind, telling them by the
// process id in their names: those of processes that are gone go, those of a
// running process stay.

#include "host/host.hpp"
#include "local/local.hpp"
#include "support/devhost.hpp"
#include "support/files.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace local = velmor::local;
using velmor::Json;
using velmor::testing::Harness;
using velmor::testing::TempHome;
using velmor::testing::write_text;

std::string manifest(const std::string& id) {
    return Json{{"format", "velmor-plugin"}, {"id", id}, {"version", "1.0.0"}, {"entry", "main.js"}}.dump();
}

TEST(Leftovers, StartUpRemovesThoseOfGoneProcessesOnly) {
    TempHome home;
    // A data folder of the user's choice, so that the default folder, where
    // "location.json" is written, is swept as well.
    const fs::path default_dir = home.path() / "data" / "VelmorClientWeb";
    const fs::path data = home.path() / "chosen";
    fs::create_directories(data);
    write_text(default_dir / "location.json", Json{{"dir", data.string()}}.dump());
    ASSERT_EQ(local::current_data_dir(), data);

    const std::string gone = std::to_string(velmor::testing::ended_process_id());
    const std::string running = std::to_string(::getppid());
    const std::string own = std::to_string(::getpid());
    const fs::path outside = home.path() / "outside";
    struct Case {
        fs::path path;
        bool stays;
        const char* what;
    } cases[] = {
        {data / ("exam_1_draft.json.tmp-" + gone + "-0"), false, "a whole-file write of a gone process"},
        {data / ("exam_1_draft.json.tmp-" + running + "-0"), true, "one of a running process"},
        {data / ("cookies.json.tmp-" + own + "-3"), false, "one with this process's id, from before it started"},
        {data / "local_papers" / ("7.json.tmp-" + gone + "-12"), false, "one in a folder"},
        {data / "plugins" / "demo-plugin" / "lib" / ("x.js.tmp-" + gone + "-1"), false, "one deep down"},
        {data / ("local_papers.tmp-" + gone + "-4") / "1.json", false, "a folder copy of a location change"},
        {data / "themes" / ("a.json.new-" + gone + "-2"), false, "an unfinished theme of a gone process"},
        {data / "themes" / ("b.json.new-" + running + "-2"), true, "an unfinished theme of a running process"},
        {data / "plugins" / (".stage-demo-plugin-" + gone) / "main.js", false, "a staging folder"},
        {data / "plugins" / (".stage-demo-plugin-" + running) / "main.js", true, "a running installation"},
        {data / "plugins" / (".old-demo-plugin-" + gone) / "main.js", false, "an old version that was replaced"},
        {default_dir / ("location.json.tmp-" + gone + "-9"), false, "a marker write in the default folder"},
        {data / "plugins" / "demo-plugin" / "main.js", true, "an installed plugin"},
        {data / "exam_1_draft.json", true, "data"},
        {data / ("a.json.new-" + gone + "-2"), true, "the theme pattern outside the themes folder"},
        {data / ("notes.tmp-" + gone), true, "no counter"},
        {data / ("notes.tmp-" + gone + "-x"), true, "no number"},
        {data / ("notes.tmp-x-" + gone), true, "no process id"},
        {data / "plugins" / ".tmp" / ("pkg_" + gone + "_1.zip"), true, "a downloaded package"},
        {outside / ("x.tmp-" + gone + "-0"), true, "behind a link"},
    };
    for (const auto& c : cases)
        write_text(c.path, c.what);
    fs::create_directory_symlink(outside, data / "linked");
    // An installation killed between moving the old version aside and
    // moving the new one in: the old version is all there is.
    write_text(data / "plugins" / (".old-kept-plugin-" + gone) / "manifest.json", manifest("kept-plugin"));
    write_text(data / "plugins" / (".old-kept-plugin-" + gone) / "main.js", "export default 1;");

    Harness harness;
    velmor::host::app_setup(harness.services);
    // Revealed at once, so that the fallback reveal, due after the test,
    // has nothing left to do.
    harness.app.emit(velmor::host::kAppReadyEvent, nullptr);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fs::exists(c.path), c.stays) << c.path;
    }
    EXPECT_FALSE(fs::exists(data / "plugins" / (".old-kept-plugin-" + gone)));
    EXPECT_EQ(velmor::testing::read_text(data / "plugins" / "kept-plugin" / "main.js"), "export default 1;");
    Json listed = harness.expect_ok("plugin_list_installed");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "kept-plugin");
}

}  // namespace
