// The gate between the uses of the data directory and its moves.
//
// Uses hold a shared pass; a move closes the gate: passes asked for from
// then on wait, the move waits for the passes already held, moves with the
// gate to itself and opens it again once the data directory it leaves behind
// is the current one. A thread that holds a pass may ask for more (nested
// uses) without waiting, and may never close the gate itself.

#include "datadir/datadir.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace velmor::datadir {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t holders = 0;   // passes held (or handed to a task not yet run)
    bool closed = false;       // a move waits for the holders or runs
    std::size_t blocked = 0;   // passes waiting for the move to end
    std::vector<std::function<void()>> deferred;  // calls started once it ends
    std::function<void(std::size_t, std::size_t)> step_hook;
};

Gate& gate() {
    static Gate value;
    return value;
}

// The passes this thread holds, outermost included.
thread_local int t_passes = 0;

void release_holder() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    if (--g.holders == 0)
        g.changed.notify_all();
}

}  // namespace

DataPass::DataPass() {
    if (t_passes++ > 0)
        return;
    m_outermost = true;
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    if (g.closed) {
        ++g.blocked;
        g.changed.wait(lock, [&] { return !g.closed; });
        --g.blocked;
    }
    ++g.holders;
}

DataPass::DataPass(Adopted) {
    // The count was taken for this pass when its task was handed on.
    if (t_passes++ > 0)
        release_holder();
    else
        m_outermost = true;
}

DataPass::~DataPass() {
    --t_passes;
    if (m_outermost)
        release_holder();
}

void run_with_data_pass(std::function<void()> task, const std::function<void(std::function<void()>)>& spawn) {
    auto run = [task = std::move(task)] {
        DataPass pass{DataPass::Adopted{}};
        task();
    };
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        if (g.closed) {
            g.deferred.push_back([run, spawn] { spawn(run); });
            return;
        }
        ++g.holders;
    }
    spawn(std::move(run));
}

std::optional<MoveHold> MoveHold::take() {
    if (t_passes > 0)
        return std::nullopt;  // it would wait for its own pass
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.closed = true;
    g.changed.wait(lock, [&] { return g.holders == 0; });
    return MoveHold();
}

MoveHold::MoveHold(MoveHold&& other) noexcept : m_held(std::exchange(other.m_held, false)) {}

MoveHold::~MoveHold() {
    if (!m_held)
        return;
    Gate& g = gate();
    std::vector<std::function<void()>> deferred;
    {
        std::lock_guard lock(g.mutex);
        g.closed = false;
        deferred.swap(g.deferred);
        g.holders += deferred.size();
    }
    g.changed.notify_all();
    for (auto& start : deferred)
        start();
}

void MoveHold::step(std::size_t moved, std::size_t total) const {
    std::function<void(std::size_t, std::size_t)> hook;
    {
        Gate& g = gate();
        std::lock_guard lock(g.mutex);
        hook = g.step_hook;
    }
    if (hook)
        hook(moved, total);
}

void set_move_step_hook_for_tests(std::function<void(std::size_t moved, std::size_t total)> hook) {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    g.step_hook = std::move(hook);
}

std::size_t calls_waiting_for_move_for_tests() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    return g.blocked + g.deferred.size();
}

}  // namespace velmor::datadir
