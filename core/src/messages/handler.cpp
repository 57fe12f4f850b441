#include "pellacor/messages/handler.hpp"

#include <cmath>
#include <cstdio>
#include <set>

#include "pellacor/common/json_bounded.hpp"
#include "pellacor/common/registry.hpp"
#include "pellacor/common/secret.hpp"

namespace pellacor {

namespace {

const char* const kInvalidStored = "Stored vault is invalid; preserve its data for recovery";
// The core's text for a password that does not open the vault.
const char* const kWrongPassword = "failed to unwrap VMK";

// ---- shape checks ---------------------------------------------------------

bool is_text(const Json& j, const char* key) { return j.contains(key) && j[key].is_string(); }
bool is_num(const Json& j, const char* key) {
    return j.contains(key) && j[key].is_number() && std::isfinite(j[key].get<double>());
}
bool is_text_list(const Json& j) {
    if (!j.is_array()) return false;
    for (const auto& e : j)
        if (!e.is_string()) return false;
    return true;
}
bool is_byte_list(const Json& j, std::size_t n) {
    if (!j.is_array() || j.size() != n) return false;
    for (const auto& e : j)
        if (!e.is_number_integer() || e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255) return false;
    return true;
}

bool is_vault_record(const Json& r) {
    if (!r.is_object()) return false;
    if (!r.contains("kdf") || !r["kdf"].is_object()) return false;
    const Json& kdf = r["kdf"];
    if (!is_text(kdf, "kdfType") || !is_text(kdf, "salt") || !is_num(kdf, "m") || !is_num(kdf, "t") || !is_num(kdf, "p"))
        return false;
    if (!r.contains("wrappedVmk") || !r["wrappedVmk"].is_object()) return false;
    const Json& w = r["wrappedVmk"];
    if (!is_text(w, "nonce") || !is_text(w, "ct") || !is_text(w, "tag")) return false;
    if (!r.contains("log") || !r["log"].is_array()) return false;
    for (const auto& e : r["log"])
        if (!e.is_object() || !is_num(e, "timestamp") || !is_text(e, "operation")) return false;
    return is_text(r, "data");
}

bool is_summary(const Json& s) {
    return s.is_object() && is_text(s, "nickname") && is_text(s, "publicKey") && is_text(s, "extendedPublicKey");
}
bool is_summary_list(const Json& l) {
    if (!l.is_array()) return false;
    for (const auto& s : l)
        if (!is_summary(s)) return false;
    return true;
}

bool is_export(const Json& w) {
    if (!w.is_object()) return false;
    for (const char* k : {"publicKey", "extendedPublicKey", "privateKey", "extendedPrivateKey"})
        if (!is_text(w, k)) return false;
    if (!w.contains("chainCode") || !is_byte_list(w["chainCode"], 32)) return false;
    for (const char* k : {"depth", "index", "version"})
        if (!is_num(w, k)) return false;
    if (!w.contains("parentFingerprint") || !is_byte_list(w["parentFingerprint"], 4)) return false;
    if (w.contains("seedphrase") && !w["seedphrase"].is_null()) {
        if (!is_text_list(w["seedphrase"]) || w["seedphrase"].size() != 24) return false;
    }
    return true;
}

bool is_signed_tx(const Json& d) {
    if (!d.is_object() || !is_text(d, "base64Tx") || !is_num(d, "feePaid") || !is_text(d, "txId")) return false;
    return !d.contains("inputNotes") || is_text_list(d["inputNotes"]);
}

bool is_format(const Json& d) {
    static const std::set<std::string> formats{"walletTransaction", "rawTransactionV1", "rawTransactionV0"};
    return is_text(d, "format") && formats.count(d["format"].get<std::string>()) != 0;
}

bool is_lock_info(const Json& o) {
    if (!o.contains("lock") || o["lock"].is_null()) return true;
    const Json& lock = o["lock"];
    if (!lock.is_object()) return false;
    if (!lock.contains("pkh") || lock["pkh"].is_null()) return true;
    const Json& pkh = lock["pkh"];
    return pkh.is_object() && is_num(pkh, "m") && pkh.contains("pubkeyHashes") && is_text_list(pkh["pubkeyHashes"]);
}

bool non_empty_text(const Json& o, const char* key) { return is_text(o, key) && !o[key].get<std::string>().empty(); }

bool is_inspection(const Json& d) {
    if (!d.is_object() || !is_format(d) || !is_text(d, "txId")) return false;
    if (!d.contains("outputs") || !d["outputs"].is_array()) return false;
    for (const auto& o : d["outputs"])
        if (!o.is_object() || !non_empty_text(o, "lockRoot") || !is_num(o, "gift") || !is_lock_info(o)) return false;
    if (!d.contains("spends") || !d["spends"].is_array()) return false;
    for (const auto& s : d["spends"]) {
        if (!s.is_object() || !non_empty_text(s, "name") || !s.contains("signedBy") || !is_text_list(s["signedBy"]))
            return false;
        if (!s.contains("isFullySigned") || !s["isFullySigned"].is_boolean() || !is_lock_info(s)) return false;
    }
    return true;
}

bool is_blob_signing(const Json& d) {
    return d.is_object() && is_format(d) && is_text(d, "txId") && is_text(d, "base64Tx") && is_num(d, "spendsSigned");
}

bool is_vault_payload(const Json& d) {
    return d.is_object() && d.contains("vault") && is_vault_record(d["vault"]) && d.contains("vaultKey") &&
           d["vaultKey"].is_number_unsigned() && d["vaultKey"].get<std::uint64_t>() <= 0xFFFFFFFFu;
}

// Wipes the text of every member that may carry a secret.
void wipe_secret_members(Json& j) {
    if (!j.is_object()) return;
    for (const char* k : {"password", "key", "value", "privateKey", "extendedPrivateKey"}) {
        auto it = j.find(k);
        if (it != j.end() && it->is_string()) secure_wipe(it->get_ref<std::string&>());
    }
    auto sp = j.find("seedphrase");
    if (sp != j.end() && sp->is_array())
        for (auto& w : *sp)
            if (w.is_string()) secure_wipe(w.get_ref<std::string&>());
}

Json failure(const std::string& text) { return Json{{"success", false}, {"error", text}}; }

// Copies the listed members of the message into the operation's arguments.
Json pick(const Json& message, std::initializer_list<const char*> keys) {
    Json args = Json::object();
    for (const char* k : keys)
        if (message.contains(k)) args[k] = message[k];
    return args;
}

}  // namespace

// ---- record store over the desktop storage ---------------------------------

namespace {

class DesktopRecordStore final : public VaultRecordStore {
public:
    DesktopRecordStore(const OpTable& table, std::filesystem::path dir) : table_(table), ctx_{std::move(dir)} {}

