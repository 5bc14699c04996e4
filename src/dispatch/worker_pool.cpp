#include "dispatch/worker_pool.hpp"

#include <thread>

namespace duzoza::dispatch {

WorkerPool::WorkerPool(std::chrono::milliseconds idle_timeout) : m_idle_timeout(idle_timeout) { }

WorkerPool::~WorkerPool()
{
    // Queued and running tasks finish first; workers are detached, so this
    // waits on the count rather than joining.
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    m_drained.wait(lock, [this] { return m_workers == 0; });
}

WorkerPool& WorkerPool::shared()
{
    // Leaked on purpose: tasks still running when the process ends are
    // abandoned, never joined from a static destructor.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

void WorkerPool::submit(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(task));
    if (m_idle >= m_queue.size()) {
        m_wake.notify_one();
        return;
    }
    ++m_workers;
    std::thread([this] { worker_loop(); }).detach();
}

void WorkerPool::worker_loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_queue.empty()) {
            auto task = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        if (m_stopping)
            break;
        ++m_idle;
        bool woke = m_wake.wait_for(lock, m_idle_timeout, [this] { return !m_queue.empty() || m_stopping; });
        --m_idle;
        if (!woke)
            break;
    }
    --m_workers;
    m_drained.notify_all();
}

} // namespace duzoza::dispatch
