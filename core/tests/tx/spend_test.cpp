// Spends, witnesses, raw transactions, transaction ids and signing digests.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/spend.hpp"
#include "pellacor/tx/txid.hpp"
#include "test_util.hpp"

namespace pellacor::tx {
namespace {

// Builds small maps of spends and checks their encoding, transaction id and signing digest. Names
// and spends with predictable contents go into a SpendsV1, which compute_tx_id_v1 hashes from its
// typed parts, or which is first turned into a noun and walked; the tests require both routes to
// agree. The id covers the witness, while the signing digest covers just seeds and fee, so signing
// changes the first and not the second. Several tests rebuild a hash by hand from Hashable pieces
// or feed in misshapen nouns to pin down the exact layout and error texts.
struct Fixture {
    TestKey owner = test_key(1);
    // Computed from owner, so it has to stay declared after it: members are initialised in
    // declaration order.
    Hash owner_pkh = owner.pk.to_hash();
    std::vector<std::pair<NName, Spend>> entries;

    explicit Fixture(int n) {
        // The index is the salt of both name and spend, which keeps the entries distinct: entry 3
        // has a last name of digest_of(5003), two seeds and a fee of 303.
        for (int i = 0; i < n; ++i) entries.emplace_back(test_name(owner_pkh, i), Spend::v1(test_spend(owner_pkh, 2, i)));
    }
    // The order lists indices into entries, each below the n given to the constructor, as the
    // lookup has no bounds check. A subset gives a smaller map.
    SpendsV1 spends(const std::vector<int>& order) const {
        SpendsV1 m;
        // EXPECT is used because ASSERT expands to a plain return, which does not compile in a
        // function that returns a value.
        for (int i : order) EXPECT_TRUE(m.put(entries[i].first, entries[i].second).ok());
        return m;
    }
};

std::vector<int> iota_order(int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = i;
    return v;
}

TEST(Spends, InsertionOrderGivesSameNounJamAndId) {
    Fixture f(7);
    std::vector<int> order = iota_order(7);
    NounSlab s;
    SpendsV1 base = f.spends(order);
    // Jammed bytes are kept instead of the noun, so later rounds compare complete encodings.
    auto base_jam = jam(build_canonical_spends_noun(base, s));
    Hash base_id = compute_tx_id_v1(base).value();
    // The fixed seed makes a failing shuffle repeatable with the same standard library.
    std::mt19937 rng(7);
    for (int round = 0; round < 10; ++round) {
        // Shuffles in place, so each round permutes the order left by the round before.
        std::shuffle(order.begin(), order.end(), rng);
        SpendsV1 other = f.spends(order);
        EXPECT_EQ(jam(build_canonical_spends_noun(other, s)), base_jam) << "shuffle " << round;
        EXPECT_EQ(compute_tx_id_v1(other).value(), base_id) << "shuffle " << round;
    }
}

TEST(Spends, ReadingThenReencodingCanonicalNounGivesSameJam) {
    Fixture f(5);
    NounSlab s;
    Noun canonical = build_canonical_spends_noun(f.spends(iota_order(5)), s);
    auto bytes = jam(canonical);
    auto cued = cue(bytes).value();
    auto decoded = SpendsV1::from_noun(cued.root());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    NounSlab s2;
    // Rebuilding from the decoded map must reach the bytes that were cued, so decoding loses
    // nothing the encoding holds.
    EXPECT_EQ(jam(build_canonical_spends_noun(*decoded, s2)), bytes);
    EXPECT_EQ(jam(decoded->to_noun(s2)), bytes);  // the shape was kept as received
    // The id of the noun and of the decoded map agree.
    EXPECT_EQ(compute_tx_id_v1(cued.root()).value(), compute_tx_id_v1(*decoded).value());
}

TEST(Spends, NonCanonicalMapIsRebuiltCanonically) {
    Fixture f(3);
    NounSlab s;
    Noun canonical = build_canonical_spends_noun(f.spends(iota_order(3)), s);
    // A degenerate right-leaning tree of the same entries.
    Noun chain;
    // Goes from the last entry to the first because each step wraps the chain so far as the right
    // child. The result has entry 0 at the root, entry 1 to its right and entry 2 below that, with
    // every left child empty.
    for (int i = 2; i >= 0; --i)
        chain = s.tuple({s.cell(f.entries[i].first.to_noun(s), f.entries[i].second.to_noun(s)), Noun(), chain});
    // Guards the premise: if the chain happened to equal the canonical tree, the checks below
    // would prove nothing about rebuilding.
    ASSERT_FALSE(chain == canonical);
    // Given a raw noun, the builder returns a result that can fail, since the noun may not be a
    // spends map at all; given a typed map it returns the noun directly.
    auto rebuilt = build_canonical_spends_noun(chain, s);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error();
    EXPECT_EQ(*rebuilt, canonical);
    // The id depends on the entries and not on the tree shape in which they arrive.
    EXPECT_EQ(compute_tx_id_v1(chain).value(), compute_tx_id_v1(canonical).value());
    // Read into a typed map the received shape is kept, and rebuilt for the id.
    auto typed = SpendsV1::from_noun(chain);
    ASSERT_TRUE(typed.ok()) << typed.error();
    EXPECT_EQ(typed->to_noun(s), chain);
    EXPECT_EQ(build_canonical_spends_noun(*typed, s), canonical);
    EXPECT_EQ(compute_tx_id_v1(*typed).value(), compute_tx_id_v1(canonical).value());
}

TEST(Spends, IdIsTheDescribedHashable) {
    // One spend, built as a hashable tree by hand through the generic hashing.
    Fixture f(1);
    const NName& name = f.entries[0].first;
    const SpendV1& sp = *f.entries[0].second.as_v1();
    // A seed contributes lock root, note data hash, gift and parent hash, in that order. Its
    // output source is left out here, unlike in the signing digest.
    auto seeds = sp.seeds.to_hashable([](const SeedV1& seed) {
        return Hashable::cell_chain({Hashable::hash(seed.lock_root), Hashable::hash(seed.note_data.to_hash()), Hashable::leaf_from_atom(seed.gift),
                                     Hashable::hash(seed.parent_hash)});
    });
    // The test spend fills in just the lock proof, so the signature and hax maps are empty and
    // each hashes as the null noun, and tim is the leaf 0.
    Hashable witness = Hashable::cell_chain({Hashable::hash(sp.witness.lock_merkle_proof.to_hash()), Hashable::hash(hash_noun_varlen(Noun()).value()),
                                             Hashable::hash(hash_noun_varlen(Noun()).value()), Hashable::leaf_from_atom(0)});
    // The leading leaf 1 is the spend's version, followed by witness, seeds and fee.
    Hashable spend = Hashable::cell(Hashable::leaf_from_atom(1), Hashable::cell_chain({witness, seeds, Hashable::leaf_from_atom(sp.fee)}));
    // The name hashes as a list of two digests closed by null, hence the third part.
    Hashable nm = Hashable::triple(Hashable::hash(name.first()), Hashable::hash(name.last()), Hashable::null());
    // With one entry the map is a single node with two null children, so no tree ordering has to
    // be worked out by hand. More entries would need it.
    Hashable map = Hashable::triple(Hashable::cell(nm, spend), Hashable::null(), Hashable::null());
    // The map is paired with a further leaf 1 before hashing, separate from the version leaf
    // inside the spend.
    Hash want = hash_hashable(Hashable::cell(Hashable::leaf_from_atom(1), map)).value();
    EXPECT_EQ(compute_tx_id_v1(f.spends({0})).value(), want);
}

// A map built by insertion has its id computed from the typed parts; the
// same map as a noun is walked. Every kind of part a spend can hold must give
// the same id both ways, including parts whose leaves cannot be hashed (the
// id is then zero).
TEST(TxId, TypedPartsGiveTheIdOfTheNounWalk) {
    Fixture f(5);
    TestKey other = test_key(9);
    NounSlab s;
    // Changes a copy of the spend, so the fixture's entry stays unsigned and unaltered for the
    // other cases. The name is reused as it is.
    auto with = [&](int i, auto change) {
        SpendV1 sp = *f.entries[i].second.as_v1();
        change(sp);
        return std::make_pair(f.entries[i].first, Spend::v1(std::move(sp)));
    };
    auto sign = [](const TestKey& k) {
        // The key is captured by value, so the returned lambda does not depend on the reference
        // passed in. An ASSERT inside leaves this lambda and not the whole test.
        return [k](SpendV1& sp) {
            // Signatures are not part of the digest, so a second key signs the same digest as the
            // first and the order of signing does not matter.
            auto sig = schnorr_sign_digest(k.sk, k.pk, sp.compute_sig_hash());
            ASSERT_TRUE(sig.ok());
            ASSERT_TRUE(sp.witness.pkh_signatures.put(k.pk.to_hash(), PkhSignatureValue{k.pk, *sig}).ok());
        };
    };
    auto note_data = [&](const std::string& key, Noun value) {
        // Captures copies: key can be bound to a temporary string, such as the one made from
        // "memo", which the returned lambda could outlive.
        return [=](SpendV1& sp) {
            SeedV1 seed = sp.seeds.tap()[0];
            // Seeds form a set, so an altered seed counts as a different member. Without erasing
            // the old one first, the spend would end up with three seeds instead of two.
            ASSERT_TRUE(sp.seeds.erase(seed).ok());
            ASSERT_TRUE(seed.note_data.put(key, UntypedNoun(value)).ok());
            ASSERT_TRUE(sp.seeds.put(seed).ok());
        };
    };
    auto hax = [&](Noun preimage) {
        return [=](SpendV1& sp) { ASSERT_TRUE(sp.witness.hax.put(digest_of(70), UntypedNoun(preimage)).ok()); };
    };
    // Too large to be hashed as a leaf within a noun, which is what forces the zero id below.
    const Noun big = s.atom(mpz_class("4722366482869645213697"));  // 2^72 + 1
    struct Case {
        const char* name;
        std::vector<std::pair<NName, Spend>> entries;
        // True when some part cannot be hashed. Spelling it out per case keeps two routes that
        // both wrongly collapse to zero from passing as agreement.
        bool zero = false;
    };
    // Most cases alter one kind of part. Very large tim and fee values (2^63 and 2^64 - 1) must
    // still give a non-zero id, unlike the big atom inside a hax preimage.
    std::vector<Case> cases{
        {"one unsigned spend", {f.entries[0]}},
        {"five unsigned spends", f.entries},
        {"signed by one key", {with(0, sign(f.owner)), with(1, sign(f.owner)), f.entries[2]}},
        {"signed by two keys", {with(0, [&](SpendV1& sp) { sign(f.owner)(sp); sign(other)(sp); }), f.entries[3]}},
        {"note data with a cell value", {with(1, note_data("memo", s.tuple({Noun::direct(1), Noun::direct(2), Noun::direct(3)})))}},
        {"hax preimages", {with(2, hax(s.cell(Noun::direct(5), s.cell(Noun::direct(6), Noun::direct(7)))))}},
        {"hax preimage with a big atom", {with(2, hax(s.cell(big, Noun::direct(6))))}, true},
        {"tim and a large fee", {with(3, [](SpendV1& sp) { sp.witness.tim = 1ULL << 63; sp.fee = ~0ULL; })}},
        {"output source", {with(4, [](SpendV1& sp) {
             SeedV1 seed = sp.seeds.tap()[0];
             ASSERT_TRUE(sp.seeds.erase(seed).ok());
             // The id ignores the source, but the typed route still has to cope with a seed that
             // carries one.
             seed.output_source = Source{digest_of(77), true};
             ASSERT_TRUE(sp.seeds.put(seed).ok());
         })}},
        {"stub lock proof", {with(4, [](SpendV1& sp) { sp.witness.lock_merkle_proof.full = false; })}},
    };
    for (const Case& c : cases) {
        SpendsV1 m;
        for (const auto& [name, spend] : c.entries) ASSERT_TRUE(m.put(name, spend).ok()) << c.name;
        // Checks that insertion left the map in canonical form, the condition under which the id
        // is taken from the typed parts.
        ASSERT_TRUE(m.is_canonical()) << c.name;
        NounSlab ns;
        const Noun noun = m.to_noun(ns);
        // The noun overload serves as the reference value for the typed one.
        const Hash walked = compute_tx_id_v1(noun).value();
        // The noun with recurring parts shared is the same noun.
        EXPECT_EQ(spends_noun_shared(m, ns), noun) << c.name;
        EXPECT_EQ(compute_tx_id_v1(m).value(), walked) << c.name;
        EXPECT_EQ(walked.is_zero(), c.zero) << c.name;
    }
}

// Names other than [first last] are left to the noun walk, with its results.
TEST(TxId, OtherNameShapesTakeTheNounWalk) {
    Fixture f(1);
    // Two digests is the regular [first last] shape, so one and three are the nearest lengths on
    // either side of it.
    for (std::size_t n : {1u, 3u}) {
        NName name;
        for (std::size_t i = 0; i < n; ++i) name.hashes.push_back(digest_of(600 + i));
        SpendsV1 m;
        ASSERT_TRUE(m.put(name, f.entries[0].second).ok());
        NounSlab s;
        auto typed = compute_tx_id_v1(m);
        auto walked = compute_tx_id_v1(m.to_noun(s));
        // The test does not fix whether such a name hashes or fails. It requires the same outcome
        // both ways, then compares the values or the error texts.
        ASSERT_EQ(typed.ok(), walked.ok()) << n << " digests";
        if (typed.ok())
            EXPECT_EQ(*typed, *walked) << n << " digests";
        else
            EXPECT_EQ(typed.error(), walked.error()) << n << " digests";
    }
}

TEST(Signing, SignatureChangesIdButNoSigningDigest) {
    Fixture f(4);
    SpendsV1 unsigned_spends = f.spends(iota_order(4));
    Hash id0 = compute_tx_id_v1(unsigned_spends).value();
    std::vector<Hash> digests0;
    // Stored in tap order, which the comparison after signing relies on to match digests by
    // position.
    for (const auto& [n, sp] : unsigned_spends.tap()) digests0.push_back(sp.body.sig_hash());
    // Sign the second spend only.
    SpendsV1 signed_spends = unsigned_spends;
    auto entries = unsigned_spends.tap();
    // Returns a signed copy; the spend inside unsigned_spends is untouched, so id0 and digests0
    // stay valid as a baseline.
    auto signed_spend = sign_spend_v1(*entries[1].second.as_v1(), f.owner.sk, f.owner.pk);
    ASSERT_TRUE(signed_spend.ok()) << signed_spend.error();
    // The name is already in the map, so this has to replace the old spend. An extra entry would
    // shift the positions used below.
    ASSERT_TRUE(signed_spends.put(entries[1].first, *signed_spend).ok());
    Hash id1 = compute_tx_id_v1(signed_spends).value();
    EXPECT_NE(id0, id1);
    std::size_t i = 0;
    for (const auto& [n, sp] : signed_spends.tap()) EXPECT_EQ(sp.body.sig_hash(), digests0[i++]) << "spend " << i;
    // The signature verifies against the digest and sits under the signer's pkh.
    const auto* entry = signed_spend->as_v1()->witness.pkh_signatures.get(f.owner_pkh);
    ASSERT_NE(entry, nullptr);
    // Uses the digest taken before signing, showing that a signature stays valid once it is placed
    // in the witness.
    EXPECT_TRUE(schnorr_verify_digest(entry->pubkey, digests0[1], entry->signature));
}

TEST(Signing, LeavesExactlyOneEntryForTheNewKey) {
    Fixture f(1);
    TestKey other = test_key(2);
    SpendV1 sp = *f.entries[0].second.as_v1();
    auto first = sign_spend_v1(sp, other.sk, other.pk).value();
    // Signs a spend that already holds another key's signature. The new map replaces the old one
    // instead of growing, so collecting several signatures needs direct puts into pkh_signatures.
    auto second = sign_spend_v1(*first.as_v1(), f.owner.sk, f.owner.pk);
    ASSERT_TRUE(second.ok()) << second.error();
    const auto& sigs = second->as_v1()->witness.pkh_signatures;
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_NE(sigs.get(f.owner_pkh), nullptr);
    EXPECT_EQ(second->version, 1u);
    // Apart from the signatures, the spend must come through both signings unchanged.
    EXPECT_EQ(second->as_v1()->seeds, sp.seeds);
    EXPECT_EQ(second->as_v1()->witness.lock_merkle_proof, sp.witness.lock_merkle_proof);
}

TEST(Signing, OutputSourceChangesSigningDigestButNotId) {
    TestKey k = test_key(1);
    Hash pkh = k.pk.to_hash();
    SpendV1 plain = test_spend(pkh, 1, 0);
    // Filled field by field, because copying plain and adding the changed seed would leave two
    // seeds in the set.
    SpendV1 sourced;
    sourced.witness = plain.witness;
    sourced.fee = plain.fee;
    // The spend was made with one seed, so the first element is the whole set.
    SeedV1 seed = plain.seeds.tap()[0];
    seed.output_source = Source{digest_of(77), false};
    ASSERT_TRUE(sourced.seeds.put(seed).ok());
    EXPECT_NE(plain.compute_sig_hash(), sourced.compute_sig_hash());
    // The seed noun differs, but the id hashes seeds without their source.
    NName name = test_name(pkh, 0);
    SpendsV1 a, b;
    ASSERT_TRUE(a.put(name, Spend::v1(plain)).ok());
    ASSERT_TRUE(b.put(name, Spend::v1(sourced)).ok());
    EXPECT_EQ(compute_tx_id_v1(a).value(), compute_tx_id_v1(b).value());
}

TEST(TxId, ErrorsNameTheFault) {
    Fixture f(1);
    NounSlab s;
    Noun name = f.entries[0].first.to_noun(s);
    Noun spend = f.entries[0].second.to_noun(s);
    // A one-node map: the key and value pair, then two empty children.
    auto map_of = [&](Noun k, Noun v) { return s.tuple({s.cell(k, v), Noun(), Noun()}); };
    // A spend is [version body] and a body is [witness seeds fee], so the head of the body is the
    // witness and its tail is [seeds fee].
    Noun body = spend.tail();
    Noun witness = body.head();
    struct Case {
        const char* name;
        Noun spends;
        const char* error;
    };
    // Apart from the version case, each entry puts an atom where a cell is expected. The atoms all
    // differ, so the number after "found" proves which position was reached: 11 stands for the
    // witness, 12 for its tail.
    std::vector<Case> cases{
        {"atom map", Noun::direct(5), "invalid spends noun: spends node: expected cell, found 5"},
        {"node key/value atom", s.tuple({Noun::direct(6), Noun(), Noun()}), "invalid spends noun: spends node key/value pair: expected cell, found 6"},
        {"children atom", s.cell(s.cell(name, spend), Noun::direct(7)), "invalid spends noun: spends children pair: expected cell, found 7"},
        {"version 0 spend", map_of(name, s.cell(Noun(), body)), "invalid spends noun: unsupported spend variant"},
        {"name atom", map_of(Noun::direct(8), spend), "invalid spends noun: nname pair root: expected cell, found 8"},
        {"name without tail", map_of(s.cell(f.entries[0].first.first().to_noun(s), Noun::direct(9)), spend),
         "invalid spends noun: nname tail: expected cell, found 9"},
        {"spend atom", map_of(name, Noun::direct(3)), "invalid spends noun: spend parts: expected cell, found 3"},
        {"spend tail atom", map_of(name, s.cell(Noun::direct(1), s.cell(witness, Noun::direct(4)))),
         "invalid spends noun: spend tail (seeds+fee): expected cell, found 4"},
        {"witness atom", map_of(name, s.cell(Noun::direct(1), s.cell(Noun::direct(11), body.tail()))),
         "invalid spends noun: witness root: expected cell, found 11"},
        {"witness tail atom", map_of(name, s.cell(Noun::direct(1), s.cell(s.cell(witness.head(), Noun::direct(12)), body.tail()))),
         "invalid spends noun: witness tail: expected cell, found 12"},
        {"seeds node atom", map_of(name, s.cell(Noun::direct(1), s.cell(witness, s.cell(Noun::direct(13), Noun::direct(1))))),
         "invalid spends noun: seeds node: expected cell, found 13"},
        {"seed atom", map_of(name, s.cell(Noun::direct(1), s.cell(witness, s.cell(s.tuple({Noun::direct(14), Noun(), Noun()}), Noun::direct(1))))),
         "invalid spends noun: seed node: expected cell, found 14"},
    };
    for (const auto& c : cases) {
        auto r = compute_tx_id_v1(c.spends);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // The typed path reports an unsupported version the same way.
    SpendsV1 legacy;
    // Built as an aggregate because Spend::v1 would set version 1. The body is a valid version-1
    // body, so the version alone causes the error.
    ASSERT_TRUE(legacy.put(f.entries[0].first, Spend{0, f.entries[0].second.body}).ok());
    EXPECT_EQ(compute_tx_id_v1(legacy).error(), "invalid spends noun: unsupported spend variant");
}

TEST(SpendBody, RecognitionOrder) {
    Fixture f(1);
    NounSlab s;
    // Version-1 body.
    Noun v1 = f.entries[0].second.body.to_noun(s);
    auto b1 = SpendBody::from_noun(v1);
    ASSERT_TRUE(b1.ok()) << b1.error();
    EXPECT_NE(b1->as_v1(), nullptr);
    // Unsigned version-0 body: [~ ~ fee] also fits the legacy shape, but v0 wins.
    Noun v0 = s.tuple({Noun(), Noun(), Noun::direct(9)});
    auto b0 = SpendBody::from_noun(v0);
    ASSERT_TRUE(b0.ok());
    // The shapes overlap, so the order in which from_noun tries them decides the result. Trying
    // the legacy form first would misread this body.
    EXPECT_NE(b0->as_v0(), nullptr);
    // Legacy body: a signature map keyed by public key, version-1 seeds.
    TestKey k = test_key(4);
    SpendV0ToV1 legacy;
    SchnorrSignature sig = schnorr_sign_digest(k.sk, k.pk, digest_of(1)).value();
    ASSERT_TRUE(legacy.signatures.put(k.pk, sig).ok());
    // Version-1 seeds combined with a signature map keyed by public key are what set this form
    // apart from the other two.
    legacy.seeds = f.entries[0].second.as_v1()->seeds;
    legacy.fee = 5;
    auto bl = SpendBody::from_noun(legacy.to_noun(s));
    ASSERT_TRUE(bl.ok()) << bl.error();
    ASSERT_NE(bl->as_legacy(), nullptr);
    EXPECT_EQ(*bl->as_legacy(), legacy);
    EXPECT_EQ(bl->sig_hash(), legacy.compute_sig_hash());
    // Neither.
    EXPECT_EQ(SpendBody::from_noun(Noun::direct(3)).error(), "SpendBody enum decode: unsupported format");
    // A spend keeps its version and body even when they disagree.
    auto sp = Spend::from_noun(s.cell(Noun::direct(7), v1));
    ASSERT_TRUE(sp.ok()) << sp.error();
    // The version is stored as read, and as_v1 on the spend returns null for 7 even though the
    // body decoded as version 1. Code that skips the version has to go through body.
    EXPECT_EQ(sp->version, 7u);
    EXPECT_EQ(sp->as_v1(), nullptr);
    EXPECT_NE(sp->body.as_v1(), nullptr);
}

TEST(SpendBody, LegacyAndV1BodiesOverSameSeedsShareTheDigest) {
    Fixture f(1);
    SpendV0ToV1 legacy;
    legacy.seeds = f.entries[0].second.as_v1()->seeds;
    // The fee is part of the digest, so it has to be copied as well as the seeds.
    legacy.fee = f.entries[0].second.as_v1()->fee;
    EXPECT_EQ(legacy.compute_sig_hash(), f.entries[0].second.as_v1()->compute_sig_hash());
}

TEST(RawTransaction, RecognizesBothVersions) {
    Fixture f(2);
    NounSlab s;
    RawTransactionV1 raw1;
    raw1.spends = f.spends({0, 1});
    raw1.id = compute_tx_id_v1(raw1.spends).value();
    Noun n1 = raw1.to_noun(s);
    auto r1 = RawTransaction::from_noun(n1);
    ASSERT_TRUE(r1.ok()) << r1.error();
    ASSERT_NE(r1->as_v1(), nullptr);
    EXPECT_EQ(r1->as_v1()->id, raw1.id);
    // Decoding and encoding again must give back the same bytes, so neither step may reorder or
    // drop anything.
    EXPECT_EQ(jam(r1->to_noun(s)), jam(n1));

    TestKey k = test_key(5);
    RawTransactionV0 raw0;
    // An arbitrary digest, not computed from the inputs. Decoding must return it as stored, so a
    // decoded id is no proof that it matches the contents.
    raw0.id = digest_of(31);
    InputV0 in;
    in.note.name = NName::of(digest_of(1), digest_of(2));
    in.note.lock.m = 1;
    ASSERT_TRUE(in.note.lock.pubkeys.put(k.pk).ok());
    in.note.assets = 500;
    // The 400 here and the fee of 100 add up to the 500 assets of the note.
    ASSERT_TRUE(in.spend.seeds.put(SeedV0{std::nullopt, in.note.lock, Timelock{}, 400, digest_of(9)}).ok());
    in.spend.fee = 100;
    ASSERT_TRUE(raw0.inputs.put(in.note.name, in).ok());
    // Equals the fee of the single input above.
    raw0.total_fees = 100;
    Noun n0 = raw0.to_noun(s);
    auto r0 = RawTransaction::from_noun(n0);
    ASSERT_TRUE(r0.ok()) << r0.error();
    ASSERT_NE(r0->as_v0(), nullptr);
    EXPECT_EQ(r0->as_v0()->id, raw0.id);
    EXPECT_EQ(jam(r0->to_noun(s)), jam(n0));

    EXPECT_EQ(RawTransaction::from_noun(s.tuple({Noun::direct(1), Noun::direct(2)})).error(),
              "RawTransaction enum decode: unsupported format");
}

TEST(Witness, FullShapedProofWithOtherVersionFailsTheWitness) {
    Fixture f(1);
    NounSlab s;
    Noun w = f.entries[0].second.as_v1()->witness.to_noun(s);
    // Keeps the tail of a full proof and swaps its tag for 42, so the shape is right and just the
    // version is wrong.
    Noun bad_proof = s.cell(Noun::direct(42), w.head().tail());
    auto r = Witness::from_noun(s.cell(bad_proof, w.tail()));
    ASSERT_FALSE(r.ok());
    // The message names the witness field as well as the cause, so both layers of the error text
    // are fixed here.
    EXPECT_EQ(r.error(), "Failed to decode field lockMerkleProof: Custom error: lock-merkle-proof version must be %full");
}

TEST(Transaction, SpendsOfV1Inputs) {
    Fixture f(3);
    Transaction t;
    ZMap<NName, InputV1> inputs;
    for (const auto& [name, sp] : f.entries) {
        InputV1 in;
        in.note.name = name;
        in.spend = *sp.as_v1();
        ASSERT_TRUE(inputs.put(name, in).ok());
    }
    t.inputs = inputs;
    auto spends = t.spends_v1();
    ASSERT_TRUE(spends.has_value());
    // The expected map is inserted in another order, which must not matter to the id.
    EXPECT_EQ(compute_tx_id_v1(*spends).value(), compute_tx_id_v1(f.spends({2, 0, 1})).value());
    t.inputs = ZMap<NName, InputV0>();
    // An empty version-0 map still gives no value: the kind of map held decides, not whether it
    // has entries.
    EXPECT_FALSE(t.spends_v1().has_value());
}

TEST(Signing, DigestIsTheDescribedHashable) {
    TestKey k = test_key(1);
    SpendV1 sp = test_spend(k.pk.to_hash(), 2, 3);
    SeedV1 sourced = sp.seeds.tap()[0];
    // Sets a source on a copy of one seed, so the loop below meets seeds both with and without a
    // source.
    sourced.output_source = Source{digest_of(77), true};
    ASSERT_TRUE(sp.seeds.put(sourced).ok());
    for (const SeedV1& seed : sp.seeds.tap())
        EXPECT_EQ(seed.sig_digest().value(), hash_hashable(seed.to_sig_hashable()).value()) << seed.gift;
    Hashable seeds = sp.seeds.to_hashable([](const SeedV1& seed) { return seed.to_sig_hashable(); });
    // The digest is the hash of [seeds fee]. The witness does not appear, which is why signatures
    // can be added afterwards.
    Hash want = hash_hashable(Hashable::cell(seeds, Hashable::leaf_from_atom(sp.fee))).value();
    EXPECT_EQ(sp.compute_sig_hash(), want);
}

TEST(Signing, UnhashableNoteDataGivesZeroDigestAndId) {
    TestKey k = test_key(1);
    Hash pkh = k.pk.to_hash();
    // Made without seeds, as just its witness is used in the noun below.
    SpendV1 sp = test_spend(pkh, 0, 0);
    // Leaves out the "lock" entry, so "big" is the sole note data and the sole cause of the
    // failure.
    SeedV1 seed = test_seed(digest_of(2), 10, digest_of(3), false);
    NounSlab s;
    ASSERT_TRUE(seed.note_data.put("big", UntypedNoun(s.atom(mpz_class("1") << 100))).ok());
    // Written by hand: a seed with a 101-bit atom cannot be ordered for insertion.
    Noun spend = s.tuple({sp.witness.to_noun(s), s.tuple({seed.to_noun(s), Noun(), Noun()}), Noun::direct(5)});
    auto decoded = SpendV1::from_noun(spend);
    // Decoding accepts the oversized atom; the trouble shows later, when something is hashed.
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_TRUE(decoded->compute_sig_hash().is_zero());
    SpendsV1 m;
    ASSERT_TRUE(m.put(test_name(pkh, 0), Spend::v1(*decoded)).ok());
    auto id = compute_tx_id_v1(m);
    // The result reports success with a zero id and not an error, so callers have to test
    // is_zero() to notice that the spend could not be hashed.
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_TRUE(id->is_zero());
}

}  // namespace
}  // namespace pellacor::tx