    Result<std::optional<Json>> load() override {
        PELLACOR_ASSIGN(Json data, run("desktop_storage_get", Json{{"keys", {VAULT_STORAGE_KEY}}}));
        if (!data.is_object() || !data.contains(VAULT_STORAGE_KEY) || data[VAULT_STORAGE_KEY].is_null())
            return std::optional<Json>();
        return std::optional<Json>(data[VAULT_STORAGE_KEY]);
    }
    Status save(const Json& record) override {
        PELLACOR_TRY(run("desktop_storage_set", Json{{"items", {{VAULT_STORAGE_KEY, record}}}}));
        return {};
    }
    Status erase() override {
        PELLACOR_TRY(run("desktop_storage_remove", Json{{"keys", {VAULT_STORAGE_KEY}}}));
        return {};
    }

private:
    Result<Json> run(const char* op, const Json& args) {
        Json answer = table_.call(op, args, ctx_);
        if (!answer.value("success", false)) return Err(answer.value("error", std::string("Wallet storage is unavailable")));
        return answer.contains("data") ? answer["data"] : Json::object();
    }
    const OpTable& table_;
    OpContext ctx_;
};

}  // namespace

std::unique_ptr<VaultRecordStore> make_desktop_record_store(const OpTable& table, std::filesystem::path data_dir) {
    return std::make_unique<DesktopRecordStore>(table, std::move(data_dir));
}

// ---- the handler -----------------------------------------------------------

VaultMessageHandler::VaultMessageHandler(const OpTable& table, std::unique_ptr<VaultRecordStore> store)
    : table_(table), store_(std::move(store)) {}

VaultMessageHandler::~VaultMessageHandler() { release_session(); }

Result<Json> VaultMessageHandler::call(const char* op, Json args) {
    OpContext ctx;
    Json answer = table_.call(op, args, ctx);
    wipe_secret_members(args);
    if (!answer.value("success", false)) {
        if (answer.contains("error") && answer["error"].is_string()) return Err(answer["error"].get<std::string>());
        return Err("Vault operation failed");
    }
    return answer.contains("data") ? std::move(answer["data"]) : Json();
}

Result<std::optional<Json>> VaultMessageHandler::read_record() {
    PELLACOR_ASSIGN(std::optional<Json> record, store_->load());
    if (record && !is_vault_record(*record)) return Err(kInvalidStored);
    return record;
}

Result<Json> VaultMessageHandler::require_record(const char* missing_text) {
    PELLACOR_ASSIGN(std::optional<Json> record, read_record());
    if (!record) return Err(missing_text);
    return std::move(*record);
}

Status VaultMessageHandler::require_session(const char* text) const {
    if (!session_) return Err(text);
    return {};
}

void VaultMessageHandler::release_key(std::uint32_t key) {
    OpContext ctx;
    (void)table_.call("freeVaultKey", Json{{"vaultKey", key}}, ctx);
}

void VaultMessageHandler::release_session() {
    if (session_) release_key(*session_);
    session_.reset();
}

Json VaultMessageHandler::handle(const Json& message) {
    try {
        // Measured before any field is copied into an operation's arguments
        // (copying recurses once per level).
        if (auto st = check_json_bounds(message); !st.ok()) {
            std::fprintf(stderr, "[VaultWorker] Error: %s\n", st.error().c_str());
            return failure(st.error());
        }
        std::string type;
        if (message.is_object() && message.contains("type") && message["type"].is_string())
            type = message["type"].get<std::string>();
        Result<Json> r = dispatch(type, message);
        if (!r.ok()) {
            std::fprintf(stderr, "[VaultWorker] Error: %s\n", r.error().c_str());
            return failure(r.error());
        }
        Json out{{"success", true}};
        if (!r.value().is_null()) out["data"] = std::move(r).value();
        return out;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[VaultWorker] Error: %s\n", e.what());
        return failure(e.what());
    }
}

// ---- the messages ----------------------------------------------------------

namespace {

bool has_summary(const Json& r) { return r.contains("wallet") && is_summary(r["wallet"]); }
bool has_export(const Json& r) { return r.contains("wallet") && is_export(r["wallet"]); }
bool has_deleted(const Json& r) { return r.contains("deleted") && r["deleted"].is_boolean(); }
bool has_summary_list(const Json& r) { return r.contains("wallets") && is_summary_list(r["wallets"]); }
bool non_blank_text(const Json& r) {
    return r.is_string() && r.get<std::string>().find_first_not_of(" \t\r\n") != std::string::npos;
}
bool is_password_check(const Json& r) {
    return r.is_object() && r.contains("vault") && is_vault_record(r["vault"]) && r.contains("matches") &&
           r["matches"].is_boolean();
}

}  // namespace

// The handler of each message type, and the steps they share.
struct VaultMessageHandler::Messages {
    using Check = bool (*)(const Json&);
    using Fields = std::initializer_list<const char*>;

