#pragma once
// The vault message handler: the one entry point through which the interface
// uses the vault. It owns the session (the vault key of the unlocked vault),
// reads and writes the stored vault record, calls the core's operations,
// checks the shape of every result and persists the updated record before it
// answers. Requests are {"type": "vault:...", ...fields}; answers are
// {"success": true, "data"?} or {"success": false, "error"}.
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
#include <mutex>
#include <optional>
#include <thread>

#include "pellacor/common/ops.hpp"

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

// The record store over the desktop storage operations of `table`.
std::unique_ptr<VaultRecordStore> make_desktop_record_store(const OpTable& table, std::filesystem::path data_dir);

// Signs the sign-in message for `address` with a wallet's 32-byte private key
// (base58 text); answers {"signature", "public_key"}. Errors: "Invalid signing
// key", "Signing address mismatch", "Invalid login signature".
Result<Json> sign_login_message(std::string& private_key_b58, const std::string& address, const std::string& message);

class VaultMessageHandler {
public:
    VaultMessageHandler(const OpTable& table, std::unique_ptr<VaultRecordStore> store);
    ~VaultMessageHandler();
    VaultMessageHandler(const VaultMessageHandler&) = delete;
    VaultMessageHandler& operator=(const VaultMessageHandler&) = delete;

    // Handles one message; never throws. Not thread-safe: run it from one
    // thread at a time (VaultWorker does).
    Json handle(const Json& message);

    std::optional<std::uint32_t> session_key() const { return session_; }

private:
    struct Messages;  // the handler of each message type
    Result<Json> dispatch(const std::string& type, const Json& message);
    Result<Json> call(const char* op, Json args);
    Result<std::optional<Json>> read_record();
    Result<Json> require_record(const char* missing_text);
    Status require_session(const char* text) const;
    void release_session();
    void release_key(std::uint32_t key);

    const OpTable& table_;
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
