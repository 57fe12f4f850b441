#pragma once
// The spend planner: which notes pay, how much of the fee and of each output
// every spent note carries, the change back to the signer, and the fee the
// signed transaction needs.
//
//   Output pay = payment(recipient_pkh, 65536, false);
//   Result<Plan> plan = converge_fee(notes, {pay}, my_pkh, PlanOptions{height, false});
//   // plan->spends: unsigned version-1 spends; plan->fee: the stated fee
//
// All amounts are nicks. Every sum is checked; the error texts below name the
// sum that overflowed. Nothing is kept between calls.

#include <cstdint>
#include <optional>
#include <vector>

#include "pellacor/common/result.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/tx/fee.hpp"
#include "pellacor/tx/note.hpp"
#include "pellacor/tx/spend.hpp"

namespace pellacor::engine {

// ---- error texts ------------------------------------------------------------------

namespace planner_error {
inline constexpr const char* TRANSACTION_AMOUNT_OVERFLOW = "transaction amount overflow";
inline constexpr const char* DUPLICATE_INPUT_NOTE = "duplicate input note";
inline constexpr const char* INPUT_AMOUNT_OVERFLOW = "input amount overflow";
inline constexpr const char* INSUFFICIENT_FUNDS_FOR_PAYMENTS = "insufficient funds for payments and network fee";
inline constexpr const char* OUTPUT_OVERFLOW = "output overflow";
inline constexpr const char* CONFLICTING_NOTE_DATA = "conflicting note data for the same output lock";
inline constexpr const char* INPUT_OVERFLOW = "input overflow";
inline constexpr const char* INSUFFICIENT_FUNDS = "insufficient funds";
inline constexpr const char* UNABLE_TO_CONVERGE = "unable to converge on a network fee";
inline constexpr const char* BALANCE_OVERFLOW = "balance overflow";
inline constexpr const char* BALANCE_BELOW_FEE = "balance does not cover the network fee";
inline constexpr const char* HASH_EXCEEDS_FIELD = "hash exceeds field size";
}  // namespace planner_error

// ---- constants ----------------------------------------------------------------------

// Relative minimum age, in blocks, of the coinbase variant of the standard lock.
inline constexpr std::uint64_t COINBASE_TIMELOCK_MIN = 100;
// Iterations of the fee convergence (and of max_payment).
inline constexpr int FEE_CONVERGENCE_ITERATIONS = 32;

// ---- records ------------------------------------------------------------------------

// One requested output (a payment, a bridge deposit, or a seed request built
// while planning).
struct Output {
    Hash lock_root;
    std::uint64_t amount = 0;
    tx::NoteData note_data;
};

struct PlanOptions {
    std::optional<std::uint64_t> chain_height;  // nothing: unknown
    bool private_outputs = false;
};

// A converged plan: the unsigned spends, the fee they state (the sum of their
// fee fields) and the candidate notes they were planned from.
struct Plan {
    tx::SpendsV1 spends;
    std::uint64_t fee = 0;
    std::vector<tx::NNoteV1> notes;
    // The minimum fee of the spends once each carries one signature entry of
    // placeholder_signature_words() words (at most `fee`).
    std::uint64_t signed_fee = 0;
};

// ---- locks and payments ---------------------------------------------------------------

// The standard lock of a pkh: one pkh primitive, m = 1, hashes {pkh}.
tx::SpendCondition pkh_lock(const Hash& pkh);
// The standard lock followed by a timelock of relative minimum 100 blocks.
tx::SpendCondition coinbase_lock(const Hash& pkh);

// Returns: the spend condition under which `signer` can spend `note` now, or
//          nothing. Reads the note's "lock" entry when present, else tries
//          the signer's standard lock or its coinbase variant by the name's
//          first half; checks every primitive (pkh m = 1 with only the
//          signer, no hax/brn, timelocks against the chain height).
std::optional<tx::SpendCondition> spendable_lock(const tx::NNoteV1& note, const Hash& signer,
                                                 std::optional<std::uint64_t> chain_height);

// The output paying `amount` to the standard lock of `pkh`; note data is the
// "lock" entry of that lock, or empty when `private_outputs`.
Output payment(const Hash& pkh, std::uint64_t amount, bool private_outputs);

// ---- planning ------------------------------------------------------------------------------

// Returns: the spends map paying `outputs` and `fee` from `notes` (largest
//          first, stable; fee first; one change seed per spent note), or one
//          of the planner_error texts.
Result<tx::SpendsV1> plan_spends(const std::vector<tx::NNoteV1>& notes, const std::vector<Output>& outputs,
                                 std::uint64_t fee, const Hash& signer, bool private_outputs,
                                 std::optional<std::uint64_t> chain_height);

// The minimum fee of `spends` once every version-1 spend carries one
// (placeholder) signature by `signer`.
std::uint64_t signed_fee(const tx::SpendsV1& spends, const Hash& signer);

// Words one signature entry adds to an empty signature map, for the
// placeholder entry the planner sizes signed spends with, or for a real
// entry. Keys and signatures have a fixed noun shape, so the two agree.
std::uint64_t placeholder_signature_words();
std::uint64_t signature_entry_words(const tx::PkhSignatureValue& entry);

// The fee convergence: plans from 256 nicks up until the signed fee of the
// plan fits, using up the selected notes without change when only the
// surplus can pay; at most 32 rounds. When the rounds do not settle (notes
// worth little more than the spend that spends them), the prefixes of the
// sorted notes are walked for the lowest fee a plan can state, so a plan is
// found whenever one exists; "unable to converge on a network fee" then
// means that none does.
Result<Plan> converge_fee(const std::vector<tx::NNoteV1>& notes, const std::vector<Output>& outputs,
                          const Hash& signer, const PlanOptions& options);

// Returns: the largest amount one payment to the standard lock of
//          `recipient` can carry from `notes` (already converted), or
//          "balance overflow", "balance does not cover the network fee",
//          "unable to converge on a network fee", or a planning error.
Result<std::uint64_t> max_payment(const Hash& signer, const std::vector<tx::NNoteV1>& notes, const Hash& recipient,
                                  const PlanOptions& options);

// ---- hashes from text ---------------------------------------------------------------------------

// A base58 digest whose five limbs are all below the field prime. Errors: the
// decoder's text, or "hash exceeds field size".
Result<Hash> decode_field_hash(std::string_view text);

}  // namespace pellacor::engine
