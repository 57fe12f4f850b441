/*
 * Worker threads share one queue: post adds a job under m_ and wakes a worker, and loop takes jobs
 * from the front. The destructor sets only stopping_, so the queue is still emptied; shut_down
 * also sets closed_ and removes the waiting jobs.
 */
#include "executor.hpp"

namespace pellacor::shell {

Executor::Executor(unsigned threads) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

Executor::~Executor() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

void Executor::shut_down() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
        closed_ = true;
        dropped.swap(jobs_);
    }
    cv_.notify_all();
    // A job may itself call shut_down; a thread joining itself would fail.
    for (auto& t : threads_)
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void Executor::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (closed_) return;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void Executor::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // Stopping alone does not end a worker: it leaves once the queue is empty too.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so a job may post further jobs.
        job();
    }
}

}  // namespace pellacor::shell
