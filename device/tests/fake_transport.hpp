/*
 * Stands in for a device link inside the test process. The client writes reports through
 * FakeTransport, which decodes them into host frames, records them in the shared FakeLink and
 * hands each to on_frame; the test answers with inject, which goes back through the callbacks that
 * open() stored. So open() must run before anything is injected. The mutex guards the reader and
 * the recorded frames and reports.
 */
#pragma once
// An in-memory link for client tests: the test plays the device, sees every
// host frame the client writes and injects device frames as input reports.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pellacor/device/protocol.hpp"
#include "pellacor/device/transport.hpp"

namespace pellacor::device::testing {

struct FakeLink {
    std::mutex mu;
    FrameReader reader;
    std::vector<HostFrame> frames;       // every host frame, in order
    std::vector<Report> reports;         // every output report
    std::function<void(const HostFrame&)> on_frame;
    TransportCallbacks cb;
    bool open = false;
    std::string kind = "socket";

    // Sends `response` under `id` as the device would, in 63-byte reports.
    void inject(std::uint64_t id, const Response& response) {
        auto frame = encode_device_frame(id, response);
        inject_stream(cobs_encode(*frame));
    }
    // Takes raw stream bytes, so a test can also send partial or malformed frames.
    void inject_stream(const Bytes& stream) {
        for (const auto& r : stream_to_reports(stream)) cb.on_report(REPORT_ID, r);
    }
    void gone() { cb.on_gone(); }
    std::size_t frame_count() {
        std::lock_guard lk(mu);
        return frames.size();
    }
};

class FakeTransport final : public Transport {
public:
    explicit FakeTransport(std::shared_ptr<FakeLink> link) : link_(std::move(link)) {}
    Status open(TransportCallbacks callbacks) override {
        link_->cb = std::move(callbacks);
        link_->open = true;
        return {};
    }
    Status write_report(std::uint8_t report_id, const Report& report) override {
        if (!link_->open) return Err("link closed");
        std::vector<HostFrame> got;
        {
            std::lock_guard lk(link_->mu);
            link_->reports.push_back(report);
            for (auto& f : link_->reader.push(report_payload(report_id, report))) {
                auto h = decode_host_frame(f);
                if (h) {
                    link_->frames.push_back(std::move(*h));
                    // The first result has been moved into frames, so the callback's frame comes
                    // from a second decode.
                    got.push_back(decode_host_frame(f).value());
                }
            }
        }
        // on_frame runs after the mutex is released, because it may call frame_count() or cause
        // another write_report(), and both lock the same non-recursive mutex.
        for (auto& h : got)
            if (link_->on_frame) link_->on_frame(h);
        return {};
    }
    void close() override { link_->open = false; }
    bool is_open() const override { return link_->open; }
    std::chrono::microseconds report_gap() const override { return std::chrono::microseconds(0); }
    std::string kind() const override { return link_->kind; }
    std::string name() const override { return "fake"; }

private:
    std::shared_ptr<FakeLink> link_;
};

}  // namespace pellacor::device::testing
