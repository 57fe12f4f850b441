#pragma once
// Names, notes, locks and seeds: the version-1 records the wallet builds, the
// legacy version-0 records it still reads, and the identifying digests that
// belong to them (lock root, note-data hash, name halves, note hash).
//
//   SpendCondition cond{{LockPrimitive::pkh(1, {my_pkh})}};
//   Hash root = cond.to_hash();                          // the lock root
//   Hash first = NName::first_v1(root);                  // first half of a name
//   NoteData nd;  nd.put_lock(cond);                     // entry "lock"
//   SeedV1 seed{std::nullopt, root, nd, 1000, note.to_hash()};
//
// Every record converts with `to_noun(NounSlab&)` and `static from_noun(Noun)`
// (and through pellacor::NounCodec, so records nest inside z-sets, options
// and lists). Decoding is strict and its error texts are part of the
// interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pellacor/codec/codec.hpp"
#include "pellacor/codec/zset.hpp"
#include "pellacor/common/result.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/noun/noun.hpp"

// Keys and signatures as z-set and z-map members.
template <>
struct pellacor::NounCodec<pellacor::SchnorrPubkey> {
    static Noun encode(const SchnorrPubkey& v, NounSlab& slab) { return v.to_noun(slab); }
    static Result<SchnorrPubkey> decode(Noun n) { return SchnorrPubkey::from_noun(n); }
};
template <>
struct pellacor::NounCodec<pellacor::SchnorrSignature> {
    static Noun encode(const SchnorrSignature& v, NounSlab& slab) { return v.to_noun(slab); }
    static Result<SchnorrSignature> decode(Noun n) { return SchnorrSignature::from_noun(n); }
};

namespace pellacor::tx {

struct SpendCondition;

// ---- names ------------------------------------------------------------------

// A note's name: read as a list of digests; a usable version-1 name has two,
// `first` (from the lock root) and `last` (from the creating transaction).
struct NName {
    std::vector<Hash> hashes;

    static NName of(const Hash& first, const Hash& last) { return NName{{first, last}}; }
    bool is_v1() const { return hashes.size() == 2; }
    // Preconditions: at least one / two digests.
    const Hash& first() const { return hashes.at(0); }
    const Hash& last() const { return hashes.at(1); }

    // The base58 forms of the digests joined by "/" (the wallet's name key).
    std::string to_text() const;

    // The list [first [last ~]].
    Noun to_noun(NounSlab& slab) const;
    static Result<NName> from_noun(Noun n);

    // The name hash: the triple [hash first, hash last, leaf ~] (one digest:
    // [hash first, leaf ~, leaf ~]; none: leaf ~).
    Hash to_hash() const;

    // First half of a name under a lock root: hash_ten_cell(hash of leaf 0, root).
    static Hash first_v1(const Hash& lock_root);

    friend bool operator==(const NName&, const NName&) = default;
};

// ---- note data ----------------------------------------------------------------

// Note data: a z-map from text keys to arbitrary nouns. Built with `put` it is
// canonical; read from a noun it keeps the received shape, and it is
// re-canonicalized whenever it is encoded or hashed. Within one operation
// (a HashMemoScope) the digest of equal entries is worked out once.
class NoteData {
public:
    static inline constexpr const char* LOCK_KEY = "lock";

    // Insert or replace. Fails only for a key longer than 8 bytes (its cord
    // cannot be hashed for ordering).
    Status put(const std::string& key, UntypedNoun value);
    // Stores the lock data [0 condition] under "lock".
    Status put_lock(const SpendCondition& condition);
    const UntypedNoun* get(const std::string& key) const { return map_.get(key); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    // Entries in the held tree's order.
    std::vector<std::pair<std::string, UntypedNoun>> entries() const { return map_.tap(); }
    // The map as held.
    const ZMap<std::string, UntypedNoun>& map() const { return map_; }

    // The same entries inserted afresh; unchanged when already canonical or
    // when a key cannot be ordered.
    NoteData canonical() const;

    // The canonical noun.
    Noun to_noun(NounSlab& slab) const;
    // Keeps the received shape (keys must be UTF-8 cords).
    static Result<NoteData> from_noun(Noun n);

    // The note-data hash over the canonical map: leaf ~ when empty, a node
    // [entry l r] with entry [leaf key, value], the value hashed as a tree of
    // its atoms (leaf) and cells (pair). The zero digest when an atom in a
    // key or value exceeds 64 bits.
    Hash to_hash() const;
    // The same, or nothing when it cannot be computed.
    std::optional<Hash> try_hash() const;

    // Same entries (whatever the held shapes).
    friend bool operator==(const NoteData& a, const NoteData& b);

private:
    std::optional<Hash> compute_hash() const;

    ZMap<std::string, UntypedNoun> map_;
    bool canonical_ = true;
};

// ---- locks --------------------------------------------------------------------

// [min max], each an optional height.
struct TimelockRange {
    std::optional<std::uint64_t> min;
    std::optional<std::uint64_t> max;

