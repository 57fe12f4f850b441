#pragma once
// USB HID link to a signer through hidapi, and the enumeration of signers.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pellacor/device/transport.hpp"

namespace pellacor::device {

struct HidDeviceInfo {
    std::string path;  // the platform's device path, used to open it
    std::string product;
    std::string manufacturer;
    std::string serial;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    bool operator==(const HidDeviceInfo&) const = default;
};

// Initialises hidapi once per process. Fails when USB HID is not available.
Status hid_available();

// Every attached device with the signer's vendor and product id.
Result<std::vector<HidDeviceInfo>> list_hid_devices();

// The text shown when the platform refuses access to the device.
std::string hid_permission_text(const std::string& error_name, const std::string& message);

class HidTransport final : public Transport {
public:
    explicit HidTransport(HidDeviceInfo info);
    ~HidTransport() override;

    Status open(TransportCallbacks callbacks) override;
    Status write_report(std::uint8_t report_id, const Report& report) override;
    void close() override;
    bool is_open() const override;
    std::chrono::microseconds report_gap() const override { return std::chrono::milliseconds(2); }
    std::string kind() const override { return "hid"; }
    std::string name() const override { return info_.product.empty() ? info_.path : info_.product; }

private:
    void read_loop();

    HidDeviceInfo info_;
    void* dev_ = nullptr;  // hid_device*
    mutable std::mutex mu_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    TransportCallbacks cb_;
};

// Watches for signers being attached and removed by polling the device list.
class HidMonitor {
public:
    using Callback = std::function<void(const HidDeviceInfo&)>;
    HidMonitor(Callback on_added, Callback on_removed, std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    ~HidMonitor();
    HidMonitor(const HidMonitor&) = delete;
    HidMonitor& operator=(const HidMonitor&) = delete;

private:
    void loop();
    Callback on_added_, on_removed_;
    std::chrono::milliseconds interval_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace pellacor::device
