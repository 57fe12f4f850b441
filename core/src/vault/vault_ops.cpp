// The vault's exported operations: wallet keys, the vault record operations,
// key slots and sealed secrets. Arguments and results use the JSON member
// names of the message protocol (vault, vaultKey, password, nickname, key, ...).
//
// Secret arguments (passwords, key texts, values to seal) are copied straight
// from the caller's JSON into SecretBytes; no other copy is made.

#include "pellacor/common/base64.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/vault/keys.hpp"
#include "pellacor/vault/operations.hpp"
#include "pellacor/vault/password.hpp"
#include "pellacor/vault/seal.hpp"

namespace pellacor {

namespace {

using namespace pellacor::vault;

// The record may arrive as serialized text or as a JSON value; both forms end as a VaultRecord, so
// the operations below need not tell them apart.
Result<VaultRecord> record_arg(const Json& args) {
    PELLACOR_ASSIGN(const Json* v, arg_member(args, "vault"));
    if (v->is_string()) return parse_vault_record(v->get_ref<const std::string&>());
    return read_vault_record(*v);
}

// A number that cannot be a vault key names no slot.
Result<VaultKey> vault_key_arg(const Json& args) {
    PELLACOR_ASSIGN(std::uint64_t key, arg_u64(args, "vaultKey"));
    // The range check must come before the cast: narrowed to 32 bits, 4294967296 would become 0,
    // which is a different key number.
    if (key > UINT32_MAX) return Err(VMK_SLOT_NOT_FOUND);
    return static_cast<VaultKey>(key);
}

// Shared by the password and the VMK unlock, so that both answer with the same members.
Json unlock_json(const UnlockPayload& p) {
    return Json{{"vault", vault_record_to_json(p.vault)}, {"vaultKey", p.vault_key}, {"wallets", summaries_to_json(p.wallets)}};
}

// Shared by import, rename and public key lookup, which all return a WalletPayload; export has its
// own payload type and builds its JSON itself.
Json wallet_json(const WalletPayload& p) {
    return Json{{"vault", vault_record_to_json(p.vault)}, {"vaultKey", p.vault_key}, {"wallet", p.wallet.to_json()}};
}

// Reads no arguments and names no vault; keeping the key is a matter for a separate importWallet
// call. The phrase stays in SecretBytes until it is split into words for the result.
Result<Json> generate_key_op(const Json&, OpContext&) {
    PELLACOR_ASSIGN(SecretBytes phrase, Wallet::generate_key());
    return Wallet::phrase_words(phrase.view());
}

Result<Json> build_vault_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(SecretBytes password, arg_secret(args, "password"));
    // The message handler checks the same rule before it builds a vault.
    PELLACOR_TRY(check_new_password(password.view()));
    // Reached only by a password that passed the rule above, so a refused one builds nothing.
    PELLACOR_ASSIGN(VaultPayload p, build_vault(password.span()));
    return Json{{"vault", vault_record_to_json(p.vault)}, {"vaultKey", p.vault_key}};
}

// The record travels with the call: it comes in as an argument and the payload's record goes back
// in the result, so the caller carries it to the next operation together with the vault key.
// Arguments are read one by one, and the first failure ends the call with its error.
Result<Json> unlock_vault_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(SecretBytes password, arg_secret(args, "password"));
    PELLACOR_ASSIGN(VaultRecord record, record_arg(args));
    PELLACOR_ASSIGN(UnlockPayload p, unlock_vault(password.span(), record));
    return unlock_json(p);
}

// Answers with the log alone: neither a record nor a vault key goes back to the caller.
Result<Json> lock_vault_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(VaultRecord record, record_arg(args));
    PELLACOR_ASSIGN(VaultKey key, vault_key_arg(args));
    PELLACOR_ASSIGN(LockPayload p, lock_vault(record, key));
    return Json{{"log", log_to_json(p.log)}};
}

