/*
 * Converts names, note data, locks, notes, seeds and lock proofs between typed values and nouns,
 * and computes their digests. Encoding, decoding and hashing of a type follow the same field
 * order, so a change to one usually has to be made in the others. Decoders stop at the first field
 * that fails, while many hash methods turn a failure into the zero digest and have an
 * optional-returning counterpart. Several digests have a quick route through the hash memo or a
 * per-thread table, which must give the same value as the plain route. Note data also tracks
 * whether its tree was decoded from outside, because such a tree is rebuilt before it is encoded
 * or hashed.
 */
#include "pellacor/tx/note.hpp"

#include <array>

#include "pellacor/codec/hash_memo.hpp"
#include "util.hpp"

namespace pellacor::tx {

namespace {

// h(~) = leaf ~, h(x) = [leaf ~, leaf x].
Hashable option_hashable(const std::optional<std::uint64_t>& v) {
    if (!v) return Hashable::null();
    return Hashable::cell(Hashable::null(), Hashable::leaf_from_atom(*v));
}

// Folds from the last digest back to the first, because a list nests to the right: path a, b
// becomes [a [b ~]], and an empty path is just ~.
Hashable proof_path_hashable(const std::vector<Hash>& path) {
    Hashable acc = Hashable::null();
    for (std::size_t i = path.size(); i-- > 0;) acc = Hashable::cell(Hashable::hash(path[i]), acc);
    return acc;
}

}  // namespace

// ---- names --------------------------------------------------------------------

std::string NName::to_text() const {
    std::string out;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        if (i) out += "/";
        out += hashes[i].to_b58();
    }
    return out;
}

Noun NName::to_noun(NounSlab& slab) const { return pellacor::to_noun(hashes, slab); }

Result<NName> NName::from_noun(Noun n) {
    PELLACOR_ASSIGN(std::vector<Hash> hs, pellacor::from_noun<std::vector<Hash>>(n));
    return NName{std::move(hs)};
}

// Hashes the name as a null-ended list without building a noun for up to two digests: one digest a
// gives H(a, H(~, ~)), as [a ~] with the extra pair kept, and two give H(a, H(b, ~)).
Hash NName::to_hash() const {
    const Hash& nul = null_leaf_digest();
    if (hashes.empty()) return nul;
    if (hashes.size() == 1) return memo_hash_ten_cell(hashes[0], memo_hash_ten_cell(nul, nul));
    Hash rest = nul;
    // Digests from the third on are hashed together as one list, and that result takes the place
    // of the closing ~. If hashing them fails, the zero digest is used.
    if (hashes.size() > 2) {
        NounSlab slab;
        std::vector<Hash> tail(hashes.begin() + 2, hashes.end());
        auto r = hash_noun_varlen(pellacor::to_noun(tail, slab));
        rest = r.ok() ? *r : Hash{};
    }
    return memo_hash_ten_cell(hashes[0], memo_hash_ten_cell(hashes[1], rest));
}

Hash NName::first_v1(const Hash& lock_root) { return hash_ten_cell(null_leaf_digest(), lock_root); }

// ---- note data ------------------------------------------------------------------

Status NoteData::put(const std::string& key, UntypedNoun value) {
    return map_.put(key, std::move(value));
}

// Stores the condition in its versioned LockData form under LOCK_KEY, so a reader has to decode it
// with LockData::from_noun and not as a bare spend condition.
Status NoteData::put_lock(const SpendCondition& condition) {
    NounSlab slab;
    return put(LOCK_KEY, UntypedNoun(LockData{condition}.to_noun(slab)));
}

// Rebuilds the map by inserting its entries one by one, which gives the tree its standard shape.
// If an insertion fails, the original is returned with canonical_ still false; compute_hash reads
// that flag to detect the failure.
NoteData NoteData::canonical() const {
    if (canonical_) return *this;
    NoteData c;
    bool ok = true;
    map_.for_each([&](const std::string& k, const UntypedNoun& v) { ok = ok && c.map_.put(k, v).ok(); });
    if (!ok) return *this;
    return c;
}

Noun NoteData::to_noun(NounSlab& slab) const {
    // A map already marked canonical is written as it stands, which saves the re-insertion of its
    // entries.
    if (canonical_) return map_.to_noun(slab);
    return canonical().map_.to_noun(slab);
}

