#pragma once
// The simulator link: a Unix stream socket carrying the same reports as USB
// HID, each as 64 bytes (the report id, then the 63-byte report).

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "pellacor/device/transport.hpp"

namespace pellacor::device {

inline constexpr std::size_t SOCKET_RECORD = 1 + REPORT_SIZE;

class SocketTransport final : public Transport {
public:
    // `gap` is the pause between reports of one frame (none by default: the
    // socket needs no pacing).
    explicit SocketTransport(std::string socket_path,
                             std::chrono::microseconds gap = std::chrono::microseconds(0));
    ~SocketTransport() override;

    Status open(TransportCallbacks callbacks) override;
    Status write_report(std::uint8_t report_id, const Report& report) override;
    void close() override;
    bool is_open() const override;
    std::chrono::microseconds report_gap() const override { return gap_; }
    std::string kind() const override { return "socket"; }
    std::string name() const override { return path_; }

private:
    void read_loop();

    std::string path_;
    std::chrono::microseconds gap_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mu_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    TransportCallbacks cb_;
};

// Writes all of `data` to a socket, retrying on EINTR; MSG_NOSIGNAL.
Status write_all(int fd, const std::uint8_t* data, std::size_t size);

}  // namespace pellacor::device