// The verdict is the `matches` member of a successful result, next to the payload's record. An
// unusable argument or a failed check call is an error instead, so callers must look at both.
Result<Json> check_password_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(SecretBytes password, arg_secret(args, "password"));
    PELLACOR_ASSIGN(VaultRecord record, record_arg(args));
    PELLACOR_ASSIGN(VaultKey key, vault_key_arg(args));
    PELLACOR_ASSIGN(CheckPasswordPayload p, check_password(password.span(), record, key));
    return Json{{"vault", vault_record_to_json(p.vault)}, {"matches", p.matches}};
}

Result<Json> import_wallet_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(VaultRecord record, record_arg(args));
    PELLACOR_ASSIGN(VaultKey key, vault_key_arg(args));
    PELLACOR_ASSIGN(std::string nickname, arg_string(args, "nickname"));
    // The key text is read last, so a bad record, vault key or nickname returns before the secret
    // is copied out of the JSON.
    PELLACOR_ASSIGN(SecretBytes key_text, arg_secret(args, "key"));
    PELLACOR_ASSIGN(WalletPayload p, import_wallet(record, key, nickname, key_text.view()));
    return wallet_json(p);
}

Result<Json> rename_wallet_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(VaultRecord record, record_arg(args));
    PELLACOR_ASSIGN(VaultKey key, vault_key_arg(args));
    PELLACOR_ASSIGN(std::string old_nickname, arg_string(args, "oldNickname"));
    PELLACOR_ASSIGN(std::string new_nickname, arg_string(args, "newNickname"));
    PELLACOR_ASSIGN(WalletPayload p, rename_wallet(record, key, old_nickname, new_nickname));
    return wallet_json(p);
}

// Besides the record and the vault key, the payload's `deleted` value is passed on, so the caller
// can see the outcome without comparing records.
Result<Json> delete_wallet_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(VaultRecord record, record_arg(args));
    PELLACOR_ASSIGN(VaultKey key, vault_key_arg(args));
    PELLACOR_ASSIGN(std::string nickname, arg_string(args, "nickname"));
    PELLACOR_ASSIGN(DeletePayload p, delete_wallet(record, key, nickname));
    return Json{{"vault", vault_record_to_json(p.vault)}, {"vaultKey", p.vault_key}, {"deleted", p.deleted}};
}

Result<Json> get_pubkey_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(VaultRecord record, record_arg(args));
    PELLACOR_ASSIGN(VaultKey key, vault_key_arg(args));
    PELLACOR_ASSIGN(std::string nickname, arg_string(args, "nickname"));
    PELLACOR_ASSIGN(WalletPayload p, get_pubkey(record, key, nickname));
    return wallet_json(p);
}

Result<Json> get_wallets_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(VaultRecord record, record_arg(args));
    PELLACOR_ASSIGN(VaultKey key, vault_key_arg(args));
    PELLACOR_ASSIGN(WalletsPayload p, get_wallets(record, key));
    // The same three members as an unlock result, built here because the payload is of another
    // type.
    return Json{{"vault", vault_record_to_json(p.vault)}, {"vaultKey", p.vault_key}, {"wallets", summaries_to_json(p.wallets)}};
}

Result<Json> export_wallet_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(VaultRecord record, record_arg(args));
    PELLACOR_ASSIGN(VaultKey key, vault_key_arg(args));
    PELLACOR_ASSIGN(std::string nickname, arg_string(args, "nickname"));
    PELLACOR_ASSIGN(ExportPayload p, export_wallet(record, key, nickname));
    // The member names match those of wallet_json, but the wallet comes from an ExportPayload and
    // is written by that type's own to_json.
    return Json{{"vault", vault_record_to_json(p.vault)}, {"vaultKey", p.vault_key}, {"wallet", p.wallet.to_json()}};
}

// Needs no vault record: the vault key, a context and the value are enough. The result is the
// envelope as a bare JSON string, not an object.
Result<Json> seal_secret_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(VaultKey key, vault_key_arg(args));
    PELLACOR_ASSIGN(std::string context, arg_string(args, "context"));
    PELLACOR_ASSIGN(SecretBytes value, arg_secret(args, "value"));
    PELLACOR_ASSIGN(std::string envelope, seal_secret(key, context, value.view()));
    return Json(std::move(envelope));
}

