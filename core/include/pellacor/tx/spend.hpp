#pragma once
// Spends, witnesses and transactions of both versions, their noun shapes, the
// recognition of received spend bodies and raw transactions, the signing
// digests, and the signing of one version-1 spend.
//
//   SpendV1 s;                                           // built by the planner
//   s.witness.lock_merkle_proof = build_lock_merkle_proof(cond, 1).value();
//   s.seeds.put(seed);  s.fee = 256;
//   Hash digest = s.compute_sig_hash();                  // what signatures sign
//   Result<Spend> signed_spend = sign_spend_v1(s, sk, pk);
//   SpendsV1 spends;  spends.put(name, *signed_spend);
//   Result<Hash> id = compute_tx_id_v1(spends);          // see txid.hpp
//   Noun n = build_canonical_spends_noun(spends, slab);   // what is jammed

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pellacor/codec/codec.hpp"
#include "pellacor/codec/zset.hpp"
#include "pellacor/common/result.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/noun/noun.hpp"
#include "pellacor/tx/note.hpp"

namespace pellacor::tx {

// ---- witness ------------------------------------------------------------------

// A signature entry: [pubkey signature].
struct PkhSignatureValue {
    SchnorrPubkey pubkey;
    SchnorrSignature signature;

    Noun to_noun(NounSlab& slab) const;
    static Result<PkhSignatureValue> from_noun(Noun n);
    friend bool operator==(const PkhSignatureValue&, const PkhSignatureValue&) = default;
};

// Signatures keyed by the signer's public-key hash.
using PkhSignatures = ZMap<Hash, PkhSignatureValue>;
// Hash preimages revealed for "hax" primitives.
using HaxPreimages = ZMap<Hash, UntypedNoun>;

// [lockMerkleProof pkhSignatures hax tim].
struct Witness {
    LockMerkleProof lock_merkle_proof;
    PkhSignatures pkh_signatures;
    HaxPreimages hax;
    std::uint64_t tim = 0;

    Noun to_noun(NounSlab& slab) const;
    static Result<Witness> from_noun(Noun n);
    friend bool operator==(const Witness&, const Witness&) = default;
};

// ---- spend bodies ----------------------------------------------------------------

// Version-1 spend: [witness seeds fee].
struct SpendV1 {
    Witness witness;
    SeedsV1 seeds;
    std::uint64_t fee = 0;

    Noun to_noun(NounSlab& slab) const;
    static Result<SpendV1> from_noun(Noun n);
    // H([seeds signing hashable, leaf fee]): the digest every signature of
    // this spend signs. Does not cover the witness.
    Hash compute_sig_hash() const;
    // The spend condition carried by the witness's lock Merkle proof.
    const SpendCondition& spend_condition() const { return witness.lock_merkle_proof.spend_condition; }
    friend bool operator==(const SpendV1&, const SpendV1&) = default;
};

// Signatures keyed by public key (legacy spends).
using LegacySignatures = ZMap<SchnorrPubkey, SchnorrSignature>;

// Legacy spend inside a version-1 transaction: [signatures seeds fee].
struct SpendV0ToV1 {
    LegacySignatures signatures;
    SeedsV1 seeds;
    std::uint64_t fee = 0;

    Noun to_noun(NounSlab& slab) const;
    static Result<SpendV0ToV1> from_noun(Noun n);
    Hash compute_sig_hash() const;
    friend bool operator==(const SpendV0ToV1&, const SpendV0ToV1&) = default;
};

// Version-0 spend: [signature seeds fee], signature ~ when unsigned.
struct SpendV0 {
    std::optional<LegacySignatures> signature;
    SeedsV0 seeds;
    std::uint64_t fee = 0;

    Noun to_noun(NounSlab& slab) const;
    static Result<SpendV0> from_noun(Noun n);
    Hash sig_hash() const;
    friend bool operator==(const SpendV0&, const SpendV0&) = default;
};

// A spend body recognized by shape: version-0 spend first, then the legacy
// spend, then the version-1 spend; none fits:
// "SpendBody enum decode: unsupported format".
struct SpendBody {
    std::variant<SpendV0, SpendV0ToV1, SpendV1> v;

    const SpendV1* as_v1() const { return std::get_if<SpendV1>(&v); }
    SpendV1* as_v1() { return std::get_if<SpendV1>(&v); }
    const SpendV0ToV1* as_legacy() const { return std::get_if<SpendV0ToV1>(&v); }
    const SpendV0* as_v0() const { return std::get_if<SpendV0>(&v); }
    // The seeds of the bodies that carry version-1 seeds (nothing for v0).
    const SeedsV1* seeds_v1() const;
    std::uint64_t fee() const;

    Noun to_noun(NounSlab& slab) const;
    static Result<SpendBody> from_noun(Noun n);
    // The signing digest of whichever body this is.
    Hash sig_hash() const;
    friend bool operator==(const SpendBody&, const SpendBody&) = default;
};

// A value of the spends map: [version body]; version 1 for a version-1 spend.
struct Spend {
    std::uint64_t version = 1;
    SpendBody body;

