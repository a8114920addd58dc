/*
 * Keeps tasks ordered by their due time and runs them one after another on a single thread.
 * Callers and that thread share the list and the stop flag under one mutex, and the condition
 * variable tells the thread that either has changed.
 */
#include "support/delayed_tasks.hpp"

#include <utility>

namespace velmor {

DelayedTasks::~DelayedTasks() { stop(); }

void DelayedTasks::after(std::chrono::milliseconds delay, std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    m_due.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    if (!m_thread.joinable())
        m_thread = std::thread([this] { work(); });
    // The new task may be due before the one the thread is waiting for, so it must wake and look
    // at the front again.
    m_wake.notify_all();
}

void DelayedTasks::stop() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_due.clear();
        // Taken out under the lock but joined after it is released, since the thread needs the
        // mutex to see the flag.
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    if (thread.joinable())
        thread.join();
}

std::size_t DelayedTasks::waiting() {
    std::lock_guard lock(m_mutex);
    return m_due.size();
}

void DelayedTasks::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopping)
            return;
        if (m_due.empty()) {
            m_wake.wait(lock);
            continue;
        }
        auto first = m_due.begin();
        // A copy: stop() may clear the list while this thread waits, and the
        // wait reads its deadline again when it wakes.
        const auto due = first->first;
        if (std::chrono::steady_clock::now() < due) {
            m_wake.wait_until(lock, due);
            continue;
        }
        std::function<void()> task = std::move(first->second);
        m_due.erase(first);
        // Unlocked so that the task can call after() itself.
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace velmor
