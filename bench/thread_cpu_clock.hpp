#pragma once
// The calling thread's CPU time as a std::chrono clock. Benchmarks that
// alternate two pieces of work and report their ratio time each piece with
// it, so that time the thread spends descheduled (other processes on a busy
// machine) weighs on neither.
#include <chrono>
#include <ctime>

namespace pellacor::bench {

struct ThreadCpuClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ThreadCpuClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(static_cast<rep>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
    }
};

}  // namespace pellacor::bench
