/*
 * Encodes, decodes, signs and rebuilds spends and the transactions that hold them. A spend body is
 * one of three kinds, and decoding tells them apart by trying each shape in turn. The signed
 * digest covers seeds and fee but no signatures, which lets a witness be filled in after signing.
 * Spends can be written in canonical form by re-inserting the entries, or in the tree shape they
 * already have with repeated parts shared. Raw transactions take the canonical route, whatever
 * shape their spends were decoded in.
 */
#include "pellacor/tx/spend.hpp"
#include "pellacor/codec/hash_memo.hpp"

#include "util.hpp"

namespace pellacor::tx {

namespace {

// H([seeds signing hashable, leaf fee]); the zero digest when a seed's note
// data cannot be hashed.
Hash seeds_sig_hash(const SeedsV1& seeds, std::uint64_t fee) {
    // The seeds' tree hashed node by node: [seed-digest l r], leaf ~ for an
    // empty subtree (every part is a digest or an atom of at most 64 bits).
    bool failed = false;
    // The fold hands each node the finished digests of its two subtrees, so no Hashable tree is
    // built. It cannot stop midway, so a seed without a digest sets the flag and a zero digest
    // stands in until the check below.
    const Hash s = seeds.fold_entries(null_leaf_digest(), [&](const SeedV1& seed, Hash l, Hash r) {
        auto d = seed.sig_digest();
        if (!d) failed = true;
        return tree_node_digest(d.value_or(Hash{}), l, r);
    });
    if (failed) return Hash{};
    return hash_ten_cell(s, memo_hash_atom(fee));
}

// The legacy counterpart builds the hashable tree and hashes it in one go. The layout is the same
// pair of seed tree and fee.
Hash seeds_sig_hash(const SeedsV0& seeds, std::uint64_t fee) {
    Hashable s = seeds.to_hashable([](const SeedV0& seed) { return seed.to_sig_hashable(); });
    return digest_or_zero(Hashable::cell(s, Hashable::leaf_from_atom(fee)));
}

}  // namespace

// ---- witness ------------------------------------------------------------------

Noun PkhSignatureValue::to_noun(NounSlab& slab) const { return slab.cell(pubkey.to_noun(slab), signature.to_noun(slab)); }

Result<PkhSignatureValue> PkhSignatureValue::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    PkhSignatureValue v;
    PELLACOR_ASSIGN(v.pubkey, read_field<SchnorrPubkey>(n, "pubkey", 0, 2));
    PELLACOR_ASSIGN(v.signature, read_field<SchnorrSignature>(n, "signature", 1, 2));
    return v;
}

Noun Witness::to_noun(NounSlab& slab) const {
    // witness_words counts these four fields by formula, so a field added or reordered here has to
    // be reflected there as well.
    return slab.tuple({lock_merkle_proof.to_noun(slab), pkh_signatures.to_noun(slab), hax.to_noun(slab), slab.atom(tim)});
}

Result<Witness> Witness::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    Witness w;
    PELLACOR_ASSIGN(w.lock_merkle_proof, read_field<LockMerkleProof>(n, "lockMerkleProof", 0, 4));
    PELLACOR_ASSIGN(w.pkh_signatures, read_field<PkhSignatures>(n, "pkhSignatures", 1, 4));
    PELLACOR_ASSIGN(w.hax, read_field<HaxPreimages>(n, "hax", 2, 4));
    PELLACOR_ASSIGN(w.tim, read_field<std::uint64_t>(n, "tim", 3, 4));
    return w;
}

// ---- spend bodies ----------------------------------------------------------------

Noun SpendV1::to_noun(NounSlab& slab) const { return slab.tuple({witness.to_noun(slab), seeds.to_noun(slab), slab.atom(fee)}); }

Result<SpendV1> SpendV1::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    SpendV1 s;
    PELLACOR_ASSIGN(s.witness, read_field<Witness>(n, "witness", 0, 3));
    PELLACOR_ASSIGN(s.seeds, read_field<SeedsV1>(n, "seeds", 1, 3));
    PELLACOR_ASSIGN(s.fee, read_field<std::uint64_t>(n, "fee", 2, 3));
    return s;
}

// The witness is not part of the digest, so replacing its signatures afterwards leaves the signed
// message unchanged. Changing a seed or the fee does not.
Hash SpendV1::compute_sig_hash() const { return seeds_sig_hash(seeds, fee); }

Noun SpendV0ToV1::to_noun(NounSlab& slab) const {
    return slab.tuple({signatures.to_noun(slab), seeds.to_noun(slab), slab.atom(fee)});
}

