#pragma once
// Transaction blobs: the standard base64 of a jammed transaction noun, the
// text in which transactions travel between this wallet, hardware signers,
// other wallets and the network.
//
// Forms read (tried in this order by `decode_tx`):
//   raw v1 transaction   [version id spends]                 "rawTransactionV1"
//   raw v0 transaction   [id inputs timelockRange totalFees]  "rawTransactionV0"
//   wallet bundle        [version txid spends extra-a extra-b] "walletTransaction"
//   wallet transaction   [txid spends]                        "walletTransaction"
// where txid is the base58 id text as a cord. The txid stored in the wallet
// forms is never trusted: every answer recomputes the id from the spends.
//
//   PELLACOR_ASSIGN(JamInspectResult r, inspect_tx_jam(text));
//   PELLACOR_ASSIGN(JamSignResult s, sign_tx_jam(record, key, "alice", text, std::nullopt));
//   PELLACOR_TRY(verify_signed_draft(draft_text, signed_text));
//   PELLACOR_ASSIGN(std::string raw, to_raw_tx_jam(text));
//
// Every function is a pure computation on its arguments; error texts are the
// ones users see.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pellacor/codec/codec.hpp"
#include "pellacor/common/result.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/tx/spend.hpp"
#include "pellacor/vault/record.hpp"
#include "pellacor/vault/slots.hpp"

namespace pellacor::engine {

// Longest blob text accepted, after trimming surrounding whitespace.
inline constexpr std::size_t TX_BLOB_MAX_CHARS = 1'400'000;

enum class TxForm { WalletTransaction, WalletBundle, RawV1, RawV0 };

// "walletTransaction" (both wallet forms), "rawTransactionV1", "rawTransactionV0".
const char* tx_format_name(TxForm form);

struct DecodedTx {
    TxForm form = TxForm::WalletTransaction;
    // Wallet forms and raw v1: the spends (validated).
    tx::SpendsV1 spends;
    // Bundle: its version (always 1 once decoded) and the two carried nouns.
    std::uint64_t bundle_version = 1;
    UntypedNoun extra_a;
    UntypedNoun extra_b;
    // Raw v1: its version (1) and id (equal to the id of the spends).
    std::uint64_t raw_version = 1;
    // Raw v1 and raw v0: the id the transaction carries.
    Hash carried_id;
    // The blob text as given, trimmed.
    std::string trimmed;

    bool is_v1() const { return form != TxForm::RawV0; }
};

// Reads a blob. Errors, in check order: "transaction exceeds size limit",
// "failed to decode base64 jam: …", "failed to cue jammed noun: …", the
// spend validation texts, "invalid raw transaction version or ID",
// "invalid raw transaction ID", "unsupported wallet transaction version",
// "unrecognized noun shape; cannot decode as wallet transaction or raw transaction".
Result<DecodedTx> decode_tx(std::string_view text);

// Checks the spends of every form but raw v0: non-empty, based (the carrier
// limits), names of two digests, version tag 1 on witness spends, lock
// Merkle proofs that lead from the spend condition to a root under which the
// name's first half lies. Errors: "transaction has no spends",
// "noun exceeds size limit", "noun atom exceeds field size",
// "invalid input note name", "invalid spend version", "invalid proof axis",
// "invalid proof path", "invalid input lock proof".
Status validate_spends(const tx::SpendsV1& spends);

// ---- summaries ---------------------------------------------------------------

struct JamLockPkh {
    std::uint64_t m = 0;
    std::vector<std::string> pubkey_hashes;  // base58, in the hash set's traversal order
};
struct JamLockSummary {
    std::optional<JamLockPkh> pkh;
};
struct JamOutputSummary {
    std::string lock_root;  // base58
    std::uint64_t gift = 0;
    std::optional<JamLockSummary> lock;
};
struct JamSpendSummary {
    std::string name;                    // "first/last" in base58
    std::vector<std::string> signed_by;  // base58 pkhs with a valid signature, ascending
    bool is_fully_signed = false;
    std::optional<JamLockSummary> lock;
    // Base58 of the digest every signature of this spend signs: what a
    // hardware signer is asked to sign, so the two screens can be compared.
    std::string signing_digest;
};
struct JamInspectResult {
    std::string format;
    std::string tx_id;
    std::vector<JamOutputSummary> outputs;
    std::optional<std::uint64_t> fee_paid;
    std::vector<JamSpendSummary> spends;

    // Field names "format", "txId", "outputs", "feePaid", "spends"; absent
    // members are left out.
    nlohmann::json to_json() const;
};
struct JamSignResult {
    std::string format;
    std::string tx_id;
    std::string base64_tx;
    std::size_t spends_signed = 0;

    // {"format", "txId", "base64Tx", "spendsSigned"}.
    nlohmann::json to_json() const;
};

// One summary per version-1 spend, in traversal order.
std::vector<JamSpendSummary> summarize_spends(const tx::SpendsV1& spends);
// The seeds of every spend that carries version-1 seeds, grouped by lock
// root, groups ascending by the base58 root text. Errors: "output amount
// overflow", "failed to cue noteData.lock noun: …", "failed to decode
// lock-data noun: …", "output lock data does not match its lock root".
Result<std::vector<JamOutputSummary>> summarize_outputs(const tx::SpendsV1& spends);
// The sum of the spends' fees, or "fee overflow".
Result<std::uint64_t> total_fee(const tx::SpendsV1& spends);

// ---- operations ----------------------------------------------------------------

Result<JamInspectResult> inspect_tx_jam(std::string_view base64_jam);

// Signs a blob with the wallet `nickname` of the vault (found with the vault
// key as for an export; no log entry). With a selection, only the spends
// named in it (joined "first/last" texts, trimmed, empty ones dropped; none
// left: "select at least one spend to sign"). The answer has the input's
// form. A raw v0 blob: "signTxJam does not yet support V0 raw transactions".
Result<JamSignResult> sign_tx_jam(const vault::VaultRecord& record, vault::VaultKey vault_key,
                                  std::string_view nickname, std::string_view base64_jam,
                                  const std::optional<std::vector<std::string>>& selected_spends,
                                  vault::VmkSlots& slots = vault::vmk_slots());

// The same with the signer's keys already at hand (32 secret bytes).
Result<JamSignResult> sign_tx_jam_with_key(const SecretBytes& private_key, std::string_view base64_jam,
                                           const std::optional<std::vector<std::string>>& selected_spends);

// Checks that `signed_text` is `draft_text` with signatures added and every
// spend fully signed. Errors: the decoding texts, "expected v1 transaction"
// (a raw v0 blob), "transaction is not fully signed", "signed transaction
// differs from the approved draft".
Status verify_signed_draft(std::string_view draft_text, std::string_view signed_text);

// Raw v1 blob of a wallet form; raw blobs come back as given (trimmed).
// Empty text: "transaction payload is missing".
Result<std::string> to_raw_tx_jam(std::string_view base64_jam);
// Wallet-form blob with the recomputed txid (a bundle stays a bundle, raw v1
// becomes [txid spends]). Empty text: "transaction payload is missing";
// raw v0: "toWalletTxJam does not yet support V0 raw transactions".
Result<std::string> to_wallet_tx_jam(std::string_view base64_jam);

}  // namespace pellacor::engine
