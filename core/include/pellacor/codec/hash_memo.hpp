#pragma once
// Digests remembered for the length of one operation.
//
// Building, signing or reading a transaction hashes the same nouns over and
// over: a key's ordering digests on every comparison in a z-tree, the same
// lock and note data under every seed, the signer's key under every spend.
// A HashMemoScope keeps, for the thread that opened it and until it closes,
// every digest computed through the memo_* functions below, keyed by the
// exact noun (or byte string) it was computed from. Without an open scope the
// functions simply compute. Nested scopes share the outermost one's memo, and
// nothing survives the outermost scope, so one operation never sees another's
// work.
//
//   {
//       HashMemoScope memo;
//       Result<Hash> a = memo_hash_noun_varlen(n);   // computed
//       Result<Hash> b = memo_hash_noun_varlen(n);   // remembered
//   }
//
// Only successful results are kept; a failing computation runs again.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "pellacor/common/result.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/noun/noun.hpp"

namespace pellacor {

class HashMemoScope {
public:
    HashMemoScope();
    ~HashMemoScope();
    HashMemoScope(const HashMemoScope&) = delete;
    HashMemoScope& operator=(const HashMemoScope&) = delete;

private:
    bool owner_;
};

// True when the calling thread has a scope open.
bool hash_memo_active();

// hash_noun_varlen / hash_noun_tree through the memo.
Result<Hash> memo_hash_noun_varlen(Noun n);
Result<Hash> memo_hash_noun_tree(Noun n);
// hash_atom / hash_ten_cell through the memo.
Hash memo_hash_atom(std::uint64_t a);
Hash memo_hash_ten_cell(const Hash& a, const Hash& b);

// A public key's digest (its pkh, SchnorrPubkey::to_hash). The keys a
// process meets are few and recur from one operation to the next, so each
// thread keeps the last digests in a small table compared on the whole key,
// open scope or not.
Hash pubkey_digest(const SchnorrPubkey& key);

// The kinds of digest pairs callers keep; each kind is its own table.
enum class MemoKind : std::uint8_t {
    NounVarlen,        // hash_noun_varlen (first of the pair)
    NounTree,          // hash_noun_tree (first of the pair)
    KeyOrder,          // the two z-tree ordering digests of a key noun
    NoteDataHash,      // note-data hash, keyed by the entries' bytes
    SpendCondition,    // spend-condition hash, keyed by its noun
    NoteDataNoun,      // note-data hash of a received note-data noun
    LockMerkleProofNoun,  // lock Merkle proof hash of a received proof noun
};

using MemoValue = std::pair<Hash, Hash>;

// A remembered value, or nothing (always nothing without an open scope).
std::optional<MemoValue> memo_find(MemoKind kind, Noun key);
std::optional<MemoValue> memo_find(MemoKind kind, std::string_view key);
// Remembers a value (ignored without an open scope). `key` is copied.
void memo_store(MemoKind kind, Noun key, const MemoValue& value);
void memo_store(MemoKind kind, std::string_view key, const MemoValue& value);

// The noun of jam bytes already cued within the scope (held by the memo:
// copy it before the scope ends), or nothing; and remembering one.
std::optional<Noun> memo_find_cued(std::span<const std::uint8_t> jam);
void memo_store_cued(std::span<const std::uint8_t> jam, Noun n);

}  // namespace pellacor
