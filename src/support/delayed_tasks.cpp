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
    m_wake.notify_all();
}

void DelayedTasks::stop() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_due.clear();
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    if (thread.joinable())
        thread.join();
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
        if (std::chrono::steady_clock::now() < first->first) {
            m_wake.wait_until(lock, first->first);
            continue;
        }
        std::function<void()> task = std::move(first->second);
        m_due.erase(first);
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace velmor