Result<NoteData> NoteData::from_noun(Noun n) {
    PELLACOR_ASSIGN(auto m, (ZMap<std::string, UntypedNoun>::from_noun(n)));
    NoteData d;
    d.map_ = std::move(m);
    // The decoded tree keeps the shape it had in the noun, which need not be the one insertion
    // would give. Clearing the flag makes to_noun and compute_hash rebuild it first.
    d.canonical_ = false;
    return d;
}

// A failure becomes the zero digest here, so a caller that must tell failure from a real digest
// has to use try_hash.
Hash NoteData::to_hash() const { return try_hash().value_or(Hash{}); }

namespace {

// The entries as bytes (key, value jam), in the held order: equal bytes mean
// equal entries, hence the same canonical map and the same hash.
std::string note_data_memo_key(const ZMap<std::string, UntypedNoun>& map) {
    std::string out;
    // Writes each length as 8 bytes, lowest byte first, ahead of its data. Without the lengths,
    // key "ab" with value bytes "c" and key "a" with value bytes "bc" would run together into the
    // same memo key.
    auto put_size = [&](std::size_t n) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    };
    map.for_each([&](const std::string& key, const UntypedNoun& value) {
        put_size(key.size());
        out.append(key);
        const auto& jam = value.jam_bytes();
        put_size(jam.size());
        out.append(reinterpret_cast<const char*>(jam.data()), jam.size());
    });
    return out;
}

}  // namespace

// Outside a memo scope the key would be wasted work, so the hash is computed directly. Inside one,
// a failure is not stored and is worked out again on the next call.
std::optional<Hash> NoteData::try_hash() const {
    if (!hash_memo_active()) return compute_hash();
    const std::string key = note_data_memo_key(map_);
    if (auto m = memo_find(MemoKind::NoteDataHash, key)) return m->first;
    auto h = compute_hash();
    // Memo values are pairs of digests; this kind uses the first, and the second is filled with
    // zeros.
    if (h) memo_store(MemoKind::NoteDataHash, key, {*h, Hash{}});
    return h;
}

std::optional<Hash> NoteData::compute_hash() const {
    if (!canonical_) {
        NoteData c = canonical();
        if (!c.canonical_) return std::nullopt;  // a key that cannot be ordered cannot be hashed either
        // The rebuilt copy is marked canonical at this point, so the recursion goes one level deep
        // and no further.
        return c.compute_hash();
    }
    bool failed = false;
    // The callbacks have to return a Hashable even when they cannot hash their part, so they set
    // the failed flag and return a filler. The flag must be checked before the tree is hashed, or
    // the filler would end up in a digest.
    Hashable h = map_.to_hashable(
        [&](const std::string& key) {
            // The key is packed into one 64-bit atom, which has room for 8 bytes: a key of 8
            // characters passes and one of 9 fails.
            if (key.size() > 8) failed = true;
            return Hashable::leaf_from_atom(cord_u64(key));
        },
        [&](const UntypedNoun& value) {
            NounSlab slab;
            // The value is reduced to its digest inside the callback, so its noun can go away
            // together with the local slab.
            auto d = memo_hash_noun_tree(value.to_noun(slab));
            if (!d.ok()) failed = true;
            return Hashable::hash(d.ok() ? *d : Hash{});
        });
    if (failed) return std::nullopt;
    auto r = hash_hashable(h);
    if (!r.ok()) return std::nullopt;
    return *r;
}

// Compares by looking up each key of a in b, so two maps with the same entries are equal even when
// their trees are shaped differently. The iteration has no early exit; after a mismatch the
// remaining entries are simply skipped.
bool operator==(const NoteData& a, const NoteData& b) {
    if (a.size() != b.size()) return false;
    bool equal = true;
    a.map_.for_each([&](const std::string& k, const UntypedNoun& v) {
        if (!equal) return;
        const UntypedNoun* w = b.get(k);
        equal = w && *w == v;
    });
    return equal;
}

// ---- locks ------------------------------------------------------------------------

Noun TimelockRange::to_noun(NounSlab& slab) const { return slab.cell(pellacor::to_noun(min, slab), pellacor::to_noun(max, slab)); }