Result<SpendV0ToV1> SpendV0ToV1::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    SpendV0ToV1 s;
    PELLACOR_ASSIGN(s.signatures, read_field<LegacySignatures>(n, "signatures", 0, 3));
    PELLACOR_ASSIGN(s.seeds, read_field<SeedsV1>(n, "seeds", 1, 3));
    PELLACOR_ASSIGN(s.fee, read_field<std::uint64_t>(n, "fee", 2, 3));
    return s;
}

Hash SpendV0ToV1::compute_sig_hash() const { return seeds_sig_hash(seeds, fee); }

Noun SpendV0::to_noun(NounSlab& slab) const {
    return slab.tuple({pellacor::to_noun(signature, slab), seeds.to_noun(slab), slab.atom(fee)});
}

Result<SpendV0> SpendV0::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    SpendV0 s;
    PELLACOR_ASSIGN(s.signature, read_field<std::optional<LegacySignatures>>(n, "signature", 0, 3));
    PELLACOR_ASSIGN(s.seeds, read_field<SeedsV0>(n, "seeds", 1, 3));
    PELLACOR_ASSIGN(s.fee, read_field<std::uint64_t>(n, "fee", 2, 3));
    return s;
}

Hash SpendV0::sig_hash() const { return seeds_sig_hash(seeds, fee); }

// Gives null for a SpendV0 body, whose seeds are of another type; callers have to test for it. The
// pointer refers into this body.
const SeedsV1* SpendBody::seeds_v1() const {
    if (const SpendV1* s = as_v1()) return &s->seeds;
    if (const SpendV0ToV1* s = as_legacy()) return &s->seeds;
    return nullptr;
}

// The visitor is generic, so each body kind must have a fee member or this stops compiling.
std::uint64_t SpendBody::fee() const {
    return std::visit([](const auto& b) { return b.fee; }, v);
}

Noun SpendBody::to_noun(NounSlab& slab) const {
    return std::visit([&](const auto& b) { return b.to_noun(slab); }, v);
}

// The first shape that decodes wins, so the order is part of the format: a noun such as [~ ~ fee]
// has no signatures or seeds to tell the first two kinds apart and is read as SpendV0. The errors
// of the single attempts are dropped in favour of one general message.
Result<SpendBody> SpendBody::from_noun(Noun n) {
    if (auto r = SpendV0::from_noun(n); r.ok()) return SpendBody{std::move(r).value()};
    if (auto r = SpendV0ToV1::from_noun(n); r.ok()) return SpendBody{std::move(r).value()};
    if (auto r = SpendV1::from_noun(n); r.ok()) return SpendBody{std::move(r).value()};
    return Err("SpendBody enum decode: unsupported format");
}

Hash SpendBody::sig_hash() const {
    if (const SpendV1* s = as_v1()) return s->compute_sig_hash();
    if (const SpendV0ToV1* s = as_legacy()) return s->compute_sig_hash();
    // With the other two kinds ruled out, the body must hold a SpendV0, so the pointer is not null
    // here.
    return as_v0()->sig_hash();
}

Noun Spend::to_noun(NounSlab& slab) const { return slab.cell(slab.atom(version), body.to_noun(slab)); }

Result<Spend> Spend::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    Spend s;
    PELLACOR_ASSIGN(s.version, read_field<std::uint64_t>(n, "version", 0, 2));
    // The kind of body is found from the shape of the tail; the version just read plays no part in
    // the choice.
    PELLACOR_ASSIGN(s.body, SpendBody::from_noun(n.tail()));
    return s;
}

// ---- spends ----------------------------------------------------------------------

Noun build_canonical_spends_noun(const SpendsV1& spends, NounSlab& slab) {
    // A map built by insertion alone already has the canonical shape.
    if (spends.is_canonical()) return spends.to_noun(slab);
    // Each insertion compares keys by their hashes, and the same names come up again as the tree
    // grows, so the memo spares repeated hashing.
    HashMemoScope memo;
    Noun acc;
    spends.for_each([&](const NName& name, const Spend& spend) {
        // Names are lists of digests: their atoms always hash, so the insertion cannot fail.
        auto r = canonical_zmap_put(slab, acc, name.to_noun(slab), spend.to_noun(slab));
        if (r.ok()) acc = *r;
    });
    return acc;
}

