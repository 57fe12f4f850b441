/*
 * Checks how payments are planned from a set of notes: which notes a signer may spend, how their
 * assets are split into fee, payments and change, and how the fee settles once signatures are
 * counted. Input notes come from note_under and outputs from payment; plan_spends turns both into
 * a map of spends for a given fee, and spend_of reads one spend back out of it. The tests of
 * converge_fee and max_payment build on this, with signed_fee as the measure of what a plan has to
 * pay once it is signed. Amounts are chosen so that each expected split can be worked out by hand.
 */
#include "pellacor/engine/planner.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "pellacor/codec/hash_memo.hpp"
#include "pellacor/engine/signing.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/fee.hpp"

namespace pellacor::engine {
namespace {

using namespace pellacor::engine::testing;
using tx::LockPrimitive;
using tx::NNoteV1;
using tx::SpendCondition;

// kSigner owns the notes to be spent, while kOther and kThird serve as recipients, foreign owners
// or plain digests. The three have to stay distinct: if kOther equalled kSigner, a payment would
// merge with the change and the foreign locks below would become spendable.
const Hash kSigner = some_hash(1);
const Hash kOther = some_hash(2);
const Hash kThird = some_hash(3);

// The first part of the name commits to the lock's hash and the second comes from the salt alone.
// Two notes under one lock therefore need different salts, or they share a name and count as
// duplicates. Without with_lock_entry the lock is known only through that hash.
NNoteV1 note_under(const SpendCondition& lock, std::uint64_t assets, std::uint64_t salt, std::uint64_t page = 10,
                   bool with_lock_entry = false) {
    NNoteV1 n;
    n.origin_page = page;
    n.name = tx::NName::of(tx::NName::first_v1(lock.to_hash()), some_hash(7000 + salt));
    if (with_lock_entry) {
        // EXPECT is used because ASSERT contains a bare return, which does not compile in a
        // function that returns a value.
        EXPECT_TRUE(n.note_data.put_lock(lock).ok());
    }
    n.assets = assets;
    return n;
}

// ---- seeds in spends --------------------------------------------------------------------

// The planner puts seeds into a spend's seed set; into an empty set only the
// seed's hashability is checked, and the seed's own check (through the note
// data hash when a memo is open) must fail exactly when its noun's does.
TEST(Planner, SeedHashabilityCheckMatchesTheNoun) {
    NounSlab slab;
    tx::NoteData big_value;
    // Nine characters take nine bytes, one more than a 64-bit word holds, so the atom is too large
    // to hash although the map accepts it.
    ASSERT_TRUE(big_value.put("big", UntypedNoun(slab.cord("ninechars"))).ok());  // a 72-bit atom
    // Here the oversized atom is the key instead of the value. The tuple spells out a single map
    // node by hand: the key-value pair followed by two empty branches.
    auto long_key = tx::NoteData::from_noun(
        slab.tuple({slab.cell(slab.cord("ninechars"), Noun::direct(1)), Noun(), Noun()}));
    ASSERT_TRUE(long_key.ok()) << long_key.error();
    struct Case {
        const char* label;
        tx::NoteData data;
        bool hashable;
    };
    const std::vector<Case> cases = {
        {"empty note data", tx::NoteData{}, true},
        {"lock entry", payment(kOther, 1, false).note_data, true},
        {"value with a 72-bit atom", big_value, false},
        {"key of nine bytes", *long_key, false},
    };
    // Both passes expect the same results, so an open memo may change how a hash is found but not
    // whether it can be found.
    for (bool memo : {false, true}) {
        // The optional lets the first pass run with no scope at all. In the second the scope opens
        // before the cases and stays open across them, closing at the end of the iteration.
        std::optional<HashMemoScope> scope;
        if (memo) scope.emplace();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (memo ? ", memo open" : ", no memo"));
            tx::SeedV1 seed{std::nullopt, kOther, c.data, 5, kThird};
            NounSlab s;
            // The noun's own check is the reference; the typed check and the set insertion below
            // must agree with it.
            EXPECT_EQ(zkey_hashable(seed.to_noun(s)).ok(), c.hashable);
            auto got = ZKeyHashable<tx::SeedV1>::check(seed);
            EXPECT_EQ(got.ok(), c.hashable);
            if (!got.ok()) {
                // The error must be the shared constant, so that the typed path reports the same
                // reason for either oversized key or oversized value.
                EXPECT_EQ(got.error(), HASH_ATOM_TOO_LARGE);
            }
            tx::SeedsV1 seeds;
            EXPECT_EQ(seeds.put(seed).ok(), c.hashable);
        }
    }
    // Names are lists of digests: always hashable, as their nouns say.
    const Hash top{{~std::uint64_t{0}, 1, 2, 3, 4}};
    // The names hold zero, one, two and three digests, so the check has to cope with lengths other
    // than the usual two. The first limb of top is the largest 64-bit value, which still fits one
    // word.
    for (const tx::NName& name : {tx::NName{}, tx::NName{{top}}, tx::NName::of(top, kOther), tx::NName{{top, kOther, kThird}}}) {
        NounSlab s;
        EXPECT_TRUE(zkey_hashable(name.to_noun(s)).ok()) << name.hashes.size();
        EXPECT_TRUE(ZKeyHashable<tx::NName>::check(name).ok()) << name.hashes.size();
    }
}

