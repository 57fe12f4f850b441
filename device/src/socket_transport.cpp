/*
 * Carries reports over a Unix stream socket as fixed-size records: one report id byte, then the
 * report. open() connects and starts a reader thread, which gathers records and passes them to the
 * callbacks, while write_report() sends from the caller's thread. close() wakes the reader through
 * a pipe, joins it and only then closes the descriptors, so the reader can use them without taking
 * the mutex.
 */
#include "pellacor/device/socket_transport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pellacor/common/secret.hpp"

namespace pellacor::device {

// send() may accept only part of the buffer, so the loop goes on from the first unsent byte.
// MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
// process.
Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(std::string("socket write failed: ") + std::strerror(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

SocketTransport::SocketTransport(std::string socket_path, std::chrono::microseconds gap)
    : path_(std::move(socket_path)), gap_(gap) {}

SocketTransport::~SocketTransport() { close(); }

Status SocketTransport::open(TransportCallbacks callbacks) {
    close();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The comparison is >= to leave room for the terminating null that is copied too.
    if (path_.size() >= sizeof addr.sun_path) return Err("socket path too long: " + path_);
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Err(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because ::close() may change errno.
        std::string e = std::strerror(errno);
        ::close(fd);
        return Err("Failed to open signer at " + path_ + ": " + e);
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        ::close(fd);
        return Err(std::string("pipe: ") + std::strerror(errno));
    }
    {
        std::lock_guard lk(mu_);
        fd_ = fd;
        wake_[0] = wake[0];
        wake_[1] = wake[1];
        cb_ = std::move(callbacks);
        stop_ = false;
    }
    reader_ = std::thread([this] { read_loop(); });
    return {};
}

void SocketTransport::read_loop() {
    std::uint8_t record[SOCKET_RECORD];
    std::size_t have = 0;
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int pr = ::poll(fds, 2, -1);
        if (pr < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (stop_ || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // A stream socket keeps no record boundaries, so only the missing bytes are asked for and
        // one record may take several reads.
        ssize_t n = ::recv(fd_, record + have, SOCKET_RECORD - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        if (have == SOCKET_RECORD) {
            if (cb_.on_report) cb_.on_report(record[0], std::span<const std::uint8_t>(record + 1, REPORT_SIZE));
            secure_wipe(record, sizeof record);
            have = 0;
        }
    }
    // Reached when the peer closes or a read or poll fails; a local close() is not reported as a
    // lost device.
    if (!stop_ && cb_.on_gone) cb_.on_gone();
}

Status SocketTransport::write_report(std::uint8_t report_id, const Report& report) {
    std::lock_guard lk(mu_);
    if (fd_ < 0) return Err("Device not connected");
    std::uint8_t record[SOCKET_RECORD];
    record[0] = report_id;
    std::memcpy(record + 1, report.data(), REPORT_SIZE);
    Status st = write_all(fd_, record, sizeof record);
    secure_wipe(record, sizeof record);
    return st;
}

void SocketTransport::close() {
    stop_ = true;
    {
        std::lock_guard lk(mu_);
        if (wake_[1] >= 0) {
            std::uint8_t b = 1;
            (void)!::write(wake_[1], &b, 1);
        }
    }
    if (reader_.joinable()) reader_.join();
    std::lock_guard lk(mu_);
    // Each descriptor becomes -1, so a repeated close() finds nothing left to close.
    for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

bool SocketTransport::is_open() const {
    std::lock_guard lk(mu_);
    return fd_ >= 0;
}

}  // namespace pellacor::device
