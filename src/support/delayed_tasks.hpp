#pragma once

// Work that is due later (the fallback reveal of the main window, the exit
// after an installer started) runs on one thread of its own, which the owner
// stops: stop() drops what is still waiting and joins the thread, so no
// delayed task outlives the objects it uses. The thread starts with the
// first task.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace velmor {

class DelayedTasks {
public:
    DelayedTasks() = default;
    ~DelayedTasks();  // stop()
    DelayedTasks(const DelayedTasks&) = delete;
    DelayedTasks& operator=(const DelayedTasks&) = delete;

    // Runs the task on the thread once the delay has passed, unless stop()
    // comes first. After stop() a task is dropped at once.
    void after(std::chrono::milliseconds delay, std::function<void()> task);

    // Drops the waiting tasks, waits for one that runs, and joins the
    // thread. Safe to call more than once; not from a task.
    void stop();

    // How many tasks wait for their time (one that runs no longer counts).
    std::size_t waiting();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_due;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace velmor