    // The operation's arguments: the listed fields, the stored record and the session key.
    static Result<Json> session_args(VaultMessageHandler& h, const Json& m, Fields fields) {
        PELLACOR_TRY(h.require_session("Vault is locked"));
        PELLACOR_ASSIGN(Json record, h.require_record("Vault data missing"));
        Json args = pick(m, fields);
        args["vault"] = std::move(record);
        args["vaultKey"] = *h.session_;
        return args;
    }

    // The key-holding steps: run the operation with the record and session
    // key, check its answer, store the record, adopt the key it returns.
    static Result<Json> keyed(VaultMessageHandler& h, const Json& m, const char* op, Fields fields,
                              const char* invalid, Check check, const char* data_member) {
        PELLACOR_ASSIGN(Json args, session_args(h, m, fields));
        PELLACOR_ASSIGN(Json result, h.call(op, std::move(args)));
        if (!is_vault_payload(result) || !check(result)) {
            wipe_secret_members(result.is_object() && result.contains("wallet") ? result["wallet"] : result);
            return Err(invalid);
        }
        PELLACOR_TRY(h.store_->save(result["vault"]));
        h.session_ = result["vaultKey"].get<std::uint32_t>();
        return Json{{data_member, std::move(result[data_member])}};
    }
    // An operation on the unlocked vault that leaves the record as it is.
    static Result<Json> reading(VaultMessageHandler& h, const Json& m, const char* op, Fields fields,
                                const char* invalid, Check check) {
        PELLACOR_ASSIGN(Json args, session_args(h, m, fields));
        PELLACOR_ASSIGN(Json result, h.call(op, std::move(args)));
        if (!check(result)) return Err(invalid);
        return result;
    }
    static Result<Json> stateless(VaultMessageHandler& h, const Json& m, const char* op, Fields fields,
                                  const char* invalid, Check check) {
        PELLACOR_ASSIGN(Json result, h.call(op, pick(m, fields)));
        if (!check(result)) return Err(invalid);
        return result;
    }
    // Adopts a new session key once the record that goes with it is stored.
    static Status adopt(VaultMessageHandler& h, const Json& result) {
        auto key = result["vaultKey"].get<std::uint32_t>();
        Status saved = h.store_->save(result["vault"]);
        if (!saved.ok()) {
            // The new session is not adopted: drop its key so no orphan slot remains.
            h.release_key(key);
            return saved;
        }
        h.release_session();
        h.session_ = key;
        return {};
    }

