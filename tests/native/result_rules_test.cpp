// Asking a failed result for its value (or a successful one for its error)
// is a fault of the caller: it stops the process with a message, and never
// throws an exception that could cross a C callback, a signal handler or a
// thread's entry.

#include "support/result.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using velmor::fail;
using velmor::Result;

TEST(ResultDeathTest, MisuseStopsWithAMessage) {
    // The threadsafe style runs each death check in a child that starts the test binary anew and
    // replays this test up to that check, so building the table must have no lasting side effects.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> misuse;
        // A regular expression searched for in what the child writes to stderr; the parentheses
        // are escaped because they would otherwise form a group.
        const char* message;
    } cases[] = {
        {"the value of a failure",
         [] {
             Result<int> failed = fail("the disk is full");
             (void)failed.value();
         },
         "value\\(\\) of a failed result: the disk is full"},
        {"the value of a const failure",
         [] {
             const Result<std::string> failed = fail("no such file");
             (void)failed.value();
         },
         "value\\(\\) of a failed result: no such file"},
        {"the value moved out of a failure",
         [] {
             // A move-only type has to be taken from an rvalue, so this case covers the check on
             // that path.
             Result<std::unique_ptr<int>> failed = fail("out of memory");
             (void)std::move(failed).value();
         },
         "value\\(\\) of a failed result: out of memory"},
        {"the value of a failed action",
         [] {
             Result<void> failed = fail("refused");
             failed.value();
         },
         "value\\(\\) of a failed result: refused"},
        {"the error of a success",
         [] {
             Result<int> done = 3;
             (void)done.error();
         },
         "error\\(\\) of a successful result"},
        {"the error taken from a success",
         [] {
             Result<int> done = 3;
             (void)done.release_error();
         },
         "error\\(\\) of a successful result"},
        {"the error of a successful action",
         [] {
             Result<void> done;
             (void)done.error();
         },
         "error\\(\\) of a successful result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Passes only if the child dies with a matching message; an exception escaping the lambda
        // counts as a failure, which holds misuse to stopping rather than throwing.
        EXPECT_DEATH(c.misuse(), c.message);
    }
}

TEST(Result, GivesWhatItHolds) {
    Result<std::string> done = std::string("text");
    // ASSERT leaves the test here on failure, since calling value() on a failed result would end
    // the whole test process.
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done.value(), "text");
    // The moving read comes last because the string may be gone from done afterwards.
    EXPECT_EQ(std::move(done).value(), "text");
    Result<int> failed = fail("why");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "why");
    EXPECT_EQ(failed.release_error().message, "why");
    Result<void> nothing;
    EXPECT_TRUE(nothing.ok());
    // There is no value to compare, so returning at all is the check.
    nothing.value();
}

}  // namespace
