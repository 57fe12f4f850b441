/*
 * Answers JSON messages about one stored wallet vault, either directly or through a queue served
 * by a worker thread. handle() checks the message's bounds, looks up the function registered for
 * its type, runs it and wraps the result as a success or failure object. Two things last between
 * messages: the record in the store, and session_, the key handle of an unlocked vault. Unlocking
 * or creating a vault sets the session; suspend, lock and wipe clear it. The handler takes no lock
 * of its own, so calls must not overlap, which VaultWorker ensures by handling queued messages one
 * at a time.
 */
#include "pellacor/messages/handler.hpp"

#include <cstdio>

#include "pellacor/common/json_bounded.hpp"
#include "pellacor/common/registry.hpp"
#include "pellacor/engine/blob.hpp"
#include "pellacor/engine/builder.hpp"
#include "pellacor/storage/desktop_storage.hpp"
#include "pellacor/tx/fee.hpp"
#include "pellacor/vault/operations.hpp"
#include "pellacor/vault/password.hpp"
#include "pellacor/vault/seal.hpp"

namespace pellacor {

namespace {

// Given both for a stored value that is not an object and for one the record reader rejects; the
// reader's own error text is dropped.
const char* const kInvalidStored = "Stored vault is invalid; preserve its data for recovery";
// The core's text for a password that does not open the vault.
const char* const kWrongPassword = "failed to unwrap VMK";

// The presence test has to come first, because operator[] on a const Json must not be given an
// absent key.
bool is_text(const Json& j, const char* key) { return j.contains(key) && j[key].is_string(); }

// Wipes the text of every member of a message that may carry a secret.
void wipe_secret_members(Json& j) {
    // Messages are wiped whatever their shape, so an array or a bare string can arrive here;
    // neither has members to look up.
    if (!j.is_object()) return;
    for (const char* k : {"password", "key", "value", "privateKey", "extendedPrivateKey"}) {
        auto it = j.find(k);
        // get_ref reaches the string inside the message itself; wiping a copy would leave the
        // message's own text in memory.
        if (it != j.end() && it->is_string()) secure_wipe(it->get_ref<std::string&>());
    }
    auto sp = j.find("seedphrase");
    // A phrase arrives as an array of words, so each word is wiped in place. Entries that are not
    // strings are skipped, since get_ref would throw on them.
    if (sp != j.end() && sp->is_array())
        for (auto& w : *sp)
            if (w.is_string()) secure_wipe(w.get_ref<std::string&>());
}

Json failure(const std::string& text) { return Json{{"success", false}, {"error", text}}; }

// Keeps the whole vault record as one value under VAULT_STORAGE_KEY, so a save replaces the record
// as a unit.
class DesktopRecordStore final : public VaultRecordStore {
public:
    explicit DesktopRecordStore(std::filesystem::path dir) : storage_(std::move(dir)) {}

    Result<std::optional<Json>> load() override {
        PELLACOR_ASSIGN(Json data, storage_.get({VAULT_STORAGE_KEY}));
        auto it = data.find(VAULT_STORAGE_KEY);
        // An absent key and a stored null both mean that there is no vault. A storage failure has
        // already returned as an error above, so it is not mistaken for an empty store.
        if (it == data.end() || it->is_null()) return std::optional<Json>();
        return std::optional<Json>(std::move(*it));
    }
    Status save(const Json& record) override { return storage_.set(Json{{VAULT_STORAGE_KEY, record}}); }
    Status erase() override { return storage_.remove({VAULT_STORAGE_KEY}); }

private:
    storage::DesktopStorage storage_;
};

}  // namespace

// The concrete class is local to this file; callers get it only through the VaultRecordStore
// interface.
std::unique_ptr<VaultRecordStore> make_desktop_record_store(std::filesystem::path data_dir) {
    return std::make_unique<DesktopRecordStore>(std::move(data_dir));
}

// ---- the handler -----------------------------------------------------------

VaultMessageHandler::VaultMessageHandler(std::unique_ptr<VaultRecordStore> store) : store_(std::move(store)) {}

VaultMessageHandler::~VaultMessageHandler() { release_session(); }

// Can be called with or without a session: once session_ is empty, a further call does nothing.
void VaultMessageHandler::release_session() {
    // The result is ignored on purpose, so the handler forgets the handle even when freeing it
    // reports an error.
    if (session_) (void)vault::free_vault_key(*session_);
    session_.reset();
}

// The handler of each message type, and the steps they share. Fields are read
// from the message with the operation table's argument helpers, so a missing
// or mistyped field is named the same way on both paths.
struct VaultMessageHandler::Messages {
    using H = VaultMessageHandler;