    static Result<Json> sign_vava_v1(VaultMessageHandler& h, const Json& m) {
        PELLACOR_TRY(h.require_session("Unlock your wallet first"));
        PELLACOR_ASSIGN(Json record, h.require_record("Unlock your wallet first"));
        for (const char* k : {"nickname", "address", "message"})
            if (!is_text(m, k)) return Err(std::string(k) + " missing");
        Json args{{"vault", std::move(record)}, {"vaultKey", *h.session_}, {"nickname", m["nickname"]}};
        PELLACOR_ASSIGN(Json result, h.call("exportWallet", std::move(args)));
        Json* wallet = result.is_object() && result.contains("wallet") ? &result["wallet"] : nullptr;
        if (wallet == nullptr || !is_export(*wallet)) {
            if (wallet != nullptr) wipe_secret_members(*wallet);
            return Err("Invalid wallet");
        }
        std::string& key = (*wallet)["privateKey"].get_ref<std::string&>();
        Result<Json> signed_msg =
            sign_login_message(key, m["address"].get<std::string>(), m["message"].get<std::string>());
        wipe_secret_members(*wallet);
        (*wallet)["privateKey"] = "";
        (*wallet)["extendedPrivateKey"] = "";
        wallet->erase("seedphrase");
        return signed_msg;
    }
    static Result<Json> seal_secret(VaultMessageHandler& h, const Json& m) {
        PELLACOR_TRY(h.require_session("Unlock your wallet first"));
        Json args = pick(m, {"context", "value"});
        args["vaultKey"] = *h.session_;
        return h.call("sealSecret", std::move(args));
    }
    static Result<Json> open_secret(VaultMessageHandler& h, const Json& m) {
        PELLACOR_TRY(h.require_session("Unlock your wallet first"));
        Json args = pick(m, {"context", "envelope"});
        args["vaultKey"] = *h.session_;
        return h.call("openSecret", std::move(args));
    }
    static Result<Json> status(VaultMessageHandler& h, const Json&) {
        PELLACOR_ASSIGN(std::optional<Json> record, h.read_record());
        return Json{{"exists", record.has_value()}, {"unlocked", h.session_.has_value()}};
    }
    static Result<Json> new_vault(VaultMessageHandler& h, const Json& m) {
        PELLACOR_ASSIGN(std::optional<Json> record, h.read_record());
        if (record) return Err("Vault already exists");
        PELLACOR_ASSIGN(Json result, h.call("buildVault", pick(m, {"password"})));
        if (!is_vault_payload(result)) return Err("Invalid vault payload from CORE");
        PELLACOR_TRY(adopt(h, result));
        return Json();
    }
    static Result<Json> unlock(VaultMessageHandler& h, const Json& m) {
        PELLACOR_ASSIGN(Json record, h.require_record("Vault data missing"));
        Json args = pick(m, {"password"});
        args["vault"] = std::move(record);
        PELLACOR_ASSIGN(Json result, h.call("unlockVault", std::move(args)));
        if (!is_vault_payload(result) || !has_summary_list(result)) {
            if (is_vault_payload(result)) h.release_key(result["vaultKey"].get<std::uint32_t>());
            return Err("Invalid unlock response from CORE");
        }
        PELLACOR_TRY(adopt(h, result));
        return Json{{"wallets", std::move(result["wallets"])}};
    }
    static Result<Json> suspend(VaultMessageHandler& h, const Json&) {
        h.release_session();
        return Json();
    }
    static Result<Json> lock(VaultMessageHandler& h, const Json&) {
        PELLACOR_TRY(h.require_session("Vault is already locked"));
        PELLACOR_ASSIGN(Json record, h.require_record("Vault data missing"));
        Json args{{"vault", record}, {"vaultKey", *h.session_}};
        PELLACOR_ASSIGN(Json result, h.call("lockVault", std::move(args)));
        // lockVault has released the key in the core whatever happens next.
        h.session_.reset();
        if (!result.is_object() || !result.contains("log") || !result["log"].is_array())
            return Err("Invalid lock response from CORE");
        record["log"] = std::move(result["log"]);
        PELLACOR_TRY(h.store_->save(record));
        return Json();
    }
    static Result<Json> wipe(VaultMessageHandler& h, const Json&) {
        h.release_session();
        PELLACOR_TRY(h.store_->erase());
        return Json();
    }
    // Checks the password against the session's vault and stores the record
    // the check logged; answers whether it matched.
    static Result<bool> password_matches(VaultMessageHandler& h, const Json& m) {
        PELLACOR_ASSIGN(Json args, session_args(h, m, {"password"}));
        PELLACOR_ASSIGN(Json result, h.call("checkPassword", std::move(args)));
        if (!is_password_check(result)) return Err("Invalid checkPassword response from CORE");
        PELLACOR_TRY(h.store_->save(result["vault"]));
        return result["matches"].get<bool>();
    }
    static Result<Json> check_password(VaultMessageHandler& h, const Json& m) {
        PELLACOR_ASSIGN(bool matches, password_matches(h, m));
        return Json{{"matches", matches}};
    }
    static Result<Json> show_logs(VaultMessageHandler& h, const Json&) {
        PELLACOR_ASSIGN(Json record, h.require_record("Vault data missing"));
        return Json{{"logs", record.contains("log") ? record["log"] : Json::array()}};
    }
    static Result<Json> generate_key(VaultMessageHandler& h, const Json&) {
        PELLACOR_ASSIGN(Json result, h.call("generateKey", Json::object()));
        if (!is_text_list(result) || result.size() != 24) {
            wipe_secret_members(result);
            return Err("Invalid generateKey response from CORE");
        }
        return Json{{"mnemonic", std::move(result)}};
    }
    // The private keys and the phrase leave the vault only for whoever types
    // the password again: the core checks it against the session's key
    // before anything is exported (a wrong one fails as unlock does).
    static Result<Json> export_wallet(VaultMessageHandler& h, const Json& m) {
        PELLACOR_TRY(h.require_session("Vault is locked"));
        if (!is_text(m, "password")) return Err("password missing");
        PELLACOR_ASSIGN(bool matches, password_matches(h, m));
        if (!matches) return Err(kWrongPassword);
        return keyed(h, m, "exportWallet", {"nickname"}, "Invalid exportWallet response from CORE", has_export,
                     "wallet");
    }
    // The network fee operations answer a number or a text; the message answers {fee: text}.
    static Result<Json> fee(VaultMessageHandler& h, const char* op) {
        PELLACOR_ASSIGN(Json result, h.call(op, Json::object()));
        if (result.is_object() && result.contains("fee")) result = result["fee"];
        if (result.is_number_unsigned()) return Json{{"fee", std::to_string(result.get<std::uint64_t>())}};
        if (result.is_string()) return Json{{"fee", result}};
        return Err(std::string("Invalid ") + op + " response from CORE");
    }

