/*
 * Worker threads take tasks from one shared queue in the order they were added. The queue, the
 * running count and the stop flag are guarded by one mutex; one condition variable wakes workers,
 * the other wakes those waiting for idleness.
 */
#include "support/task_pool.hpp"

#include <algorithm>

namespace velmor {

// hardware_concurrency() may return 0 when the count is unknown; the minimum covers that too.
unsigned TaskPool::default_worker_count() { return std::max(8u, std::thread::hardware_concurrency()); }

TaskPool::TaskPool(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i)
        m_workers.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void TaskPool::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void TaskPool::wait_idle() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && m_running == 0; });
}

void TaskPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Woken with nothing queued means stopping, so queued tasks still run first.
            if (m_queue.empty())
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
            // Counted under the lock that removed the task, or wait_idle() could return before it
            // runs.
            ++m_running;
        }
        task();
        {
            std::lock_guard lock(m_mutex);
            --m_running;
            if (m_queue.empty() && m_running == 0)
                m_idle.notify_all();
        }
    }
}

}  // namespace velmor
