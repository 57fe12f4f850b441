#pragma once
// The vault operations: create, unlock, lock, check the password, and add,
// rename, delete, list and export wallets. Each is a pure function of the
// record it is handed and of a vault key: it returns a new record (or a new
// log) with its result, and leaves the given record untouched. A failing
// operation returns only its error text and adds no log entry.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"
#include "pellacor/vault/keys.hpp"
#include "pellacor/vault/record.hpp"
#include "pellacor/vault/slots.hpp"

namespace pellacor::vault {

struct WalletSummary {
    std::string nickname;
    std::string public_key;           // address
    std::string extended_public_key;  // "zpub" text
    Json to_json() const;             // {nickname, publicKey, extendedPublicKey}
};

// The list of summaries as JSON, in order.
Json summaries_to_json(const std::vector<WalletSummary>& wallets);

struct VaultPayload {  // buildVault
    VaultRecord vault;
    VaultKey vault_key = 0;
};

struct UnlockPayload {  // unlockVault, unlockVaultWithVmk
    VaultRecord vault;
    VaultKey vault_key = 0;
    std::vector<WalletSummary> wallets;
};

struct CheckPasswordPayload {
    VaultRecord vault;
    bool matches = false;
};

struct LockPayload {
    std::vector<LogEntry> log;  // the record's log with the "LOCK" entry
};

struct WalletPayload {  // importWallet, renameWallet, getPubkey
    VaultRecord vault;
    VaultKey vault_key = 0;
    WalletSummary wallet;
};

struct DeletePayload {
    VaultRecord vault;
    VaultKey vault_key = 0;
    bool deleted = false;
};

struct WalletsPayload {
    VaultRecord vault;
    VaultKey vault_key = 0;
    std::vector<WalletSummary> wallets;
};

struct ExportPayload {
    VaultRecord vault;
    VaultKey vault_key = 0;
    Wallet wallet;  // the whole entry, secrets included
};

// Creates a vault (Argon2id, fresh salt, VMK, padding, no wallets) with its
// VMK in a new slot; the record's log holds "BUILD_VAULT".
// `cost` is the default for real vaults; tests pass a cheap one.
Result<VaultPayload> build_vault(std::span<const std::uint8_t> password, VmkSlots& slots = vmk_slots(),
                                 const Argon2Cost& cost = Argon2Cost{});

// Opens the VMK with the password ("failed to unwrap VMK" when wrong),
// decrypts the wallet table, puts the VMK in a new slot, logs "UNLOCK".
Result<UnlockPayload> unlock_vault(std::span<const std::uint8_t> password, const VaultRecord& record,
                                   VmkSlots& slots = vmk_slots());

// Releases the vault key ("vmk slot not found") and returns the log with "LOCK".
Result<LockPayload> lock_vault(const VaultRecord& record, VaultKey vault_key, VmkSlots& slots = vmk_slots());

// Opens the VMK with the password and compares it with the slot's; logs "CHECK_PASSWORD".
Result<CheckPasswordPayload> check_password(std::span<const std::uint8_t> password, const VaultRecord& record,
                                            VaultKey vault_key, VmkSlots& slots = vmk_slots());

// Adds the wallet of `key_text` (phrase or "zprv") under `nickname`. Errors:
// "wallet already exists", "wallet " + holder + " already uses that private key",
// and those of Wallet::from_key. Logs "IMPORT_WALLET".
Result<WalletPayload> import_wallet(const VaultRecord& record, VaultKey vault_key, std::string_view nickname,
                                    std::string_view key_text, VmkSlots& slots = vmk_slots());

// "nickname already exists" (checked first), "wallet not found". Logs "RENAME_WALLET".
Result<WalletPayload> rename_wallet(const VaultRecord& record, VaultKey vault_key, std::string_view old_nickname,
                                    std::string_view new_nickname, VmkSlots& slots = vmk_slots());

// "wallet not found". Logs "DELETE_WALLET".
Result<DeletePayload> delete_wallet(const VaultRecord& record, VaultKey vault_key, std::string_view nickname,
                                    VmkSlots& slots = vmk_slots());

// "wallet not found". Logs "GET_PUBKEY".
Result<WalletPayload> get_pubkey(const VaultRecord& record, VaultKey vault_key, std::string_view nickname,
                                 VmkSlots& slots = vmk_slots());

// Logs "GET_WALLETS".
Result<WalletsPayload> get_wallets(const VaultRecord& record, VaultKey vault_key, VmkSlots& slots = vmk_slots());

// "wallet not found". Logs "EXPORT_WALLET".
Result<ExportPayload> export_wallet(const VaultRecord& record, VaultKey vault_key, std::string_view nickname,
                                    VmkSlots& slots = vmk_slots());

// The wallet entry of `nickname` without touching the log (for signing).
// Errors: those of decrypting the data, "wallet not found".
Result<Wallet> find_wallet(const VaultRecord& record, VaultKey vault_key, std::string_view nickname,
                           VmkSlots& slots = vmk_slots());

// Key-slot operations.
Status free_vault_key(VaultKey vault_key, VmkSlots& slots = vmk_slots());
// The VMK as standard Base64 (44 characters), or "vmk slot not found".
Result<SecretBytes> export_vmk(VaultKey vault_key, VmkSlots& slots = vmk_slots());
// Unlocks with an exported VMK: "failed to decode VMK: " + decoder text,
// "VMK must be exactly 32 bytes", the data-decryption errors. Logs "UNLOCK_SESSION".
Result<UnlockPayload> unlock_vault_with_vmk(std::string_view vmk_base64, const VaultRecord& record,
                                            VmkSlots& slots = vmk_slots());

}  // namespace pellacor::vault