    // The stored record, read and checked; nothing when none is stored.
    static Result<std::optional<vault::VaultRecord>> read_record(H& h) {
        PELLACOR_ASSIGN(std::optional<Json> stored, h.store_->load());
        if (!stored) return std::optional<vault::VaultRecord>();
        // Damaged data is an error, not "no record". new_vault relies on the difference: with an
        // empty answer here it would go on to overwrite data that might still be recovered.
        if (!stored->is_object()) return Err(kInvalidStored);
        Result<vault::VaultRecord> record = vault::read_vault_record(*stored);
        if (!record.ok()) return Err(kInvalidStored);
        return std::optional<vault::VaultRecord>(std::move(record).value());
    }
    // For operations that cannot work without a vault: turns the empty answer of read_record into
    // an error with the caller's wording, while storage and format errors pass through unchanged.
    static Result<vault::VaultRecord> require_record(H& h, const char* missing_text) {
        PELLACOR_ASSIGN(std::optional<vault::VaultRecord> record, read_record(h));
        if (!record) return Err(missing_text);
        return std::move(*record);
    }
    static Status require_session(const H& h, const char* text) {
        if (!h.session_) return Err(text);
        return {};
    }

    // The unlocked vault: its stored record and the session's key.
    struct Unlocked {
        vault::VaultRecord record;
        // A copy of the session's handle, not a second key: once the session is released, this
        // value must no longer be used.
        vault::VaultKey key = 0;
    };
    // The session is tested before the store is read, so a locked handler answers with the locked
    // text even when no vault is stored. The record is loaded anew for each call, never cached, so
    // an operation starts from what was last saved.
    static Result<Unlocked> unlocked(H& h, const char* locked = "Vault is locked",
                                     const char* missing = "Vault data missing") {
        PELLACOR_TRY(require_session(h, locked));
        PELLACOR_ASSIGN(vault::VaultRecord record, require_record(h, missing));
        return Unlocked{std::move(record), *h.session_};
    }

    // Stores the record an operation returned with the session's key, and
    // answers {member: value}.
    template <class Payload>
    static Result<Json> stored(H& h, const Payload& p, const char* member, Json value) {
        // Saving comes first: if it fails, the caller gets the error, not the value, and session_
        // keeps its former handle.
        PELLACOR_TRY(h.store_->save(vault::vault_record_to_json(p.vault)));
        // The former handle is not freed here, unlike in adopt, so this suits operations that hand
        // back the session's own key.
        h.session_ = p.vault_key;
        return Json{{member, std::move(value)}};
    }
    // Adopts a new session key once the record that goes with it is stored.
    template <class Payload>
    static Status adopt(H& h, const Payload& p) {
        // The old session is still in place during the save, so a failure leaves an unlocked vault
        // unlocked with its earlier key.
        Status saved = h.store_->save(vault::vault_record_to_json(p.vault));
        if (!saved.ok()) {
            // The new session is not adopted: drop its key so no orphan slot remains.
            (void)vault::free_vault_key(p.vault_key);
            return saved;
        }
        // Must run before the assignment below, since it frees whatever handle session_ holds; in
        // the other order it would free the new key.
        h.release_session();
        h.session_ = p.vault_key;
        return {};
    }

    // ---- the session and the record ----

