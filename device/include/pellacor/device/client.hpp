#pragma once
// DeviceClient: requests and responses with one hardware signer.
//
// Requests are numbered from 1; each response is paired with its request by
// message id. Every wait has a time limit; a wait that runs out fails with
// "Request timeout after <limit>ms (msgId: <id>)" and leaves every other id
// working. Responses nobody waits for are kept per id until claimed.
// Disconnecting, or the device going away, fails every wait at once with
// "Device disconnected".
//
// The client is thread-safe: operations block the calling thread while they
// wait, and several may be outstanding from different threads.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"
#include "pellacor/device/protocol.hpp"
#include "pellacor/device/transport.hpp"

namespace pellacor::device {

// Time limits in milliseconds. The defaults are the product's; tests shorten them.
struct TimeLimits {
    std::uint32_t standard = 30000;       // get_info, ping, lock, select_seed, labels, ... and FragBegin/FragPart answers of the address book
    std::uint32_t unlock = 15000;
    std::uint32_t user_review = 300000;   // show_address, sign_message, sign_hash
    std::uint32_t sign_draft = 120000;    // each wait of sign_draft
    std::uint32_t long_confirm = 120000;  // initialize_pin, change_pin_on_device, vault store/reveal/delete, get_master_pubkey
    std::uint32_t add_seed = 60000;       // add_seed, add_coil
    std::uint32_t reboot = 2000;
    std::uint32_t update_step = 120000;   // default of stream_update_bundle
    std::uint32_t cancel_update = 5000;
};

struct LockStatus {
    bool locked = false;
    std::uint8_t attempts_remaining = 0;
};

struct CheetahSignature {
    Limbs8 chal{};
    Limbs8 sig{};
};

struct MasterPubkey {
    Limbs6 x{};
    Limbs6 y{};
    Bytes chain_code;
};

struct VaultPreimage {
    Limbs5 commitment{};
    SecretBytes preimage;
};

struct UpdateBundle {
    UpdateManifest manifest;
    Bytes signature64;
    Bytes signing_pubkey_sec1;
};

struct UpdateStreamOptions {
    bool write_flash = false;
    std::optional<std::size_t> chunk_size;  // default 256 over HID, 512 otherwise
    std::optional<std::uint32_t> time_limit_ms;  // default TimeLimits::update_step
    bool resume = true;
};

inline constexpr std::size_t FRAGMENT_CHUNK = 180;
inline constexpr std::uint64_t FRAGMENT_MAX_TOTAL = 65536;
inline constexpr std::size_t UPDATE_CHUNK_MAX = 512;
inline constexpr std::uint64_t UPDATE_IMAGE_MAX = 4194304;

class DeviceClient {
public:
    using Predicate = std::function<bool(const Response&)>;

    explicit DeviceClient(TimeLimits limits = {});
    ~DeviceClient();
    DeviceClient(const DeviceClient&) = delete;
    DeviceClient& operator=(const DeviceClient&) = delete;

    // Opens `transport` (closing a device that is already open) and starts
    // reading. A permission refusal of HID comes back as the transport's text.
    Status connect(std::unique_ptr<Transport> transport);
    // Fails every waiter with "Device disconnected", clears the backlog and
    // closes the link.
    void disconnect();
    bool is_connected() const;
    // Called once when the device goes away by itself (not on disconnect()).
    void on_gone(std::function<void()> callback);
    std::string transport_kind() const;