// Counterpart of seal_secret_op: it takes an envelope and a context under the same vault key and
// answers with the opened value as a bare JSON string.
Result<Json> open_secret_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(VaultKey key, vault_key_arg(args));
    PELLACOR_ASSIGN(std::string context, arg_string(args, "context"));
    PELLACOR_ASSIGN(std::string envelope, arg_string(args, "envelope"));
    PELLACOR_ASSIGN(SecretBytes value, open_secret(key, context, envelope));
    return Json(std::string(value.view()));
}

Result<Json> free_vault_key_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(VaultKey key, vault_key_arg(args));
    PELLACOR_TRY(free_vault_key(key));
    // Success carries no data, so the result is a JSON null.
    return Json();
}

Result<Json> export_vmk_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(VaultKey key, vault_key_arg(args));
    PELLACOR_ASSIGN(SecretBytes text, export_vmk(key));
    return Json(std::string(text.view()));
}

Result<Json> unlock_vault_with_vmk_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(SecretBytes vmk, arg_secret(args, "vmk"));
    // The VMK text is checked before the record is read.
    auto decoded = base64_decode_secret(vmk.view());
    if (!decoded.ok()) return Err("failed to decode VMK: " + decoded.error());
    // The length that counts is that of the decoded bytes: 32 bytes take 44 base64 characters with
    // padding, so measuring the text would refuse a good key.
    if (decoded->size() != VMK_SIZE) return Err("VMK must be exactly 32 bytes");
    PELLACOR_ASSIGN(VaultRecord record, record_arg(args));
    // The decoded bytes served only the checks above; the unlock call is given the text form.
    PELLACOR_ASSIGN(UnlockPayload p, unlock_vault_with_vmk(vmk.view(), record));
    return unlock_json(p);
}

// Derives the wallet from the key text alone, with no vault record or key slot involved, and
// returns it without the `vault` and `vaultKey` members.
Result<Json> wallet_from_key_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(SecretBytes key_text, arg_secret(args, "key"));
    PELLACOR_ASSIGN(Wallet wallet, Wallet::from_key(key_text.view()));
    return wallet.to_json();
}

}  // namespace

// Binds each protocol name to its handler and group. The strings are what callers send, so
// changing one breaks them even though the code still builds. A new operation needs a line here to
// be reachable through the table; the `dev.` entry is the only one in the Diagnostic group.
void register_vault_ops(OpTable& table) {
    table.add("generateKey", OpGroup::Wallet, generate_key_op);
    table.add("buildVault", OpGroup::Wallet, build_vault_op);
    table.add("unlockVault", OpGroup::Wallet, unlock_vault_op);
    table.add("lockVault", OpGroup::Wallet, lock_vault_op);
    table.add("checkPassword", OpGroup::Wallet, check_password_op);
    table.add("importWallet", OpGroup::Wallet, import_wallet_op);
    table.add("renameWallet", OpGroup::Wallet, rename_wallet_op);
    table.add("deleteWallet", OpGroup::Wallet, delete_wallet_op);
    table.add("getPubkey", OpGroup::Wallet, get_pubkey_op);
    table.add("getWallets", OpGroup::Wallet, get_wallets_op);
    table.add("exportWallet", OpGroup::Wallet, export_wallet_op);
    table.add("sealSecret", OpGroup::Wallet, seal_secret_op);
    table.add("openSecret", OpGroup::Wallet, open_secret_op);
    table.add("freeVaultKey", OpGroup::Wallet, free_vault_key_op);
    table.add("exportVmk", OpGroup::Wallet, export_vmk_op);
    table.add("unlockVaultWithVmk", OpGroup::Wallet, unlock_vault_with_vmk_op);
    table.add("dev.walletFromKey", OpGroup::Diagnostic, wallet_from_key_op);
}

}  // namespace pellacor
