/*
 * Runs the service binary as a child process, reads its address from a pipe on its standard output
 * and makes HTTP clients for that port. The constructor returns only after a full first line has
 * arrived, and throws if the child cannot start or stays silent. stop() ends and reaps the child;
 * the destructor, the constructor's failure path and tests share it, with `pid_` telling whether a
 * child is left.
 */
#pragma once
// Starts pellacor-devnet on 127.0.0.1 with a free port for one test and stops
// it again: the binary prints its base URL on its first output line.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>

#include <nlohmann/json.hpp>

extern char** environ;

namespace pellacor::devnet::testing {

class DevnetProcess {
public:
    explicit DevnetProcess(std::vector<std::string> args) {
        std::vector<std::string> argv_s{std::string(PELLACOR_BIN_DIR) + "/pellacor-devnet", "--port", "0"};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers refer into `argv_s`, which must not change until the spawn is done.
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the child; the copy made on descriptor 1 does
        // not inherit the flag and stays open.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // While the parent held a write end, a child that exits early would not show as end of
        // file.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start pellacor-devnet");
        }
        out_ = fds[0];
        std::string line;
        // One limit for the whole wait, not one per read.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[256];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        auto nl = line.find('\n');
        if (nl == std::string::npos) {
            // A destructor does not run when its constructor throws, so the child is reaped here.
            stop();
            throw std::runtime_error("pellacor-devnet did not report its address; output: " + line);
        }
        url_ = line.substr(0, nl);
        auto colon = url_.rfind(':');
        port_ = std::stoi(url_.substr(colon + 1));
    }
    ~DevnetProcess() { stop(); }
    DevnetProcess(const DevnetProcess&) = delete;
    DevnetProcess& operator=(const DevnetProcess&) = delete;

    // Stops the service (SIGTERM) and waits for it; returns its exit status.
    int stop() {
        if (pid_ <= 0) return exit_status_;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (out_ >= 0) close(out_);
        out_ = -1;
        // A child killed by a signal gives 128 plus its number, as in a shell: 143 for SIGTERM.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_status_;
    }

    const std::string& url() const { return url_; }
    int port() const { return port_; }
    std::unique_ptr<httplib::Client> client() const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
        c->set_read_timeout(30, 0);
        return c;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    int exit_status_ = -1;
    std::string url_;
};

}  // namespace pellacor::devnet::testing
