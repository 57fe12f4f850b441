// The size and fee rule.
#include <gtest/gtest.h>

#include "pellacor/tx/fee.hpp"
#include "test_util.hpp"

namespace pellacor::tx {
namespace {

// Checks the fee rule from its constants up to whole spends maps. A word is one leaf of a noun:
// seed words cost the base fee, witness words a quarter of it, and the sum is held at or above the
// network minimum. The expected counts come from encoding a value and counting its leaves, which
// must agree with the counters that read the typed parts. The later tests take their maps from
// one_spend and then merge, sign or rebuild spends to see how the counts move.
TEST(FeeRule, Constants) {
    EXPECT_EQ(MIN_NETWORK_FEE, 256u);
    EXPECT_EQ(BASE_FEE_PER_WORD, 16384u);
    EXPECT_EQ(WITNESS_WORD_DIVISOR, 4u);
    EXPECT_EQ(get_min_network_fee(), 256u);
    EXPECT_EQ(get_base_fee_per_word(), 16384u);
    EXPECT_EQ(TX_ENGINE_VERSION, 1u);
    EXPECT_EQ(TX_ENGINE_PATCH, 1u);
}

// The fee is the larger of 256 and S * 16384 + W * 4096, where 4096 is 16384 / 4. For S=2 and W=3
// that gives 32768 + 12288 = 45056.
TEST(FeeRule, MinFeeFormula) {
    struct Case {
        std::uint64_t s, w, fee;
    };
    // Just the 0/0 case reaches the floor, since a single witness word at 4096 already exceeds
    // 256.
    for (const auto& c : std::vector<Case>{{0, 0, 256}, {0, 1, 4096}, {1, 0, 16384}, {2, 3, 2 * 16384 + 3 * 4096}, {0, 2, 8192}}) {
        EXPECT_EQ(min_fee_for_words(c.s, c.w), c.fee) << "S=" << c.s << " W=" << c.w;
    }
}

TEST(FeeRule, LeafCount) {
    NounSlab s;
    EXPECT_EQ(count_leaves_from_noun(Noun()), 1u);
    // The value is 2^128 - 1. An atom is one leaf however wide it is, so size in bits does not
    // enter the count.
    EXPECT_EQ(count_leaves_from_noun(s.atom(mpz_class("340282366920938463463374607431768211455"))), 1u);
    EXPECT_EQ(count_leaves_from_noun(s.tuple({Noun::direct(1), Noun::direct(2), Noun::direct(3)})), 3u);
    // Two items give three leaves because a list ends in a null, which counts too; the tuple above
    // has no such end.
    EXPECT_EQ(count_leaves_from_noun(s.list({Noun::direct(1), Noun::direct(2)})), 3u);
    // A long list is counted without recursion.
    std::vector<Noun> items(200000, Noun::direct(1));
    EXPECT_EQ(count_leaves_from_noun(s.list(items)), 200001u);
}

// The witness count read from the typed parts must equal the leaves of the
// witness noun for every shape a witness can take.
TEST(FeeRule, WitnessWordsMatchTheLeavesOfTheWitnessNoun) {
    const TestKey k1 = test_key(1), k2 = test_key(2);
    const SchnorrSignature sig{T8{{1, 2, 3, 4, 5, 6, 7, 8}}, T8{{9, 10, 11, 12, 13, 14, 15, 16}}};
    NounSlab slab;
    struct Case {
        const char* name;
        Witness w;
    };
    std::vector<Case> cases;
    // Each case starts from the same filled-in witness and changes one part of it. The root is an
    // arbitrary digest: nothing here verifies the proof, so it need not match the condition.
    auto add = [&](const char* name, auto edit) {
        Witness w;
        w.lock_merkle_proof.spend_condition = pkh_condition(digest_of(1));
        w.lock_merkle_proof.proof.root = digest_of(2);
        edit(w);
        cases.push_back({name, std::move(w)});
    };
    add("standard lock, unsigned", [](Witness&) {});
    // The stub form is told from the full one by its noun shape, so its word count needs a case of
    // its own.
    add("stub proof", [](Witness& w) { w.lock_merkle_proof.full = false; });
    add("proof path of three", [](Witness& w) {
        // Axis 12 fits a path of three, as 12 halves to 6, 3 and 1. Each digest on the path adds
        // five leaves.
        w.lock_merkle_proof.axis = 12;
        w.lock_merkle_proof.proof.path = {digest_of(3), digest_of(4), digest_of(5)};
    });
    add("2-of-3 pkh", [](Witness& w) {
        w.lock_merkle_proof.spend_condition = SpendCondition{{LockPrimitive::pkh(2, {digest_of(6), digest_of(7), digest_of(8)})}};
    });
    add("every primitive", [](Witness& w) {
        // One bound is set in each range. A set bound is [~ value], two leaves, and an unset one
        // is a single null, so both forms are counted here.
        TimelockRange rel{std::uint64_t{5}, std::nullopt}, abs{std::nullopt, std::uint64_t{900}};
        w.lock_merkle_proof.spend_condition = SpendCondition{
            {LockPrimitive::pkh(1, {digest_of(6)}), LockPrimitive::tim(rel, abs), LockPrimitive::hax({digest_of(9), digest_of(10)}),
             LockPrimitive::brn()}};
    });
    add("empty timelock and hash lock", [](Witness& w) {
        w.lock_merkle_proof.spend_condition = SpendCondition{{LockPrimitive::tim({}, {}), LockPrimitive::hax({})}};
    });
    // A failed ASSERT_TRUE returns from this lambda alone; add would still store the case, with
    // the test marked as failed.
    add("one signature", [&](Witness& w) { ASSERT_TRUE(w.pkh_signatures.put(k1.pk.to_hash(), {k1.pk, sig}).ok()); });
    add("two signatures, preimages, tim", [&](Witness& w) {
        ASSERT_TRUE(w.pkh_signatures.put(k1.pk.to_hash(), {k1.pk, sig}).ok());
        ASSERT_TRUE(w.pkh_signatures.put(k2.pk.to_hash(), {k2.pk, sig}).ok());
        // The values are a nested noun and a bare atom, so leaves inside a preimage must be
        // counted as well as its key. They are built in slab, which is declared before cases and
        // therefore destroyed after it.
        ASSERT_TRUE(w.hax.put(digest_of(11), UntypedNoun(slab.tuple({Noun::direct(1), slab.list({Noun::direct(2)})}))).ok());
        ASSERT_TRUE(w.hax.put(digest_of(12), UntypedNoun(Noun::direct(7))).ok());
        w.tim = 77;
    });
    for (const Case& c : cases) {
        NounSlab s;
        EXPECT_EQ(witness_words(c.w), count_leaves_from_noun(c.w.to_noun(s))) << c.name;
    }
}

// One spend: its seeds given, an unsigned witness of the standard lock.
SpendsV1 one_spend(const std::vector<SeedV1>& seeds, std::uint64_t salt = 0) {
    SpendV1 sp;
    sp.witness.lock_merkle_proof = build_lock_merkle_proof(pkh_condition(digest_of(1)), 1).value();
    // EXPECT_TRUE is used because ASSERT_TRUE compiles only in functions that return void.
    for (const auto& seed : seeds) EXPECT_TRUE(sp.seeds.put(seed).ok());
    SpendsV1 m;
    // The salt goes into the spend's name. Tests that merge two of these maps pass different
    // salts, so that one spend does not replace the other under the same key.
    EXPECT_TRUE(m.put(test_name(digest_of(1), salt), Spend::v1(sp)).ok());
    return m;
}

TEST(FeeRule, UnsignedSpendWithoutNoteDataPaysAtLeastTheFloor) {
    SpendsV1 m = one_spend({test_seed(digest_of(2), 10, digest_of(3), false)});
    EXPECT_EQ(count_seed_words(m), 1u);  // the empty map ~
    // [lmp ~ ~ 0]: the proof [full [cond [axis [root ~]]]] and three atoms.
    NounSlab s;
    Noun w = m.tap()[0].second.as_v1()->witness.to_noun(s);
    EXPECT_EQ(count_witness_words(m), count_leaves_from_noun(w));
    EXPECT_GE(calculate_min_fee(m), 256u);
    // One seed word costs 16384 and the witness words are added at 4096 each, so the sum is above
    // the floor and the floor plays no part.
    EXPECT_EQ(calculate_min_fee(m), 16384 + 4096 * count_witness_words(m));
}

TEST(FeeRule, SameLockRootAcrossSpendsCountsNoteDataOnce) {
    SeedV1 a = test_seed(digest_of(2), 10, digest_of(3));
    SeedV1 b = test_seed(digest_of(2), 20, digest_of(4));  // same lock root and note data
    SpendsV1 m = one_spend({a}, 0);
    SpendsV1 other = one_spend({b}, 1);
    auto e = other.tap()[0];
    ASSERT_TRUE(m.put(e.first, e.second).ok());
    NounSlab s;
    std::uint64_t once = count_leaves_from_noun(a.note_data.to_noun(s));
    // Both seeds carry equal note data under one lock root, so adding per seed would give 2 *
    // once.
    EXPECT_EQ(count_seed_words(m), once);

    // Different note data under the same lock root: the union of entries.
    SeedV1 c = test_seed(digest_of(2), 30, digest_of(5));
    ASSERT_TRUE(c.note_data.put("memo", UntypedNoun(Noun::direct(77))).ok());
    SpendsV1 m2 = one_spend({a}, 0);
    auto e2 = one_spend({c}, 2).tap()[0];
    ASSERT_TRUE(m2.put(e2.first, e2.second).ok());
    // The data of c holds every entry of a plus "memo", so the union of the two is exactly c's
    // map.
    EXPECT_EQ(count_seed_words(m2), count_leaves_from_noun(c.note_data.to_noun(s)));
    // Two different lock roots count separately.
    SeedV1 d = test_seed(digest_of(8), 30, digest_of(5));
    SpendsV1 m3 = one_spend({a, d});
    EXPECT_EQ(count_seed_words(m3), 2 * once);
}

TEST(FeeRule, SignatureEntryRaisesWitnessWordsByItsLeaves) {
    TestKey k = test_key(6);
    SpendsV1 m = one_spend({test_seed(digest_of(2), 10, digest_of(3))});
    std::uint64_t w0 = count_witness_words(m);
    std::uint64_t fee0 = calculate_min_fee(m);
    auto e = m.tap()[0];
    auto signed_spend = sign_spend_v1(*e.second.as_v1(), k.sk, k.pk).value();
    // The name is already in the map, so this put replaces the unsigned spend instead of adding a
    // second one.
    ASSERT_TRUE(m.put(e.first, signed_spend).ok());
    // [[pkh [pubkey signature]] ~ ~] replaces ~: 5 + 13 + 16 + 2 leaves for 1.
    EXPECT_EQ(count_witness_words(m), w0 + 5 + 13 + 16 + 2 - 1);
    // Signing leaves the seeds alone, so the fee grows by the witness part only: 35 words * 4096 =
    // 143360.
    EXPECT_EQ(calculate_min_fee(m), fee0 + 35 * 4096);
}

TEST(FeeRule, LargeAtomValueIsOneWord) {
    NounSlab s;
    SeedV1 a = test_seed(digest_of(2), 10, digest_of(3), false);
    ASSERT_TRUE(a.note_data.put("blob", UntypedNoun(s.atom(mpz_class("1") << 4000))).ok());
    // A seed holding an atom over 64 bits cannot be ordered for insertion, so
    // the set noun is written by hand, as a received spend would carry it.
    SpendsV1 m = one_spend({});
    SpendV1 sp = *m.tap()[0].second.as_v1();
    // A set node is [item left right]; with both branches null this is a set of one seed.
    Noun seeds = s.tuple({a.to_noun(s), Noun(), Noun()});
    Noun spend = s.tuple({sp.witness.to_noun(s), seeds, Noun::direct(5)});
    auto decoded = SpendV1::from_noun(spend);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    SpendsV1 m2;
    ASSERT_TRUE(m2.put(m.tap()[0].first, Spend::v1(*decoded)).ok());
    // [[key value] ~ ~]: key, value, two nulls.
    EXPECT_EQ(count_seed_words(m2), 4u);
}

}  // namespace
}  // namespace pellacor::tx
