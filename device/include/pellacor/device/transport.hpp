#pragma once
// The link between the device client and one signer: 63-byte reports with
// report id 1 in both directions. Byte 0 of a report is the number of payload
// bytes that follow (1-62); the payload is the next piece of the COBS stream.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pellacor/common/result.hpp"

namespace pellacor::device {

inline constexpr std::uint16_t SIGNER_VENDOR_ID = 0x303A;
inline constexpr std::uint16_t SIGNER_PRODUCT_ID = 0x2001;
inline constexpr std::uint8_t REPORT_ID = 1;
inline constexpr std::size_t REPORT_SIZE = 63;
inline constexpr std::size_t REPORT_PAYLOAD = 62;

using Report = std::array<std::uint8_t, REPORT_SIZE>;

// Splits a COBS stream into reports of at most 62 payload bytes each.
std::vector<Report> stream_to_reports(std::span<const std::uint8_t> stream);

// The stream bytes an input report carries: none unless the report id is 1
// and the report holds a length byte; then min(byte 0, 62, size - 1) bytes.
std::span<const std::uint8_t> report_payload(std::uint8_t report_id, std::span<const std::uint8_t> report);

struct TransportCallbacks {
    // One input report (without its report id byte); called on the reader thread.
    std::function<void(std::uint8_t report_id, std::span<const std::uint8_t> report)> on_report;
    // The device went away (unplugged, or the link closed from the other end);
    // called once, on the reader thread. The transport must still be closed.
    std::function<void()> on_gone;
};

class Transport {
public:
    virtual ~Transport() = default;

    // Opens the link and starts the reader thread.
    virtual Status open(TransportCallbacks callbacks) = 0;
    // Writes one output report with the given report id.
    virtual Status write_report(std::uint8_t report_id, const Report& report) = 0;
    // Stops the reader thread and closes the link. Safe to call twice; must
    // not be called from inside a callback.
    virtual void close() = 0;
    virtual bool is_open() const = 0;

    // Pause between consecutive output reports of one frame.
    virtual std::chrono::microseconds report_gap() const = 0;
    // "hid" for USB HID, "socket" for the simulator link.
    virtual std::string kind() const = 0;
    // A human-readable name of the device (product name or socket path).
    virtual std::string name() const = 0;
};

}  // namespace pellacor::device
