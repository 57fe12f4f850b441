/*
 * Finds the wallets held by signing devices and gets a transaction draft signed by the device that
 * holds a given address. Device replies are checked for protocol support, public keys are turned
 * into addresses, and HID devices and simulator sockets are offered as one list of candidates.
 * Signing tries the candidates in order, selects the matching seed, and accepts the result only
 * after it has been verified against the draft and found fully signed.
 */
#include "pellacor/device/wallets.hpp"

#include <algorithm>
#include <atomic>
#include <set>

#include "pellacor/common/base64.hpp"
#include "pellacor/device/hid_transport.hpp"
#include "pellacor/device/socket_transport.hpp"
#include "pellacor/crypto/address.hpp"
#include "pellacor/engine/blob.hpp"

namespace pellacor::device {

Result<rsp::Info> check_device_info(const Response& response) {
    if (const auto* e = std::get_if<rsp::Err>(&response)) return Err(error_text(e->code));
    const auto* info = std::get_if<rsp::Info>(&response);
    if (!info) return Err("Unexpected device information response");
    // Both are required: version 2 with the feature bit is refused, and so is version 1 without
    // it.
    if (info->proto_v != 1 || (info->features & FEATURE_NOCKCHAIN) == 0)
        return Err("The device does not support the Nockchain wallet protocol");
    return *info;
}

// Limbs go in as decimal text, with limb i of each coordinate at position i.
Result<std::string> cheetah_address(const Limbs6& x, const Limbs6& y) {
    std::vector<std::string> xs, ys;
    for (std::size_t i = 0; i < 6; ++i) {
        xs.push_back(std::to_string(x[i]));
        ys.push_back(std::to_string(y[i]));
    }
    return cheetah_pkh_b58(xs, ys);
}

// Sorts by slot, then keeps the first wallet for each address. If the device lists A in slot 1, B
// in slot 0 and A in slot 0, the result is B and A, both from slot 0. One key that yields no
// address fails the whole list.
Result<std::vector<DeviceWallet>> device_wallets(const rsp::Info& info) {
    std::vector<DeviceWallet> all;
    for (const auto& pub : info.cheetah_pubs) {
        PELLACOR_ASSIGN(std::string address, cheetah_address(pub.x, pub.y));
        all.push_back({std::move(address), pub.slot, pub.path});
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
    std::vector<DeviceWallet> out;
    std::set<std::string> seen;
    for (auto& w : all)
        if (seen.insert(w.address).second) out.push_back(std::move(w));
    return out;
}

// The first non-empty label for the slot wins. An empty one counts as none, so slot 2 then becomes
// "Pellacor · slot 2".
std::string device_wallet_name(std::uint8_t slot, const std::vector<SeedLabel>& labels) {
    for (const auto& l : labels)
        if (l.slot == slot && !l.label.empty()) return l.label;
    return "Pellacor \xC2\xB7 slot " + std::to_string(slot);
}

// Nothing is opened here: each entry carries a function that builds its transport from its own
// copy of the device data. A failed HID listing is an error only when there are no sockets to
// offer instead.
Result<std::vector<DeviceCandidate>> device_candidates(const std::vector<std::string>& sim_sockets,
                                                       bool include_hid) {
    std::vector<DeviceCandidate> out;
    if (include_hid) {
        auto hid = list_hid_devices();
        if (!hid) {
            if (sim_sockets.empty()) return Err(hid.error());
        } else {
            for (const auto& d : *hid) {
                out.push_back({d.path, d.product, "hid", [d] { return std::make_unique<HidTransport>(d); }});
            }
        }
    }
    for (const auto& s : sim_sockets)
        out.push_back({s, "Pellacor (simulated)", "socket", [s] { return std::make_unique<SocketTransport>(s); }});
    return out;
}

Result<DeviceWalletList> read_device_wallets(DeviceClient& client) {
    DeviceWalletList out;
    PELLACOR_ASSIGN(LockStatus ls, client.get_lock_status());
    out.locked = ls.locked;
    out.attempts_remaining = ls.attempts_remaining;
    // A locked device is a normal result, with only the lock state and remaining attempts filled
    // in.
    if (ls.locked) return out;
    PELLACOR_ASSIGN(Response r, client.get_info());
    PELLACOR_ASSIGN(rsp::Info info, check_device_info(r));
    PELLACOR_ASSIGN(out.wallets, device_wallets(info));
    if (info.features & FEATURE_SEED_LABELS) {
        PELLACOR_ASSIGN(out.labels, client.get_seed_labels());
    }
    out.info = std::move(info);
    return out;
}

// Runs work on the first candidate that is unlocked, supports drafts and holds the address with an
// empty path. A failure before the seed is selected moves on to the next candidate, unless the
// device went away. If none fits, the last one's reason is returned.
Result<Bytes> with_device_holding(const std::vector<DeviceCandidate>& candidates, const std::string& address,
                                  const TimeLimits& limits,
                                  const std::function<Result<Bytes>(DeviceClient&, const DeviceWallet&)>& work) {
    if (candidates.empty()) return Err("Open Hardware Wallet and connect your Pellacor first");
    std::optional<std::string> last_failure;
    for (const auto& cand : candidates) {
        // Shared with the callback, so the flag stays valid however long the callback is kept.
        auto gone = std::make_shared<std::atomic<bool>>(false);
        DeviceClient client(limits);
        client.on_gone([gone] { gone->store(true); });
        bool chosen = false;
        auto attempt = [&]() -> Result<Bytes> {
            PELLACOR_TRY(client.connect(cand.open()));
            if (gone->load()) return Err(DEVICE_DISCONNECTED);
            PELLACOR_ASSIGN(LockStatus ls, client.get_lock_status());
            if (ls.locked) return Err("Unlock your Pellacor in Hardware Wallet and try again");
            PELLACOR_ASSIGN(Response r, client.get_info());
            PELLACOR_ASSIGN(rsp::Info info, check_device_info(r));
            if ((info.features & FEATURE_TX_DRAFTS) == 0) return Err("Device does not support transaction drafts");
            PELLACOR_ASSIGN(auto wallets, device_wallets(info));
            auto it = std::find_if(wallets.begin(), wallets.end(),
                                   [&](const DeviceWallet& w) { return w.address == address && w.path.empty(); });
            if (it == wallets.end()) return Err("This Pellacor does not contain the signing wallet");
            PELLACOR_TRY(client.select_seed(it->slot));
            chosen = true;
            return work(client, *it);
        };
        auto result = attempt();
        client.disconnect();
        if (result) return result;
        // Once a seed was selected, work may already have run, and trying another device could run
        // it twice.
        if (chosen || gone->load()) return result;
        last_failure = result.error();
    }
    return Err(last_failure.value_or("Connect and unlock the Pellacor containing this wallet"));
}

Result<SignedDraft> sign_with_device(const std::vector<DeviceCandidate>& candidates, const std::string& address,
                                   const std::string& draft_base64, const TimeLimits& limits,
                                   const DraftChecks& checks) {
    std::string_view text = draft_base64;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    auto draft = base64_decode(text);
    if (!draft) return Err("failed to decode base64 jam: " + draft.error());
    PELLACOR_ASSIGN(Bytes signed_bytes,
                    with_device_holding(candidates, address, limits,
                                        [&](DeviceClient& c, const DeviceWallet&) { return c.sign_draft(*draft); }));
    std::string signed_b64 = base64_encode(signed_bytes);
    // verify gets the trimmed text, the same that was decoded for the device.
    PELLACOR_TRY(checks.verify(std::string(text), signed_b64));
    PELLACOR_ASSIGN(DraftInspection inspection, checks.inspect(signed_b64));
    // any_of is false for an empty list, so a transaction without spends needs its own test.
    if (inspection.fully_signed.empty() ||
        std::any_of(inspection.fully_signed.begin(), inspection.fully_signed.end(), [](bool b) { return !b; }))
        return Err("Device returned an incomplete transaction");
    return SignedDraft{std::move(signed_b64), std::move(inspection.tx_id)};
}

DraftChecks engine_draft_checks() {
    DraftChecks c;
    c.verify = [](const std::string& draft, const std::string& signed_tx) -> Status {
        return engine::verify_signed_draft(draft, signed_tx);
    };
    c.inspect = [](const std::string& signed_tx) -> Result<DraftInspection> {
        PELLACOR_ASSIGN(engine::JamInspectResult r, engine::inspect_tx_jam(signed_tx));
        DraftInspection out{r.tx_id, {}};
        for (const auto& s : r.spends) out.fully_signed.push_back(s.is_fully_signed);
        return out;
    };
    return c;
}

}  // namespace pellacor::device
