#pragma once
// The transaction builder: explorer note records and the user's recipients
// in, a signed (or unsigned) version-1 transaction blob out.
//
//   Result<std::vector<tx::NNoteV1>> notes = prepare_notes(notes_json);   // explorer records
//   Result<std::vector<Recipient>> rs = read_recipients(recipients_json);
//   Result<TransactionResult> r = compose_unsigned_tx(address, notes_json, recipients_json, height);
//   r->to_json();   // {"base64Tx","feePaid","txId","inputNotes"}
//
// Every error text reaches the user unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pellacor/common/result.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/engine/planner.hpp"
#include "pellacor/noun/noun.hpp"
#include "pellacor/tx/note.hpp"
#include "pellacor/tx/spend.hpp"
#include "pellacor/tx/txid.hpp"
#include "pellacor/vault/keys.hpp"
#include "pellacor/vault/record.hpp"
#include "pellacor/vault/slots.hpp"

namespace pellacor::engine {

using Json = nlohmann::json;

// ---- error texts ------------------------------------------------------------------------

namespace builder_error {
inline constexpr const char* NOTES_AND_RECIPIENTS_REQUIRED = "notes and recipients are required";
inline constexpr const char* NO_NOTES = "no notes provided";
inline constexpr const char* NO_RECIPIENTS = "no recipients provided";
inline constexpr const char* WALLET_ADDRESS_MISMATCH = "wallet address does not match signing key";
inline constexpr const char* ONLY_V1_NOTES = "only v1 notes are supported";
inline constexpr const char* UNEXPECTED_SPEND_VERSION = "unexpected spend body version";
inline constexpr const char* NOT_V1 = "transaction is not v1";
inline constexpr const char* EXCEEDS_PLANNED_FEE = "signed transaction exceeds planned fee";
inline constexpr const char* SPENT_NOTE = "cannot spend a spent note";
inline constexpr const char* ORIGIN_PAGE_NEGATIVE = "note originPage must be non-negative";
inline constexpr const char* ASSETS_RANGE = "note assets must be a non-negative safe integer";
inline constexpr const char* GIFT_RANGE = "recipient gift must be a positive safe integer";
inline constexpr const char* RECIPIENT_EMPTY = "recipient address is empty";
inline constexpr const char* RECIPIENT_ZERO = "recipient address is the zero hash, which no key can spend";
}  // namespace builder_error

// Largest amount that crosses into the interface as a JSON number: 2^53 - 1.
inline constexpr std::uint64_t MAX_SAFE_INTEGER = (std::uint64_t{1} << 53) - 1;

// ---- inputs -----------------------------------------------------------------------------

// One recipient record: {"address", "gift", "bridgeEvmAddress"?}.
struct Recipient {
    std::string address;
    std::uint64_t gift = 0;
    std::optional<std::string> bridge_evm_address;
};

// Returns: the recipient records of a JSON array, or the deserialiser's text
//          (e.g. "invalid type: string \"x\", expected a sequence",
//          "missing field `gift`").
Result<std::vector<Recipient>> read_recipients(const Json& recipients);

// Returns: the outputs of the recipients, in list order: one bridge deposit
//          (bridge.hpp) or payments to standard locks; the first failure ends
//          the conversion with its text. Does not reject an empty list.
Result<std::vector<Output>> convert_recipients(const std::vector<Recipient>& recipients);

// Returns: the public-key hash a payment goes to. Errors: RECIPIENT_EMPTY for
//          "", RECIPIENT_ZERO for any text that decodes to the zero hash ("1",
//          "11", ...): its lock can never be spent, so paying it burns the gift;
//          otherwise the hash decoder's texts.
Result<Hash> recipient_pkh(std::string_view address);

// Normalises a notes payload (explorer records): "version" to a string,
// "noteData" to an object. Errors: "expected notes array, found …", "expected
// each note to be an object, found …", "note #i is missing required field
// 'version'", "failed to normalize version for note #i: …", "failed to
// normalize noteData for note #i: …".
Result<Json> normalize_notes_payload(const Json& payload);

// Normalises, deserialises ("failed to deserialize notes: …") and converts the
// notes, in payload order. An empty list is returned as such.
Result<std::vector<tx::NNoteV1>> prepare_notes(const Json& payload);

// Options of a build.
struct BuildOptions {
    bool private_outputs = false;
    std::optional<std::uint32_t> chain_height;  // nothing: unknown
};

// The options of a request: "privateOutputs" (a boolean; absent or null is
// false) and "chainHeight" (an unsigned 32-bit integer; absent or null is
// unknown). Errors name the member.
Result<BuildOptions> build_options_arg(const Json& args);

// ---- planning and building --------------------------------------------------------------

// Converts notes and recipients, applies the private-outputs rule and runs the
// fee convergence. "notes and recipients are required" for an empty list.
Result<Plan> plan_transaction(const Json& notes, const Json& recipients, const Hash& signer,
                              const BuildOptions& options);
// The same from converted inputs.
Result<Plan> plan_transaction(const std::vector<tx::NNoteV1>& notes, const std::vector<Recipient>& recipients,
                              const Hash& signer, const BuildOptions& options);

// The answer of the builder operations.
struct TransactionResult {
    std::string base64_tx;                 // base64 of the jammed [txid spends]
    std::uint64_t fee_paid = 0;            // the converged fee
    std::string tx_id;                     // base58 of the v1 transaction id
    std::vector<std::string> input_notes;  // "first/last", spends-map order

