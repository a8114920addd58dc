#pragma once

// A fixed pool of worker threads for blocking command bodies. It has at least
// eight workers whatever the core count, so that two long downloads on a
// two-core machine still leave workers for the page's other calls.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmor {

class TaskPool {
public:
    explicit TaskPool(unsigned workers = default_worker_count());
    ~TaskPool();  // finishes the queued tasks, then joins
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> task);
    // Blocks until no task is queued or running.
    void wait_idle();

    static unsigned default_worker_count();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    unsigned m_running = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

}  // namespace velmor