    Noun to_noun(NounSlab& slab) const;
    static Result<TimelockRange> from_noun(Noun n);
    // [h(min) h(max)] with h(~) = leaf ~ and h(x) = [leaf ~, leaf x].
    Hashable to_hashable() const;
    bool is_empty() const { return !min && !max; }
    friend bool operator==(const TimelockRange&, const TimelockRange&) = default;
};

// At least m signatures by keys whose pkh is in h.
struct Pkh {
    std::uint64_t m = 0;
    ZSet<Hash> h;
    friend bool operator==(const Pkh&, const Pkh&) = default;
};
// Spendable only within the height ranges (relative to the note's origin
// page, and absolute).
struct Tim {
    TimelockRange relative;
    TimelockRange absolute;
    friend bool operator==(const Tim&, const Tim&) = default;
};
// Preimages of these hashes must be revealed.
struct Hax {
    ZSet<Hash> hashes;
    friend bool operator==(const Hax&, const Hax&) = default;
};
// Burn: never spendable.
struct Brn {
    friend bool operator==(const Brn&, const Brn&) = default;
};

// One primitive of a spend condition: [tag data] with tag the cord "pkh",
// "tim", "hax" or "brn".
struct LockPrimitive {
    std::variant<Pkh, Tim, Hax, Brn> v;

    static LockPrimitive pkh(std::uint64_t m, const std::vector<Hash>& hashes);
    static LockPrimitive tim(TimelockRange relative, TimelockRange absolute) { return {Tim{relative, absolute}}; }
    static LockPrimitive hax(const std::vector<Hash>& hashes);
    static LockPrimitive brn() { return {Brn{}}; }

    const Pkh* as_pkh() const { return std::get_if<Pkh>(&v); }
    const Tim* as_tim() const { return std::get_if<Tim>(&v); }
    const Hax* as_hax() const { return std::get_if<Hax>(&v); }
    bool is_brn() const { return std::holds_alternative<Brn>(v); }
    // "pkh", "tim", "hax" or "brn".
    const char* tag() const;

    Noun to_noun(NounSlab& slab) const;
    // An unknown tag: "Invalid enum variant"; "brn" data must be an atom.
    static Result<LockPrimitive> from_noun(Noun n);
    // [leaf tag, data]: "pkh" [leaf m, set], "tim" [relative absolute],
    // "hax" set, "brn" leaf ~; sets hash each digest as itself.
    Hashable to_hashable() const;
    friend bool operator==(const LockPrimitive&, const LockPrimitive&) = default;
};

// A list of primitives, all of which must hold.
struct SpendCondition {
    std::vector<LockPrimitive> primitives;

    Noun to_noun(NounSlab& slab) const;
    // Anything but a list ending in ~: "Custom error: spend-condition must be a list".
    static Result<SpendCondition> from_noun(Noun n);
    // [c1 [c2 … [cn leaf ~]]].
    Hashable to_hashable() const;
    // The spend-condition hash: the lock root of a one-condition lock.
    Hash to_hash() const;
    // The first "pkh" primitive, if any.
    const Pkh* first_pkh() const;
    friend bool operator==(const SpendCondition&, const SpendCondition&) = default;
};

// The value stored under "lock" in note data: [0 condition].
struct LockData {
    SpendCondition condition;

    Noun to_noun(NounSlab& slab) const;
    // Errors: "Expected cell, found atom", "LockData version must be an atom",
    // "LockData version too large", "Unknown LockData version: <n>", then the
    // condition's own.
    static Result<LockData> from_noun(Noun n);
    friend bool operator==(const LockData&, const LockData&) = default;
};

// ---- notes and seeds (version 1) ---------------------------------------------------

// [hash isCoinbase] (a loobean).
struct Source {
    Hash hash;
    bool is_coinbase = false;

    Noun to_noun(NounSlab& slab) const;
    static Result<Source> from_noun(Noun n);
    friend bool operator==(const Source&, const Source&) = default;
};

// [version originPage name noteData assets].
struct NNoteV1 {
    std::uint64_t version = 1;
    std::uint64_t origin_page = 0;
    NName name;
    NoteData note_data;
    std::uint64_t assets = 0;

