#pragma once
// The vault record: the password's key-derivation description, the vault
// master key (VMK) wrapped under the key-encryption key, the operation log and
// the wallet list encrypted under the VMK. Reading, validating, creating and
// re-encrypting it; the record itself is plain data the caller stores.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"
#include "pellacor/vault/aead.hpp"
#include "pellacor/vault/kdf.hpp"
#include "pellacor/vault/slots.hpp"

namespace pellacor::vault {

using Json = nlohmann::json;

// ---------------------------------------------------------------------------
// Record types (JSON members: kdf{kdfType,salt,m,t,p},
// wrappedVmk{nonce,ct,tag}, log[{timestamp,operation}], data).

enum class VaultOp {
    BuildVault,     // "BUILD_VAULT"
    Unlock,         // "UNLOCK"
    UnlockSession,  // "UNLOCK_SESSION"
    Lock,           // "LOCK"
    CheckPassword,  // "CHECK_PASSWORD"
    ImportWallet,   // "IMPORT_WALLET"
    RenameWallet,   // "RENAME_WALLET"
    DeleteWallet,   // "DELETE_WALLET"
    GetPubkey,      // "GET_PUBKEY"
    GetWallets,     // "GET_WALLETS"
    ExportWallet,   // "EXPORT_WALLET"
};
std::string_view vault_op_name(VaultOp op);
Result<VaultOp> vault_op_from_name(std::string_view name);

struct LogEntry {
    std::uint64_t timestamp = 0;  // whole seconds since the Unix epoch
    VaultOp operation = VaultOp::BuildVault;
    bool operator==(const LogEntry&) const = default;
};

// Members as stored: the byte members stay Base64 text until used.
struct KdfDescription {
    KdfType kdf_type = KdfType::Argon2id;
    std::string salt;  // Base64 of 32 bytes
    std::uint64_t m = 0, t = 0, p = 0;
    bool operator==(const KdfDescription&) const = default;
};

struct WrappedVmk {
    std::string nonce;  // Base64 of 12 bytes
    std::string ct;     // Base64 of 32 bytes
    std::string tag;    // Base64 of 16 bytes
    bool operator==(const WrappedVmk&) const = default;
};

struct VaultRecord {
    KdfDescription kdf;
    WrappedVmk wrapped_vmk;
    std::vector<LogEntry> log;
    std::string data;  // Base64(nonce ‖ ciphertext ‖ tag)
    bool operator==(const VaultRecord&) const = default;
};

// The record as JSON (compact members kdf, wrappedVmk, log, data).
void to_json(Json& j, const VaultRecord& record);
Json vault_record_to_json(const VaultRecord& record);
// The log alone, as it appears in the record: [{timestamp, operation}].
Json log_to_json(const std::vector<LogEntry>& log);

// Reading at the core's boundary.
// Returns: the record, or "failed to deserialize vault: " + a description of
//          the first missing or mistyped member (four members required; kdf
//          needs kdfType "Argon2id"|"Argon2d", salt text, m/t/p non-negative
//          integers; wrappedVmk needs nonce/ct/tag texts; log entries need
//          timestamp (non-negative integer) and a known operation; data text).
//          Unknown members are ignored.
Result<VaultRecord> read_vault_record(const Json& j);
// Same, from JSON text (a parse error is described the same way).
Result<VaultRecord> parse_vault_record(std::string_view text);

// ---------------------------------------------------------------------------
// Member decoding.

// Returns: exactly `length` bytes, or "failed to decode " + path + ": " +
//          the Base64 decoder's text, or path + " has invalid length".
// Paths used: "kdf.salt", "wrappedVmk.nonce", "wrappedVmk.ct", "wrappedVmk.tag".
Result<std::vector<std::uint8_t>> decode_member(std::string_view text, std::string_view path, std::size_t length);
// decode_member with length 32 (kdf.salt, wrappedVmk.ct).
Result<std::array<std::uint8_t, 32>> decode_array(std::string_view text, std::string_view path);

// The description with its salt decoded (errors of decode_array "kdf.salt").
Result<KdfParams> decode_kdf(const KdfDescription& kdf);

// The largest key-derivation cost a stored record may ask for: eight times
// the cost of new vaults (128 MiB, 3 passes, 1 lane) in memory, in passes and
// in both together, and 8 lanes. A record that asks for more would make
// unlocking run for minutes and take gigabytes; this wallet never writes one.
inline constexpr std::uint64_t MAX_STORED_ARGON2_M = 8 * DEFAULT_ARGON2_M;  // 1 GiB
inline constexpr std::uint64_t MAX_STORED_ARGON2_T = 8 * DEFAULT_ARGON2_T;
inline constexpr std::uint64_t MAX_STORED_ARGON2_P = 8;
inline constexpr std::uint64_t MAX_STORED_ARGON2_WORK = 8 * DEFAULT_ARGON2_M * DEFAULT_ARGON2_T;

// Returns: nothing when the record's cost is within the limits above (or is
//          refused by the derivation's own checks: not Argon2id, or a value
//          of 2^32 or more), else "unsupported vault key-derivation cost: "
//          naming the values and the limits.
Status check_stored_cost(const KdfDescription& kdf);

// Decodes kdf.salt, checks the cost against the limits above before
// deriving anything, then derive_kek (kdf.hpp) with the record's parameters.
Result<SecretBytes> derive_kek(std::span<const std::uint8_t> password, const KdfDescription& kdf);

// ---------------------------------------------------------------------------
// The vault master key.

// Returns: the 32-byte VMK, or the member-decoding errors of kdf.salt,
//          wrappedVmk.nonce, wrappedVmk.ct, wrappedVmk.tag, or
//          "failed to unwrap VMK" when the tag does not verify (wrong password).
// In: kek (32 bytes), the wrapped VMK, kdf (its salt is the associated data).
Result<SecretBytes> unwrap_vmk(std::span<const std::uint8_t> kek, const WrappedVmk& wrapped,
                               const KdfDescription& kdf);

// Opening with the password: decode the salt, derive the KEK, unwrap; the
// KEK is wiped afterwards. Errors: those of derive_kek and unwrap_vmk.
Result<SecretBytes> open_vmk(std::span<const std::uint8_t> password, const VaultRecord& record);

// ---------------------------------------------------------------------------
// The vault data (plaintext inside `data`): {"padding":[32 bytes],"wallets":{...}}.

// Move-only; every string and number inside `wallets` is wiped on destruction.
struct VaultData {
    std::array<std::uint8_t, 32> padding{};
    Json wallets = Json::object();  // nickname -> wallet entry

