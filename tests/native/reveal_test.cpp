#include "host/host.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using velmor::testing::FakeApp;
using Requests = std::vector<std::string>;

TEST(Reveal, ShowsFocusesThenDestroysSplashOnce) {
    FakeApp app;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    velmor::host::reveal_main_window(flag, app);
    velmor::host::reveal_main_window(flag, app);
    EXPECT_EQ(app.recorded(), (Requests{"show main", "focus main", "destroy splashscreen"}));
}

TEST(Reveal, TwoRacingTriggersRevealOnce) {
    for (int round = 0; round < 200; ++round) {
        FakeApp app;
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::thread a([&] { velmor::host::reveal_main_window(flag, app); });
        std::thread b([&] { velmor::host::reveal_main_window(flag, app); });
        a.join();
        b.join();
        ASSERT_EQ(app.recorded(), (Requests{"show main", "focus main", "destroy splashscreen"})) << round;
    }
}

TEST(Reveal, MissingMainIsNotRetried) {
    FakeApp app;
    app.windows = {velmor::host::kSplashLabel};
    auto flag = std::make_shared<std::atomic<bool>>(false);
    velmor::host::reveal_main_window(flag, app);
    app.windows.push_back(velmor::host::kMainLabel);
    velmor::host::reveal_main_window(flag, app);
    EXPECT_EQ(app.recorded(), (Requests{"destroy splashscreen"}));
}

TEST(Reveal, ClosedSplashOnlyShowsMain) {
    FakeApp app;
    app.windows = {velmor::host::kMainLabel};
    auto flag = std::make_shared<std::atomic<bool>>(false);
    velmor::host::reveal_main_window(flag, app);
    EXPECT_EQ(app.recorded(), (Requests{"show main", "focus main"}));
}

TEST(Reveal, OnlyTheWindowLabelledMainTakesTheSplashWithIt) {
    for (const char* label : {"Main", "main ", "splashscreen", "mainx", ""}) {
        SCOPED_TRACE(label);
        FakeApp app;
        velmor::host::on_main_window_destroyed(label, app);
        EXPECT_TRUE(app.recorded().empty());
    }
    FakeApp app;
    velmor::host::on_main_window_destroyed("main", app);
    EXPECT_EQ(app.recorded(), (Requests{"destroy splashscreen"}));
    velmor::host::on_main_window_destroyed("main", app);  // splash already gone
    EXPECT_EQ(app.recorded(), (Requests{"destroy splashscreen"}));
}

TEST(Reveal, SetupRevealsOnFirstAppReadyOnly) {
    velmor::testing::TempHome home;
    velmor::testing::Harness harness;
    velmor::host::app_setup(harness.services);
    ASSERT_EQ(harness.app.asset_folders.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(harness.app.asset_folders[0]));
    EXPECT_TRUE(harness.app.recorded().empty());
    harness.app.emit(velmor::host::kAppReadyEvent, nullptr);
    harness.app.emit(velmor::host::kAppReadyEvent, nullptr);
    EXPECT_EQ(harness.app.recorded(), (Requests{"show main", "focus main", "destroy splashscreen"}));
}

}  // namespace
