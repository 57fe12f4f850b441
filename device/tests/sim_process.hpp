/*
 * Runs the signer simulator as a child process for the lifetime of one SimProcess object. The
 * constructor spawns it with two socket paths and waits until the control socket answers; the
 * destructor stops it and removes both sockets. Tests connect to the device socket themselves and
 * steer the simulator with text lines, each over its own control connection.
 */
#pragma once
// Starts pellacor-signer-sim on a fresh socket for one test and stops it.

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pellacor::device::testing {

inline int connect_unix(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy stops one byte short of the array and addr starts zeroed, so the path stays
    // terminated; a longer one is cut.
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class SimProcess {
public:
    SimProcess(const std::string& binary, std::vector<std::string> args) {
        // The process id and counter together keep the paths apart when tests run in parallel or
        // start several simulators.
        static std::atomic<int> counter{0};
        std::string base = "/tmp/pellacor-sim-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        socket_ = base + ".sock";
        control_ = base + ".ctl";
        std::vector<std::string> argv = {binary, "--socket", socket_, "--control", control_};
        argv.insert(argv.end(), args.begin(), args.end());
        // These pointers refer into argv, so argv must not change before the spawn.
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        if (posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, cargv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + binary);
        // Ready once the control socket answers (it is bound after the device socket).
        for (int i = 0; i < 500; ++i) {
            if (control("status") != "") return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("signer simulator did not start");
    }
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting reaps the child, and the socket files go once it has ended.
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
        ::unlink(socket_.c_str());
        ::unlink(control_.c_str());
    }
    // A copy would stop the same process and remove the same files twice.
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& socket() const { return socket_; }

    // One control line; returns the reply line ("" when the simulator is not there).
    std::string control(const std::string& line) const {
        int fd = connect_unix(control_);
        if (fd < 0) return "";
        std::string msg = line + "\n";
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // test program.
        if (::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) < 0) {
            ::close(fd);
            return "";
        }
        std::string reply;
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n') reply += c;
        ::close(fd);
        return reply;
    }

    // Repeats a control command until something is waiting for it.
    bool control_when_pending(const std::string& line, int timeout_ms = 5000) const {
        // Counts the pauses alone, about 1000 tries by default, so the real wait can be longer.
        for (int waited = 0; waited < timeout_ms; waited += 5) {
            if (control(line) == "ok") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    std::string socket_;
    std::string control_;
};

inline std::string sim_binary() { return std::string(PELLACOR_BIN_DIR) + "/pellacor-signer-sim"; }

}  // namespace pellacor::device::testing
