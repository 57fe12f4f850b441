#pragma once
// What the service needs from the chain's rules: lock roots and names of the
// notes it creates, note hashes, sign-in signature checks, and the validation
// of submitted transactions. Everything here is computed with the wallet
// core's own transaction model and cryptography.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model.hpp"
#include "pellacor/common/result.hpp"
#include "pellacor/noun/noun.hpp"
#include "pellacor/tx/spend.hpp"

namespace pellacor::devnet {

// A base58 public-key hash with every element below the field prime.
Result<Hash> parse_address(std::string_view text);

// The standard lock of a pkh (one pkh primitive, m = 1) and its coinbase
// variant (followed by a relative timelock of at least 100 blocks).
Hash standard_lock_root(const Hash& pkh);
Hash coinbase_lock_root(const Hash& pkh);
// Jam of the lock data [0 condition] of these locks.
Bytes standard_lock_data(const Hash& pkh);
Bytes coinbase_lock_data(const Hash& pkh);
// The first half of the name of a note locked by `lock_root`.
Hash first_name_for(const Hash& lock_root);

struct LockSummary {
    Hash root;                  // spend-condition hash
    std::vector<Hash> pkhs;     // pkhs of every pkh primitive, in set order
    nlohmann::json object;      // {"version": 0, "data": [...]}, the explorer's lock object
};
// Reads the jam of a lock data noun.
Result<LockSummary> read_lock_data(std::span<const std::uint8_t> jam);

// The note hash of a version-1 note.
Hash note_hash(const Note& note);
// The last half of the name of the note a seed creates in a transaction,
// given the hash of the seed's note data.
Hash output_last_name(const Hash& tx_id, const SeedRecord& seed, const Hash& note_data_hash);
// hash_varlen of a list of values (each below the field prime).
Hash digest_of(std::span<const std::uint64_t> values);

// A lock the ledger has met: a spend condition whose hash is the lock root,
// the first half of the names of notes under it, and the full-form proof
// of the one-leaf lock tree (axis 1, no path). A spend carrying exactly
// this proof needs no proof check of its own.
struct KnownLock {
    tx::SpendCondition condition;
    Hash first_name;
    tx::LockMerkleProof proof;
};
// The known lock of a condition whose hash is `lock_root`.
KnownLock make_known_lock(tx::SpendCondition condition, const Hash& lock_root);

// Read access to the ledger during validation.
class ChainView {
public:
    virtual ~ChainView() = default;
    virtual const Note* find_note(const NoteName& name) const = 0;
    virtual bool spent_in_mempool(const NoteName& name) const = 0;
    virtual std::uint64_t height() const = 0;
    // The one-condition lock whose root is `lock_root`, when the ledger knows it.
    virtual const KnownLock* known_lock(const Hash& lock_root) const { return nullptr; }
};

// The error for a raw transaction that does not decode as version 1.
inline std::string not_raw_v1_error(const std::string& decode_error) {
    return "not a raw version-1 transaction: " + decode_error;
}

// Checks a raw version-1 transaction against the ledger: id, unspent inputs,
// lock proofs, spend conditions and signatures, seeds' parents, amounts and
// the minimum fee. The checks that need no hashing run first, then the id,
// then the lock proofs and signatures. On success returns the pending record
// (id, fee, spends, seeds with their output names, signers, timelock bound)
// without its raw jam and times. Errors are texts for the submitter.
Result<TxRecord> validate_transaction(const tx::RawTransactionV1& raw_tx, const ChainView& view);
// The same for a received raw transaction noun.
Result<TxRecord> validate_transaction(Noun raw_tx, const ChainView& view);

}  // namespace pellacor::devnet