Result<TimelockRange> TimelockRange::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    TimelockRange t;
    // The two numbers passed to read_field are the field's position and the tuple's length, so
    // this is field 0 of 2. The name goes along for error messages.
    PELLACOR_ASSIGN(t.min, read_field<std::optional<std::uint64_t>>(n, "min", 0, 2));
    PELLACOR_ASSIGN(t.max, read_field<std::optional<std::uint64_t>>(n, "max", 1, 2));
    return t;
}

Hashable TimelockRange::to_hashable() const { return Hashable::cell(option_hashable(min), option_hashable(max)); }

// The hashes go into a set, so a digest listed twice is held once, while m is stored exactly as
// passed.
LockPrimitive LockPrimitive::pkh(std::uint64_t m, const std::vector<Hash>& hashes) {
    Pkh p;
    p.m = m;
    for (const Hash& h : hashes) (void)p.h.put(h);  // digests always hash
    return {std::move(p)};
}

LockPrimitive LockPrimitive::hax(const std::vector<Hash>& hashes) {
    Hax x;
    for (const Hash& h : hashes) (void)x.hashes.put(h);
    return {std::move(x)};
}

// The case numbers follow the order of the alternatives in the variant v. The string goes into
// both the noun and the hash, so reordering the variant without changing this switch would alter
// encodings and digests.
const char* LockPrimitive::tag() const {
    switch (v.index()) {
        case 0: return "pkh";
        case 1: return "tim";
        case 2: return "hax";
        default: return "brn";
    }
}

Noun LockPrimitive::to_noun(NounSlab& slab) const {
    // A default Noun is ~, which is what a brn primitive keeps as its data, since none of the
    // branches below applies to it.
    Noun data;
    if (const Pkh* p = as_pkh()) {
        data = slab.cell(slab.atom(p->m), p->h.to_noun(slab));
    } else if (const Tim* t = as_tim()) {
        data = slab.cell(t->relative.to_noun(slab), t->absolute.to_noun(slab));
    } else if (const Hax* x = as_hax()) {
        data = x->hashes.to_noun(slab);
    }
    return slab.cell(slab.cord(tag()), data);
}

Result<LockPrimitive> LockPrimitive::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    Noun tag = n.head();
    Noun data = n.tail();
    if (tag.is_cell()) return Err(DECODE_INVALID_VARIANT);
    // A tag too large for 64 bits gives an empty optional. That equals none of the packed tags, so
    // it ends in the invalid-variant error at the bottom.
    auto tv = tag.as_u64();
    if (tv == cord_u64("pkh")) {
        if (data.is_atom()) return Err(DECODE_EXPECTED_CELL);
        Pkh p;
        PELLACOR_ASSIGN(p.m, read_field<std::uint64_t>(data, "m", 0, 2));
        PELLACOR_ASSIGN(p.h, read_field<ZSet<Hash>>(data, "h", 1, 2));
        return LockPrimitive{std::move(p)};
    }
    if (tv == cord_u64("tim")) {
        if (data.is_atom()) return Err(DECODE_EXPECTED_CELL);
        Tim t;
        PELLACOR_ASSIGN(t.relative, read_field<TimelockRange>(data, "relative", 0, 2));
        PELLACOR_ASSIGN(t.absolute, read_field<TimelockRange>(data, "absolute", 1, 2));
        return LockPrimitive{std::move(t)};
    }
    if (tv == cord_u64("hax")) {
        PELLACOR_ASSIGN(auto s, ZSet<Hash>::from_noun(data));
        return LockPrimitive{Hax{std::move(s)}};
    }
    if (tv == cord_u64("brn")) {
        if (data.is_cell()) return Err(DECODE_EXPECTED_ATOM);
        return LockPrimitive{Brn{}};
    }
    return Err(DECODE_INVALID_VARIANT);
}

// Must mirror to_noun branch by branch: [tag [m hashes]] for pkh, [tag [relative absolute]] for
// tim, [tag hashes] for hax.
Hashable LockPrimitive::to_hashable() const {
    Hashable data;
    if (const Pkh* p = as_pkh()) {
        data = Hashable::cell(Hashable::leaf_from_atom(p->m), digest_set_hashable(p->h));
    } else if (const Tim* t = as_tim()) {
        data = Hashable::cell(t->relative.to_hashable(), t->absolute.to_hashable());
    } else if (const Hax* x = as_hax()) {
        data = digest_set_hashable(x->hashes);
    }
    return Hashable::cell(Hashable::leaf_from_atom(cord_u64(tag())), data);
}