    static Result<Json> status(H& h, const Json&) {
        // A damaged record makes this message fail; it does not report exists as false.
        PELLACOR_ASSIGN(std::optional<vault::VaultRecord> record, read_record(h));
        // The two flags are independent. After suspend, for example, the answer is exists true and
        // unlocked false.
        return Json{{"exists", record.has_value()}, {"unlocked", h.session_.has_value()}};
    }
    static Result<Json> new_vault(H& h, const Json& m) {
        // An unreadable record stops the creation here too, because read_record returns an error
        // for it.
        PELLACOR_ASSIGN(std::optional<vault::VaultRecord> record, read_record(h));
        if (record) return Err("Vault already exists");
        PELLACOR_ASSIGN(SecretBytes password, arg_secret(m, "password"));
        // The password rules are applied before build_vault runs, so a rejected password leaves
        // both store and session as they were.
        PELLACOR_TRY(vault::check_new_password(password.view()));
        PELLACOR_ASSIGN(vault::VaultPayload p, vault::build_vault(password.span()));
        PELLACOR_TRY(adopt(h, p));
        // A null value means success without data; handle() then leaves the data member out.
        return Json();
    }
    static Result<Json> unlock(H& h, const Json& m) {
        PELLACOR_ASSIGN(vault::VaultRecord record, require_record(h, "Vault data missing"));
        PELLACOR_ASSIGN(SecretBytes password, arg_secret(m, "password"));
        // A wrong password returns from here, before adopt, so a session that is already open
        // survives a failed unlock.
        PELLACOR_ASSIGN(vault::UnlockPayload p, vault::unlock_vault(password.span(), record));
        PELLACOR_TRY(adopt(h, p));
        return Json{{"wallets", vault::summaries_to_json(p.wallets)}};
    }
    // Drops the key without touching the stored record, and succeeds even when nothing is
    // unlocked. lock, in contrast, needs a session and writes the log.
    static Result<Json> suspend(H& h, const Json&) {
        h.release_session();
        return Json();
    }
    static Result<Json> lock(H& h, const Json&) {
        PELLACOR_ASSIGN(Unlocked u, unlocked(h, "Vault is already locked"));
        PELLACOR_ASSIGN(vault::LockPayload p, vault::lock_vault(u.record, u.key));
        // lock_vault has released the key whatever happens next.
        h.session_.reset();
        // Only the log is taken from the result; the rest of the record is saved as it was loaded.
        u.record.log = std::move(p.log);
        // The session is already gone at this point, so when the save fails the message reports an
        // error but the vault is locked all the same.
        PELLACOR_TRY(h.store_->save(vault::vault_record_to_json(u.record)));
        return Json();
    }
    // Needs neither a session nor a readable record, so a vault that can no longer be opened can
    // still be erased. The key is released first, which leaves the handler locked even if erasing
    // fails.
    static Result<Json> wipe(H& h, const Json&) {
        h.release_session();
        PELLACOR_TRY(h.store_->erase());
        return Json();
    }
    // Checks the password against the session's vault and stores the record
    // the check logged; answers whether it matched.
    static Result<bool> password_matches(H& h, const Json& m) {
        PELLACOR_ASSIGN(Unlocked u, unlocked(h));
        PELLACOR_ASSIGN(SecretBytes password, arg_secret(m, "password"));
        PELLACOR_ASSIGN(vault::CheckPasswordPayload p, vault::check_password(password.span(), u.record, u.key));
        // Runs for a match and for a mismatch alike, so failed attempts reach the stored log as
        // well. If the save fails, the caller gets the error and never learns the outcome.
        PELLACOR_TRY(h.store_->save(vault::vault_record_to_json(p.vault)));
        return p.matches;
    }
    // A mismatch is a successful answer with matches set to false; export_wallet turns the same
    // outcome into an error.
    static Result<Json> check_password(H& h, const Json& m) {
        PELLACOR_ASSIGN(bool matches, password_matches(h, m));
        return Json{{"matches", matches}};
    }
    static Result<Json> show_logs(H& h, const Json&) {
        // Needs a stored record but no session, so the log can be read while the vault is locked.
        PELLACOR_ASSIGN(vault::VaultRecord record, require_record(h, "Vault data missing"));
        return Json{{"logs", vault::log_to_json(record.log)}};
    }

    // ---- wallets ----

