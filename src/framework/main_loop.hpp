#pragma once

// The one door to the main loop. Everything GTK and WebKit do happens on the
// main thread; a request from another thread reaches it through dispatch(),
// in the order the requests were made.

#include <functional>

namespace velmor::framework {

enum class When {
    // On the main thread: at once, inside the caller. From any other thread:
    // queued to the main loop.
    Soon,
    // Always queued, even on the main thread (window destruction, which must
    // never happen inside the caller).
    Queued,
};

// Makes the calling thread the main thread and keeps the default main
// context owned by it for the life of the process, so that a dispatch from
// another thread is always queued and never runs on the calling thread (which
// g_main_context_invoke_full would otherwise do while nobody owns the
// context, for instance after the loop has ended).
void claim_main_thread();
bool on_main_thread();

void dispatch(std::function<void()> task, When when = When::Soon);

}  // namespace velmor::framework
