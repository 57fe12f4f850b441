/*
 * Finds signer devices through hidapi, exchanges reports with one of them and watches for devices
 * coming and going. Opening a transport starts a reader thread that delivers incoming reports
 * through callbacks, while writes run on the caller's thread; closing joins the reader before
 * freeing the handle. The monitor runs its own thread, which compares successive device lists. A
 * file-wide mutex serialises enumeration, open and close across all objects here, and each
 * transport guards its own handle with a second mutex.
 */
#include "pellacor/device/hid_transport.hpp"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <map>

#include "pellacor/common/secret.hpp"

namespace pellacor::device {

namespace {

// Encodes wide characters as UTF-8, choosing one to four bytes by value; null gives an empty
// string. For 0xE9 the two-byte branch yields 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string narrow(const wchar_t* w) {
    if (!w) return {};
    std::string out;
    for (; *w; ++w) {
        wchar_t c = *w;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::mutex g_hid_mu;  // hidapi's enumeration and open are not thread-safe

}  // namespace

Status hid_available() {
    // The static initialiser runs once, even with several threads calling, and its outcome is
    // kept: a failed hid_init is not retried.
    static const bool ok = [] { return hid_init() == 0; }();
    if (!ok) return Err("WebHID is unavailable in this context");
    return {};
}

std::string hid_permission_text(const std::string& error_name, const std::string& message) {
    return "Failed to open Pellacor HID device (" + error_name + ": " + message + "). " +
           "On Linux this is usually browser confinement or device access, not firmware. " +
           "Use a non-Snap/non-Flatpak Chrome or Edge build, close other tabs/CLI sessions using the device, "
           "then reconnect USB and try again.";
}

Result<std::vector<HidDeviceInfo>> list_hid_devices() {
    PELLACOR_TRY(hid_available());
    std::lock_guard lk(g_hid_mu);
    std::vector<HidDeviceInfo> out;
    hid_device_info* list = hid_enumerate(SIGNER_VENDOR_ID, SIGNER_PRODUCT_ID);
    for (auto* d = list; d; d = d->next) {
        // hidapi treats a zero id as a wildcard, so this keeps the result to exact matches
        // whatever the constants are.
        if (d->vendor_id != SIGNER_VENDOR_ID || d->product_id != SIGNER_PRODUCT_ID) continue;
        HidDeviceInfo info;
        info.path = d->path ? d->path : "";
        info.product = narrow(d->product_string);
        info.manufacturer = narrow(d->manufacturer_string);
        info.serial = narrow(d->serial_number);
        info.vendor_id = d->vendor_id;
        info.product_id = d->product_id;
        out.push_back(std::move(info));
    }
    // The list owns the strings its entries point to, so they must all be copied before this call.
    // A null list is accepted and leaves the result empty.
    hid_free_enumeration(list);
    return out;
}

HidTransport::HidTransport(HidDeviceInfo info) : info_(std::move(info)) {}

HidTransport::~HidTransport() { close(); }

Status HidTransport::open(TransportCallbacks callbacks) {
    PELLACOR_TRY(hid_available());
    // Ends any earlier session first. Assigning to reader_ below while it still held a running
    // thread would terminate the process.
    close();
    hid_device* dev = nullptr;
    {
        std::lock_guard lk(g_hid_mu);
        // Cleared so that an old error is not taken for this one, and saved right after the
        // failure because later calls may overwrite it.
        errno = 0;
        dev = hid_open_path(info_.path.c_str());
        if (!dev) {
            int err = errno;
            std::string message = narrow(hid_error(nullptr));
            if (message.empty()) message = err ? std::strerror(err) : "could not open device";
            // Matching without the first letter catches both "Permission" and "permission", for
            // cases where errno does not tell.
            if (err == EACCES || err == EPERM || message.find("ermission") != std::string::npos)
                return Err(hid_permission_text("NotAllowedError", message));
            return Err("Failed to open Pellacor HID device: " + message);
        }
    }
    {
        std::lock_guard lk(mu_);
        dev_ = dev;
        cb_ = std::move(callbacks);
        stop_ = false;
    }
    // Started last: the reader uses dev_ and cb_ without locking, so both must be in place, and
    // stop_ reset, before it runs.
    reader_ = std::thread([this] { read_loop(); });
    return {};
}

void HidTransport::read_loop() {
    auto* dev = static_cast<hid_device*>(dev_);
    std::uint8_t buf[1 + REPORT_SIZE + 8];
    while (!stop_) {
        // The 100 ms timeout bounds how long an idle reader takes to notice stop_, and so how long
        // close() waits for it.
        int n = hid_read_timeout(dev, buf, sizeof buf, 100);
        if (n < 0) {
            // Reported at most once per session, since the thread then ends. The handle stays set
            // until close(), so is_open() remains true until then.
            if (!stop_ && cb_.on_gone) cb_.on_gone();
            return;
        }
        // A timeout, not a report. Going on would make n - 1 wrap to a huge span length.
        if (n == 0) continue;
        // Numbered reports arrive with their id first.
        if (cb_.on_report) cb_.on_report(buf[0], std::span<const std::uint8_t>(buf + 1, static_cast<std::size_t>(n - 1)));
        // The span passed to on_report points into this buffer, so the callback must copy whatever
        // it wants to keep.
        secure_wipe(buf, sizeof buf);
    }
}

Status HidTransport::write_report(std::uint8_t report_id, const Report& report) {
    // Held through the write, so writes cannot interleave and close() cannot free the handle in
    // the middle of one.
    std::lock_guard lk(mu_);
    if (!dev_) return Err("Device not connected");
    std::uint8_t buf[1 + REPORT_SIZE];
    buf[0] = report_id;
    std::memcpy(buf + 1, report.data(), REPORT_SIZE);
    int n = hid_write(static_cast<hid_device*>(dev_), buf, sizeof buf);
    secure_wipe(buf, sizeof buf);
    if (n < 0) return Err("Failed to write to Pellacor HID device: " + narrow(hid_error(static_cast<hid_device*>(dev_))));
    return {};
}

// May be called repeatedly. It must not be called from a transport callback, because the reader
// thread would then be joining itself.
void HidTransport::close() {
    stop_ = true;
    // Joined before mu_ is taken: a callback may be waiting for mu_ in write_report() or
    // is_open(), and holding it here would deadlock. Joining first also means no read is using the
    // handle when it is freed.
    if (reader_.joinable()) reader_.join();
    std::lock_guard lk(mu_);
    if (dev_) {
        // Here mu_ is taken before g_hid_mu; code that needs both must keep that order.
        std::lock_guard hk(g_hid_mu);
        hid_close(static_cast<hid_device*>(dev_));
        dev_ = nullptr;
    }
}

bool HidTransport::is_open() const {
    std::lock_guard lk(mu_);
    return dev_ != nullptr;
}

HidMonitor::HidMonitor(Callback on_added, Callback on_removed, std::chrono::milliseconds interval)
    : on_added_(std::move(on_added)), on_removed_(std::move(on_removed)), interval_(interval) {
    // Started in the body, after the initialiser list, so the members loop() uses already exist.
    thread_ = std::thread([this] { loop(); });
}

HidMonitor::~HidMonitor() {
    {
        std::lock_guard lk(mu_);
        // Set under mu_ so the change cannot fall between the loop's check and its wait, which
        // would lose the wake-up. As the destructor joins, it must not run inside a monitor
        // callback.
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void HidMonitor::loop() {
    std::map<std::string, HidDeviceInfo> known;
    bool first = true;
    for (;;) {
        auto list = list_hid_devices();
        // A failed scan leaves the known set untouched, so it does not report every device as
        // removed.
        if (list) {
            std::map<std::string, HidDeviceInfo> now;
            for (auto& d : *list) now.emplace(d.path, d);
            // Removals are reported before additions. With A and B known and B and C now present,
            // A is removed, then C added. Callbacks run on this thread without mu_ held, and the
            // next scan waits for them.
            for (auto& [path, d] : known)
                if (!now.count(path) && on_removed_) on_removed_(d);
            for (auto& [path, d] : now)
                if (!known.count(path) && on_added_ && !first) on_added_(d);
            // The first successful scan reports devices already plugged in as added; the loop
            // above skips them so each is announced once.
            if (first && on_added_)
                for (auto& [path, d] : now) on_added_(d);
            known = std::move(now);
            first = false;
        }
        std::unique_lock lk(mu_);
        if (cv_.wait_for(lk, interval_, [this] { return stop_; })) return;
    }
}

}  // namespace pellacor::device