    Noun to_noun(NounSlab& slab) const;
    static Result<NNoteV1> from_noun(Noun n);
    // The note hash (the parentHash of seeds that spend it): chain(leaf
    // version, leaf originPage, hash name-hash, hash note-data-hash, leaf
    // assets); the zero digest when the note data cannot be hashed.
    Hash to_hash() const;
    friend bool operator==(const NNoteV1&, const NNoteV1&) = default;
};

// One new note inside a spend: [outputSource lockRoot noteData gift parentHash].
struct SeedV1 {
    std::optional<Source> output_source;
    Hash lock_root;
    NoteData note_data;
    std::uint64_t gift = 0;
    Hash parent_hash;

    Noun to_noun(NounSlab& slab) const;
    static Result<SeedV1> from_noun(Noun n);
    // What the transaction id hashes: chain(hash lockRoot, hash note-data
    // hash, leaf gift, hash parentHash); the output source is left out.
    Hashable to_hashable() const;
    // What the signing digest hashes: chain(output source, hash lockRoot,
    // hash note-data hash, leaf gift, hash parentHash).
    Hashable to_sig_hashable() const;
    // The digest of that hashable; nothing when the note data cannot be hashed.
    std::optional<Hash> sig_digest() const;
    friend bool operator==(const SeedV1&, const SeedV1&) = default;
};

// A spend's seeds, ordered by the seed nouns.
using SeedsV1 = ZSet<SeedV1>;

// The output-source hashable: leaf ~ when absent, else
// [leaf ~, [hash source-hash, leaf isCoinbase]].
Hashable output_source_hashable(const std::optional<Source>& s);

// ---- legacy records (version 0, read only) -----------------------------------------

struct TimelockIntent {
    TimelockRange relative;
    TimelockRange absolute;
    friend bool operator==(const TimelockIntent&, const TimelockIntent&) = default;
};

// ~ or [~ [relative absolute]]. A present timelock whose four bounds are all
// ~ fails with "Timelock cannot be [~ ~ ~] (both ranges empty)".
struct Timelock {
    std::optional<TimelockIntent> intent;

    Noun to_noun(NounSlab& slab) const;
    static Result<Timelock> from_noun(Noun n);
    // leaf ~ when absent, else [leaf ~, relative, absolute].
    Hashable to_hashable() const;
    friend bool operator==(const Timelock&, const Timelock&) = default;
};

// [version originPage timelock].
struct NNoteHead {
    std::uint64_t version = 0;
    std::uint64_t origin_page = 0;
    Timelock timelock;

    Noun to_noun(NounSlab& slab) const;
    static Result<NNoteHead> from_noun(Noun n);
    friend bool operator==(const NNoteHead&, const NNoteHead&) = default;
};

// [m pubkeys]: at least m signatures by these keys.
struct Lock {
    std::uint64_t m = 0;
    ZSet<SchnorrPubkey> pubkeys;

    Noun to_noun(NounSlab& slab) const;
    static Result<Lock> from_noun(Noun n);
    // [leaf m, set], each key hashed as its pkh.
    Hashable to_hashable() const;
    friend bool operator==(const Lock&, const Lock&) = default;
};

// [head name lock source assets].
struct NNoteV0 {
    NNoteHead head;
    NName name;
    Lock lock;
    Source source;
    std::uint64_t assets = 0;

    Noun to_noun(NounSlab& slab) const;
    static Result<NNoteV0> from_noun(Noun n);
    friend bool operator==(const NNoteV0&, const NNoteV0&) = default;
};

// [outputSource recipient timelockIntent gift parentHash].
struct SeedV0 {
    std::optional<Source> output_source;
    Lock recipient;
    Timelock timelock_intent;
    std::uint64_t gift = 0;
    Hash parent_hash;

    Noun to_noun(NounSlab& slab) const;
    static Result<SeedV0> from_noun(Noun n);
    // chain(output source, recipient lock, timelock intent, leaf gift, hash parentHash).
    Hashable to_sig_hashable() const;
    friend bool operator==(const SeedV0&, const SeedV0&) = default;
};

using SeedsV0 = ZSet<SeedV0>;

// ---- lock proofs ----------------------------------------------------------------

// [root path]: path holds the sibling hashes from the leaf upward.
struct MerkleProof {
    Hash root;
    std::vector<Hash> path;

    Noun to_noun(NounSlab& slab) const;
    // A path that is not a list ending in ~:
    // "Custom error: merkle proof path must be a list".
    static Result<MerkleProof> from_noun(Noun n);
    friend bool operator==(const MerkleProof&, const MerkleProof&) = default;
};

// The cord "full".
inline constexpr std::uint64_t LOCK_MERKLE_PROOF_FULL = 1819047270;

// A spend condition and its place under a lock root. The full form
// [version condition axis proof] (version = "full") is what the wallet
// writes; the stub form [condition axis proof] is read too.
struct LockMerkleProof {
    bool full = true;  // false: the stub form
    SpendCondition spend_condition;
    std::uint64_t axis = 1;
    MerkleProof proof;

