// pellacor-devnet: a local stand-in for the explorer and API service.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>
#include <cstdio>
#include <string>
#include <vector>

#include "config.hpp"
#include "ledger.hpp"
#include "service.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            std::fputs(pellacor::devnet::usage_text().c_str(), stdout);
            return 0;
        }
    auto cfg = pellacor::devnet::parse_args(args);
    if (!cfg.ok()) {
        std::fprintf(stderr, "pellacor-devnet: %s\n%s", cfg.error().c_str(), pellacor::devnet::usage_text().c_str());
        return 2;
    }
    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    pellacor::devnet::Service service(std::move(cfg).value());
    if (auto st = service.start(); !st.ok()) {
        std::fprintf(stderr, "pellacor-devnet: %s\n", st.error().c_str());
        return 1;
    }
    std::printf("%s\n", service.base_url().c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    // Stop at once. An orderly stop waits for idle keep-alive connections
    // to time out (seconds); give it a moment, then let the state write in
    // progress finish, start no other, and leave.
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread([&service, &stopped] {
        service.stop();
        stopped.set_value();
    }).detach();
    if (done.wait_for(std::chrono::milliseconds(150)) == std::future_status::ready) return 0;
    pellacor::devnet::close_writes();
    std::fflush(nullptr);
    std::_Exit(0);
}