    // Messages that only the mobile wallet answers.
    static Result<Json> device_unlock_only(VaultMessageHandler&, const Json&) {
        return Err("Device unlock requires an unlocked mobile vault");
    }
    static Result<Json> check_device_key(VaultMessageHandler&, const Json&) {
        return Err("Unlock the wallet before confirming a payment");
    }
    static Result<Json> mobile_only(VaultMessageHandler&, const Json&) { return Err("Mobile operation required"); }

    static Result<Json> import_wallet(VaultMessageHandler& h, const Json& m) {
        return keyed(h, m, "importWallet", {"nickname", "key"}, "Invalid importWallet response from CORE", has_summary,
                     "wallet");
    }
    static Result<Json> rename_wallet(VaultMessageHandler& h, const Json& m) {
        return keyed(h, m, "renameWallet", {"oldNickname", "newNickname"}, "Invalid renameWallet response from CORE",
                     has_summary, "wallet");
    }
    static Result<Json> delete_wallet(VaultMessageHandler& h, const Json& m) {
        return keyed(h, m, "deleteWallet", {"nickname"}, "Invalid deleteWallet response from CORE", has_deleted,
                     "deleted");
    }
    static Result<Json> get_pubkey(VaultMessageHandler& h, const Json& m) {
        return keyed(h, m, "getPubkey", {"nickname"}, "Invalid getPubkey response from CORE", has_summary, "wallet");
    }
    static Result<Json> get_wallets(VaultMessageHandler& h, const Json& m) {
        return keyed(h, m, "getWallets", {}, "Invalid getWallets response from CORE", has_summary_list, "wallets");
    }
    static Result<Json> create_and_sign_tx(VaultMessageHandler& h, const Json& m) {
        return reading(h, m, "createAndSignTx", {"nickname", "notes", "recipients"},
                       "Invalid createAndSignTx response from CORE", is_signed_tx);
    }
    static Result<Json> create_and_sign_tx_with_options(VaultMessageHandler& h, const Json& m) {
        return reading(h, m, "createAndSignTxWithOptions",
                       {"nickname", "notes", "recipients", "privateOutputs", "chainHeight"},
                       "Invalid createAndSignTxWithOptions response from CORE", is_signed_tx);
    }
    static Result<Json> inspect_tx_jam(VaultMessageHandler& h, const Json& m) {
        return stateless(h, m, "inspectTxJam", {"base64Jam"}, "Invalid inspectTxJam response from CORE", is_inspection);
    }
    static Result<Json> sign_tx_jam(VaultMessageHandler& h, const Json& m) {
        return reading(h, m, "signTxJam", {"nickname", "base64Jam"}, "Invalid signTxJam response from CORE",
                       is_blob_signing);
    }
    static Result<Json> sign_tx_jam_selected(VaultMessageHandler& h, const Json& m) {
        return reading(h, m, "signTxJamSelected", {"nickname", "base64Jam", "selectedSpends"},
                       "Invalid signTxJamSelected response from CORE", is_blob_signing);
    }
    static Result<Json> to_raw_tx_jam(VaultMessageHandler& h, const Json& m) {
        return stateless(h, m, "toRawTxJam", {"base64Jam"}, "Invalid toRawTxJam response from CORE", non_blank_text);
    }
    static Result<Json> to_wallet_tx_jam(VaultMessageHandler& h, const Json& m) {
        return stateless(h, m, "toWalletTxJam", {"base64Jam"}, "Invalid toWalletTxJam response from CORE",
                         non_blank_text);
    }
    static Result<Json> min_network_fee(VaultMessageHandler& h, const Json&) { return fee(h, "getMinNetworkFee"); }
    static Result<Json> base_fee_per_word(VaultMessageHandler& h, const Json&) { return fee(h, "getBaseFeePerWord"); }