    static Result<Json> generate_key(H&, const Json&) {
        // Touches neither the store nor the session: the new phrase exists only in the answer
        // until it is imported with a message of its own.
        PELLACOR_ASSIGN(SecretBytes phrase, vault::Wallet::generate_key());
        return Json{{"mnemonic", vault::Wallet::phrase_words(phrase.view())}};
    }
    static Result<Json> import_wallet(H& h, const Json& m) {
        PELLACOR_ASSIGN(Unlocked u, unlocked(h));
        PELLACOR_ASSIGN(std::string nickname, arg_string(m, "nickname"));
        PELLACOR_ASSIGN(SecretBytes key_text, arg_secret(m, "key"));
        // The operation works on the loaded copy and returns a new record; nothing is kept until
        // stored() saves it.
        PELLACOR_ASSIGN(vault::WalletPayload p, vault::import_wallet(u.record, u.key, nickname, key_text.view()));
        return stored(h, p, "wallet", p.wallet.to_json());
    }
    static Result<Json> rename_wallet(H& h, const Json& m) {
        PELLACOR_ASSIGN(Unlocked u, unlocked(h));
        PELLACOR_ASSIGN(std::string old_nickname, arg_string(m, "oldNickname"));
        PELLACOR_ASSIGN(std::string new_nickname, arg_string(m, "newNickname"));
        PELLACOR_ASSIGN(vault::WalletPayload p, vault::rename_wallet(u.record, u.key, old_nickname, new_nickname));
        return stored(h, p, "wallet", p.wallet.to_json());
    }
    static Result<Json> delete_wallet(H& h, const Json& m) {
        PELLACOR_ASSIGN(Unlocked u, unlocked(h));
        PELLACOR_ASSIGN(std::string nickname, arg_string(m, "nickname"));
        PELLACOR_ASSIGN(vault::DeletePayload p, vault::delete_wallet(u.record, u.key, nickname));
        // p.deleted is the answer's value; the record without further changes comes from p.vault,
        // which stored() saves.
        return stored(h, p, "deleted", p.deleted);
    }
    static Result<Json> get_pubkey(H& h, const Json& m) {
        PELLACOR_ASSIGN(Unlocked u, unlocked(h));
        PELLACOR_ASSIGN(std::string nickname, arg_string(m, "nickname"));
        PELLACOR_ASSIGN(vault::WalletPayload p, vault::get_pubkey(u.record, u.key, nickname));
        // Even this lookup goes through stored(), so the record it returns is written back and a
        // failed save fails the lookup.
        return stored(h, p, "wallet", p.wallet.to_json());
    }
    static Result<Json> get_wallets(H& h, const Json&) {
        PELLACOR_ASSIGN(Unlocked u, unlocked(h));
        PELLACOR_ASSIGN(vault::WalletsPayload p, vault::get_wallets(u.record, u.key));
        return stored(h, p, "wallets", vault::summaries_to_json(p.wallets));
    }
    // The private keys and the phrase leave the vault only for whoever types
    // the password again: it is checked against the session's key before
    // anything is exported (a wrong one fails as unlock does).
    static Result<Json> export_wallet(H& h, const Json& m) {
        // Checked ahead of the password field, so a locked vault is reported as locked even when
        // the password is absent too.
        PELLACOR_TRY(require_session(h, "Vault is locked"));
        if (!is_text(m, "password")) return Err("password missing");
        PELLACOR_ASSIGN(bool matches, password_matches(h, m));
        // Nothing has been decrypted for export yet, but the failed attempt is already saved by
        // password_matches.
        if (!matches) return Err(kWrongPassword);
        // The record has to be loaded again: password_matches has just saved a newer one with the
        // check in its log. Exporting from an older copy and saving the result would lose that
        // entry.
        PELLACOR_ASSIGN(Unlocked u, unlocked(h));
        PELLACOR_ASSIGN(std::string nickname, arg_string(m, "nickname"));
        PELLACOR_ASSIGN(vault::ExportPayload p, vault::export_wallet(u.record, u.key, nickname));
        return stored(h, p, "wallet", p.wallet.to_json());
    }
    // Signs with the wallet's key as found in the vault: nothing is exported
    // and nothing is logged.
    static Result<Json> sign_vava_v1(H& h, const Json& m) {
        // A locked vault and a missing one get the same text here, unlike in the other operations.
        PELLACOR_ASSIGN(Unlocked u, unlocked(h, "Unlock your wallet first", "Unlock your wallet first"));
        // The first missing field in this order is the one named: with both address and message
        // absent, the answer is "address missing".
        for (const char* k : {"nickname", "address", "message"})
            if (!is_text(m, k)) return Err(std::string(k) + " missing");
        PELLACOR_ASSIGN(vault::Wallet wallet,
                        vault::find_wallet(u.record, u.key, m["nickname"].get_ref<const std::string&>()));
        // The address is not trusted as given: sign_login_message fails unless it matches the
        // wallet's key.
        return sign_login_message(wallet.private_key, m["address"].get_ref<const std::string&>(),
                                  m["message"].get_ref<const std::string&>());
    }

    // ---- sealed secrets ----

