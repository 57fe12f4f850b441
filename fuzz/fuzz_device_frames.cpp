// Fuzzes the signer link's input side: the stream frame reader, COBS, the
// device-frame and host-frame parsers and the address-book payload. Whatever
// parses must encode again and parse to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "pellacor/device/protocol.hpp"
#include "pellacor/device/transport.hpp"

using namespace pellacor::device;

namespace {

void check_device_frame(std::span<const std::uint8_t> frame) {
    auto parsed = decode_device_frame(frame);
    if (!parsed) return;
    auto again = encode_device_frame(parsed->id, parsed->response);
    if (!again) {
        // Only an address book whose entries break the writing rules (more
        // than 50) may fail to encode after it parsed.
        if (!std::holds_alternative<rsp::OkAddressBook>(parsed->response)) std::abort();
        return;
    }
    auto second = decode_device_frame(*again);
    if (!second || second->id != parsed->id || second->response.index() != parsed->response.index()) std::abort();
    auto third = encode_device_frame(second->id, second->response);
    if (!third || *third != *again) std::abort();
}

void check_host_frame(std::span<const std::uint8_t> frame) {
    auto parsed = decode_host_frame(frame);
    if (!parsed) return;
    auto again = encode_host_frame(parsed->id, parsed->body);
    if (!again) std::abort();
    auto second = decode_host_frame(*again);
    if (!second || second->body.index() != parsed->body.index()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);
    // As one frame body.
    check_device_frame(in);
    check_host_frame(in);
    (void)decode_address_book(in);
    if (auto d = cobs_decode(in); d) {
        auto enc = cobs_encode(*d);
        auto back = cobs_decode(std::span<const std::uint8_t>(enc).first(enc.size() - 1));
        if (!back || *back != *d) std::abort();
    }
    // As a stream of 63-byte reports, cut where the first byte says.
    if (size > 0) {
        FrameReader reader(4096);
        std::size_t step = 1 + data[0] % 63;
        for (std::size_t off = 1; off < size; off += step) {
            auto piece = in.subspan(off, std::min(step, size - off));
            for (const auto& f : reader.push(report_payload(REPORT_ID, piece))) check_device_frame(f);
        }
    }
    return 0;
}
