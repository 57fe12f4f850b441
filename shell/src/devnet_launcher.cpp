#include "devnet_launcher.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <thread>
#include <vector>

#include "allowlist.hpp"

extern char** environ;

namespace pellacor::shell {

namespace {

// Binding to port 0 makes the kernel choose a free port, and getsockname reads its number back.
// Any failure leaves -1, which start turns into an error.
int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

}  // namespace

std::filesystem::path program_directory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

DevnetProcess::~DevnetProcess() { stop(); }

void DevnetProcess::stop() {
    // pid_ is -1 before a start and after a stop, so repeated calls do nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Gives the child about one second to end by itself (50 checks, 20 ms apart) before the kill
    // that cannot be ignored. Either way waitpid collects it, so no zombie remains.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

Result<std::string> DevnetProcess::start(const std::filesystem::path& binary) {
    if (::access(binary.c_str(), X_OK) != 0) return Err("The local explorer stand-in was not found: " + binary.string());
    int port = free_loopback_port();
    if (port <= 0) return Err("No free loopback port for the local explorer stand-in");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return Err("Unable to start the local explorer stand-in");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copy made by dup2 does not inherit close-on-exec, so the child keeps its standard output
    // while both original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    std::string bin = binary.string(), port_text = std::to_string(port);
    std::vector<char*> argv = {bin.data(), const_cast<char*>("--port"), port_text.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return Err("Unable to start the local explorer stand-in");
    }
    pid_ = pid;

    // Read lines until one holds an http:// address.
    std::string buf;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        // The 200 ms limit lets the loop look at the deadline again while the child is silent.
        if (::poll(&p, 1, 200) <= 0) continue;
        char tmp[512];
        ssize_t n = ::read(out[0], tmp, sizeof tmp);
        // The parent has closed its own write end, so 0 here means that nobody can write any more,
        // as when the child has exited.
        if (n <= 0) break;
        buf.append(tmp, static_cast<std::size_t>(n));
        std::size_t at = buf.find("http://");
        if (at == std::string::npos) continue;
        // Without whitespace after it, the address may be cut off by the end of a read, so reading
        // goes on.
        std::size_t end = buf.find_first_of(" \t\r\n", at);
        if (end == std::string::npos) continue;
        auto entry = allow_entry_from_url(buf.substr(at, end - at));
        if (!entry.ok() || !is_loopback_host(entry->host)) {
            ::close(out[0]);
            stop();
            return Err("The local explorer stand-in printed no usable address");
        }
        // Its later output goes to our standard error, so it never writes into a closed pipe.
        std::thread([fd = out[0]] {
            char tmp[512];
            ssize_t r;
            while ((r = ::read(fd, tmp, sizeof tmp)) > 0) (void)!::write(STDERR_FILENO, tmp, static_cast<std::size_t>(r));
            ::close(fd);
        }).detach();
        // The port is always spelled out: a negative one, meaning none was given, becomes 80.
        return entry->scheme + "://" + entry->host + ":" + std::to_string(entry->port < 0 ? 80 : entry->port);
    }
    ::close(out[0]);
    stop();
    return Err("The local explorer stand-in did not start");
}

}  // namespace pellacor::shell
