/*
 * Checks how the host swaps its splash screen for the main window, and how delayed work runs in
 * order, is dropped and ends its thread. The window tests hand a FakeApp to the host's functions
 * and compare the whole list of requests it recorded, so order and repeats count as much as
 * content. The thread tests note the process's thread ids before they start anything, then wait
 * until no id outside that set is left. Tests that call app_setup make a TempHome before the
 * harness, so the folders outlive the services that use them.
 */
#include "host/host.hpp"
#include "support/delayed_tasks.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using velmor::testing::FakeApp;
using velmor::testing::eventually;
using Requests = std::vector<std::string>;

// Both calls share one flag, and the list is compared whole, so a second reveal would show as
// extra entries.
TEST(Reveal, ShowsFocusesThenDestroysSplashOnce) {
    FakeApp app;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    velmor::host::reveal_main_window(flag, app);
    velmor::host::reveal_main_window(flag, app);
    EXPECT_EQ(app.recorded(), (Requests{"show main", "focus main", "destroy splashscreen"}));
}

TEST(Reveal, TwoRacingTriggersRevealOnce) {
    // A single round could pass by luck of timing. A new app and flag per round make each one a
    // full race, and the assertion stops at the first round that fails and prints its number.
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
    // The first call finds the splash alone. The second uses the same flag after main has appeared
    // and must add nothing, so a reveal counts as done even when it had no main window to show.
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
    // Near misses in case, trailing space and length, the splash's own label and an empty one: the
    // label has to match exactly.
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
    // Still one entry: the first call made the fake drop the splash from its windows, and the
    // second must ask for nothing more.
    EXPECT_EQ(app.recorded(), (Requests{"destroy splashscreen"}));
}

TEST(Reveal, SetupRevealsOnFirstAppReadyOnly) {
    velmor::testing::TempHome home;
    velmor::testing::Harness harness;
    velmor::host::app_setup(harness.services);
    // An assertion that ends the test, because the next line reads element 0.
    ASSERT_EQ(harness.app.asset_folders.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(harness.app.asset_folders[0]));
    EXPECT_TRUE(harness.app.recorded().empty());
    // emit runs the listeners before it returns, so the requests can be compared without waiting.
    harness.app.emit(velmor::host::kAppReadyEvent, nullptr);
    harness.app.emit(velmor::host::kAppReadyEvent, nullptr);
    EXPECT_EQ(harness.app.recorded(), (Requests{"show main", "focus main", "destroy splashscreen"}));
}

// The ids of this process's threads, as the system lists them. A joined
// thread stays listed for a moment after join() returns, until the system
// has reaped it, so a test waits for the threads it started to go.
std::set<std::string> thread_ids() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// How many threads run now that did not when `before` was taken.
std::size_t threads_since(const std::set<std::string>& before) {
    // Counts new ids and ignores threads that have ended: with {10, 11} before and {10, 12} now
    // the result is 1.
    std::size_t count = 0;
    for (const auto& id : thread_ids())
        count += before.count(id) == 0 ? 1 : 0;
    return count;
}

TEST(DelayedTasks, RunInTheOrderTheyAreDue) {
    velmor::DelayedTasks tasks;
    std::mutex mutex;
    std::vector<int> ran;
    std::promise<void> both;
    // The later task is queued first, so running them in the order they were queued would give {2,
    // 1}.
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
    // The promise is set while the task still holds the mutex, so taking it here waits until the
    // task has let go of it.
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(DelayedTasks, StopDropsWhatWaitsAndEndsTheThread) {
    const auto before = thread_ids();
    const auto all_gone = [&] { return threads_since(before) == 0; };
    std::atomic<int> ran{0};
    {
        velmor::DelayedTasks tasks;
        // Due in an hour, so a stop() that waited for the task instead of dropping it would hang
        // the test.
        tasks.after(std::chrono::hours(1), [&] { ++ran; });
        EXPECT_EQ(threads_since(before), 1u);
        tasks.stop();
        EXPECT_TRUE(eventually(all_gone));
        tasks.after(std::chrono::milliseconds(0), [&] { ++ran; });  // dropped: stopped
        EXPECT_EQ(threads_since(before), 0u);
    }
    {
        // The same without stop(): leaving the scope has to drop the task and end the thread.
        velmor::DelayedTasks dropped_with_its_owner;
        dropped_with_its_owner.after(std::chrono::hours(1), [&] { ++ran; });
        EXPECT_EQ(threads_since(before), 1u);
    }
    EXPECT_TRUE(eventually(all_gone));
    EXPECT_EQ(ran.load(), 0);
}

// Start-up's fallback reveal is due eight seconds later: it waits on the
// application's delayed work, so an application that ends before that leaves
// no thread behind that would then use it.
TEST(Reveal, TheFallbackRevealEndsWithTheApplication) {
    const auto before = thread_ids();
    {
        velmor::testing::TempHome home;
        velmor::testing::Harness harness;
        velmor::host::app_setup(harness.services);
        // The fallback is queued but has not run, so the harness is destroyed with it still
        // waiting.
        EXPECT_EQ(harness.services.delayed.waiting(), 1u);
        EXPECT_TRUE(harness.app.recorded().empty());
    }
    EXPECT_TRUE(eventually([&] { return threads_since(before) == 0; }));
}

TEST(Reveal, AnInstallerStartedEndsTheApplicationOnceDue) {
    const auto before = thread_ids();
    {
        velmor::testing::Harness harness;
        velmor::host::exit_after_installer(harness.services);
        EXPECT_TRUE(harness.app.wait_for_request("exit 0")) << "asked for the exit";
    }
    {
        velmor::testing::Harness harness;
        velmor::host::exit_after_installer(harness.services);
        // The exit is still waiting when the scope ends, so this harness goes away before the task
        // can use its app.
        EXPECT_EQ(harness.services.delayed.waiting(), 1u);
    }  // gone before it was due
    EXPECT_TRUE(eventually([&] { return threads_since(before) == 0; }));
}

}  // namespace