// ---- spendability ---------------------------------------------------------------------

TEST(Planner, SpendableLockTable) {
    const SpendCondition standard = pkh_lock(kSigner);
    const SpendCondition coinbase = coinbase_lock(kSigner);
    // This lock lists the signer, but a single key cannot meet its threshold of two.
    const SpendCondition multisig{{LockPrimitive::pkh(2, {kSigner, kOther, kThird})}};
    const SpendCondition with_hax{{LockPrimitive::pkh(1, {kSigner}), LockPrimitive::hax({kOther})}};
    const SpendCondition with_brn{{LockPrimitive::pkh(1, {kSigner}), LockPrimitive::brn()}};
    // The second argument holds the absolute range. Height 500 satisfies its lower bound of 5, so
    // the refusal expected below comes from the missing pkh and not from the timelock.
    const SpendCondition tim_only{{LockPrimitive::tim({std::nullopt, std::nullopt}, {5, std::nullopt})}};
    const SpendCondition abs_window{
        {LockPrimitive::pkh(1, {kSigner}), LockPrimitive::tim({}, {tx::TimelockRange{20, 50}})}};

    // The name still commits to the standard lock, which the signer could spend if the entry were
    // absent. A stored lock that contradicts the name has to make the note unspendable, not be
    // passed over in favour of a guess.
    NNoteV1 mismatched = note_under(standard, 1, 1, 10, false);
    EXPECT_TRUE(mismatched.note_data.put_lock(multisig).ok());  // stored lock is not the name's lock
    NNoteV1 garbage_lock = note_under(standard, 1, 2);
    // An entry that is present but does not decode is treated like the mismatch above: there is no
    // falling back to the standard lock, even though the name would match it.
    EXPECT_TRUE(garbage_lock.note_data.put("lock", UntypedNoun(Noun::direct(7))).ok());
    NNoteV1 nameless = note_under(standard, 1, 3);
    nameless.name.hashes.clear();
    NNoteV1 one_part = note_under(standard, 1, 4);
    // The remaining part is still the hash of the standard lock, so this note is refused for the
    // length of its name alone.
    one_part.name.hashes.pop_back();

    struct Case {
        const char* label;
        NNoteV1 note;
        // An empty height means the chain height is unknown. Locks without a time condition are
        // still spendable then, while those with one are refused.
        std::optional<std::uint64_t> height;
        std::optional<SpendCondition> expected;
    };
    // Coinbase notes need an age of 100: with origin 1000, height 1099 gives 99 and fails, 1100
    // gives 100 and passes. Height 999 lies below the origin, where a plain unsigned subtraction
    // would wrap to a huge age and wrongly pass. The absolute window 20 to 50 includes its upper
    // end, so 50 passes while 51 and 19 fail.
    const std::vector<Case> cases = {
        {"standard, no lock entry, height unknown", note_under(standard, 1, 10), std::nullopt, standard},
        {"standard with lock entry", note_under(standard, 1, 11, 10, true), 500, standard},
        {"someone else's standard lock", note_under(pkh_lock(kOther), 1, 12), 500, std::nullopt},
        {"someone else's lock in note data", note_under(pkh_lock(kOther), 1, 13, 10, true), 500, std::nullopt},
        {"coinbase, height unknown", note_under(coinbase, 1, 14, 1000), std::nullopt, std::nullopt},
        {"coinbase, age 99", note_under(coinbase, 1, 15, 1000), 1099, std::nullopt},
        {"coinbase, age 100", note_under(coinbase, 1, 16, 1000), 1100, coinbase},
        {"coinbase, origin above height", note_under(coinbase, 1, 17, 1000), 999, std::nullopt},
        {"2-of-3 multisig", note_under(multisig, 1, 18, 10, true), 500, std::nullopt},
        {"hash lock", note_under(with_hax, 1, 19, 10, true), 500, std::nullopt},
        {"burn", note_under(with_brn, 1, 20, 10, true), 500, std::nullopt},
        {"timelock only", note_under(tim_only, 1, 21, 10, true), 500, std::nullopt},
        {"absolute window, inside", note_under(abs_window, 1, 22, 10, true), 50, abs_window},
        {"absolute window, above", note_under(abs_window, 1, 23, 10, true), 51, std::nullopt},
        {"absolute window, below", note_under(abs_window, 1, 24, 10, true), 19, std::nullopt},
        {"absolute window, height unknown", note_under(abs_window, 1, 25, 10, true), std::nullopt, std::nullopt},
        {"stored lock does not match the name", mismatched, 500, std::nullopt},
        {"undecodable lock entry", garbage_lock, 500, std::nullopt},
        {"empty name", nameless, 500, std::nullopt},
        {"one-part name", one_part, 500, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = spendable_lock(c.note, kSigner, c.height);
        // Presence is compared first, so the values are read only when both sides hold a lock.
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.label;
        if (got && c.expected) {
            EXPECT_EQ(*got, *c.expected) << c.label;
        }
    }
}

// Privacy changes only the note data: both outputs pay the same lock root, but the private one
// does not reveal the lock behind it.
TEST(Planner, PaymentCarriesLockUnlessPrivate) {
    Output pub = payment(kOther, 77, false);
    EXPECT_EQ(pub.lock_root, pkh_lock(kOther).to_hash());
    EXPECT_EQ(pub.amount, 77u);
    // This must be an ASSERT, since the pointer is dereferenced a few lines further down.
    ASSERT_NE(pub.note_data.get("lock"), nullptr);
    EXPECT_EQ(pub.note_data.size(), 1u);
    auto lock = pub.note_data.get("lock")->to_typed<tx::LockData>();
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(lock->condition, pkh_lock(kOther));

    Output priv = payment(kOther, 77, true);
    EXPECT_EQ(priv.lock_root, pub.lock_root);
    EXPECT_TRUE(priv.note_data.empty());
}

// Pins the two values because other cases rely on them by number: 744 plus a fee of 256 uses up a
// note of 1,000, and a balance of 256 leaves nothing to pay out.
TEST(Planner, FeeConstants) {
    EXPECT_EQ(tx::get_min_network_fee(), 256u);
    EXPECT_EQ(tx::get_base_fee_per_word(), 16384u);
}

// ---- plan_spends ------------------------------------------------------------------------

const tx::SpendV1& spend_of(const tx::SpendsV1& spends, const NNoteV1& n) {
    const tx::Spend* s = spends.get(n.name);
    EXPECT_NE(s, nullptr);
    // Stands in when the lookup fails, so a missing spend is reported as a test failure and the
    // caller goes on with an empty spend instead of a null pointer.
    static const tx::SpendV1 empty;
    return s && s->as_v1() ? *s->as_v1() : empty;
}

// Payment and fee need 1,256, which one note of 10,000 covers, so exactly one of two equal notes
// is picked. Running both orders shows that the first in the caller's list wins, not the one whose
// name happens to sort first.
TEST(Planner, EqualAssetsKeepCallerOrder) {
    const SpendCondition standard = pkh_lock(kSigner);
    NNoteV1 a = note_under(standard, 10'000, 1);
    NNoteV1 b = note_under(standard, 10'000, 2);
    std::vector<Output> outs{payment(kOther, 1'000, false)};
    for (bool a_first : {true, false}) {
        std::vector<NNoteV1> notes = a_first ? std::vector<NNoteV1>{a, b} : std::vector<NNoteV1>{b, a};
        auto spends = plan_spends(notes, outs, 256, kSigner, false, std::nullopt);
        ASSERT_TRUE(spends.ok()) << spends.error();
        ASSERT_EQ(spends->size(), 1u) << "a_first=" << a_first;
        EXPECT_TRUE(spends->contains(notes[0].name)) << "a_first=" << a_first;
    }
}

// Notes are used by falling assets whatever their order in the list. Here 5,000 plus 3,000 already
// covers 6,700, so the note of 1,000 stays untouched.
TEST(Planner, LargestFirstFeeFirstThenOutputsInOrder) {
    const SpendCondition standard = pkh_lock(kSigner);
    NNoteV1 small = note_under(standard, 1'000, 1);
    NNoteV1 big = note_under(standard, 5'000, 2);
    NNoteV1 mid = note_under(standard, 3'000, 3);
    const Output p1 = payment(kOther, 2'500, false);
    const Output p2 = payment(kThird, 3'000, true);
    // needed = 1'200 + 5'500 = 6'700: big pays fee 1'200 + 2'500 to p1 + 1'300 to p2;
    // mid pays the remaining 1'700 to p2 and 1'300 change.
    auto spends = plan_spends({small, big, mid}, {p1, p2}, 1'200, kSigner, false, std::nullopt);
    ASSERT_TRUE(spends.ok()) << spends.error();
    ASSERT_EQ(spends->size(), 2u);
    EXPECT_FALSE(spends->contains(small.name));

    const tx::SpendV1& s_big = spend_of(*spends, big);
    EXPECT_EQ(s_big.fee, 1'200u);
    // Gifts are summed per lock root, which makes the comparison independent of the order in which
    // the seed set yields its seeds. A payment split over two notes shows up as one share in each
    // spend.
    std::map<std::string, std::uint64_t> gifts;
    for (const tx::SeedV1& seed : s_big.seeds.tap()) {
        gifts[seed.lock_root.to_b58()] += seed.gift;
        // Each seed names the hash of the note that pays for it, so the two parts of p2 have
        // different parents.
        EXPECT_EQ(seed.parent_hash, big.to_hash());
        EXPECT_FALSE(seed.output_source.has_value());
    }
    EXPECT_EQ(gifts, (std::map<std::string, std::uint64_t>{{p1.lock_root.to_b58(), 2'500}, {p2.lock_root.to_b58(), 1'300}}));

    const tx::SpendV1& s_mid = spend_of(*spends, mid);
    EXPECT_EQ(s_mid.fee, 0u);
    gifts.clear();
    const Hash change_root = pkh_lock(kSigner).to_hash();
    for (const tx::SeedV1& seed : s_mid.seeds.tap()) {
        gifts[seed.lock_root.to_b58()] += seed.gift;
        if (seed.lock_root == change_root) {
            // Note data does not depend on the amount, so a payment of 1 to the signer gives the
            // data expected of the 1,300 change.
            EXPECT_EQ(seed.note_data, payment(kSigner, 1, false).note_data);
        }
        if (seed.lock_root == p2.lock_root) {
            // The split payment stays private in its second part as well.
            EXPECT_TRUE(seed.note_data.empty());
        }
    }
    EXPECT_EQ(gifts, (std::map<std::string, std::uint64_t>{{p2.lock_root.to_b58(), 1'700}, {change_root.to_b58(), 1'300}}));

    // The witness: the full proof of the one-leaf lock tree, no signatures, tim 0.
    EXPECT_TRUE(s_mid.witness.lock_merkle_proof.full);
    EXPECT_EQ(s_mid.witness.lock_merkle_proof.axis, 1u);
    EXPECT_TRUE(s_mid.witness.lock_merkle_proof.proof.path.empty());
    EXPECT_EQ(s_mid.witness.lock_merkle_proof.proof.root, standard.to_hash());
    EXPECT_EQ(s_mid.witness.lock_merkle_proof.spend_condition, standard);
    EXPECT_TRUE(s_mid.witness.pkh_signatures.empty());
    EXPECT_EQ(s_mid.witness.tim, 0u);
    EXPECT_EQ(spends->get(mid.name)->version, 1u);
}

// Payment and fee need 1,000 of the 1,100 available. The note of 600 goes wholly to the fee and
// gets no seeds; the note of 500 pays the other 300 of the fee, the payment of 100 and a change of
// 100. A note that is used up must not produce a seed with a gift of zero.
TEST(Planner, FeeSpreadsOverNotesAndUsedUpNoteHasNoChange) {
    const SpendCondition standard = pkh_lock(kSigner);
    NNoteV1 a = note_under(standard, 600, 1);
    NNoteV1 b = note_under(standard, 500, 2);
    auto spends = plan_spends({a, b}, {payment(kOther, 100, false)}, 900, kSigner, false, std::nullopt);
    ASSERT_TRUE(spends.ok()) << spends.error();
    EXPECT_EQ(spend_of(*spends, a).fee, 600u);
    EXPECT_TRUE(spend_of(*spends, a).seeds.empty());
    EXPECT_EQ(spend_of(*spends, b).fee, 300u);
    EXPECT_EQ(spend_of(*spends, b).seeds.size(), 2u);  // payment and change
}

TEST(Planner, ChangeFollowsPrivacyAndMergesWithSelfPayment) {
    const SpendCondition coinbase = coinbase_lock(kSigner);
    // Origin 0 and the height of 200 passed below make the coinbase old enough to spend.
    NNoteV1 n = note_under(coinbase, 10'000, 1, 0);  // spent note's lock is not the change lock
    const Hash change_root = pkh_lock(kSigner).to_hash();
    struct Case {
        const char* label;
        std::vector<Output> outputs;
        bool priv;
        std::size_t seeds;
        bool change_has_lock;
    };
    // A payment to the signer has the same lock root as the change, so both end up in one seed.
    // This works only if their note data agree, which is why the private payment is paired with
    // private change.
    const std::vector<Case> cases = {
        {"public change", {payment(kOther, 1'000, false)}, false, 2, true},
        {"private change", {payment(kOther, 1'000, true)}, true, 2, false},
        {"self payment merges with change", {payment(kSigner, 1'000, false)}, false, 1, true},
        {"private self payment merges", {payment(kSigner, 1'000, true)}, true, 1, false},
    };
    for (const Case& c : cases) {
        auto spends = plan_spends({n}, c.outputs, 500, kSigner, c.priv, 200);
        ASSERT_TRUE(spends.ok()) << c.label << ": " << spends.error();
        const tx::SpendV1& s = spend_of(*spends, n);
        EXPECT_EQ(s.seeds.size(), c.seeds) << c.label;
        // The witness must prove the coinbase lock of the spent note, although the change goes to
        // the plain pkh lock.
        EXPECT_EQ(s.witness.lock_merkle_proof.spend_condition, coinbase) << c.label;
        std::uint64_t to_self = 0;
        for (const tx::SeedV1& seed : s.seeds.tap()) {
            if (seed.lock_root != change_root) continue;
            to_self += seed.gift;
            EXPECT_EQ(seed.note_data.get("lock") != nullptr, c.change_has_lock) << c.label;
        }
        // From 10,000 the fee takes 500 and the payment 1,000, leaving 8,500 as change. When the
        // payment goes to the signer too, its 1,000 comes back in the same seed, making 9,500.
        EXPECT_EQ(to_self, c.seeds == 1 ? 9'500u : 8'500u) << c.label;
    }
}

TEST(Planner, PlanErrors) {
    const SpendCondition standard = pkh_lock(kSigner);
    NNoteV1 a = note_under(standard, 1'000, 1);
    NNoteV1 foreign = note_under(pkh_lock(kOther), 1'000'000, 2);
    NNoteV1 foreign_dup = foreign;
    // Only the assets differ; the name is the same, and the name is what makes it a duplicate.
    foreign_dup.assets = 5;
    NNoteV1 huge1 = note_under(standard, std::numeric_limits<std::uint64_t>::max() - 10, 3);
    NNoteV1 huge2 = note_under(standard, 100, 4);
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* label;
        std::vector<NNoteV1> notes;
        std::vector<Output> outputs;
        std::uint64_t fee;
        const char* error;
    };
    // The duplicate check covers notes the signer cannot spend. The inputs are summed over the
    // spendable notes before picking: the first huge note alone would pay 257, yet the sum still
    // overflows. A foreign note adds nothing, so 745 plus 256 is one more than the 1,000 at hand.
    // In the last case the private payment has no lock entry and the public change has one, so
    // they cannot merge.
    const std::vector<Case> cases = {
        {"amounts overflow", {a}, {payment(kOther, max - 10, false), payment(kOther, 20, false)}, 0,
         "transaction amount overflow"},
        {"fee overflows the amounts", {a}, {payment(kOther, max, false)}, 1, "transaction amount overflow"},
        {"duplicate among unspendable notes", {a, foreign, foreign_dup}, {payment(kOther, 1, false)}, 256,
         "duplicate input note"},
        {"inputs overflow", {huge1, huge2}, {payment(kOther, 1, false)}, 256, "input amount overflow"},
        {"foreign note is not counted", {a, foreign}, {payment(kOther, 745, false)}, 256,
         "insufficient funds for payments and network fee"},
        {"conflicting note data for own lock", {a}, {payment(kSigner, 10, true)}, 256,
         "conflicting note data for the same output lock"},
    };
    for (const Case& c : cases) {
        auto r = plan_spends(c.notes, c.outputs, c.fee, kSigner, false, 500);
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error(), c.error) << c.label;
    }
    // Exactly enough is fine.
    EXPECT_TRUE(plan_spends({a, foreign}, {payment(kOther, 744, false)}, 256, kSigner, false, 500).ok());
}

// ---- fees ---------------------------------------------------------------------------------

TEST(Planner, SignedFeeMatchesRealSignatures) {
    // A real key is needed here, since the signatures have to be made and not merely sized.
    auto keys = signer_keys_from_secret(SecretBytes(std::vector<std::uint8_t>(32, 0x21)));
    ASSERT_TRUE(keys.ok()) << keys.error();
    const SpendCondition standard = pkh_lock(keys->pkh);
    std::vector<NNoteV1> notes{note_under(standard, 50'000, 1), note_under(standard, 40'000, 2),
                               note_under(standard, 30'000, 3)};
    // Payments and fee come to 91,000, just above the 90,000 of the two larger notes. That brings
    // in the third note and so a third signature to account for.
    auto spends = plan_spends(notes, {payment(kOther, 80'000, false), payment(kThird, 5'000, true)}, 6'000, keys->pkh,
                              false, std::nullopt);
    ASSERT_TRUE(spends.ok()) << spends.error();
    ASSERT_EQ(spends->size(), 3u);

    tx::SpendsV1 signed_spends;
    for (auto& [name, spend] : spends->tap()) {
        auto digest = spend.as_v1()->compute_sig_hash();
        auto sig = sign_digest(keys->private_key, keys->public_key, digest);
        ASSERT_TRUE(sig.ok()) << sig.error();
        // The signature goes into a copy, so the plan stays unsigned for the call of signed_fee
        // below.
        tx::Spend s = spend;
        ASSERT_TRUE(s.as_v1()->witness.pkh_signatures.put(keys->pkh, tx::PkhSignatureValue{keys->public_key, *sig}).ok());
        ASSERT_TRUE(signed_spends.put(name, s).ok());
    }
    // signed_fee is given the unsigned plan and only the pkh, yet must arrive at the minimum fee
    // of the map with the real signatures in it.
    EXPECT_EQ(signed_fee(*spends, keys->pkh), tx::calculate_min_fee(signed_spends));
    // Guards against a signed_fee that ignores the signatures: the unsigned map has to cost
    // strictly less.
    EXPECT_GT(signed_fee(*spends, keys->pkh), tx::calculate_min_fee(*spends));
}

// Fee and plan depend on each other: a higher fee can draw in another note, whose spend and
// signature raise the fee again. The test therefore checks what must hold at the end, not a fixed
// amount.
TEST(Planner, ConvergedPlanPaysItsSignedFee) {
    const SpendCondition standard = pkh_lock(kSigner);
    std::vector<NNoteV1> notes;
    // Assets cycle through 2,000,000, 2,001,000 and 2,002,000, giving groups of equal notes. The
    // payments total 7,500,000, more than any three notes hold, so at least four are needed.
    for (std::uint64_t i = 0; i < 12; ++i) notes.push_back(note_under(standard, 2'000'000 + 1'000 * (i % 3), i));
    const std::vector<Output> outs{payment(kOther, 6'000'000, false), payment(kThird, 1'500'000, false)};
    for (bool priv : {false, true}) {
        auto plan = converge_fee(notes, outs, kSigner, PlanOptions{std::nullopt, priv});
        ASSERT_TRUE(plan.ok()) << plan.error();
        // The plan may pay more than its signed fee but not less.
        EXPECT_GE(plan->fee, signed_fee(plan->spends, kSigner)) << "priv=" << priv;
        std::uint64_t fees = 0, in = 0, out = 0;
        for (auto& [name, spend] : plan->spends.tap()) {
            fees += spend.as_v1()->fee;
            // Names are unique here, so each spend adds the assets of exactly one note.
            for (const NNoteV1& n : notes)
                if (n.name == name) in += n.assets;
            for (const tx::SeedV1& seed : spend.as_v1()->seeds.tap()) out += seed.gift;
        }
        EXPECT_EQ(fees, plan->fee) << "priv=" << priv;
        EXPECT_EQ(in, out + fees) << "priv=" << priv;  // value is conserved
    }
}

TEST(Planner, ExactBalanceUsesSurplusWithoutChange) {
    const SpendCondition standard = pkh_lock(kSigner);
    const Output pay = payment(kOther, 100'000, false);
    // The signed fee of a one-seed spend does not depend on the fee amount.
    const std::uint64_t no_change_fee = [&] {
        // Input equals payment plus fee, so the plan has one seed and no change. Its signed fee is
        // then what such a spend really costs, whatever fee was passed in.
        auto s = plan_spends({note_under(standard, 100'000 + 5'000, 1)}, {pay}, 5'000, kSigner, false, std::nullopt);
        EXPECT_TRUE(s.ok());
        return signed_fee(*s, kSigner);
    }();
    // Makes sure the balance built from this fee is not just the case of the fixed minimum of 256.
    ASSERT_GT(no_change_fee, 256u);

    // The balance covers the payment and the fee of a spend without change, and nothing else. A
    // lower trial fee would leave a surplus as change, whose seed makes the spend dearer; the
    // search must instead give that surplus to the fee.
    NNoteV1 exact = note_under(standard, 100'000 + no_change_fee, 2);
    auto plan = converge_fee({exact}, {pay}, kSigner, PlanOptions{});
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(plan->fee, no_change_fee);
    const tx::SpendV1& s = spend_of(plan->spends, exact);
    ASSERT_EQ(s.seeds.size(), 1u);
    EXPECT_EQ(s.seeds.tap()[0].lock_root, pay.lock_root);
    EXPECT_EQ(s.fee, no_change_fee);

    // One unit less and no plan exists, which shows the fee above is the true limit.
    NNoteV1 short_by_one = note_under(standard, 100'000 + no_change_fee - 1, 3);
    auto fail = converge_fee({short_by_one}, {pay}, kSigner, PlanOptions{});
    ASSERT_FALSE(fail.ok());
    EXPECT_EQ(fail.error(), "insufficient funds for payments and network fee");
}

// Tests the result from both sides: the amount itself can be planned, one unit more cannot.
TEST(Planner, MaxPaymentIsTheLargestPlannableAmount) {
    const SpendCondition standard = pkh_lock(kSigner);
    // The foreign note must not count. The coinbase of origin 100 counts only at height 200, where
    // its age is 100: the balance is 1,700,000 with the height unknown and 2,400,000 with it.
    std::vector<NNoteV1> notes{note_under(standard, 900'000, 1), note_under(standard, 800'000, 2),
                               note_under(pkh_lock(kOther), 5'000'000, 3), note_under(coinbase_lock(kSigner), 700'000, 4, 100)};
    for (std::optional<std::uint64_t> height : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(200)}) {
        for (bool priv : {false, true}) {
            const std::string label = std::string("height=") + (height ? "200" : "unknown") + " priv=" + (priv ? "1" : "0");
            PlanOptions opts{height, priv};
            auto max = max_payment(kSigner, notes, kThird, opts);
            ASSERT_TRUE(max.ok()) << label << ": " << max.error();
            const std::uint64_t balance = height ? 2'400'000 : 1'700'000;
            // Strictly less, because some of the balance has to go to the fee.
            EXPECT_LT(*max, balance) << label;
            EXPECT_TRUE(converge_fee(notes, {payment(kThird, *max, priv)}, kSigner, opts).ok()) << label;
            auto over = converge_fee(notes, {payment(kThird, *max + 1, priv)}, kSigner, opts);
            EXPECT_FALSE(over.ok()) << label;
        }
    }
}

TEST(Planner, MaxPaymentErrors) {
    const SpendCondition standard = pkh_lock(kSigner);
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* label;
        std::vector<NNoteV1> notes;
        const char* error;
    };
    // 200 plus 56 is exactly the minimum fee and leaves nothing to pay. A balance of 257 passes
    // that minimum by one but still falls short of the fee for a signed spend. Having no spendable
    // notes gives the same error as a balance that is too small.
    const std::vector<Case> cases = {
        {"balance of 256", {note_under(standard, 200, 1), note_under(standard, 56, 2)}, "balance does not cover the network fee"},
        {"no spendable notes", {note_under(pkh_lock(kOther), 1'000'000, 3)}, "balance does not cover the network fee"},
        {"balance overflow", {note_under(standard, max, 4), note_under(standard, 1, 5)}, "balance overflow"},
        {"fee above a small balance", {note_under(standard, 257, 6)}, "balance does not cover the network fee"},
    };
    for (const Case& c : cases) {
        auto r = max_payment(kSigner, c.notes, kOther, PlanOptions{});
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error(), c.error) << c.label;
    }
}

TEST(Planner, DecodeFieldHash) {
    const Hash ok = some_hash(42);
    auto back = decode_field_hash(ok.to_b58());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, ok);
    // The field's modulus is the smallest limb value that is out of range, so the text decodes as
    // base58 and fails only at the range check.
    Hash big{{0, 0, 0, 0, GOLDILOCKS_P}};
    auto r = decode_field_hash(big.to_b58());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "hash exceeds field size");
    // None of these four characters is in the base58 alphabet; the decoder's own error must come
    // through unchanged.
    auto bad = decode_field_hash("0OIl");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), Hash::from_b58("0OIl").error());
}

}  // namespace
}  // namespace pellacor::engine
