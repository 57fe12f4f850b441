/*
 * Implements the operations on an encrypted vault: create, unlock, lock, import, rename, delete,
 * list and export. The vault master key (VMK) lives in a slot of VmkSlots, and callers refer to it
 * by a VaultKey handle obtained from building or unlocking. An operation that changes wallets
 * decrypts the record data, edits the JSON, encrypts it again and returns a new record with a log
 * entry added. The record passed in is left untouched, so an operation that fails part way yields
 * just an error and the caller still has its old state.
 */
#include "pellacor/vault/operations.hpp"

#include "pellacor/common/base64.hpp"
#include "pellacor/common/bytes.hpp"

namespace pellacor::vault {

namespace {

// Copies just the two public fields out of an entry, so no private key text reaches the summary.
// An entry that is not an object or lacks a field gives an error.
Result<WalletSummary> summary_of(const std::string& nickname, const Json& entry) {
    auto text = [&](const char* name) -> Result<std::string> {
        auto it = entry.find(name);
        if (!entry.is_object() || it == entry.end() || !it->is_string())
            return Err(std::string("invalid wallet entry: ") + name);
        return it->get<std::string>();
    };
    WalletSummary s;
    s.nickname = nickname;
    PELLACOR_ASSIGN(s.public_key, text("publicKey"));
    PELLACOR_ASSIGN(s.extended_public_key, text("extendedPublicKey"));
    return s;
}

Result<std::vector<WalletSummary>> summaries_of(const VaultData& data) {
    std::vector<WalletSummary> out;
    for (const auto& [nickname, entry] : data.wallets.items()) {
        // One malformed entry fails the whole list, and with it unlocking or listing the vault.
        PELLACOR_ASSIGN(WalletSummary s, summary_of(nickname, entry));
        out.push_back(std::move(s));
    }
    return out;
}

// The record with `op` appended and, when given, a new data text.
VaultRecord next_record(const VaultRecord& record, VaultOp op) {
    // Works on a copy. Callers that changed wallets must still replace next.data; the others keep
    // the old encrypted text.
    VaultRecord next = record;
    append_log(next, op);
    return next;
}

// The privateKey text of an entry, or an empty view.
std::string_view private_key_of(const Json& entry) {
    // The returned view points into entry, so it must not outlive that JSON value or a change to
    // it.
    auto it = entry.find("privateKey");
    if (it == entry.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

}  // namespace

Json WalletSummary::to_json() const {
    return Json{{"nickname", nickname}, {"publicKey", public_key}, {"extendedPublicKey", extended_public_key}};
}

Json summaries_to_json(const std::vector<WalletSummary>& wallets) {
    Json list = Json::array();
    for (const auto& w : wallets) list.push_back(w.to_json());
    return list;
}

Result<VaultPayload> build_vault(std::span<const std::uint8_t> password, VmkSlots& slots, const Argon2Cost& cost) {
    PELLACOR_ASSIGN(CreatedVault created, create_vault(password, KdfType::Argon2id, slots, cost));
    auto record = from_vault(created.vault, created.vault_key, slots);
    if (!record.ok()) {
        (void)slots.free(created.vault_key);
        // By now the key already occupies a slot. It is released first, since the caller never
        // receives the handle and could not free it later. The result of that release is ignored
        // so that the original error is the one reported.
        return Err(record.error());
    }
    return VaultPayload{std::move(record).value(), created.vault_key};
}

Result<UnlockPayload> unlock_vault(std::span<const std::uint8_t> password, const VaultRecord& record,
                                   VmkSlots& slots) {
    PELLACOR_ASSIGN(SecretBytes vmk, open_vmk(password, record));
    PELLACOR_ASSIGN(VaultData data, decrypt_vault_data(record.data, vmk.span()));
    PELLACOR_ASSIGN(std::vector<WalletSummary> wallets, summaries_of(data));
    // The slot is taken last, after the password, the data and the summaries have proved usable. A
    // failure in an earlier step therefore leaves no slot occupied.
    PELLACOR_ASSIGN(VaultKey key, slots.create(std::move(vmk)));
    return UnlockPayload{next_record(record, VaultOp::Unlock), key, std::move(wallets)};
}

Result<LockPayload> lock_vault(const VaultRecord& record, VaultKey vault_key, VmkSlots& slots) {
    // Freeing comes first: if the handle is rejected, no lock entry is produced. Locking changes
    // no data, so only the log is returned.
    PELLACOR_TRY(slots.free(vault_key));
    return LockPayload{next_record(record, VaultOp::Lock).log};
}

Result<CheckPasswordPayload> check_password(std::span<const std::uint8_t> password, const VaultRecord& record,
                                            VaultKey vault_key, VmkSlots& slots) {
    // The password is tested by opening the VMK from the record, then comparing it with the one
    // held in the slot. A failure to open is an error, whereas matches is false when the opened
    // key differs from the key in that slot.
    PELLACOR_ASSIGN(SecretBytes vmk, open_vmk(password, record));
    PELLACOR_ASSIGN(bool matches, slots.with_vmk(vault_key, [&](const SecretBytes& held) -> Result<bool> {
        return constant_time_equal(vmk.span(), held.span());
    }));
    return CheckPasswordPayload{next_record(record, VaultOp::CheckPassword), matches};
}

Result<WalletPayload> import_wallet(const VaultRecord& record, VaultKey vault_key, std::string_view nickname,
                                    std::string_view key_text, VmkSlots& slots) {
    PELLACOR_ASSIGN(VaultData data, decrypt_vault_data(record.data, vault_key, slots));
    const std::string name(nickname);
    // Checked before the key text is parsed, so a taken name costs no key derivation. Without it
    // the assignment below would replace the existing wallet.
    if (data.wallets.contains(name)) return Err("wallet already exists");

    PELLACOR_ASSIGN(Wallet wallet, Wallet::from_key(key_text));
    for (const auto& [holder, entry] : data.wallets.items()) {
        std::string_view held = private_key_of(entry);
        // Comparing the Base58 texts is enough because equal secrets always encode to equal text.
        // The same key is thus found whether it came from a phrase or from a zprv. An entry
        // without a privateKey yields an empty view and does not match.
        if (constant_time_equal(as_bytes(held), wallet.private_key.span()))
            return Err("wallet " + holder + " already uses that private key");
    }
    WalletSummary summary{name, wallet.public_key, wallet.extended_public_key};
    data.wallets[name] = wallet.to_json();
    // Encryption may fail, so it runs before the new record is built.
    PELLACOR_ASSIGN(std::string encrypted, encrypt_vault_data(data, vault_key, slots));
    VaultRecord next = next_record(record, VaultOp::ImportWallet);
    next.data = std::move(encrypted);
    return WalletPayload{std::move(next), vault_key, std::move(summary)};
}

Result<WalletPayload> rename_wallet(const VaultRecord& record, VaultKey vault_key, std::string_view old_nickname,
                                    std::string_view new_nickname, VmkSlots& slots) {
    PELLACOR_ASSIGN(VaultData data, decrypt_vault_data(record.data, vault_key, slots));
    const std::string from(old_nickname), to(new_nickname);
    // Renaming to the same name changes no entry but still requires the wallet to exist. Without
    // this branch it would be refused as a name already in use.
    if (from == to) {
        if (!data.wallets.contains(from)) return Err("wallet not found");
    } else {
        if (data.wallets.contains(to)) return Err("nickname already exists");
        auto it = data.wallets.find(from);
        if (it == data.wallets.end()) return Err("wallet not found");
        // The entry is moved out before the erase, which destroys the element and invalidates the
        // iterator.
        Json entry = std::move(*it);
        data.wallets.erase(it);
        data.wallets[to] = std::move(entry);
    }
    // The entry is certain to exist here, so operator[] does not insert one. Taking the summary
    // first also stops a malformed entry from being written back.
    PELLACOR_ASSIGN(WalletSummary summary, summary_of(to, data.wallets[to]));
    PELLACOR_ASSIGN(std::string encrypted, encrypt_vault_data(data, vault_key, slots));
    VaultRecord next = next_record(record, VaultOp::RenameWallet);
    next.data = std::move(encrypted);
    return WalletPayload{std::move(next), vault_key, std::move(summary)};
}

Result<DeletePayload> delete_wallet(const VaultRecord& record, VaultKey vault_key, std::string_view nickname,
                                    VmkSlots& slots) {
    PELLACOR_ASSIGN(VaultData data, decrypt_vault_data(record.data, vault_key, slots));
    auto it = data.wallets.find(std::string(nickname));
    if (it == data.wallets.end()) return Err("wallet not found");
    // Must come before the erase, which releases the strings without overwriting the secrets in
    // them.
    wipe_json(*it);
    data.wallets.erase(it);
    PELLACOR_ASSIGN(std::string encrypted, encrypt_vault_data(data, vault_key, slots));
    VaultRecord next = next_record(record, VaultOp::DeleteWallet);
    next.data = std::move(encrypted);
    return DeletePayload{std::move(next), vault_key, true};
}

Result<WalletPayload> get_pubkey(const VaultRecord& record, VaultKey vault_key, std::string_view nickname,
                                 VmkSlots& slots) {
    PELLACOR_ASSIGN(VaultData data, decrypt_vault_data(record.data, vault_key, slots));
    auto it = data.wallets.find(std::string(nickname));
    if (it == data.wallets.end()) return Err("wallet not found");
    PELLACOR_ASSIGN(WalletSummary summary, summary_of(std::string(nickname), *it));
    // Reading changes just the log; the encrypted data text is carried over as it was.
    return WalletPayload{next_record(record, VaultOp::GetPubkey), vault_key, std::move(summary)};
}

Result<WalletsPayload> get_wallets(const VaultRecord& record, VaultKey vault_key, VmkSlots& slots) {
    PELLACOR_ASSIGN(VaultData data, decrypt_vault_data(record.data, vault_key, slots));
    PELLACOR_ASSIGN(std::vector<WalletSummary> wallets, summaries_of(data));
    return WalletsPayload{next_record(record, VaultOp::GetWallets), vault_key, std::move(wallets)};
}

// Returns the complete wallet, including its private keys, and adds no log entry. Callers that
// need one, such as export_wallet, append it themselves.
Result<Wallet> find_wallet(const VaultRecord& record, VaultKey vault_key, std::string_view nickname,
                           VmkSlots& slots) {
    PELLACOR_ASSIGN(VaultData data, decrypt_vault_data(record.data, vault_key, slots));
    auto it = data.wallets.find(std::string(nickname));
    if (it == data.wallets.end()) return Err("wallet not found");
    return Wallet::from_json(*it);
}

Result<ExportPayload> export_wallet(const VaultRecord& record, VaultKey vault_key, std::string_view nickname,
                                    VmkSlots& slots) {
    PELLACOR_ASSIGN(Wallet wallet, find_wallet(record, vault_key, nickname, slots));
    return ExportPayload{next_record(record, VaultOp::ExportWallet), vault_key, std::move(wallet)};
}

Status free_vault_key(VaultKey vault_key, VmkSlots& slots) { return slots.free(vault_key); }

Result<SecretBytes> export_vmk(VaultKey vault_key, VmkSlots& slots) {
    PELLACOR_ASSIGN(SecretBytes vmk, slots.export_vmk(vault_key));
    std::string text = base64_encode(vmk.span());
    SecretBytes out = SecretBytes::from_string(text);
    // base64_encode returns an ordinary string that spells out the key, so it is wiped once the
    // text has been copied into SecretBytes.
    secure_wipe(text);
    return out;
}

// Restores a session from the text made by export_vmk, with no password and no key derivation.
// Apart from how the key is obtained, the steps follow unlock_vault, and the log records
// UnlockSession instead of Unlock.
Result<UnlockPayload> unlock_vault_with_vmk(std::string_view vmk_base64, const VaultRecord& record,
                                            VmkSlots& slots) {
    auto vmk = base64_decode_secret(vmk_base64);
    if (!vmk.ok()) return Err("failed to decode VMK: " + vmk.error());
    // The size is checked before the bytes are used as a key, as valid Base64 can decode to any
    // length.
    if (vmk->size() != VMK_SIZE) return Err("VMK must be exactly 32 bytes");
    PELLACOR_ASSIGN(VaultData data, decrypt_vault_data(record.data, vmk->span()));
    PELLACOR_ASSIGN(std::vector<WalletSummary> wallets, summaries_of(data));
    // As in unlock_vault, the slot is filled last, so a key that fails to decrypt the data never
    // occupies one.
    PELLACOR_ASSIGN(VaultKey key, slots.create(std::move(vmk).value()));
    return UnlockPayload{next_record(record, VaultOp::UnlockSession), key, std::move(wallets)};
}

}  // namespace pellacor::vault
