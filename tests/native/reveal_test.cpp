#include "host/host.hpp"
#include "support/delayed_tasks.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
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

// The threads of this process, as the system lists them.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

TEST(DelayedTasks, RunInTheOrderTheyAreDue) {
    velmor::DelayedTasks tasks;
    std::mutex mutex;
    std::vector<int> ran;
    std::promise<void> both;
    tasks.after(std::chrono::milliseconds(40), [&] {
        std::lock_guard lock(mutex);
        ran.push_back(2);
        both.set_value();
    });
    tasks.after(std::chrono::milliseconds(0), [&] {
        std::lock_guard lock(mutex);
        ran.push_back(1);
    });
    both.get_future().wait();
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(DelayedTasks, StopDropsWhatWaitsAndEndsTheThread) {
    const std::size_t before = thread_count();
    std::atomic<int> ran{0};
    {
        velmor::DelayedTasks tasks;
        tasks.after(std::chrono::hours(1), [&] { ++ran; });
        EXPECT_EQ(thread_count(), before + 1);
        tasks.stop();
        EXPECT_EQ(thread_count(), before);
        tasks.after(std::chrono::milliseconds(0), [&] { ++ran; });  // dropped: stopped
        EXPECT_EQ(thread_count(), before);
    }
    {
        velmor::DelayedTasks dropped_with_its_owner;
        dropped_with_its_owner.after(std::chrono::hours(1), [&] { ++ran; });
    }
    EXPECT_EQ(thread_count(), before);
    EXPECT_EQ(ran.load(), 0);
}

// Start-up's fallback reveal is due eight seconds later: an application that
// ends before that leaves no thread behind that would then use it.
TEST(Reveal, TheFallbackRevealEndsWithTheApplication) {
    const std::size_t before = thread_count();
    {
        velmor::testing::TempHome home;
        velmor::testing::Harness harness;
        velmor::host::app_setup(harness.services);
        EXPECT_TRUE(harness.app.recorded().empty());
    }
    EXPECT_LE(thread_count(), before);
}

TEST(Reveal, AnInstallerStartedEndsTheApplicationOnceDue) {
    const std::size_t before = thread_count();
    {
        velmor::testing::Harness harness;
        velmor::host::exit_after_installer(harness.services);
        EXPECT_TRUE(harness.app.wait_for_request("exit 0")) << "asked for the exit";
    }
    {
        velmor::testing::Harness harness;
        velmor::host::exit_after_installer(harness.services);
    }  // gone before it was due
    EXPECT_LE(thread_count(), before);
}

}  // namespace