    VaultData() = default;
    VaultData(VaultData&&) noexcept = default;
    VaultData& operator=(VaultData&& other) noexcept;
    VaultData(const VaultData&) = delete;
    VaultData& operator=(const VaultData&) = delete;
    ~VaultData();

    // An explicit copy, for the rare place that needs two owners.
    VaultData clone() const;
};

// Overwrites every string in `j` (recursively) and zeroes its numbers.
void wipe_json(Json& j);

// Returns: the compact JSON {"padding":[...],"wallets":{...}} in wiped
//          memory, or "failed to serialize vault data: " + the serializer's text.
Result<SecretBytes> serialize_vault_data(const VaultData& data);

// Returns: Base64(nonce ‖ ciphertext ‖ tag) with a fresh random nonce, or
//          "failed to serialize vault data: " ..., "vmk slot not found",
//          "failed to generate data nonce: " ..., "failed to encrypt vault data".
// In: data, the vault key whose slot holds the VMK.
Result<std::string> encrypt_vault_data(const VaultData& data, VaultKey vault_key, VmkSlots& slots = vmk_slots());
// Same with the VMK given directly (32 bytes).
Result<std::string> encrypt_vault_data_with_vmk(const VaultData& data, std::span<const std::uint8_t> vmk);

// Returns: the vault data, or "failed to decode vault data: " + decoder text,
//          "vault data blob too short" (< 28 bytes), "failed to decrypt vault
//          data" (tag), "failed to deserialize vault data: " + parser text.
// In: the data text, the VMK (32 bytes).
Result<VaultData> decrypt_vault_data(std::string_view data, std::span<const std::uint8_t> vmk);
// Same with the VMK taken from a slot (or "vmk slot not found").
Result<VaultData> decrypt_vault_data(std::string_view data, VaultKey vault_key, VmkSlots& slots = vmk_slots());

// ---------------------------------------------------------------------------
// The log.

// Milliseconds since the epoch to whole seconds (truncated; negative -> 0).
std::uint64_t timestamp_from_millis(std::int64_t millis);
// The current time as a log timestamp.
std::uint64_t now_timestamp();
// Appends {now, op} to the record's log.
void append_log(VaultRecord& record, VaultOp op);

// ---------------------------------------------------------------------------
// Creating a vault.

// A new vault before its first record exists.
struct Vault {
    KdfParams kdf;  // type, raw salt, cost
    AeadNonce vmk_nonce{};
    std::array<std::uint8_t, 32> vmk_ct{};
    AeadTag vmk_tag{};
    std::vector<LogEntry> log;  // empty
    VaultData data;             // random padding, no wallets
};

struct CreatedVault {
    Vault vault;
    VaultKey vault_key = 0;  // slot holding the new VMK
};

// Returns: the new vault with its VMK in a new slot of `slots`, or
//          "failed to generate vault salt: " ..., "unsupported KDF type",
//          the derive_kek errors, "failed to generate vault master key: " ...,
//          "failed to generate VMK nonce: " ..., "failed to wrap VMK" (the new
//          slot is released again), "failed to generate vault padding: " ....
// In: password bytes, type (only Argon2id succeeds), cost (the default for
//     real vaults; tests pass a cheap one).
Result<CreatedVault> create_vault(std::span<const std::uint8_t> password, KdfType type,
                                  VmkSlots& slots = vmk_slots(), const Argon2Cost& cost = Argon2Cost{});

// The first record: appends "BUILD_VAULT", encrypts the data with the slot's
// VMK and encodes every byte member. Errors: those of encrypt_vault_data.
Result<VaultRecord> from_vault(const Vault& vault, VaultKey vault_key, VmkSlots& slots = vmk_slots());

}  // namespace pellacor::vault