    using Handler = Result<Json> (*)(VaultMessageHandler&, const Json&);
    static const Registry<Handler>& registry();
};

const Registry<VaultMessageHandler::Messages::Handler>& VaultMessageHandler::Messages::registry() {
    using M = Messages;
    static const Registry<Handler> r{
        {"vault:signVavaV1", &M::sign_vava_v1},
        {"vault:sealSecret", &M::seal_secret},
        {"vault:openSecret", &M::open_secret},
        {"vault:status", &M::status},
        {"vault:newVault", &M::new_vault},
        {"vault:exportUnlockKey", &M::device_unlock_only},
        {"vault:checkDeviceKey", &M::check_device_key},
        {"vault:unlockWithDeviceKey", &M::mobile_only},
        {"vault:unlock", &M::unlock},
        {"vault:suspend", &M::suspend},
        {"vault:lock", &M::lock},
        {"vault:wipe", &M::wipe},
        {"vault:checkPassword", &M::check_password},
        {"vault:showLogs", &M::show_logs},
        {"vault:generateKey", &M::generate_key},
        {"vault:importWallet", &M::import_wallet},
        {"vault:renameWallet", &M::rename_wallet},
        {"vault:deleteWallet", &M::delete_wallet},
        {"vault:getPubkey", &M::get_pubkey},
        {"vault:getWallets", &M::get_wallets},
        {"vault:exportWallet", &M::export_wallet},
        {"vault:createAndSignTx", &M::create_and_sign_tx},
        {"vault:createAndSignTxWithOptions", &M::create_and_sign_tx_with_options},
        {"vault:inspectTxJam", &M::inspect_tx_jam},
        {"vault:signTxJam", &M::sign_tx_jam},
        {"vault:signTxJamSelected", &M::sign_tx_jam_selected},
        {"vault:toRawTxJam", &M::to_raw_tx_jam},
        {"vault:toWalletTxJam", &M::to_wallet_tx_jam},
        {"vault:getMinNetworkFee", &M::min_network_fee},
        {"vault:getBaseFeePerWord", &M::base_fee_per_word},
    };
    return r;
}

Result<Json> VaultMessageHandler::dispatch(const std::string& type, const Json& m) {
    const Messages::Handler* handler = Messages::registry().find(type);
    if (handler == nullptr) return Err("Unknown vault message type");
    return (*handler)(*this, m);
}

// ---- the worker ------------------------------------------------------------

VaultWorker::VaultWorker(std::unique_ptr<VaultMessageHandler> handler)
    : handler_(std::move(handler)), thread_([this] { run(); }) {}

VaultWorker::~VaultWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void VaultWorker::post(Json message, std::function<void(Json)> done) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(message), std::move(done));
    }
    cv_.notify_one();
}

std::future<Json> VaultWorker::post(Json message) {
    auto promise = std::make_shared<std::promise<Json>>();
    auto future = promise->get_future();
    post(std::move(message), [promise](Json answer) { promise->set_value(std::move(answer)); });
    return future;
}

void VaultWorker::run() {
    for (;;) {
        std::pair<Json, std::function<void(Json)>> item;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and everything posted was answered
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        Json answer = handler_->handle(item.first);
        wipe_secret_members(item.first);
        try {
            item.second(std::move(answer));
        } catch (...) {
            std::fprintf(stderr, "[VaultWorker] Error: answer callback failed\n");
        }
    }
}

}  // namespace pellacor
