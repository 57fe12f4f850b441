#pragma once
// The vault message handler: the one entry point through which the interface
// uses the vault. It owns the session (the vault key of the unlocked vault),
// reads and checks the stored vault record, calls the vault and engine
// functions directly and persists the updated record before it answers.
// JSON lives only at its edge: requests are {"type": "vault:...", ...fields};
// answers are {"success": true, "data"?} or {"success": false, "error"}.
// Secret fields (passwords, key texts, values to seal) are copied once into
// SecretBytes; the worker wipes the message's own texts after answering.
//
// A message nesting deeper than JSON_MAX_DEPTH is refused before any field is
// read. "vault:exportWallet" needs {nickname, password}: the password is
// checked by the core ("failed to unwrap VMK" when wrong) before anything is
// exported. "vault:wipe" releases the session and removes the vault record:
// the one way to clear the vault.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "pellacor/common/ops.hpp"
#include "pellacor/common/secret.hpp"

namespace pellacor {

// The vault record's key in the desktop storage. It belongs to the handler:
// hosts refuse it on the page's storage commands (with
// VAULT_KEY_REFUSED), and "vault:wipe" is the way to remove it.
inline constexpr const char* VAULT_STORAGE_KEY = "quarle_vault_v1";
inline constexpr const char* VAULT_KEY_REFUSED = "The vault record can only be changed through vault messages";

// Where the handler keeps the vault record: the desktop storage by default.
class VaultRecordStore {
public:
    virtual ~VaultRecordStore() = default;
    // The stored value, or nullopt when the key is absent or null.
    virtual Result<std::optional<Json>> load() = 0;
    virtual Status save(const Json& record) = 0;
    virtual Status erase() = 0;
};

// The record store over the desktop storage of `data_dir`.
std::unique_ptr<VaultRecordStore> make_desktop_record_store(std::filesystem::path data_dir);

// Signs the sign-in message for `address` with a wallet's 32-byte private key
// (base58 text); answers {"signature", "public_key"}. Errors: "Invalid signing
// key", "Signing address mismatch", "Invalid login signature".
Result<Json> sign_login_message(const SecretBytes& private_key_b58, std::string_view address, std::string_view message);

class VaultMessageHandler {
public:
    explicit VaultMessageHandler(std::unique_ptr<VaultRecordStore> store);
    ~VaultMessageHandler();
    VaultMessageHandler(const VaultMessageHandler&) = delete;
    VaultMessageHandler& operator=(const VaultMessageHandler&) = delete;

    // Handles one message; never throws. Not thread-safe: run it from one
    // thread at a time (VaultWorker does).
    Json handle(const Json& message);

    std::optional<std::uint32_t> session_key() const { return session_; }

private:
    struct Messages;  // the handler of each message type, and the steps they share
    void release_session();

    std::unique_ptr<VaultRecordStore> store_;
    std::optional<std::uint32_t> session_;
};

// Runs a handler on its own thread: messages are handled strictly one at a
// time in the order they were posted, so a slow key derivation never blocks
// the caller, and a failed message never blocks the next.
class VaultWorker {
public:
    explicit VaultWorker(std::unique_ptr<VaultMessageHandler> handler);
    ~VaultWorker();
    VaultWorker(const VaultWorker&) = delete;
    VaultWorker& operator=(const VaultWorker&) = delete;

    // `done` runs on the worker thread with the answer.
    void post(Json message, std::function<void(Json)> done);
    std::future<Json> post(Json message);

private:
    void run();

    std::unique_ptr<VaultMessageHandler> handler_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<Json, std::function<void(Json)>>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace pellacor