    static Result<Json> seal_secret(H& h, const Json& m) {
        // Sealing uses the session's key alone, so the stored record is neither read nor changed;
        // open_secret works the same way.
        PELLACOR_TRY(require_session(h, "Unlock your wallet first"));
        PELLACOR_ASSIGN(std::string context, arg_string(m, "context"));
        PELLACOR_ASSIGN(SecretBytes value, arg_secret(m, "value"));
        PELLACOR_ASSIGN(std::string envelope, vault::seal_secret(*h.session_, context, value.view()));
        return Json(std::move(envelope));
    }
    static Result<Json> open_secret(H& h, const Json& m) {
        PELLACOR_TRY(require_session(h, "Unlock your wallet first"));
        PELLACOR_ASSIGN(std::string context, arg_string(m, "context"));
        PELLACOR_ASSIGN(std::string envelope, arg_string(m, "envelope"));
        // The caller has to pass the context along with the envelope; both go to the vault, and a
        // failure there is returned as the message's error.
        PELLACOR_ASSIGN(SecretBytes value, vault::open_secret(*h.session_, context, envelope));
        return Json(std::string(value.view()));
    }

    // ---- transactions ----

    static Result<Json> create_and_sign(H& h, const Json& m, bool with_options) {
        PELLACOR_ASSIGN(Unlocked u, unlocked(h));
        PELLACOR_ASSIGN(std::string nickname, arg_string(m, "nickname"));
        PELLACOR_ASSIGN(const Json* notes, arg_member(m, "notes"));
        PELLACOR_ASSIGN(const Json* recipients, arg_member(m, "recipients"));
        // Without options the defaults are used, and any option fields in the message are ignored
        // rather than rejected.
        engine::BuildOptions options;
        if (with_options) {
            PELLACOR_ASSIGN(options, engine::build_options_arg(m));
        }
        PELLACOR_ASSIGN(engine::TransactionResult r, engine::create_and_sign_tx_with_options(
                                                         u.record, u.key, nickname, *notes, *recipients, options));
        // Returned directly, not through stored(): signing a transaction saves no record and
        // leaves the session as it is.
        return r.to_json();
    }
    static Result<Json> create_and_sign_tx(H& h, const Json& m) { return create_and_sign(h, m, false); }
    static Result<Json> create_and_sign_tx_with_options(H& h, const Json& m) { return create_and_sign(h, m, true); }

    static Result<Json> sign_blob(H& h, const Json& m, bool selected) {
        PELLACOR_ASSIGN(Unlocked u, unlocked(h));
        PELLACOR_ASSIGN(std::string nickname, arg_string(m, "nickname"));
        PELLACOR_ASSIGN(std::string blob, arg_string(m, "base64Jam"));
        // Left unset for the plain message, which keeps "no selection given" distinct from an
        // empty list sent with the selected variant.
        std::optional<std::vector<std::string>> selection;
        if (selected) {
            PELLACOR_ASSIGN(selection, arg_string_list(m, "selectedSpends"));
        }
        PELLACOR_ASSIGN(engine::JamSignResult r, engine::sign_tx_jam(u.record, u.key, nickname, blob, selection));
        return r.to_json();
    }
    static Result<Json> sign_tx_jam(H& h, const Json& m) { return sign_blob(h, m, false); }
    static Result<Json> sign_tx_jam_selected(H& h, const Json& m) { return sign_blob(h, m, true); }

    // Works on the blob alone, so it needs no session and no stored vault.
    static Result<Json> inspect_tx_jam(H&, const Json& m) {
        PELLACOR_ASSIGN(std::string blob, arg_string(m, "base64Jam"));
        PELLACOR_ASSIGN(engine::JamInspectResult r, engine::inspect_tx_jam(blob));
        return r.to_json();
    }
    // A converted blob, as text.
    template <Result<std::string> (*convert)(std::string_view)>
    static Result<Json> convert_blob(H&, const Json& m) {
        PELLACOR_ASSIGN(std::string blob, arg_string(m, "base64Jam"));
        PELLACOR_ASSIGN(std::string out, convert(blob));
        return Json(std::move(out));
    }
    // The fee constants, as decimal text.
    template <std::uint64_t (*fee)()>
    static Result<Json> fee_text(H&, const Json&) {
        // Sent as text because a 64-bit value above 2^53 can lose digits in a reader that holds
        // JSON numbers as doubles: 9007199254740993 would become 9007199254740992.
        return Json{{"fee", std::to_string(fee())}};
    }

    // Messages that only the mobile wallet answers.
    static Result<Json> device_unlock_only(H&, const Json&) {
        // These types are registered so that they get a specific explanation instead of the
        // unknown-type error.
        return Err("Device unlock requires an unlocked mobile vault");
    }
    static Result<Json> check_device_key(H&, const Json&) { return Err("Unlock the wallet before confirming a payment"); }
    static Result<Json> mobile_only(H&, const Json&) { return Err("Mobile operation required"); }