    Noun to_noun(NounSlab& slab) const;
    // The full form first: a full shape with another version fails with
    // "Custom error: lock-merkle-proof version must be %full"; a noun that does
    // not decode as the full shape is read as a stub (and its errors are the
    // stub's).
    static Result<LockMerkleProof> from_noun(Noun n);
    // full: chain(leaf version, hash condition-hash, leaf axis, [hash root, path]);
    // stub: [hash condition-hash, hash axis-constant, [hash root, path]];
    // path = [hash s1 [hash s2 … [hash sk leaf ~]]].
    Hash to_hash() const;
    // The lock-tree relation holds: the path walked from the condition hash by
    // the axis ends exactly at axis 1 with the proof's root.
    bool verifies() const;
    friend bool operator==(const LockMerkleProof&, const LockMerkleProof&) = default;

private:
    Hash compute_hash() const;
};

// The digest standing for the axis in a stub-form proof's hash.
const Hash& lock_merkle_proof_axis_constant();

// The lock-tree relation for a condition hash, an axis and a path: for each
// sibling s, h = hash_ten_cell(h, s) when the axis is even and
// hash_ten_cell(s, h) when odd, then axis = axis / 2. Gives the root reached,
// or nothing when the axis is 0 or the path does not end exactly at axis 1.
std::optional<Hash> lock_tree_root(const Hash& condition_hash, std::uint64_t axis, const std::vector<Hash>& path);

// The lock Merkle proof of a lock tree whose only leaf is `condition`:
// position 1 gives the full form, axis 1, empty path, root = the condition
// hash. Position 0: "prove_hashable_by_index: index must be non-zero (1-based
// indexing)"; any other: "prove_hashable_by_index: index out of range".
Result<LockMerkleProof> build_lock_merkle_proof(const SpendCondition& condition, std::uint64_t position);

}  // namespace pellacor::tx

// Records travel through the generic codec as well (inside sets, lists, options).
#define PELLACOR_TX_MEMBER_CODEC(T)                                                      \
    template <>                                                                          \
    struct pellacor::NounCodec<pellacor::tx::T> {                                        \
        static Noun encode(const pellacor::tx::T& v, NounSlab& slab) { return v.to_noun(slab); } \
        static Result<pellacor::tx::T> decode(Noun n) { return pellacor::tx::T::from_noun(n); }  \
    };
PELLACOR_TX_MEMBER_CODEC(NName)
PELLACOR_TX_MEMBER_CODEC(NoteData)
PELLACOR_TX_MEMBER_CODEC(TimelockRange)
PELLACOR_TX_MEMBER_CODEC(LockPrimitive)
PELLACOR_TX_MEMBER_CODEC(SpendCondition)
PELLACOR_TX_MEMBER_CODEC(LockData)
PELLACOR_TX_MEMBER_CODEC(Source)
PELLACOR_TX_MEMBER_CODEC(NNoteV1)
PELLACOR_TX_MEMBER_CODEC(SeedV1)
PELLACOR_TX_MEMBER_CODEC(Timelock)
PELLACOR_TX_MEMBER_CODEC(NNoteHead)
PELLACOR_TX_MEMBER_CODEC(Lock)
PELLACOR_TX_MEMBER_CODEC(NNoteV0)
PELLACOR_TX_MEMBER_CODEC(SeedV0)
PELLACOR_TX_MEMBER_CODEC(MerkleProof)
PELLACOR_TX_MEMBER_CODEC(LockMerkleProof)

// A name's noun is a list of digests: atoms of at most 64 bits.
template <>
struct pellacor::ZKeyHashable<pellacor::tx::NName> {
    static Status check(const pellacor::tx::NName&) { return {}; }
};

// A name of two digests is the list [first [last ~]]: its ordering digests
// come straight from the words; other names go through their nouns.
template <>
struct pellacor::ZKeyOrderOf<pellacor::tx::NName> {
    static Result<ZKeyOrder> of(const pellacor::tx::NName& name);
};

// A seed's noun holds digests, a loobean and the gift, all within 64 bits,
// and its note data: it can be hashed exactly when the note data can, which
// an operation's hash memo answers once per note data.
template <>
struct pellacor::ZKeyHashable<pellacor::tx::SeedV1> {
    static Status check(const pellacor::tx::SeedV1& seed);
};