Noun SpendCondition::to_noun(NounSlab& slab) const { return pellacor::to_noun(primitives, slab); }

Result<SpendCondition> SpendCondition::from_noun(Noun n) {
    // Checked ahead of the element decoding so that a noun that is no list at all gets this
    // specific message.
    if (!is_null_list(n)) return decode_custom("spend-condition must be a list");
    PELLACOR_ASSIGN(auto ps, pellacor::from_noun<std::vector<LockPrimitive>>(n));
    return SpendCondition{std::move(ps)};
}

// Built from the back like the noun list, so the order of the primitives counts: the same
// primitives in another order give another digest.
Hashable SpendCondition::to_hashable() const {
    Hashable acc = Hashable::null();
    for (std::size_t i = primitives.size(); i-- > 0;) acc = Hashable::cell(primitives[i].to_hashable(), acc);
    return acc;
}

// The memo is keyed by the condition's noun, which is built only when a memo scope is active. Both
// routes go through digest_or_zero, so a condition that cannot be hashed gives the zero digest
// either way.
Hash SpendCondition::to_hash() const {
    if (!hash_memo_active()) return digest_or_zero(to_hashable());
    NounSlab slab;
    const Noun key = to_noun(slab);
    if (auto m = memo_find(MemoKind::SpendCondition, key)) return m->first;
    Hash h = digest_or_zero(to_hashable());
    memo_store(MemoKind::SpendCondition, key, {h, Hash{}});
    return h;
}

// Later pkh primitives are ignored. The pointer refers into this condition's own list, so it must
// not outlive the condition or a change to primitives; null means there is no pkh.
const Pkh* SpendCondition::first_pkh() const {
    for (const auto& p : primitives)
        if (const Pkh* k = p.as_pkh()) return k;
    return nullptr;
}

// The default Noun is the atom 0 and serves as the version, giving [0 condition]. from_noun
// accepts no other version.
Noun LockData::to_noun(NounSlab& slab) const { return slab.cell(Noun(), condition.to_noun(slab)); }

Result<LockData> LockData::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    Noun version = n.head();
    if (version.is_cell()) return Err("LockData version must be an atom");
    auto v = version.as_u64();
    if (!v) return Err("LockData version too large");
    if (*v != 0) return Err("Unknown LockData version: " + std::to_string(*v));
    PELLACOR_ASSIGN(SpendCondition c, SpendCondition::from_noun(n.tail()));
    return LockData{std::move(c)};
}

// ---- notes and seeds ------------------------------------------------------------------

Noun Source::to_noun(NounSlab& slab) const { return slab.cell(hash.to_noun(slab), pellacor::to_noun(is_coinbase, slab)); }

Result<Source> Source::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    Source s;
    PELLACOR_ASSIGN(s.hash, read_field<Hash>(n, "hash", 0, 2));
    PELLACOR_ASSIGN(s.is_coinbase, read_field<bool>(n, "isCoinbase", 1, 2));
    return s;
}

// Present sources hash as [~ [hash flag]] and absent ones as ~. The flag follows the noun
// convention for booleans, where true is 0 and false is 1.
Hashable output_source_hashable(const std::optional<Source>& s) {
    if (!s) return Hashable::null();
    return Hashable::cell(Hashable::null(),
                          Hashable::cell(Hashable::hash(s->hash), Hashable::leaf_from_atom(s->is_coinbase ? 0 : 1)));
}

Noun NNoteV1::to_noun(NounSlab& slab) const {
    return slab.tuple({slab.atom(version), slab.atom(origin_page), name.to_noun(slab), note_data.to_noun(slab), slab.atom(assets)});
}

Result<NNoteV1> NNoteV1::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    NNoteV1 note;
    PELLACOR_ASSIGN(note.version, read_field<std::uint64_t>(n, "version", 0, 5));
    PELLACOR_ASSIGN(note.origin_page, read_field<std::uint64_t>(n, "originPage", 1, 5));
    PELLACOR_ASSIGN(note.name, read_field<NName>(n, "name", 2, 5));
    PELLACOR_ASSIGN(note.note_data, read_field<NoteData>(n, "noteData", 3, 5));
    PELLACOR_ASSIGN(note.assets, read_field<std::uint64_t>(n, "assets", 4, 5));
    return note;
}

