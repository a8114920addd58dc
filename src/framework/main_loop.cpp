#include "framework/main_loop.hpp"

#include "framework/guard.hpp"

#include <glib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velmor::framework {

namespace {

std::atomic<std::thread::id> g_main_thread{};

// Requests from other threads wait here for the main loop, in the order in
// which they were made. The first one of a batch schedules one source, which
// runs all that are queued by the time it runs: answers of the pool that come
// ready together cost the main loop one wake-up, not one each.
class Inbox {
public:
    void post(std::function<void()> task) {
        bool schedule = false;
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
            schedule = !std::exchange(m_scheduled, true);
        }
        if (schedule)
            g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, &Inbox::drain, this, nullptr);
    }

private:
    static gboolean drain(gpointer self) {
        auto* inbox = static_cast<Inbox*>(self);
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(inbox->m_mutex);
            batch.swap(inbox->m_tasks);
            // What is posted from now on schedules a source of its own, so a
            // task that waits for another thread never waits for this batch.
            inbox->m_scheduled = false;
        }
        // A main-loop source: the C frames of GLib are below.
        for (const auto& task : batch)
            run_guarded(task);
        // The tasks and whatever they captured are released here, on the main
        // thread.
        return G_SOURCE_REMOVE;
    }

    std::mutex m_mutex;
    std::vector<std::function<void()>> m_tasks;
    bool m_scheduled = false;
};

Inbox& inbox() {
    // Never destroyed: worker threads may still post while the process ends.
    static Inbox* instance = new Inbox;
    return *instance;
}

struct Task {
    std::function<void()> run;
};

gboolean run_task(gpointer data) {
    // A main-loop source, as above.
    run_guarded(static_cast<Task*>(data)->run);
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void claim_main_thread() {
    g_main_thread = std::this_thread::get_id();
    g_main_context_acquire(g_main_context_default());
}

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void dispatch(std::function<void()> task, When when) {
    if (!on_main_thread()) {
        inbox().post(std::move(task));
        return;
    }
    if (when == When::Soon) {
        // At once, inside the caller, which is often itself a callback of
        // GLib's (a signal, a source): guarded as a queued task would be.
        run_guarded(task);
        return;
    }
    // A queued request waits for the loop, behind what is already queued at
    // the same priority.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, new Task{std::move(task)}, free_task);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace velmor::framework
