#pragma once
// The simulated signer: the device side of the protocol over a Unix socket,
// with seed slots, PIN and lock state, labels, draft signing with the core,
// an approval step that a control socket can drive, and injectable faults.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pellacor/common/secret.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/device/protocol.hpp"

namespace pellacor::sim {

using device::Bytes;

struct SimSlot {
    SecretBytes seed;        // 64 bytes
    SecretBytes secret;      // 32-byte master scalar, big-endian
    SchnorrPubkey pub;
    std::string label;
};

struct SimOptions {
    std::string socket_path;
    std::string control_path;   // empty: no control socket
    bool manual_approval = false;
    std::optional<std::string> pin;  // a PIN set on the device
    bool locked = false;
    std::uint8_t attempts = 5;
    std::uint64_t features = 1 | 2 | 128;
    std::uint8_t proto_v = 1;
    std::set<std::string> drop;            // request names whose answers are never sent
    std::map<std::string, int> late_ms;    // request name -> delay of its answers ("*" for all)
    bool malformed = false;                // a malformed frame before every answer
    bool disconnect_on_sign = false;       // drop the link once a draft has arrived
    bool derived_entry = true;             // list one extra key with a non-empty path
};

// Reads seeds: a 128-digit hex text is a 64-byte seed, anything else a
// 24-word phrase (BIP-39 seed with an empty passphrase).
Result<SimSlot> make_slot(const std::string& seed_or_phrase);

// Signs every spend of a transaction blob (jam bytes) whose lock lists the
// key, returning the signed blob's bytes.
Result<Bytes> sign_draft_blob(const Bytes& draft, const SecretBytes& secret, const SchnorrPubkey& pub);

class SignerSim {
public:
    SignerSim(SimOptions options, std::vector<SimSlot> slots);
    ~SignerSim();
    // Runs until SIGINT/SIGTERM. Returns the process exit code.
    int run();

private:
    struct Outgoing {
        std::chrono::steady_clock::time_point at;
        Bytes stream;  // 64-byte records
        bool close_after = false;
    };
    struct PendingDraft {
        std::uint64_t msg_id = 0;
        std::uint64_t frag_id = 0;
        std::uint64_t total = 0;
        Bytes data;
        bool complete = false;
    };
    struct PendingReview {
        std::uint64_t msg_id = 0;
        std::string request;       // name of what waits ("SignDraft", "ShowAddress", "SignHash")
        std::function<void(bool approved)> finish;
    };

    void on_client_bytes(const std::uint8_t* data, std::size_t n);
    void on_frame(const device::HostFrame& frame);
    void on_request(std::uint64_t id, const device::Request& request);
    void on_frag_begin(std::uint64_t id, const device::FragBegin& b);
    void on_frag_part(std::uint64_t id, const device::FragPart& p);
    void finish_draft(std::uint64_t id);
    void review(std::uint64_t id, const std::string& what, std::function<void(bool)> finish);
    std::string on_control_line(const std::string& line);

    void answer(std::uint64_t id, const device::Response& r, const std::string& request);
    void send_fragments(std::uint64_t id, std::uint64_t frag, const Bytes& payload);
    void queue_stream(Bytes frame_stream, int delay_ms, bool close_after = false);
    void close_client();
    bool unlocked_or_answer(std::uint64_t id, const std::string& request);
    device::rsp::Info info() const;

    SimOptions opt_;
    std::vector<SimSlot> slots_;
    std::optional<SimSlot> derived_;
    std::uint8_t selected_ = 0;
    bool locked_ = false;
    std::uint8_t attempts_left_ = 5;
    std::vector<device::AddressBookEntry> book_;
    std::optional<PendingDraft> draft_;
    std::optional<PendingDraft> book_upload_;
    std::optional<PendingReview> review_;

    int listen_fd_ = -1;
    int client_fd_ = -1;
    int control_fd_ = -1;
    std::vector<int> control_clients_;
    std::map<int, std::string> control_buf_;
    Bytes record_buf_;
    device::FrameReader reader_;
    std::deque<Outgoing> out_;
};

}  // namespace pellacor::sim