// Hashes [version origin_page name note-data assets] from the innermost pair outwards. Note data
// that cannot be hashed makes the whole result the zero digest.
Hash NNoteV1::to_hash() const {
    auto nd = note_data.try_hash();
    if (!nd) return Hash{};
    // The name's digest recurs (a transaction id hashes it again); the
    // pairs above it are this note's alone.
    Hash tail = hash_ten_cell(*nd, memo_hash_atom(assets));
    tail = hash_ten_cell(name.to_hash(), tail);
    tail = hash_ten_cell(memo_hash_atom(origin_page), tail);
    return hash_ten_cell(memo_hash_atom(version), tail);
}

Noun SeedV1::to_noun(NounSlab& slab) const {
    return slab.tuple({pellacor::to_noun(output_source, slab), lock_root.to_noun(slab), note_data.to_noun(slab), slab.atom(gift),
                       parent_hash.to_noun(slab)});
}

Result<SeedV1> SeedV1::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    SeedV1 s;
    PELLACOR_ASSIGN(s.output_source, read_field<std::optional<Source>>(n, "outputSource", 0, 5));
    PELLACOR_ASSIGN(s.lock_root, read_field<Hash>(n, "lockRoot", 1, 5));
    PELLACOR_ASSIGN(s.note_data, read_field<NoteData>(n, "noteData", 2, 5));
    PELLACOR_ASSIGN(s.gift, read_field<std::uint64_t>(n, "gift", 3, 5));
    PELLACOR_ASSIGN(s.parent_hash, read_field<Hash>(n, "parentHash", 4, 5));
    return s;
}

// The output source is left out here, so two seeds differing in that alone hash alike. The signing
// form below puts it in front of the same four parts.
Hashable SeedV1::to_hashable() const {
    return Hashable::cell_chain({Hashable::hash(lock_root), Hashable::hash(note_data.to_hash()), Hashable::leaf_from_atom(gift),
                                 Hashable::hash(parent_hash)});
}

// Note data enters through to_hash, which hides a failure as the zero digest; sig_digest covers
// the same chain but reports it.
Hashable SeedV1::to_sig_hashable() const {
    return Hashable::cell_chain({output_source_hashable(output_source), Hashable::hash(lock_root), Hashable::hash(note_data.to_hash()),
                                 Hashable::leaf_from_atom(gift), Hashable::hash(parent_hash)});
}

// Gives the digest of to_sig_hashable one pair at a time, without building the tree, and returns
// nullopt if the note data cannot be hashed. A change to the chain in either method has to be made
// in both.
std::optional<Hash> SeedV1::sig_digest() const {
    auto nd = note_data.try_hash();
    if (!nd) return std::nullopt;
    // chain(output source, hash lockRoot, hash note-data hash, leaf gift, hash parentHash)
    Hash source = output_source ? memo_hash_ten_cell(null_leaf_digest(), memo_hash_ten_cell(output_source->hash, memo_hash_atom(output_source->is_coinbase ? 0 : 1)))
                                : null_leaf_digest();
    // The chain below the source is the seed's part of a transaction id:
    // remembered for it.
    Hash tail = memo_hash_ten_cell(memo_hash_atom(gift), parent_hash);
    tail = memo_hash_ten_cell(*nd, tail);
    tail = memo_hash_ten_cell(lock_root, tail);
    return hash_ten_cell(source, tail);
}

}  // namespace pellacor::tx

// Orders names in a map by their hash. A v1 name has a known shape, so its hash input can be
// written down directly; other names go through a real noun.
pellacor::Result<pellacor::ZKeyOrder> pellacor::ZKeyOrderOf<pellacor::tx::NName>::of(const tx::NName& name) {
    if (!name.is_v1()) {
        NounSlab slab;
        return zkey_order(name.to_noun(slab));
    }
    // hash_noun_varlen of [first [last ~]]: the leaf count, the eleven leaves,
    // then the shape (a cell gives 0, its head's shape, 1, its tail's; a
    // digest's 5-tuple gives 0 1 0 1 0 1 0 1).
    const Hash& f = name.first();
    const Hash& l = name.last();
    // The 32 words are 1 leaf count, 5 + 5 + 1 = 11 leaves and 20 shape marks. The marks are 0 for
    // the outer cell, 8 for the first digest, 1, then 0 for the inner cell, 8 for the last digest,
    // and 1. The closing ~ is an atom and adds no mark.
    const std::array<std::uint64_t, 32> words{11,   f.d[0], f.d[1], f.d[2], f.d[3], f.d[4], l.d[0], l.d[1],
                                              l.d[2], l.d[3], l.d[4], 0,      0,      0,      1,      0,
                                              1,      0,      1,      0,      1,      1,      0,      0,
                                              1,      0,      1,      0,      1,      0,      1,      1};
    const Hash h = hash_varlen(words);
    return ZKeyOrder{h, hash_ten_cell(h, h)};
}

