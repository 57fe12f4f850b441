#pragma once
// Transaction identifiers of version-1 transactions.
//
// The id commits to every spend including its witness: H([leaf 1, spends])
// over the canonical spends noun, where a node [[name spend] l r] hashes as
// the triple [[name, spend], l, r]. Signing digests (which leave the witness
// out) are members of the spend bodies in spend.hpp.
//
//   Result<Hash> id = compute_tx_id_v1(spends);      // typed spends
//   Result<Hash> id2 = compute_tx_id_v1(noun);       // a received spends noun
//   std::string text = id->to_b58();                // "txId"
//
// Both forms give the same id for the same spends. Digests that recur within
// one operation are remembered by the hashing layer (codec/hash_memo.hpp),
// which cannot change a result.

#include "pellacor/common/result.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/noun/noun.hpp"
#include "pellacor/tx/spend.hpp"

namespace pellacor::tx {

// The id of the spends. Errors: "invalid spends noun: " followed by the
// inner error: "unsupported spend variant" for a spend whose version is not
// 1, a shape fault "<part>: expected cell, found <atom>" naming the part
// that is not a cell ("spends node", "spends children pair", "spends node
// key/value pair", "nname pair root", "nname tail", "spend parts",
// "spend tail (seeds+fee)", "witness root", "witness tail", "witness tail
// tail", "pkh-signature node", "pkh-signature kv pair", "pkh-signature
// value", "hax node", "hax pair", "hax children", "seeds node", "seeds
// children", "seed node", "seed tail1", "seed tail2", "seed tail3",
// "note-data node", "note-data key-value pair", "note-data children"), or a
// decoding error of a digest or lock Merkle proof. A leaf that cannot be
// hashed (an atom over 64 bits) makes the id the zero digest.
Result<Hash> compute_tx_id_v1(const SpendsV1& spends);
// The same for a spends-map noun, which is first rebuilt canonically.
Result<Hash> compute_tx_id_v1(Noun spends);

// The text of the inner error for a spend whose version is not 1.
inline constexpr const char* UNSUPPORTED_SPEND_VARIANT = "unsupported spend variant";

}  // namespace pellacor::tx
