// Operations of the planner and the builder: building and signing payments,
// composing unsigned drafts, the largest sendable amount and the fee
// constants. Nick amounts cross as JSON numbers (at most 2^53 - 1).

#include "engine_ops_internal.hpp"

#include "pellacor/crypto/tip5.hpp"
#include "pellacor/engine/builder.hpp"
#include "pellacor/engine/planner.hpp"
#include "pellacor/vault/slots.hpp"

namespace pellacor {

namespace {

using namespace pellacor::engine;

// An optional unsigned 32-bit chain height: absent or null means unknown.
Result<std::optional<std::uint32_t>> chain_height_arg(const Json& args) {
    auto it = args.find("chainHeight");
    // Returning here keeps a missing or null height away from arg_u64, so the caller gets an empty
    // optional and not an error.
    if (it == args.end() || it->is_null()) return std::optional<std::uint32_t>();
    PELLACOR_ASSIGN(std::uint64_t h, arg_u64(args, "chainHeight"));
    // The bound keeps the cast below lossless: 4294967295 passes, while 4294967296 is refused and
    // does not wrap to 0.
    if (h > UINT32_MAX) return Err("Argument chainHeight must be an unsigned 32-bit integer");
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(h));
}

// An optional flag: absent or null means false.
Result<bool> flag_arg(const Json& args, const char* name) {
    auto it = args.find(name);
    if (it == args.end() || it->is_null()) return false;
    // No coercion takes place: 1 or "true" is an error that names the argument, and does not count
    // as set.
    if (!it->is_boolean()) return Err(std::string("Argument ") + name + " must be a boolean");
    return it->get<bool>();
}

}  // namespace

// Reads both settings through the optional helpers, so an empty argument object yields no private
// outputs and an unknown height. It is a member of the engine namespace, so its definition has to
// sit outside the unnamed namespace, which is closed before it and reopened after.
Result<engine::BuildOptions> engine::build_options_arg(const Json& args) {
    BuildOptions options;
    PELLACOR_ASSIGN(options.private_outputs, flag_arg(args, "privateOutputs"));
    PELLACOR_ASSIGN(options.chain_height, chain_height_arg(args));
    return options;
}

namespace {

Result<vault::VaultKey> vault_key_arg(const Json& args) {
    PELLACOR_ASSIGN(std::uint64_t key, arg_u64(args, "vaultKey"));
    // An oversized key is reported as a slot that was not found, not as a range error. The check
    // must precede the cast, since cutting 4294967297 to 32 bits would give 1, a different key.
    if (key > UINT32_MAX) return Err("vmk slot not found");
    return static_cast<vault::VaultKey>(key);
}

// Shared body of the two signing operations. Arguments are read in a fixed order, so when several
// are bad the first one read decides the error.
Result<Json> sign_op(const Json& args, bool with_options) {
    PELLACOR_ASSIGN(const Json* vault_json, arg_member(args, "vault"));
    PELLACOR_ASSIGN(vault::VaultKey key, vault_key_arg(args));
    PELLACOR_ASSIGN(std::string nickname, arg_string(args, "nickname"));
    PELLACOR_ASSIGN(const Json* notes, arg_member(args, "notes"));
    PELLACOR_ASSIGN(const Json* recipients, arg_member(args, "recipients"));
    BuildOptions options;
    // Without this flag the options keep their defaults, and privateOutputs or chainHeight in the
    // arguments are not even checked.
    if (with_options) {
        PELLACOR_ASSIGN(options, build_options_arg(args));
    }
    PELLACOR_ASSIGN(TransactionResult r,
                    create_and_sign_tx_with_options(*vault_json, key, nickname, *notes, *recipients, options));
    return r.to_json();
}

Result<Json> create_and_sign_tx_op(const Json& args, OpContext&) { return sign_op(args, false); }
Result<Json> create_and_sign_tx_with_options_op(const Json& args, OpContext&) { return sign_op(args, true); }

// Needs no vault or key, as the signer is given by address. Here chainHeight is the sole optional
// argument, and privateOutputs is not read.
Result<Json> compose_unsigned_tx_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string signer, arg_string(args, "signerAddress"));
    PELLACOR_ASSIGN(const Json* notes, arg_member(args, "notes"));
    PELLACOR_ASSIGN(const Json* recipients, arg_member(args, "recipients"));
    PELLACOR_ASSIGN(std::optional<std::uint32_t> height, chain_height_arg(args));
    PELLACOR_ASSIGN(TransactionResult r, compose_unsigned_tx(signer, *notes, *recipients, height));
    return r.to_json();
}

// Uses the same optional flag and height parsing as the signing options, so both inputs follow the
// same rules for absent, null and malformed values.
Result<Json> max_send_amount_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string sender, arg_string(args, "senderAddress"));
    PELLACOR_ASSIGN(const Json* notes, arg_member(args, "notes"));
    PELLACOR_ASSIGN(std::string recipient, arg_string(args, "recipientAddress"));
    PELLACOR_ASSIGN(bool private_outputs, flag_arg(args, "privateOutputs"));
    PELLACOR_ASSIGN(std::optional<std::uint32_t> height, chain_height_arg(args));
    PELLACOR_ASSIGN(std::uint64_t amount, max_send_amount(sender, *notes, recipient, private_outputs, height));
    return Json(amount);
}

Result<Json> min_network_fee_op(const Json&, OpContext&) { return Json(tx::get_min_network_fee()); }
Result<Json> base_fee_per_word_op(const Json&, OpContext&) { return Json(tx::get_base_fee_per_word()); }

}  // namespace

// The strings are the names under which the operations are registered, so they must stay in step
// with the callers.
void register_builder_ops(OpTable& table) {
    table.add("createAndSignTx", OpGroup::Wallet, create_and_sign_tx_op);
    table.add("createAndSignTxWithOptions", OpGroup::Wallet, create_and_sign_tx_with_options_op);
    table.add("composeUnsignedTx", OpGroup::Stateless, compose_unsigned_tx_op);
    table.add("maxSendAmount", OpGroup::Stateless, max_send_amount_op);
    table.add("getMinNetworkFee", OpGroup::Wallet, min_network_fee_op);
    table.add("getBaseFeePerWord", OpGroup::Wallet, base_fee_per_word_op);
}

}  // namespace pellacor
