/*
 * Exposes the hardware wallet as named operations that take JSON arguments and return JSON
 * results. Reading, showing, unlocking and locking share one path: choose a candidate, connect a
 * client local to the call, run the request, disconnect. Listing stops at the candidates, and
 * signing hands the whole candidate list to sign_with_device. The simulator list and the time
 * limits are process-wide state behind one mutex; both are copied out, so the lock is not held
 * during device work.
 */
#include "pellacor/device/device_ops.hpp"

#include <cstdlib>
#include <mutex>

#include "pellacor/device/wallets.hpp"

namespace pellacor {
namespace device {

namespace {

std::mutex g_mu;
// Unset means the environment variable decides. A list that is set but empty still overrides the
// variable, which turns USB lookup back on.
std::optional<std::vector<std::string>> g_sims;
TimeLimits g_limits;

// Splits on colons and drops empty pieces; null gives an empty list. For "a::b", start moves 0, 2,
// 3, 5: "a" is kept, the empty piece at 2 is skipped, "b" is kept, and 5 is past the size of 4,
// which ends the loop.
std::vector<std::string> split_env(const char* v) {
    std::vector<std::string> out;
    if (!v) return out;
    std::string s = v;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(':', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TimeLimits limits() {
    std::lock_guard lk(g_mu);
    return g_limits;
}

Result<std::vector<DeviceCandidate>> candidates() {
    auto sims = simulated_signers();
    // With simulators configured, they stand in for USB devices.
    return device_candidates(sims, sims.empty());
}

// Looks the device up afresh on each call, so an id from an earlier listing works only while that
// device is still a candidate. The empty check comes first because front() below needs at least
// one element.
Result<DeviceCandidate> pick(const Json& args) {
    PELLACOR_ASSIGN(auto all, candidates());
    if (all.empty()) return Err("Open Hardware Wallet and connect your Pellacor first");
    auto it = args.find("device");
    // A missing or null "device" means the first candidate, so callers with a single device need
    // not name it.
    if (it == args.end() || it->is_null()) return all.front();
    if (!it->is_string()) return Err("device must be a string");
    for (auto& c : all)
        if (c.id == it->get<std::string>()) return c;
    return Err("Device not found");
}

// A missing or null "path" gives an empty Path rather than an error.
Result<Path> read_path(const Json& args) {
    Path p;
    auto it = args.find("path");
    if (it == args.end() || it->is_null()) return p;
    if (!it->is_array()) return Err("path must be an array");
    for (const auto& v : *it) {
        // The range is checked at 64 bits before narrowing: 4294967295 passes and 4294967296 is
        // refused instead of wrapping to 0. Negative and fractional numbers fail the unsigned
        // test.
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFull)
            return Err("path indexes must be unsigned 32-bit integers");
        p.push_back(v.get<std::uint32_t>());
    }
    return p;
}

Result<std::uint8_t> read_slot(const Json& args) {
    PELLACOR_ASSIGN(std::uint64_t slot, arg_u64(args, "slot"));
    // Must come before the cast, which would turn slot 256 into 0 and address a different wallet.
    if (slot > 255) return Err("slot must be 0-255");
    return static_cast<std::uint8_t>(slot);
}

Result<Json> op_list_devices(const Json&, OpContext&) {
    PELLACOR_ASSIGN(auto all, candidates());
    Json list = Json::array();
    for (const auto& c : all) list.push_back({{"id", c.id}, {"product", c.product}, {"transport", c.transport}});
    return Json{{"devices", list}};
}

Result<Json> op_read_wallets(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(DeviceCandidate cand, pick(args));
    DeviceClient client(limits());
    PELLACOR_TRY(client.connect(cand.open()));
    auto read = read_device_wallets(client);
    // Disconnects before looking at the result, so a failed read releases the device as well. The
    // same order is used by the other handlers that connect.
    client.disconnect();
    if (!read) return Err(read.error());
    Json wallets = Json::array();
    for (const auto& w : read->wallets) {
        wallets.push_back({{"address", w.address},
                           {"slot", w.slot},
                           {"path", w.path},
                           {"pathText", path_text(w.path)},
                           {"name", device_wallet_name(w.slot, read->labels)}});
    }
    Json labels = Json::array();
    for (const auto& l : read->labels) labels.push_back({{"slot", l.slot}, {"label", l.label}});
    Json out{{"device", cand.id},
             {"product", cand.product},
             {"transport", cand.transport},
             {"locked", read->locked},
             {"attemptsRemaining", read->attempts_remaining},
             {"wallets", wallets},
             {"labels", labels}};
    // These three keys are left out altogether when the device gave no info, so callers must test
    // for their presence. Major 1 and minor 12 give "1.12".
    if (read->info) {
        out["features"] = read->info->features;
        out["seedLoaded"] = read->info->has_seed;
        out["firmware"] = std::to_string(read->info->fw_major) + "." + std::to_string(read->info->fw_minor);
    }
    return out;
}

Result<Json> op_show_address(const Json& args, OpContext&) {
    // Slot and path are validated before a device is looked up, so malformed arguments fail
    // without any device traffic.
    PELLACOR_ASSIGN(std::uint8_t slot, read_slot(args));
    PELLACOR_ASSIGN(Path path, read_path(args));
    PELLACOR_ASSIGN(DeviceCandidate cand, pick(args));
    DeviceClient client(limits());
    PELLACOR_TRY(client.connect(cand.open()));
    Status st = client.show_address(slot, path);
    client.disconnect();
    if (!st) return Err(st.error());
    return Json::object();
}

Result<Json> op_unlock_device(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(const Json* pin_arg, arg_member(args, "pin"));
    if (!pin_arg->is_string()) return Err("Argument pin must be a string");
    // get_ref borrows the string held in args, so no further plain copy of the PIN is made on the
    // way into SecretBytes.
    SecretBytes pin = SecretBytes::from_string(pin_arg->get_ref<const std::string&>());
    // An empty PIN is refused here, before any connection, so it never reaches the device as an
    // unlock attempt.
    if (pin.empty()) return Err("Enter your PIN to unlock");
    PELLACOR_ASSIGN(DeviceCandidate cand, pick(args));
    DeviceClient client(limits());
    PELLACOR_TRY(client.connect(cand.open()));
    auto unlocked = client.unlock(pin);
    client.disconnect();
    if (!unlocked) return Err(unlocked.error());
    return Json::object();
}

Result<Json> op_lock_device(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(DeviceCandidate cand, pick(args));
    DeviceClient client(limits());
    PELLACOR_TRY(client.connect(cand.open()));
    auto locked = client.lock();
    client.disconnect();
    if (!locked) return Err(locked.error());
    return Json::object();
}

// Accepts the draft either as a bare blob string or as an object carrying it in "base64Tx". There
// is no "device" argument here: the address goes along with all candidates.
Result<Json> op_sign_with_device(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string address, arg_string(args, "address"));
    PELLACOR_ASSIGN(const Json* draft, arg_member(args, "draft"));
    std::string blob;
    if (draft->is_string()) {
        blob = draft->get<std::string>();
    } else if (draft->is_object() && draft->contains("base64Tx") && (*draft)["base64Tx"].is_string()) {
        blob = (*draft)["base64Tx"].get<std::string>();
    } else {
        return Err("draft must be a transaction blob or a TransactionResult");
    }
    PELLACOR_ASSIGN(auto all, candidates());
    TimeLimits l = limits();
    PELLACOR_ASSIGN(SignedDraft signed_draft, sign_with_device(all, address, blob, l));
    Json out{{"signedTx", signed_draft.signed_tx}, {"txId", signed_draft.tx_id}};
    // Only an object draft can carry these extras. They are copied from the draft unchanged, not
    // taken from the signing result, and a key absent there stays absent in the output.
    if (draft->is_object()) {
        if (draft->contains("feePaid")) out["feePaid"] = (*draft)["feePaid"];
        if (draft->contains("inputNotes")) out["inputNotes"] = (*draft)["inputNotes"];
    }
    return out;
}

}  // namespace

void set_simulated_signers(std::vector<std::string> sockets) {
    std::lock_guard lk(g_mu);
    g_sims = std::move(sockets);
}

// Returns a copy, so callers may use it after the lock is gone. The variable is read on each call
// until a list has been set.
std::vector<std::string> simulated_signers() {
    std::lock_guard lk(g_mu);
    if (g_sims) return *g_sims;
    return split_env(std::getenv("PELLACOR_SIGNER_SIM"));
}

// Affects operations that fetch their limits afterwards; one already running keeps the copy it
// took.
void set_operation_limits(const TimeLimits& l) {
    std::lock_guard lk(g_mu);
    g_limits = l;
}

}  // namespace device

// The strings are the names under which the table holds the handlers, so renaming one changes the
// interface for callers.
void register_device_ops(OpTable& table) {
    table.add("listDevices", OpGroup::Device, device::op_list_devices);
    table.add("readDeviceWallets", OpGroup::Device, device::op_read_wallets);
    table.add("showDeviceAddress", OpGroup::Device, device::op_show_address);
    table.add("unlockDevice", OpGroup::Device, device::op_unlock_device);
    table.add("lockDevice", OpGroup::Device, device::op_lock_device);
    table.add("signWithDevice", OpGroup::Device, device::op_sign_with_device);
}

}  // namespace pellacor
