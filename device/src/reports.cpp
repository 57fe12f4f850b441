/*
 * Cuts a byte stream into reports that start with their payload length, and takes the payload back
 * out.
 */
#include <algorithm>

#include "pellacor/device/transport.hpp"

namespace pellacor::device {

std::vector<Report> stream_to_reports(std::span<const std::uint8_t> stream) {
    std::vector<Report> out;
    for (std::size_t off = 0; off < stream.size(); off += REPORT_PAYLOAD) {
        std::size_t n = std::min(REPORT_PAYLOAD, stream.size() - off);
        // Zero-filled, so a short last report carries no stray bytes.
        Report r{};
        r[0] = static_cast<std::uint8_t>(n);
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(off), n, r.begin() + 1);
        out.push_back(r);
    }
    return out;
}

std::span<const std::uint8_t> report_payload(std::uint8_t report_id, std::span<const std::uint8_t> report) {
    if (report_id != REPORT_ID || report.empty()) return {};
    // Clamped, so a wrong length byte cannot reach past the report.
    std::size_t n = std::min<std::size_t>({report[0], REPORT_PAYLOAD, report.size() - 1});
    return report.subspan(1, n);
}

}  // namespace pellacor::device