    using Handler = Result<Json> (*)(H&, const Json&);
    static const Registry<Handler>& registry();
};

const Registry<VaultMessageHandler::Messages::Handler>& VaultMessageHandler::Messages::registry() {
    using M = Messages;
    // Built on the first call and shared by every handler afterwards. The functions hold no state
    // and receive their handler as an argument, so one table is enough. A new message type needs
    // an entry here to be reachable.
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
        {"vault:toRawTxJam", &M::convert_blob<engine::to_raw_tx_jam>},
        {"vault:toWalletTxJam", &M::convert_blob<engine::to_wallet_tx_jam>},
        {"vault:getMinNetworkFee", &M::fee_text<tx::get_min_network_fee>},
        {"vault:getBaseFeePerWord", &M::fee_text<tx::get_base_fee_per_word>},
    };
    return r;
}

Json VaultMessageHandler::handle(const Json& message) {
    try {
        // Measured before any field is read (copying and printing recurse
        // once per level).
        if (auto st = check_json_bounds(message); !st.ok()) {
            std::fprintf(stderr, "[VaultWorker] Error: %s\n", st.error().c_str());
            return failure(st.error());
        }
        // Stays null for a message that is not an object, has no text type or names an
        // unregistered one; the three cases share one error.
        const Messages::Handler* handler = nullptr;
        if (message.is_object() && is_text(message, "type"))
            handler = Messages::registry().find(message["type"].get_ref<const std::string&>());
        Result<Json> r = handler != nullptr ? (*handler)(*this, message) : Result<Json>(Err("Unknown vault message type"));
        if (!r.ok()) {
            std::fprintf(stderr, "[VaultWorker] Error: %s\n", r.error().c_str());
            return failure(r.error());
        }
        Json out{{"success", true}};
        // Operations that return null answer just {"success": true}; status, which returns an
        // object, gets it under data.
        if (!r.value().is_null()) out["data"] = std::move(r).value();
        return out;
    } catch (const std::exception& e) {
        // Exceptions such as a failed allocation become an ordinary failure answer, so they do not
        // escape into the worker's thread and end the process.
        std::fprintf(stderr, "[VaultWorker] Error: %s\n", e.what());
        return failure(e.what());
    }
}

// ---- the worker ------------------------------------------------------------

VaultWorker::VaultWorker(std::unique_ptr<VaultMessageHandler> handler)
    : handler_(std::move(handler)), thread_([this] { run(); }) {}

// Blocks until the messages already queued have been answered, since run() returns only on an
// empty queue. It must not run on the worker's own thread, for example from a callback, because a
// thread cannot join itself.
VaultWorker::~VaultWorker() {
    {
        // Setting the flag under the mutex keeps it from falling between the worker's test of the
        // condition and its sleep, where the notification would be missed.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

// Returns at once; done is called later on the worker's thread, so it must do its own
// synchronising with the caller's data.
void VaultWorker::post(Json message, std::function<void(Json)> done) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(message), std::move(done));
    }
    cv_.notify_one();
}

std::future<Json> VaultWorker::post(Json message) {
    // std::function needs a copyable callable and a promise can only be moved, so the lambda holds
    // it through a shared pointer.
    auto promise = std::make_shared<std::promise<Json>>();
    auto future = promise->get_future();
    post(std::move(message), [promise](Json answer) { promise->set_value(std::move(answer)); });
    return future;
}

void VaultWorker::run() {
    for (;;) {
        // Declared outside the locked block so that the message outlives the lock; handling it
        // then does not hold up post().
        std::pair<Json, std::function<void(Json)>> item;
        {
            std::unique_lock lock(mutex_);
            // The condition is tested again after each wake-up, so a spurious one does not reach
            // the queue.
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // With two messages queued when stopping is set, the loop still answers both and
            // returns on the third pass.
            if (queue_.empty()) return;  // stopping, and everything posted was answered
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        Json answer = handler_->handle(item.first);
        // Done after handling, which still reads these fields, and before the callback, so the
        // secrets do not linger while the caller's code runs.
        wipe_secret_members(item.first);
        try {
            // The mutex is not held here, so a callback may post further messages. An exception
            // from it, including the one an empty callback raises, is caught so that the queue
            // keeps being served.
            item.second(std::move(answer));
        } catch (...) {
            std::fprintf(stderr, "[VaultWorker] Error: answer callback failed\n");
        }
    }
}

}  // namespace pellacor