    static Spend v1(SpendV1 s) { return Spend{1, SpendBody{std::move(s)}}; }
    // The version-1 body when the version is 1 and the body is one.
    const SpendV1* as_v1() const { return version == 1 ? body.as_v1() : nullptr; }
    SpendV1* as_v1() { return version == 1 ? body.as_v1() : nullptr; }

    Noun to_noun(NounSlab& slab) const;
    // The version is read as a 64-bit number and kept; the body by shape.
    static Result<Spend> from_noun(Noun n);
    friend bool operator==(const Spend&, const Spend&) = default;
};

// The spends of a transaction: a z-map from note name to spend. Built with
// `put` the map is canonical; a received map keeps its shape, and every noun
// the wallet jams or hashes is the canonical spends noun.
using SpendsV1 = ZMap<NName, Spend>;

// The canonical spends noun: every entry inserted into ~ with
// canonical_zmap_put, keys and values as nouns.
Noun build_canonical_spends_noun(const SpendsV1& spends, NounSlab& slab);
// The map's own noun (spends.to_noun), with each recurring part (lock proof,
// key, note data) built once and shared: equal to it, smaller and quicker to
// encode.
Noun spends_noun_shared(const SpendsV1& spends, NounSlab& slab);

// The same rebuild for a received spends-map noun (nodes [[name spend] l r]),
// entries taken as nouns. Shape faults: "spends node: expected cell, found …",
// "spends children pair: …", "spends node key/value pair: …".
Result<Noun> build_canonical_spends_noun(Noun spends, NounSlab& slab);

// Signs one version-1 spend: the witness's signature map becomes exactly
// {pkh(pk) -> [pk, signature over compute_sig_hash()]}; everything else stays.
// Returns the spend with version 1, or the signing error.
Result<Spend> sign_spend_v1(const SpendV1& spend, const T8& secret_key, const SchnorrPubkey& public_key);

// ---- raw transactions ------------------------------------------------------------

// [version id spends]; spends written as the canonical spends noun.
struct RawTransactionV1 {
    std::uint64_t version = 1;
    Hash id;
    SpendsV1 spends;

    Noun to_noun(NounSlab& slab) const;
    static Result<RawTransactionV1> from_noun(Noun n);
};

// A legacy input: [note spend].
struct InputV0 {
    NNoteV0 note;
    SpendV0 spend;

    Noun to_noun(NounSlab& slab) const;
    static Result<InputV0> from_noun(Noun n);
    friend bool operator==(const InputV0&, const InputV0&) = default;
};

// [id inputs timelockRange totalFees].
struct RawTransactionV0 {
    Hash id;
    ZMap<NName, InputV0> inputs;
    TimelockRange timelock_range;
    std::uint64_t total_fees = 0;

    Noun to_noun(NounSlab& slab) const;
    static Result<RawTransactionV0> from_noun(Noun n);
};

// A raw transaction of either version: version 1 is tried first;
// neither fits: "RawTransaction enum decode: unsupported format".
struct RawTransaction {
    std::variant<RawTransactionV1, RawTransactionV0> v;

    const RawTransactionV1* as_v1() const { return std::get_if<RawTransactionV1>(&v); }
    const RawTransactionV0* as_v0() const { return std::get_if<RawTransactionV0>(&v); }

    Noun to_noun(NounSlab& slab) const;
    static Result<RawTransaction> from_noun(Noun n);
};

// ---- in-memory transaction ---------------------------------------------------------

// A version-1 input: the note and the spend that spends it.
struct InputV1 {
    NNoteV1 note;
    SpendV1 spend;

    // [note [1 spend]] (only for keeping inputs in a map; never sent).
    Noun to_noun(NounSlab& slab) const;
    static Result<InputV1> from_noun(Noun n);
    friend bool operator==(const InputV1&, const InputV1&) = default;
};

// The form the builder signs: a version tag, the id and the inputs by name.
struct Transaction {
    Hash id;
    std::variant<ZMap<NName, InputV1>, ZMap<NName, InputV0>> inputs;

    bool is_v1() const { return inputs.index() == 0; }
    const ZMap<NName, InputV1>* inputs_v1() const { return std::get_if<0>(&inputs); }
    ZMap<NName, InputV1>* inputs_v1() { return std::get_if<0>(&inputs); }
    const ZMap<NName, InputV0>* inputs_v0() const { return std::get_if<1>(&inputs); }
    // The spends map of a version-1 transaction (version-1 spends by name).
    std::optional<SpendsV1> spends_v1() const;
};

}  // namespace pellacor::tx

PELLACOR_TX_MEMBER_CODEC(PkhSignatureValue)
PELLACOR_TX_MEMBER_CODEC(Witness)
PELLACOR_TX_MEMBER_CODEC(SpendV1)
PELLACOR_TX_MEMBER_CODEC(SpendV0ToV1)
PELLACOR_TX_MEMBER_CODEC(SpendV0)
PELLACOR_TX_MEMBER_CODEC(SpendBody)
PELLACOR_TX_MEMBER_CODEC(Spend)
PELLACOR_TX_MEMBER_CODEC(InputV0)
PELLACOR_TX_MEMBER_CODEC(InputV1)