// Tells whether a seed can be used as a set key. Inside a memo scope note data is the one part
// that needs testing, because the rest is digests and 64-bit atoms, and the digest found is
// remembered for later hashing.
pellacor::Status pellacor::ZKeyHashable<pellacor::tx::SeedV1>::check(const tx::SeedV1& seed) {
    if (!hash_memo_active()) {
        NounSlab slab;
        return zkey_hashable(seed.to_noun(slab));
    }
    if (seed.note_data.try_hash()) return {};
    return Err(HASH_ATOM_TOO_LARGE);
}

namespace pellacor::tx {

// ---- legacy records --------------------------------------------------------------------

Noun Timelock::to_noun(NounSlab& slab) const {
    // No intent is written as ~ and an intent as [~ relative absolute], the same option form that
    // from_noun takes apart.
    if (!intent) return Noun();
    return slab.cell(Noun(), slab.cell(intent->relative.to_noun(slab), intent->absolute.to_noun(slab)));
}

Result<Timelock> Timelock::from_noun(Noun n) {
    if (n.is_atom()) {
        // The only atom allowed is ~, meaning no intent; a cell must in turn begin with ~.
        if (n.same(Noun())) return Timelock{};
        return Err(DECODE_OPTION);
    }
    if (!n.head().same(Noun())) return Err(DECODE_OPTION_EXPECTED_NULL);
    Noun body = n.tail();
    if (body.is_atom()) return Err(DECODE_EXPECTED_CELL);
    TimelockIntent t;
    PELLACOR_ASSIGN(t.relative, read_field<TimelockRange>(body, "relative", 0, 2));
    PELLACOR_ASSIGN(t.absolute, read_field<TimelockRange>(body, "absolute", 1, 2));
    // This limit applies to decoding: an intent holding two empty ranges is refused even though
    // its fields read correctly.
    if (t.relative.is_empty() && t.absolute.is_empty()) return Err("Timelock cannot be [~ ~ ~] (both ranges empty)");
    return Timelock{t};
}

Hashable Timelock::to_hashable() const {
    if (!intent) return Hashable::null();
    return Hashable::triple(Hashable::null(), intent->relative.to_hashable(), intent->absolute.to_hashable());
}

Noun NNoteHead::to_noun(NounSlab& slab) const {
    return slab.tuple({slab.atom(version), slab.atom(origin_page), timelock.to_noun(slab)});
}

Result<NNoteHead> NNoteHead::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    NNoteHead h;
    PELLACOR_ASSIGN(h.version, read_field<std::uint64_t>(n, "version", 0, 3));
    PELLACOR_ASSIGN(h.origin_page, read_field<std::uint64_t>(n, "originPage", 1, 3));
    PELLACOR_ASSIGN(h.timelock, read_field<Timelock>(n, "timelock", 2, 3));
    return h;
}

Noun Lock::to_noun(NounSlab& slab) const { return slab.cell(slab.atom(m), pubkeys.to_noun(slab)); }

Result<Lock> Lock::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    Lock l;
    PELLACOR_ASSIGN(l.m, read_field<std::uint64_t>(n, "m", 0, 2));
    PELLACOR_ASSIGN(l.pubkeys, read_field<ZSet<SchnorrPubkey>>(n, "pubkeys", 1, 2));
    return l;
}

// Each public key enters the tree as the digest of the key, not as its coordinates, whereas
// to_noun writes the keys themselves.
Hashable Lock::to_hashable() const {
    return Hashable::cell(Hashable::leaf_from_atom(m),
                          pubkeys.to_hashable([](const SchnorrPubkey& k) { return Hashable::hash(k.to_hash()); }));
}

// The head stays a nested triple in the first slot, so the noun has five fields and not seven;
// from_noun counts them the same way.
Noun NNoteV0::to_noun(NounSlab& slab) const {
    return slab.tuple({head.to_noun(slab), name.to_noun(slab), lock.to_noun(slab), source.to_noun(slab), slab.atom(assets)});
}

