#pragma once
// Wallets whose keys stay on the hardware signer: reading a device's wallets,
// finding the connected device that holds a wallet, and signing a draft on it
// with the core's checks of the signed copy.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pellacor/common/result.hpp"
#include "pellacor/device/client.hpp"

namespace pellacor::device {

inline constexpr std::uint64_t FEATURE_NOCKCHAIN = 1;
inline constexpr std::uint64_t FEATURE_TX_DRAFTS = 2;
inline constexpr std::uint64_t FEATURE_SEED_LABELS = 128;

struct DeviceWallet {
    std::string address;  // base58 public-key hash
    std::uint8_t slot = 0;
    Path path;            // empty for the seed's master key
};

// The "Info" record of a response: "Err" gives its text, any other response
// "Unexpected device information response", a device without the wallet
// protocol "The device does not support the Nockchain wallet protocol".
Result<rsp::Info> check_device_info(const Response& response);

// Address of a Cheetah public key given by its coordinates (c0 first).
Result<std::string> cheetah_address(const Limbs6& x, const Limbs6& y);

// One entry per public key of the info, sorted by slot (stable), each address
// listed once (the first in slot order wins).
Result<std::vector<DeviceWallet>> device_wallets(const rsp::Info& info);

// The name a device-backed wallet gets: the slot's label when the device
// reports one, otherwise "Pellacor · slot N".
std::string device_wallet_name(std::uint8_t slot, const std::vector<SeedLabel>& labels);

// A device the program may use: how to open a link to it, and its name.
struct DeviceCandidate {
    std::string id;       // the HID path or the simulator's socket path
    std::string product;  // product name as the device reports it
    std::string transport;  // "hid" or "socket"
    std::function<std::unique_ptr<Transport>()> open;
};

// The attached signers (USB HID) followed by the given simulator sockets.
// HID that cannot be used is skipped when simulator sockets are given;
// otherwise it fails with "WebHID is unavailable in this context".
Result<std::vector<DeviceCandidate>> device_candidates(const std::vector<std::string>& sim_sockets, bool include_hid);

struct DeviceWalletList {
    bool locked = false;
    std::uint8_t attempts_remaining = 0;
    std::optional<rsp::Info> info;            // absent while locked
    std::vector<DeviceWallet> wallets;
    std::vector<SeedLabel> labels;            // read when the device keeps labels
};

// Lock status; when unlocked the checked info, its wallets and the seed labels.
Result<DeviceWalletList> read_device_wallets(DeviceClient& client);

// Finds, among the candidates in order, the device holding `address` as a
// master key (empty path), selects its seed and runs `work` on it. Failures of
// devices that were not chosen move on to the next one; a disconnection, or a
// failure once a device is chosen, ends the search.
Result<Bytes> with_device_holding(const std::vector<DeviceCandidate>& candidates, const std::string& address,
                                  const TimeLimits& limits,
                                  const std::function<Result<Bytes>(DeviceClient&, const DeviceWallet&)>& work);

struct SignedDraft {
    std::string signed_tx;  // standard base64 of the signed transaction
    std::string tx_id;
};

// What the core says about a signed transaction blob.
struct DraftInspection {
    std::string tx_id;
    std::vector<bool> fully_signed;  // one per spend
};

// The core's checks of a device-signed draft.
struct DraftChecks {
    // The signed copy is exactly the draft plus signatures, fully signed.
    std::function<Status(const std::string& draft_base64, const std::string& signed_base64)> verify;
    std::function<Result<DraftInspection>(const std::string& signed_base64)> inspect;
};

// verifySignedDraft and inspectTxJam of the transaction engine.
DraftChecks engine_draft_checks();

// Signs the draft (a transaction blob in standard base64) on the device that
// holds `address`, checks the signed copy against the draft and requires
// every spend to be fully signed ("Device returned an incomplete transaction").
Result<SignedDraft> sign_with_device(const std::vector<DeviceCandidate>& candidates, const std::string& address,
                                   const std::string& draft_base64, const TimeLimits& limits = {},
                                   const DraftChecks& checks = engine_draft_checks());

}  // namespace pellacor::device
