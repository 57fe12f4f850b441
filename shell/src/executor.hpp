#pragma once
// A fixed set of worker threads running queued jobs. With one thread it runs
// jobs strictly in the order posted.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pellacor::shell {

class Executor {
public:
    explicit Executor(unsigned threads);
    ~Executor();  // runs what is queued, then joins
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    void post(std::function<void()> job);
    // Drops the jobs still queued and waits for the ones running to finish;
    // later posts are dropped. For a prompt exit that completes writes in
    // progress.
    void shut_down();

private:
    void loop();

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace pellacor::shell