namespace {

// Nouns of parts that recur from spend to spend (the lock proof of one lock,
// the signer's key, the note data of one output), built once and shared.
// Equal parts give equal nouns, so the map's noun is the same as built part
// by part, only smaller in memory and quicker to encode (an encoder meets a
// shared part as the very same noun).
template <class T>
class SharedNouns {
public:
    // Looks for an equal part by value, not by address. The nouns found belong to the slab of an
    // earlier call, so one instance must be used with a single slab.
    Noun get(const T& part, NounSlab& slab) {
        for (const auto& [seen, noun] : seen_)
            if (*seen == part) return noun;
        Noun n = part.to_noun(slab);
        // Once the table is full, further distinct parts are built anew each time; the result is
        // the same noun without the sharing, and the search stays short.
        if (seen_.size() < LIMIT) seen_.emplace_back(&part, n);
        return n;
    }

private:
    static constexpr std::size_t LIMIT = 8;  // distinct parts looked through
    // Holds pointers to the parts, not copies, so the spends being encoded must stay in place
    // while this object is in use.
    std::vector<std::pair<const T*, Noun>> seen_;
};

}  // namespace

// Keeps the tree shape the spends already have and inserts nothing. The layouts of SpendV1,
// Witness and SeedV1 are spelled out here again to slip in the shared parts, so a change to their
// to_noun has to be repeated in this function.
Noun spends_noun_shared(const SpendsV1& spends, NounSlab& slab) {
    SharedNouns<LockMerkleProof> proofs;
    SharedNouns<SchnorrPubkey> keys;
    SharedNouns<NoteData> note_data;
    auto spend_noun = [&](const Spend& spend) {
        const SpendV1* v1 = spend.as_v1();
        // The other body kinds are encoded whole, without sharing.
        if (!v1) return spend.to_noun(slab);
        const Witness& w = v1->witness;
        const Noun signatures = w.pkh_signatures.fold_entries(
            Noun(), [&](const Hash& pkh, const PkhSignatureValue& v, Noun l, Noun r) {
                const Noun value = slab.cell(keys.get(v.pubkey, slab), v.signature.to_noun(slab));
                return slab.tuple({slab.cell(pkh.to_noun(slab), value), l, r});
            });
        const Noun witness =
            slab.tuple({proofs.get(w.lock_merkle_proof, slab), signatures, w.hax.to_noun(slab), slab.atom(w.tim)});
        const Noun seeds = v1->seeds.fold_entries(Noun(), [&](const SeedV1& seed, Noun l, Noun r) {
            const Noun entry = slab.tuple({pellacor::to_noun(seed.output_source, slab), seed.lock_root.to_noun(slab),
                                           note_data.get(seed.note_data, slab), slab.atom(seed.gift),
                                           seed.parent_hash.to_noun(slab)});
            return slab.tuple({entry, l, r});
        });
        return slab.cell(slab.atom(spend.version), slab.tuple({witness, seeds, slab.atom(v1->fee)}));
    };
    return spends.fold_entries(Noun(), [&](const NName& name, const Spend& spend, Noun l, Noun r) {
        return slab.tuple({slab.cell(name.to_noun(slab), spend_noun(spend)), l, r});
    });
}

// Works on an undecoded map noun, so only the tree's structure is checked: each node must be [[key
// value] left right] or ~. Entries are gathered first and then inserted into a new tree.
Result<Noun> build_canonical_spends_noun(Noun spends, NounSlab& slab) {
    HashMemoScope memo;
    std::vector<std::pair<Noun, Noun>> entries;
    std::vector<Noun> work{spends};
    while (!work.empty()) {
        Noun node = work.back();
        work.pop_back();
        if (node.same(Noun())) continue;
        if (!node.is_cell()) return shape_error("spends node", node);
        Noun kv = node.head();
        Noun children = node.tail();
        if (!kv.is_cell()) return shape_error("spends node key/value pair", kv);
        if (!children.is_cell()) return shape_error("spends children pair", children);
        entries.emplace_back(kv.head(), kv.tail());
        // The right subtree is pushed first so that the left one is popped first, giving the order
        // node, left, right.
        work.push_back(children.tail());
        work.push_back(children.head());
    }
    Noun acc;
    for (auto& [k, v] : entries) {
        // Keys and values are copied into the target slab so that the result does not depend on
        // the memory behind the input noun.
        PELLACOR_ASSIGN(acc, canonical_zmap_put(slab, acc, slab.copy(k), slab.copy(v)));
    }
    return acc;
}

