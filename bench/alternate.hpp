#pragma once
// Two pieces of work alternated within one benchmark loop and timed apart by
// the calling thread's CPU time, so that a change in the machine's speed
// during the run, or time spent descheduled, weighs on both alike. Reports
// each one's time per call (µs) and "ratio", the first's over the second's.
// Work done in other threads (a local server, a client's own threads) needs
// wall-clock time: alternate<std::chrono::steady_clock>(...).
//
//   alternate(state, {"validate_us", [&] { return validate(); }},
//                    {"signatures_us", [&] { return check(); }});
//
// Each piece returns false after calling state.SkipWithError, which ends the
// loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <functional>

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

struct Piece {
    const char* counter;
    std::function<bool()> run;
};

template <class Clock = ThreadCpuClock>
void alternate(benchmark::State& state, const Piece& first, const Piece& second) {
    typename Clock::duration a{}, b{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!first.run()) return;
        const auto t1 = Clock::now();
        if (!second.run()) return;
        const auto t2 = Clock::now();
        a += t1 - t0;
        b += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double a_us = std::chrono::duration<double, std::micro>(a).count() / n;
    const double b_us = std::chrono::duration<double, std::micro>(b).count() / n;
    state.counters[first.counter] = a_us;
    state.counters[second.counter] = b_us;
    state.counters["ratio"] = a_us / b_us;
}

}  // namespace pellacor::bench
