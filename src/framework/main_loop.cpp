#include "framework/main_loop.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace velmor::framework {

namespace {

std::atomic<std::thread::id> g_main_thread{};

struct Task {
    std::function<void()> run;
};

gboolean run_task(gpointer data) {
    // No exception may unwind through GLib's C frames.
    try {
        static_cast<Task*>(data)->run();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

// The destroy notify: the task (and whatever it captured) is released on the
// main thread once it has run.
void free_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void claim_main_thread() {
    g_main_thread = std::this_thread::get_id();
    g_main_context_acquire(g_main_context_default());
}

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void dispatch(std::function<void()> task, When when) {
    auto* owned = new Task{std::move(task)};
    if (when == When::Queued && on_main_thread()) {
        // g_main_context_invoke_full would run this inside the caller; a
        // queued request waits for the loop, behind what is already queued at
        // the same priority.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, run_task, owned, free_task);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
        return;
    }
    g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_task, owned, free_task);
}

}  // namespace velmor::framework