    // {"base64Tx", "feePaid", "txId", "inputNotes"}
    Json to_json() const;
};

// The wallet transaction [txid spends]: txid the id text as a cord, spends the
// canonical spends noun.
Noun wallet_transaction_noun(std::string_view tx_id, const tx::SpendsV1& spends, NounSlab& slab);

// The v1 transaction of planned spends: each spend with its note, found by
// name. Errors: "missing note for <first/last>", "only v1 notes are
// supported", "unexpected spend body version", an id error. Without
// `with_id` the id is left zero (for a transaction about to be signed, whose
// id is recomputed from the signed spends).
Result<tx::Transaction> build_transaction_from_spends(const tx::SpendsV1& spends,
                                                      const std::vector<tx::NNoteV1>& notes, bool with_id = true);

// The finished result of spends (signed or not) and the planned fee; the id
// is computed from the spends unless given.
Result<TransactionResult> finish_transaction(const tx::SpendsV1& spends, std::uint64_t fee,
                                             const std::optional<Hash>& id = std::nullopt);

// Plans, builds and signs with the wallet's key. The wallet's address must be
// the pkh of its key.
Result<TransactionResult> build_transaction_from_api_with_options(const vault::Wallet& wallet, const Json& notes,
                                                                  const Json& recipients,
                                                                  const BuildOptions& options);

// ---- exported operations ------------------------------------------------------------------

// The wallet `nickname` of the unlocked vault `vault_key` signs a payment.
Result<TransactionResult> create_and_sign_tx_with_options(const vault::VaultRecord& record, vault::VaultKey vault_key,
                                                     std::string_view nickname, const Json& notes,
                                                     const Json& recipients, const BuildOptions& options,
                                                     vault::VmkSlots& slots = vault::vmk_slots());
// The same with the record as JSON (an object or its text).
Result<TransactionResult> create_and_sign_tx_with_options(const Json& vault_json, vault::VaultKey vault_key,
                                                     std::string_view nickname, const Json& notes,
                                                     const Json& recipients, const BuildOptions& options,
                                                     vault::VmkSlots& slots = vault::vmk_slots());
// The same with public outputs and no chain height.
Result<TransactionResult> create_and_sign_tx(const Json& vault_json, vault::VaultKey vault_key,
                                          std::string_view nickname, const Json& notes, const Json& recipients,
                                          vault::VmkSlots& slots = vault::vmk_slots());

// The unsigned transaction (empty signature maps) for `signer_address`.
Result<TransactionResult> compose_unsigned_tx(std::string_view signer_address, const Json& notes,
                                            const Json& recipients, std::optional<std::uint32_t> chain_height);

// The largest amount one payment from `sender_address` to
// `recipient_address` can carry.
Result<std::uint64_t> max_send_amount(std::string_view sender_address, const Json& notes,
                                    std::string_view recipient_address, bool private_outputs,
                                    std::optional<std::uint32_t> chain_height);

}  // namespace pellacor::engine