    // --- Operations -------------------------------------------------------
    Result<Response> get_info();
    Result<Response> ping();
    Result<LockStatus> get_lock_status();
    Result<Response> unlock(const SecretBytes& pin);
    Result<Response> lock();
    Status select_seed(std::uint8_t slot);
    Result<std::vector<SeedLabel>> get_seed_labels();
    Status set_seed_label(std::uint8_t slot, const std::string& label);
    Status show_address(std::uint8_t slot, const Path& path);
    Result<CheetahSignature> sign_message(std::uint8_t slot, const Path& path, const Bytes& message);
    Result<CheetahSignature> sign_hash(std::uint8_t slot, const Path& path, const std::vector<std::uint64_t>& digest5);
    Result<Bytes> sign_draft(std::span<const std::uint8_t> draft);
    Result<std::vector<AddressBookEntry>> get_address_book();
    Status set_address_book(const std::vector<AddressBookEntry>& entries);
    Result<Response> initialize_pin(const SecretBytes& pin, const SecretBytes& seed64);
    Status set_seed(const SecretBytes& seed64);
    Status add_seed(const SecretBytes& seed64);
    Status add_coil(const SecretBytes& coil64);
    Status delete_seed(std::uint8_t slot);
    Status reset_pin(const SecretBytes& current_pin, const SecretBytes& new_pin);
    Status change_pin_on_device(const SecretBytes& current_pin);
    Status reset();
    Status reboot();
    Result<std::vector<VaultEntry>> vault_list();
    Result<std::vector<VaultEntry>> vault_store(const std::string& label, const SecretBytes& preimage);
    Result<VaultPreimage> vault_reveal(std::uint8_t slot);
    Result<std::vector<VaultEntry>> vault_delete(std::uint8_t slot);
    Result<MasterPubkey> get_master_pubkey(std::uint8_t slot);
    Result<rsp::OkBuildInfo> get_build_info();
    Result<rsp::OkSecurityStatus> get_security_status();
    Result<rsp::OkReleaseInfo> get_release_info();
    Result<rsp::OkUpdateTrust> get_update_trust();
    Result<rsp::OkUpdateBootStatus> get_update_boot_status();
    Status verify_update_bundle(const UpdateBundle& bundle);
    Result<rsp::OkUpdateStatus> stream_update_bundle(const UpdateBundle& bundle, std::span<const std::uint8_t> image,
                                                   const UpdateStreamOptions& options = {});

    // --- Building blocks (public for tests and the simulator's checks) ------
    // Sends one request under a new message id and returns the first response.
    // `msg_id_out` receives the message id used.
    Result<Response> call(Request request, std::uint32_t limit_ms, std::uint64_t* msg_id_out = nullptr);
    // Waits for a response of `msg_id` that `accept` takes, from the backlog
    // first.
    Result<Response> wait_for(std::uint64_t msg_id, const Predicate& accept, std::uint32_t limit_ms);
    Status send_frame(std::uint64_t msg_id, const HostBody& body);
    std::uint64_t next_message_id();
    std::uint64_t next_fragment_id();

    const TimeLimits& limits() const { return limits_; }

private:
    struct Waiter {
        Predicate accept;
        std::optional<Response> response;
        std::optional<std::string> error;
        bool done = false;
        std::chrono::steady_clock::time_point deadline;
    };
    using WaiterPtr = std::shared_ptr<Waiter>;

    WaiterPtr register_waiter(std::uint64_t msg_id, Predicate accept, std::uint32_t limit_ms);
    Result<Response> await(std::uint64_t msg_id, const WaiterPtr& w, std::uint32_t limit_ms);
    void fail_waiter(std::uint64_t msg_id, const WaiterPtr& w, const std::string& error);
    void on_report(std::uint8_t report_id, std::span<const std::uint8_t> report);
    void on_transport_gone();
    void fail_all(const std::string& error);
    void handle_frame(const Bytes& frame);

    Result<Response> call_expect(Request request, std::size_t code, std::uint32_t limit_ms);
    Result<Bytes> read_fragmented_reply(std::uint64_t msg_id, std::uint64_t frag_id, std::uint64_t total_len,
                                      std::uint32_t limit_ms);
    Result<Response> send_fragments(std::uint64_t msg_id, std::uint64_t frag_id, std::span<const std::uint8_t> payload,
                                   FragKind kind, std::uint32_t limit_ms, bool raise_err_on_last);

    TimeLimits limits_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::mutex write_mu_;
    std::shared_ptr<Transport> transport_;
    bool connected_ = false;
    std::uint64_t next_msg_id_ = 1;
    std::uint64_t next_frag_id_ = 1;
    std::map<std::uint64_t, std::list<WaiterPtr>> waiters_;
    std::map<std::uint64_t, std::deque<Response>> backlog_;
    FrameReader reader_;
    std::function<void()> on_gone_;
};

// "Request timeout after <limit>ms (msgId: <id>)"
std::string timeout_text(std::uint32_t limit_ms, std::uint64_t msg_id);
inline constexpr const char* DEVICE_DISCONNECTED = "Device disconnected";
inline constexpr const char* DEVICE_NOT_CONNECTED = "Device not connected";

}  // namespace pellacor::device
