// The cookie jar's own operations keep no memory per call: restoring the
// stored cookies at start-up and clearing the jar at sign-out go through a
// pooled handle each time, and the handle's reset must not leave anything of
// the previous use behind.

#include "session/http_client.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#ifndef __has_feature
#define __has_feature(x) 0
#endif

namespace {

namespace session = velmor::session;

TEST(CookieJarMemory, AddingAndClearingCookiesKeepsTheHeapFlat) {
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "under AddressSanitizer the heap is its own; its leak check covers this";
#endif
    auto created = session::HttpClient::create();
    ASSERT_TRUE(created.ok()) << created.error().message;
    session::HttpClient& client = *created.value();
    auto round = [&](int times) {
        for (int i = 0; i < times; ++i) {
            ASSERT_TRUE(client.add_host_cookie("127.0.0.1", "PHPSESSID", "abc" + std::to_string(i % 10)));
            client.clear_cookie_jar();
        }
    };
    round(100);  // the pooled handle and the jar's first cookie
    const std::size_t before = ::mallinfo2().uordblks;
    round(20'000);
    const std::size_t after = ::mallinfo2().uordblks;
    // 40,000 uses of the handle: a few bytes kept per use would be a
    // megabyte and more.
    EXPECT_LT(after > before ? after - before : 0, 128u * 1024)
        << "the heap grew from " << before << " to " << after << " bytes";
}

}  // namespace