Result<NNoteV0> NNoteV0::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    NNoteV0 note;
    PELLACOR_ASSIGN(note.head, read_field<NNoteHead>(n, "head", 0, 5));
    PELLACOR_ASSIGN(note.name, read_field<NName>(n, "name", 1, 5));
    PELLACOR_ASSIGN(note.lock, read_field<Lock>(n, "lock", 2, 5));
    PELLACOR_ASSIGN(note.source, read_field<Source>(n, "source", 3, 5));
    PELLACOR_ASSIGN(note.assets, read_field<std::uint64_t>(n, "assets", 4, 5));
    return note;
}

Noun SeedV0::to_noun(NounSlab& slab) const {
    return slab.tuple({pellacor::to_noun(output_source, slab), recipient.to_noun(slab), timelock_intent.to_noun(slab),
                       slab.atom(gift), parent_hash.to_noun(slab)});
}

Result<SeedV0> SeedV0::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    SeedV0 s;
    PELLACOR_ASSIGN(s.output_source, read_field<std::optional<Source>>(n, "outputSource", 0, 5));
    PELLACOR_ASSIGN(s.recipient, read_field<Lock>(n, "recipient", 1, 5));
    PELLACOR_ASSIGN(s.timelock_intent, read_field<Timelock>(n, "timelockIntent", 2, 5));
    PELLACOR_ASSIGN(s.gift, read_field<std::uint64_t>(n, "gift", 3, 5));
    PELLACOR_ASSIGN(s.parent_hash, read_field<Hash>(n, "parentHash", 4, 5));
    return s;
}

// Legacy seeds sign over the full recipient lock and the timelock intent, where a SeedV1 has its
// lock root and note-data digest.
Hashable SeedV0::to_sig_hashable() const {
    return Hashable::cell_chain({output_source_hashable(output_source), recipient.to_hashable(), timelock_intent.to_hashable(),
                                 Hashable::leaf_from_atom(gift), Hashable::hash(parent_hash)});
}

// ---- lock proofs ----------------------------------------------------------------------

Noun MerkleProof::to_noun(NounSlab& slab) const { return slab.cell(root.to_noun(slab), pellacor::to_noun(path, slab)); }

Result<MerkleProof> MerkleProof::from_noun(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    MerkleProof p;
    PELLACOR_ASSIGN(p.root, read_field<Hash>(n, "root", 0, 2));
    // The path is the whole tail of the pair. Its list form is tested before the elements are
    // read, so that a wrong ending gets its own message.
    Noun path = n.tail();
    if (!is_null_list(path)) return decode_custom("merkle proof path must be a list");
    PELLACOR_ASSIGN(p.path, read_field<std::vector<Hash>>(n, "path", 1, 2));
    return p;
}

Noun LockMerkleProof::to_noun(NounSlab& slab) const {
    Noun rest = slab.tuple({spend_condition.to_noun(slab), slab.atom(axis), proof.to_noun(slab)});
    if (!full) return rest;
    // Putting the tag in front of a three-field tuple makes a four-field one, because tuples nest
    // to the right: [tag condition axis proof].
    return slab.cell(slab.atom(LOCK_MERKLE_PROOF_FULL), rest);
}

namespace {

// Reads both layouts with one running index: i starts at the version when there are four fields
// and at the condition when there are three, so the later reads need no separate cases.
Result<LockMerkleProof> read_proof(Noun n, bool full) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    const std::size_t k = full ? 4 : 3;
    std::size_t i = 0;
    LockMerkleProof p;
    p.full = full;
    if (full) {
        PELLACOR_ASSIGN(std::uint64_t version, read_field<std::uint64_t>(n, "version", i++, k));
        if (version != LOCK_MERKLE_PROOF_FULL) p.full = false;  // reported by the caller once the shape is known
    }
    PELLACOR_ASSIGN(p.spend_condition, read_field<SpendCondition>(n, "spendCondition", i++, k));
    PELLACOR_ASSIGN(p.axis, read_field<std::uint64_t>(n, "axis", i++, k));
    PELLACOR_ASSIGN(p.proof, read_field<MerkleProof>(n, "proof", i++, k));
    return p;
}

}  // namespace

