// An elastic pool: a task never waits for another task to finish, because a
// new worker starts whenever every existing one is busy. Commands block on
// locks, child processes and the network, so a fixed cap could starve them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace duzoza::dispatch {

class WorkerPool {
public:
    // Idle workers end after this long, so a burst of calls does not leave
    // threads behind for the life of the process.
    explicit WorkerPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> task);

    // The process-wide pool used by the dispatcher.
    static WorkerPool& shared();

private:
    void worker_loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_idle = 0;
    std::size_t m_workers = 0;
    bool m_stopping = false;
    std::chrono::milliseconds m_idle_timeout;
};

} // namespace duzoza::dispatch