// Returns a signed copy and leaves the input as it was. The copy keeps the lock proof, hax and tim
// of the witness.
Result<Spend> sign_spend_v1(const SpendV1& spend, const T8& secret_key, const SchnorrPubkey& public_key) {
    Hash digest = spend.compute_sig_hash();
    PELLACOR_ASSIGN(SchnorrSignature sig, schnorr_sign_digest(secret_key, public_key, digest));
    SpendV1 out = spend;
    // Starting from an empty map drops any signatures already present, so the result carries this
    // signer's alone.
    out.witness.pkh_signatures = PkhSignatures();
    // Entries are keyed by the digest of the public key, the same kind of value a pkh lock lists.
    PELLACOR_TRY(out.witness.pkh_signatures.put(public_key.to_hash(), PkhSignatureValue{public_key, sig}));
    return Spend::v1(std::move(out));
}

// ---- raw transactions ------------------------------------------------------------

Noun RawTransactionV1::to_noun(NounSlab& slab) const {
    return slab.tuple({slab.atom(version), id.to_noun(slab), build_canonical_spends_noun(spends, slab)});
}

Result<RawTransactionV1> RawTransactionV1::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    RawTransactionV1 t;
    PELLACOR_ASSIGN(t.version, read_field<std::uint64_t>(n, "version", 0, 3));
    PELLACOR_ASSIGN(t.id, read_field<Hash>(n, "id", 1, 3));
    PELLACOR_ASSIGN(t.spends, read_field<SpendsV1>(n, "spends", 2, 3));
    return t;
}

Noun InputV0::to_noun(NounSlab& slab) const { return slab.cell(note.to_noun(slab), spend.to_noun(slab)); }

Result<InputV0> InputV0::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    InputV0 in;
    PELLACOR_ASSIGN(in.note, read_field<NNoteV0>(n, "note", 0, 2));
    PELLACOR_ASSIGN(in.spend, read_field<SpendV0>(n, "spend", 1, 2));
    return in;
}

Noun RawTransactionV0::to_noun(NounSlab& slab) const {
    return slab.tuple({id.to_noun(slab), inputs.to_noun(slab), timelock_range.to_noun(slab), slab.atom(total_fees)});
}

Result<RawTransactionV0> RawTransactionV0::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    RawTransactionV0 t;
    PELLACOR_ASSIGN(t.id, read_field<Hash>(n, "id", 0, 4));
    // The extra parentheses hold the comma of ZMap<NName, InputV0> together; without them the
    // preprocessor would split the expression into two macro arguments.
    PELLACOR_ASSIGN(t.inputs, (read_field<ZMap<NName, InputV0>>(n, "inputs", 1, 4)));
    PELLACOR_ASSIGN(t.timelock_range, read_field<TimelockRange>(n, "timelockRange", 2, 4));
    PELLACOR_ASSIGN(t.total_fees, read_field<std::uint64_t>(n, "totalFees", 3, 4));
    return t;
}

Noun RawTransaction::to_noun(NounSlab& slab) const {
    return std::visit([&](const auto& t) { return t.to_noun(slab); }, v);
}

// The two forms cannot be confused: V1 starts with a version atom, where V0 has an id, which is a
// digest tuple.
Result<RawTransaction> RawTransaction::from_noun(Noun n) {
    if (auto r = RawTransactionV1::from_noun(n); r.ok()) return RawTransaction{std::move(r).value()};
    if (auto r = RawTransactionV0::from_noun(n); r.ok()) return RawTransaction{std::move(r).value()};
    return Err("RawTransaction enum decode: unsupported format");
}

// ---- in-memory transaction ---------------------------------------------------------

Noun InputV1::to_noun(NounSlab& slab) const {
    // The spend is wrapped with its version, so the noun has the same form as a spend in a
    // transaction; from_noun unwraps it again and refuses the other body kinds.
    return slab.cell(note.to_noun(slab), Spend::v1(spend).to_noun(slab));
}

Result<InputV1> InputV1::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    InputV1 in;
    PELLACOR_ASSIGN(in.note, read_field<NNoteV1>(n, "note", 0, 2));
    PELLACOR_ASSIGN(Spend s, read_field<Spend>(n, "spend", 1, 2));
    const SpendV1* v1 = s.as_v1();
    if (!v1) return decode_field_error("spend", "unexpected spend body version");
    in.spend = *v1;
    return in;
}

// Rebuilds the map by insertion from the inputs' names and spends, leaving their notes behind.
// Inputs of the other version give nullopt, which differs from an empty map for a V1 transaction
// without inputs.
std::optional<SpendsV1> Transaction::spends_v1() const {
    const auto* in = inputs_v1();
    if (!in) return std::nullopt;
    SpendsV1 out;
    for (const auto& [name, input] : in->tap()) (void)out.put(name, Spend::v1(input.spend));
    return out;
}

}  // namespace pellacor::tx