// The four-field form is tried first. A three-field noun cannot pass it, because the slot read as
// axis would then hold the root, which is a tuple and not an atom. When both attempts fail, the
// error returned is that of the three-field form.
Result<LockMerkleProof> LockMerkleProof::from_noun(Noun n) {
    auto full = read_proof(n, true);
    if (full.ok()) {
        if (!full->full) return decode_custom("lock-merkle-proof version must be %full");
        return full;
    }
    return read_proof(n, false);
}

// Parsed once, on first use; initialisation of a function-local static is thread-safe in C++.
const Hash& lock_merkle_proof_axis_constant() {
    static const Hash h = Hash::from_b58("6mhCSwJQDvbkbiPAUNjetJtVoo1VLtEhmEYoU4hmdGd6ep1F6ayaV4A").value();
    return h;
}

Hash LockMerkleProof::to_hash() const {
    // A wallet spends under few locks, in one operation and the next: each
    // thread keeps the last digests in a small table compared on the whole
    // proof, so a remembered digest is always this proof's.
    struct Slot {
        LockMerkleProof proof;
        Hash digest;
        bool used = false;
    };
    constexpr std::size_t SLOTS = 64;
    thread_local std::array<Slot, SLOTS> table{};
    // The slot is picked from the first word of the root, the axis and the form. Condition and
    // path are not part of that choice, so different proofs can land on one slot; the comparison
    // tells them apart and the newer one overwrites the older.
    Slot& slot = table[noun_detail::mix64(proof.root.d[0] ^ (axis << 1) ^ (full ? 1 : 0)) % SLOTS];
    if (slot.used && slot.proof == *this) return slot.digest;
    const Hash h = compute_hash();
    slot.proof = *this;
    slot.digest = h;
    slot.used = true;
    return h;
}

// A full proof hashes its version and its real axis. The short form puts a fixed digest where the
// axis would be, so its hash does not depend on the axis.
Hash LockMerkleProof::compute_hash() const {
    Hashable proof_h = Hashable::cell(Hashable::hash(proof.root), proof_path_hashable(proof.path));
    Hashable cond = Hashable::hash(spend_condition.to_hash());
    if (full)
        return digest_or_zero(Hashable::cell_chain({Hashable::leaf_from_atom(LOCK_MERKLE_PROOF_FULL), cond, Hashable::leaf_from_atom(axis), proof_h}));
    return digest_or_zero(Hashable::triple(cond, Hashable::hash(lock_merkle_proof_axis_constant()), proof_h));
}

// Climbs from the condition to the root, with path holding the siblings from the lowest upwards.
// An even axis is a left child and an odd one a right child. Axis 5 with path a, b gives h = H(a,
// c), then axis 2 gives H(h, b), and axis 1 ends the climb.
std::optional<Hash> lock_tree_root(const Hash& condition_hash, std::uint64_t axis, const std::vector<Hash>& path) {
    if (axis == 0) return std::nullopt;
    Hash h = condition_hash;
    for (const Hash& s : path) {
        // The root was reached with siblings left over, so the path is too long for this axis.
        if (axis < 2) return std::nullopt;
        h = (axis % 2 == 0) ? hash_ten_cell(h, s) : hash_ten_cell(s, h);
        axis /= 2;
    }
    // Anything above 1 means the path ran out below the root. An empty path is therefore valid for
    // axis 1 alone.
    if (axis != 1) return std::nullopt;
    return h;
}

// Recomputes the root from the condition, so a path length that does not fit the axis gives false
// just like a root that differs.
bool LockMerkleProof::verifies() const {
    auto root = lock_tree_root(spend_condition.to_hash(), axis, proof.path);
    return root && *root == proof.root;
}

// Handles a lock made of a single condition, where the leaf is also the root: axis 1, an empty
// path and the condition's own hash as root. lock_tree_root returns that hash unchanged for such a
// proof, so verifies holds.
Result<LockMerkleProof> build_lock_merkle_proof(const SpendCondition& condition, std::uint64_t position) {
    if (position == 0) return Err("prove_hashable_by_index: index must be non-zero (1-based indexing)");
    if (position != 1) return Err("prove_hashable_by_index: index out of range");
    LockMerkleProof p;
    p.full = true;
    p.spend_condition = condition;
    p.axis = 1;
    p.proof.root = condition.to_hash();
    return p;
}

}  // namespace pellacor::tx
