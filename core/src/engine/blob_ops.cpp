// The blob tools and the bridge-intent check as exported operations.

#include "engine_ops_internal.hpp"
#include "pellacor/engine/blob.hpp"
#include "pellacor/engine/bridge_intent.hpp"
#include "pellacor/engine/builder.hpp"
#include "pellacor/vault/record.hpp"

namespace pellacor {

namespace {

using namespace pellacor::engine;

// The vault argument may be JSON text or a JSON value. A string is parsed first, anything else is
// read in place, so the signing operations accept a stored record in either form.
Result<vault::VaultRecord> record_arg(const Json& args) {
    PELLACOR_ASSIGN(const Json* v, arg_member(args, "vault"));
    if (v->is_string()) return vault::parse_vault_record(v->get_ref<const std::string&>());
    return vault::read_vault_record(*v);
}

// A number that cannot be a vault key names no slot.
Result<vault::VaultKey> vault_key_arg(const Json& args) {
    PELLACOR_ASSIGN(std::uint64_t key, arg_u64(args, "vaultKey"));
    // The bound is tested before the narrowing cast: in 32 bits 4294967296 would wrap to 0 and
    // address a different slot. Reporting a missing slot keeps the error the same as for an unused
    // key.
    if (key > UINT32_MAX) return Err(vault::VMK_SLOT_NOT_FOUND);
    return static_cast<vault::VaultKey>(key);
}

Result<Json> inspect_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string blob, arg_string(args, "base64Jam"));
    PELLACOR_ASSIGN(JamInspectResult r, inspect_tx_jam(blob));
    return r.to_json();
}

// Shared body of signTxJam and signTxJamSelected. Arguments are read in a fixed order, so when
// several are bad the error names the first: vault, vaultKey, nickname, base64Jam, then
// selectedSpends.
Result<Json> sign_op(const Json& args, bool selected) {
    PELLACOR_ASSIGN(vault::VaultRecord record, record_arg(args));
    PELLACOR_ASSIGN(vault::VaultKey key, vault_key_arg(args));
    PELLACOR_ASSIGN(std::string nickname, arg_string(args, "nickname"));
    PELLACOR_ASSIGN(std::string blob, arg_string(args, "base64Jam"));
    // Stays disengaged for signTxJam, which differs from an engaged but empty list: sign_tx_jam
    // can tell that no selection was made from a selection of nothing.
    std::optional<std::vector<std::string>> selection;
    if (selected) {
        PELLACOR_ASSIGN(selection, arg_string_list(args, "selectedSpends"));
    }
    PELLACOR_ASSIGN(JamSignResult r, sign_tx_jam(record, key, nickname, blob, selection));
    return r.to_json();
}

Result<Json> verify_signed_draft_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string draft, arg_string(args, "draftBase64"));
    PELLACOR_ASSIGN(std::string signed_text, arg_string(args, "signedBase64"));
    // The check yields no value. A failure leaves here as the error, and success is reported as
    // JSON null.
    PELLACOR_TRY(verify_signed_draft(draft, signed_text));
    return Json();
}

Result<Json> to_raw_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string blob, arg_string(args, "base64Jam"));
    PELLACOR_ASSIGN(std::string out, to_raw_tx_jam(blob));
    return Json(std::move(out));
}

Result<Json> to_wallet_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string blob, arg_string(args, "base64Jam"));
    PELLACOR_ASSIGN(std::string out, to_wallet_tx_jam(blob));
    return Json(std::move(out));
}

Result<Json> verify_bridge_intent_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string blob, arg_string(args, "base64Tx"));
    PELLACOR_ASSIGN(std::string signer, arg_string(args, "signerAddress"));
    PELLACOR_ASSIGN(const Json* recipients_json, arg_member(args, "recipients"));
    PELLACOR_ASSIGN(std::uint64_t fee, arg_u64(args, "expectedFee"));
    // Converted after the fee is read, so a malformed expectedFee is reported before a malformed
    // recipient.
    PELLACOR_ASSIGN(std::vector<Recipient> recipients, read_recipients(*recipients_json));
    PELLACOR_TRY(verify_bridge_intent(blob, signer, recipients, fee));
    return Json();
}

}  // namespace

void register_blob_ops(OpTable& table) {
    table.add("inspectTxJam", OpGroup::Stateless, inspect_op);
    table.add("verifySignedDraft", OpGroup::Stateless, verify_signed_draft_op);
    table.add("toRawTxJam", OpGroup::Stateless, to_raw_op);
    table.add("toWalletTxJam", OpGroup::Stateless, to_wallet_op);
    table.add("verifyBridgeIntent", OpGroup::Stateless, verify_bridge_intent_op);
    // The lambdas fix the flag so that one body fits the two-argument handler form of the table;
    // the context is not needed for signing.
    table.add("signTxJam", OpGroup::Wallet, [](const Json& args, OpContext&) { return sign_op(args, false); });
    table.add("signTxJamSelected", OpGroup::Wallet, [](const Json& args, OpContext&) { return sign_op(args, true); });
}

}  // namespace pellacor
