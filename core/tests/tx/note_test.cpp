// Names, notes, locks and seeds: noun shapes, decoding texts and digests.
#include <algorithm>
#include <fstream>

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/note.hpp"
#include "test_util.hpp"

namespace pellacor::tx {
namespace {

// Pins the noun shape, the decoding texts and the digests of the records that make up a
// transaction, from locks and names to seeds, notes and lock proofs. Round trips encode a typed
// value into a NounSlab, decode it and compare the value or its jam. Expected digests are rebuilt
// from Hashable constructors, so a change in the layout a record hashes shows up as a mismatch.
// Rejected nouns go through expect_decode_errors, which compares the whole error text. The last
// test checks that map keys sort the same from typed values as from their nouns.
TEST(BridgeLock, HashesToCanonicalRootInEveryInsertionOrder) {
    nlohmann::json j = load_json("bridge_lock.json");
    std::vector<Hash> addrs;
    for (const auto& a : j["addresses"]) addrs.push_back(Hash::from_b58(a.get<std::string>()).value());
    const std::string want = j["lockRoot"].get<std::string>();
    // The order must start ascending: std::next_permutation stops after the last arrangement in
    // sorted order, so any other start would skip some.
    std::vector<int> order{0, 1, 2, 3, 4};
    int permutations = 0;
    do {
        std::vector<Hash> ordered;
        for (int i : order) ordered.push_back(addrs[i]);
        SpendCondition cond{{LockPrimitive::pkh(j["threshold"].get<std::uint64_t>(), ordered)}};
        ASSERT_EQ(cond.to_hash().to_b58(), want) << "insertion order #" << permutations;
        ++permutations;
    } while (std::next_permutation(order.begin(), order.end()));
    // Five addresses have 5! = 120 orders. The count proves that the loop went through all of them
    // and did not end early.
    EXPECT_EQ(permutations, 120);
}

TEST(BridgeLock, SameNounAndJamInEveryInsertionOrder) {
    nlohmann::json j = load_json("bridge_lock.json");
    std::vector<Hash> addrs;
    for (const auto& a : j["addresses"]) addrs.push_back(Hash::from_b58(a.get<std::string>()).value());
    NounSlab s;
    SpendCondition forward{{LockPrimitive::pkh(3, addrs)}};
    std::vector<Hash> rev(addrs.rbegin(), addrs.rend());
    SpendCondition backward{{LockPrimitive::pkh(3, rev)}};
    // Comparing the jams compares the full encoding, which is stricter than equal hashes: the set
    // inside the lock must have the same tree shape whichever address came first.
    EXPECT_EQ(jam(forward.to_noun(s)), jam(backward.to_noun(s)));
    // Decoded and re-encoded, the hash stays.
    auto back = SpendCondition::from_noun(forward.to_noun(s));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->to_hash().to_b58(), j["lockRoot"].get<std::string>());
    // Traversal order lists each address once.
    EXPECT_EQ(back->primitives[0].as_pkh()->h.tap().size(), 5u);
}


// ---- decoding texts -----------------------------------------------------------

struct DecodeCase {
    const char* name;
    // Atoms are decimal strings and arrays are cells. An array of more than two nests to the
    // right, so [a, b, c] stands for [a [b c]].
    nlohmann::json noun;
    // The complete text is compared, prefixes included, so rewording a decoder's message breaks
    // the case.
    const char* error;
};

// Works for any T whose from_noun returns a result with ok() and error().
template <class T>
void expect_decode_errors(const std::vector<DecodeCase>& cases) {
    for (const auto& c : cases) {
        NounSlab s;
        auto r = T::from_noun(noun_json(s, c.noun));
        // Reading error() makes sense only after a failed decode, so a noun that decodes ends the
        // helper here and the cases after it are not run.
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

// A spend-condition noun: [["pkh" [1 [digest ~ ~]]] ~].
nlohmann::json pkh_condition_json() {
    // The set holds one digest of five words, followed by its two empty branches; the outer "0"
    // ends the list of primitives. The threshold is 1.
    return nlohmann::json::array({nlohmann::json::array({"6843248", nlohmann::json::array({"1", nlohmann::json::array(
        {nlohmann::json::array({"1", "2", "3", "4", "5"}), "0", "0"})})}), "0"});
}

TEST(LockData, DecodingTexts) {
    // Each case breaks one thing, so the text shows which check fired. 18446744073709551616 is
    // 2^64, the first value that no longer fits a 64-bit version, and it gets another text than a
    // version that fits but is unknown.
    expect_decode_errors<LockData>({
        {"unknown version", nlohmann::json::array({"1", pkh_condition_json()}), "Unknown LockData version: 1"},
        {"cell version", nlohmann::json::array({nlohmann::json::array({"0", "0"}), pkh_condition_json()}), "LockData version must be an atom"},
        {"version over 64 bits", nlohmann::json::array({"18446744073709551616", pkh_condition_json()}), "LockData version too large"},
        {"atom", "0", "Expected cell, found atom"},
        {"condition not a list", nlohmann::json::array({"0", "5"}), "Custom error: spend-condition must be a list"},
    });
    NounSlab s;
    auto ok = LockData::from_noun(noun_json(s, nlohmann::json::array({"0", pkh_condition_json()})));
    ASSERT_TRUE(ok.ok()) << ok.error();
    ASSERT_EQ(ok->condition.primitives.size(), 1u);
    // The accepted noun shows that the helper condition used above is itself valid, so the
    // failures come from what each case changed.
    EXPECT_EQ(ok->condition.primitives[0].as_pkh()->m, 1u);
}

TEST(SpendCondition, DecodingTexts) {
    nlohmann::json brn = nlohmann::json::array({"7238242", "0"});  // "brn"
    // Errors inside a primitive carry the field names from the outside in: the option atom 5 sits
    // in min, within relative, and the text lists both in that order. A missing set leaves the
    // atom 1 where the cell [m set] is expected. An unknown tag and a cell as tag share one text.
    expect_decode_errors<SpendCondition>({
        {"improper list", nlohmann::json::array({brn, "5"}), "Custom error: spend-condition must be a list"},
        {"non-zero atom", "7", "Custom error: spend-condition must be a list"},
        {"unknown tag", nlohmann::json::array({nlohmann::json::array({"8026488", "0"}), "0"}), "Invalid enum variant"},  // "xyz"
        {"cell tag", nlohmann::json::array({nlohmann::json::array({nlohmann::json::array({"1", "2"}), "0"}), "0"}), "Invalid enum variant"},
        {"brn data cell", nlohmann::json::array({nlohmann::json::array({"7238242", "1", "2"}), "0"}), "Expected atom, found cell"},
        {"pkh missing set", nlohmann::json::array({nlohmann::json::array({"6843248", "1"}), "0"}), "Expected cell, found atom"},
        {"pkh m too large", nlohmann::json::array({nlohmann::json::array({"6843248", "18446744073709551616", "0"}), "0"}),
         "Failed to decode field m: Custom error: Atom too large for u64"},
        {"tim option atom 5", nlohmann::json::array({nlohmann::json::array({"7170420", nlohmann::json::array({"5", "0"}), nlohmann::json::array({"0", "0"})}), "0"}),
         "Failed to decode field relative: Failed to decode field min: Custom error: Invalid Option encoding"},
    });
}

TEST(SpendCondition, BrnEncodesZeroAndHashesLeafOfNull) {
    SpendCondition c{{LockPrimitive::brn()}};
    NounSlab s;
    Noun n = c.to_noun(s);
    // [["brn" 0] ~]
    ASSERT_TRUE(n.is_cell());
    // A tag is a cord with its first letter in the lowest byte: 98 + 114 * 256 + 110 * 65536 =
    // 7238242.
    EXPECT_EQ(n.head().head().as_u64(), std::optional<std::uint64_t>(7238242));
    EXPECT_TRUE(n.head().tail().same(Noun()));
    // Of the two nulls, the inner one is the data of brn and the outer one ends the list of
    // primitives. Both are hashed as leaves.
    Hash want = hash_hashable(Hashable::cell(Hashable::cell(Hashable::leaf_from_tas("brn"), Hashable::null()), Hashable::null())).value();
    EXPECT_EQ(c.to_hash(), want);
    auto back = SpendCondition::from_noun(n);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(back->primitives[0].is_brn());
}

TEST(SpendCondition, EmptyConditionHashesLeafOfNull) {
    // A condition without primitives is the empty list, which is the atom ~, so its digest is that
    // of this single leaf.
    EXPECT_EQ(SpendCondition{}.to_hash(), hash_noun_varlen(Noun()).value());
}

TEST(SpendCondition, TimAndHaxRoundTripAndHashAsDescribed) {
    TimelockRange rel{100, std::nullopt};
    TimelockRange abs{std::nullopt, 5000};
    // The digests are given as 7, then 3; the set rebuilt below takes them the other way round, so
    // the match does not rest on insertion order.
    SpendCondition c{{LockPrimitive::tim(rel, abs), LockPrimitive::hax({digest_of(7), digest_of(3)})}};
    NounSlab s;
    auto back = SpendCondition::from_noun(c.to_noun(s));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c);
    // The hash, rebuilt from the hashable constructors.
    auto opt = [](std::optional<std::uint64_t> v) {
        // A present bound hashes as the cell [~ value] and an absent one as ~, which keeps a bound
        // of 0 apart from no bound.
        return v ? Hashable::cell(Hashable::null(), Hashable::leaf_from_atom(*v)) : Hashable::null();
    };
    // The layout is [tim [[min max] [min max]]], with the relative range first and the absolute
    // one second.
    Hashable tim = Hashable::cell(Hashable::leaf_from_tas("tim"),
                                  Hashable::cell(Hashable::cell(opt(100), opt(std::nullopt)), Hashable::cell(opt(std::nullopt), opt(5000))));
    ZSet<Hash> set;
    ASSERT_TRUE(set.put(digest_of(3)).ok());
    ASSERT_TRUE(set.put(digest_of(7)).ok());
    // Members go in as finished digests through Hashable::hash; hashing their words again as
    // leaves would give another result.
    Hashable hax = Hashable::cell(Hashable::leaf_from_tas("hax"), set.to_hashable([](const Hash& h) { return Hashable::hash(h); }));
    Hash want = hash_hashable(Hashable::cell(tim, Hashable::cell(hax, Hashable::null()))).value();
    EXPECT_EQ(c.to_hash(), want);
}

TEST(Timelock, BothRangesEmptyIsRejected) {
    nlohmann::json empty_range = nlohmann::json::array({"0", "0"});
    // The first case is a present intent, [~ [range range]], with none of its four bounds set. It
    // is refused, whereas a bare ~ means no intent at all and decodes below.
    expect_decode_errors<Timelock>({
        {"all four bounds empty", nlohmann::json::array({"0", nlohmann::json::array({empty_range, empty_range})}),
         "Timelock cannot be [~ ~ ~] (both ranges empty)"},
        {"option atom", "3", "Custom error: Invalid Option encoding"},
        {"option head not ~", nlohmann::json::array({"1", nlohmann::json::array({empty_range, empty_range})}),
         "Custom error: Invalid Option encoding - expected ~"},
    });
    NounSlab s;
    auto none = Timelock::from_noun(Noun());
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->intent.has_value());
    // Here relative is [[~ 9] ~], a lower bound of 9 and no upper one. One bound is enough for the
    // intent to be accepted.
    auto some = Timelock::from_noun(noun_json(s, nlohmann::json::array({"0", nlohmann::json::array({nlohmann::json::array({nlohmann::json::array({"0", "9"}), "0"}), empty_range})})));
    ASSERT_TRUE(some.ok()) << some.error();
    EXPECT_EQ(some->intent->relative.min, std::optional<std::uint64_t>(9));
}

// ---- names ------------------------------------------------------------------------

TEST(NName, NounAndHashableMatchElementByElement) {
    NName name = NName::of(digest_of(10), digest_of(20));
    NounSlab s;
    Noun n = name.to_noun(s);
    // [first [last ~]]
    EXPECT_EQ(Hash::from_noun(n.head()).value(), digest_of(10));
    EXPECT_EQ(Hash::from_noun(n.tail().head()).value(), digest_of(20));
    EXPECT_TRUE(n.tail().tail().same(Noun()));
    // The closing null of the name is part of the digest, so hashing just the two halves as a pair
    // would not match.
    Hash want = hash_hashable(Hashable::triple(Hashable::hash(digest_of(10)), Hashable::hash(digest_of(20)), Hashable::null())).value();
    EXPECT_EQ(name.to_hash(), want);
    auto back = NName::from_noun(n);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, name);
    EXPECT_EQ(name.to_text(), digest_of(10).to_b58() + "/" + digest_of(20).to_b58());
    // One digest and none.
    EXPECT_EQ(NName{{digest_of(10)}}.to_hash(),
              hash_hashable(Hashable::triple(Hashable::hash(digest_of(10)), Hashable::null(), Hashable::null())).value());
    // A name without digests hashes as a bare ~, not as a triple of nulls.
    EXPECT_EQ(NName{}.to_hash(), hash_noun_varlen(Noun()).value());
}

TEST(NName, FirstHalfIsTenCellOfNullLeafAndRoot) {
    Hash root = digest_of(99);
    // The first half of a name can be derived from the lock root alone. The two checks reach it by
    // different ways: joining the digests directly, and hashing the cell [0 root] through
    // Hashable.
    EXPECT_EQ(NName::first_v1(root), hash_ten_cell(hash_noun_varlen(Noun()).value(), root));
    EXPECT_EQ(NName::first_v1(root), hash_hashable(Hashable::cell(Hashable::leaf_from_atom(0), Hashable::hash(root))).value());
}

// ---- note data ------------------------------------------------------------------------

TEST(NoteData, InsertionOrderDoesNotMatter) {
    NounSlab s;
    std::vector<std::pair<std::string, Noun>> entries{
        {"lock", s.cell(Noun::direct(0), Noun::direct(5))}, {"bridge", s.tuple({Noun::direct(1), Noun::direct(2), Noun::direct(3)})},
        {"memo", Noun::direct(42)}, {"a", Noun()}};
    // The same four entries go in from both ends; equal jams show that the tree shape depends on
    // the keys and not on the order of the puts.
    NoteData forward, backward;
    for (auto& [k, v] : entries) ASSERT_TRUE(forward.put(k, UntypedNoun(v)).ok());
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) ASSERT_TRUE(backward.put(it->first, UntypedNoun(it->second)).ok());
    EXPECT_EQ(jam(forward.to_noun(s)), jam(backward.to_noun(s)));
    EXPECT_EQ(forward.to_hash(), backward.to_hash());
    EXPECT_EQ(forward, backward);
}

TEST(NoteData, HashFollowsEntryAndValueTreeRule) {
    NounSlab s;
    NoteData nd;
    Noun value = s.cell(Noun::direct(7), s.cell(Noun::direct(8), Noun::direct(9)));
    ASSERT_TRUE(nd.put("memo", UntypedNoun(value)).ok());
    Hashable v = Hashable::cell(Hashable::leaf_from_atom(7), Hashable::cell(Hashable::leaf_from_atom(8), Hashable::leaf_from_atom(9)));
    // The key is hashed as a text leaf and the value as a tree, cell by cell down to its atoms.
    // The value is not first packed into one digest of its jam.
    Hashable entry = Hashable::cell(Hashable::leaf_from_tas("memo"), v);
    // A map of one entry is [entry ~ ~], so both empty branches enter the digest.
    Hash want = hash_hashable(Hashable::triple(entry, Hashable::null(), Hashable::null())).value();
    EXPECT_EQ(nd.to_hash(), want);
    EXPECT_EQ(NoteData{}.to_hash(), hash_noun_varlen(Noun()).value());
}

TEST(NoteData, ReceivedShapeIsReCanonicalized) {
    // Two entries; the received noun puts them the other way round.
    NounSlab s;
    NoteData canon;
    ASSERT_TRUE(canon.put("aa", UntypedNoun(Noun::direct(1))).ok());
    ASSERT_TRUE(canon.put("bb", UntypedNoun(Noun::direct(2))).ok());
    Noun cn = canon.to_noun(s);
    // Swap which entry is the root.
    Noun root_kv = cn.head();
    // A map of two entries has a root and exactly one child, on the left or the right. Whichever
    // branch is a cell is the child.
    Noun child = cn.tail().head().is_cell() ? cn.tail().head() : cn.tail().tail();
    bool child_left = cn.tail().head().is_cell();
    Noun child_kv = child.head();
    // The old root moves to the opposite side of its former child, which keeps the keys in
    // left-to-right order: [root [child ~ ~] ~] becomes [child ~ [root ~ ~]]. Only the choice of
    // the top entry differs from the canonical tree.
    Noun flipped = child_left ? s.tuple({child_kv, Noun(), s.tuple({root_kv, Noun(), Noun()})})
                              : s.tuple({child_kv, s.tuple({root_kv, Noun(), Noun()}), Noun()});
    auto got = NoteData::from_noun(flipped);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->map().to_noun(s), flipped);  // held as received
    EXPECT_EQ(got->to_noun(s), cn);             // encoded canonically
    // The digest follows the canonical form, so the shape in which the map arrived does not change
    // it.
    EXPECT_EQ(got->to_hash(), canon.to_hash());
}

TEST(NoteData, ValueAtomOver64BitsHashesToZero) {
    NounSlab s;
    NoteData nd;
    ASSERT_TRUE(nd.put("big", UntypedNoun(s.atom(mpz_class("340282366920938463463374607431768211455")))).ok());
    // A value that cannot be hashed makes to_hash return the zero digest instead of an error. A
    // zero result here therefore means "no digest".
    EXPECT_TRUE(nd.to_hash().is_zero());
}

// A digest worked out once is kept, by copies too, and a change drops it:
// each step's digest must equal that of the same entries built afresh, the
// steps taking the value from hashable to not and back.
TEST(NoteData, KeptDigestFollowsEveryChange) {
    NounSlab s;
    const Noun big = s.atom(mpz_class("340282366920938463463374607431768211455"));
    // The third step overwrites "memo" with an atom over 64 bits, after which the map has no
    // digest; the fourth overwrites it again with a small one and the digest must come back.
    const std::vector<std::pair<std::string, Noun>> steps{
        {"memo", Noun::direct(1)}, {"lock", s.cell(Noun::direct(0), Noun::direct(5))}, {"memo", big}, {"memo", Noun::direct(2)}};
    NoteData kept;
    std::vector<std::pair<std::string, Noun>> so_far;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // From the second step on, the calls at the end of the previous round have already worked
        // out the digest, so the copy starts with a kept value that the put below must not
        // disturb.
        const NoteData before = kept;  // a copy taken with the digest kept
        ASSERT_TRUE(kept.put(steps[i].first, UntypedNoun(steps[i].second)).ok());
        // A put on an existing key replaces its value, so the list drops the older entry first.
        // After the third step it holds "lock" and the big "memo", two entries and not three.
        std::erase_if(so_far, [&](const auto& e) { return e.first == steps[i].first; });
        so_far.push_back(steps[i]);
        NoteData fresh;
        for (const auto& [k, v] : so_far) ASSERT_TRUE(fresh.put(k, UntypedNoun(v)).ok());
        EXPECT_EQ(kept.try_hash(), fresh.try_hash()) << "step " << i;
        // The second call may answer from the kept digest and must give the same as the first.
        EXPECT_EQ(kept.try_hash(), kept.try_hash()) << "step " << i;
        // The copy has to keep the digest of its own entries. If copies shared a digest that a put
        // changes, the two sides would be equal here.
        EXPECT_NE(before.try_hash(), kept.try_hash()) << "step " << i;
    }
    EXPECT_FALSE(NoteData(kept).try_hash() == std::nullopt);
}

// ---- seeds and notes ----------------------------------------------------------------------

TEST(SeedV1, RoundTripAndFieldErrors) {
    SeedV1 seed = test_seed(digest_of(1), 77, digest_of(2));
    // The source is set so that the round trip covers the filled option and its flag.
    seed.output_source = Source{digest_of(3), true};
    NounSlab s;
    Noun n = seed.to_noun(s);
    auto back = SeedV1::from_noun(n);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, seed);
    EXPECT_EQ(jam(back->to_noun(s)), jam(n));
    // Output source as the atom 5; a flag of 2; a record one field short.
    Noun bad_option = s.cell(Noun::direct(5), n.tail());
    EXPECT_EQ(SeedV1::from_noun(bad_option).error(), "Failed to decode field outputSource: Custom error: Invalid Option encoding");
    // The option itself is well formed, [~ [digest flag]], but 2 is not a valid flag. The failure
    // is thus reported one level deeper, under isCoinbase.
    Noun src = s.cell(Noun(), s.cell(digest_of(3).to_noun(s), Noun::direct(2)));
    Noun bad_flag = s.cell(src, n.tail());
    EXPECT_EQ(SeedV1::from_noun(bad_flag).error(), "Failed to decode field outputSource: Failed to decode field isCoinbase: Invalid enum variant");
    // The final atom 5 stands where a cell of the last two fields should be. The record breaks
    // before that field is read, so the text names no field.
    Noun short_seed = s.tuple({Noun(), digest_of(1).to_noun(s), Noun(), Noun::direct(5)});
    EXPECT_EQ(SeedV1::from_noun(short_seed).error(), "Custom error: not a cell");
}

TEST(NNoteV1, RoundTripAndHashChain) {
    NNoteV1 note;
    note.origin_page = 1234;
    note.name = NName::of(digest_of(1), digest_of(2));
    ASSERT_TRUE(note.note_data.put_lock(pkh_condition(digest_of(9))).ok());
    note.assets = 65536;
    NounSlab s;
    auto back = NNoteV1::from_noun(note.to_noun(s));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, note);
    // The chain opens with the leaf 1 and ends in the assets, with no null after them. Name and
    // note data enter as their own digests, so a change in either one's hashing changes this
    // digest too.
    Hash want = hash_hashable(Hashable::cell_chain({Hashable::leaf_from_atom(1), Hashable::leaf_from_atom(1234),
                                                    Hashable::hash(note.name.to_hash()), Hashable::hash(note.note_data.to_hash()),
                                                    Hashable::leaf_from_atom(65536)}))
                    .value();
    EXPECT_EQ(note.to_hash(), want);
}

// ---- lock proofs ----------------------------------------------------------------------------

TEST(LockMerkleProof, BuildForOneCondition) {
    SpendCondition c = pkh_condition(digest_of(4));
    // Indexes count from 1, so 0 is refused with an error and not taken as the first condition.
    EXPECT_EQ(build_lock_merkle_proof(c, 0).error(), "prove_hashable_by_index: index must be non-zero (1-based indexing)");
    auto p = build_lock_merkle_proof(c, 1);
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p->full);
    EXPECT_EQ(p->axis, 1u);
    EXPECT_TRUE(p->proof.path.empty());
    // With a single condition the tree is just that leaf: the root is the condition's own digest,
    // the axis is 1 and there is no sibling to put on the path.
    EXPECT_EQ(p->proof.root, c.to_hash());
    EXPECT_TRUE(p->verifies());
    NounSlab s;
    Noun n = p->to_noun(s);
    EXPECT_EQ(n.head().as_u64(), std::optional<std::uint64_t>(1819047270));  // the cord "full"
    auto back = LockMerkleProof::from_noun(n);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, *p);
}

TEST(LockMerkleProof, OtherVersionIsRejectedNotRetriedAsStub) {
    SpendCondition c = pkh_condition(digest_of(4));
    LockMerkleProof p = build_lock_merkle_proof(c, 1).value();
    NounSlab s;
    Noun n = p.to_noun(s);
    // Only the tag moves, up by one, and the rest stays a valid full proof. The text must
    // therefore name the version; falling back to the stub form would hide the real cause.
    Noun other = s.cell(Noun::direct(1819047271), n.tail());
    EXPECT_EQ(LockMerkleProof::from_noun(other).error(), "Custom error: lock-merkle-proof version must be %full");
}

TEST(LockMerkleProof, StubDecodesAndReencodesAsStub) {
    LockMerkleProof p = build_lock_merkle_proof(pkh_condition(digest_of(4)), 1).value();
    // Clearing the flag on a finished proof switches its encoding; condition and Merkle part stay
    // as they were built.
    p.full = false;
    NounSlab s;
    Noun n = p.to_noun(s);
    auto back = LockMerkleProof::from_noun(n);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_FALSE(back->full);
    EXPECT_EQ(jam(back->to_noun(s)), jam(n));
    // The stub hash: [hash cond, hash axis-constant, [hash root, leaf ~]].
    Hash want = hash_hashable(Hashable::triple(Hashable::hash(p.spend_condition.to_hash()), Hashable::hash(lock_merkle_proof_axis_constant()),
                                               Hashable::cell(Hashable::hash(p.proof.root), Hashable::null())))
                    .value();
    EXPECT_EQ(back->to_hash(), want);
    EXPECT_EQ(lock_merkle_proof_axis_constant().to_b58(), "6mhCSwJQDvbkbiPAUNjetJtVoo1VLtEhmEYoU4hmdGd6ep1F6ayaV4A");
    // The full form hashes differently.
    p.full = true;
    EXPECT_NE(p.to_hash(), want);
}

TEST(LockMerkleProof, FullHashChain) {
    LockMerkleProof p = build_lock_merkle_proof(pkh_condition(digest_of(4)), 1).value();
    // Axis and path are set by hand while the root stays that of a single leaf. That is enough
    // here, since hashing reads the fields without checking the proof.
    p.axis = 2;
    p.proof.path = {digest_of(50)};
    // The Merkle part is [root path], with the path a list that ends in null: one sibling gives
    // [root [sibling ~]].
    Hash want = hash_hashable(Hashable::cell_chain({Hashable::leaf_from_atom(1819047270), Hashable::hash(p.spend_condition.to_hash()),
                                                    Hashable::leaf_from_atom(2),
                                                    Hashable::cell(Hashable::hash(p.proof.root),
                                                                   Hashable::cell(Hashable::hash(digest_of(50)), Hashable::null()))}))
                    .value();
    EXPECT_EQ(p.to_hash(), want);
}

TEST(LockMerkleProof, PathMustBeAList) {
    NounSlab s;
    // The path holds one digest and then ends in 3 where ~ is required.
    Noun n = s.cell(digest_of(1).to_noun(s), s.cell(digest_of(2).to_noun(s), Noun::direct(3)));
    EXPECT_EQ(MerkleProof::from_noun(n).error(), "Custom error: merkle proof path must be a list");
}

TEST(LockTree, SiblingSideFollowsAxisParity) {
    Hash cond = digest_of(8);
    Hash sib = digest_of(60);
    struct Case {
        const char* name;
        std::uint64_t axis;
        std::vector<Hash> path;
        std::optional<Hash> root;
    };
    // The path runs from the leaf upwards, and the lowest bit of the axis picks the side at each
    // step. Axis 5 is odd, so the first sibling goes left; 5 / 2 = 2 is even, so the second goes
    // right; 2 / 2 = 1 is the root. The path must have exactly as many digests as there are
    // halvings, and axis 0 names no node, so these cases yield no root.
    std::vector<Case> cases{
        {"axis 1, no path", 1, {}, cond},
        {"axis 2: sibling on the right", 2, {sib}, hash_ten_cell(cond, sib)},
        {"axis 3: sibling on the left", 3, {sib}, hash_ten_cell(sib, cond)},
        {"axis 5: left then right", 5, {sib, digest_of(70)}, hash_ten_cell(hash_ten_cell(sib, cond), digest_of(70))},
        {"axis 0", 0, {}, std::nullopt},
        {"path too short", 2, {}, std::nullopt},
        {"path too long", 1, {sib}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(lock_tree_root(cond, c.axis, c.path), c.root) << c.name;
}

TEST(LegacyRecords, RoundTrip) {
    TestKey k = test_key(3);
    Lock lock;
    lock.m = 1;
    ASSERT_TRUE(lock.pubkeys.put(k.pk).ok());
    NNoteV0 note;
    // The timelock has a lower relative bound of 5 and an empty absolute range, so an intent with
    // one bound set goes through the round trip.
    note.head = NNoteHead{0, 10, Timelock{TimelockIntent{{5, std::nullopt}, {}}}};
    note.name = NName::of(digest_of(1), digest_of(2));
    note.lock = lock;
    note.source = Source{digest_of(3), false};
    note.assets = 99;
    NounSlab s;
    auto back = NNoteV0::from_noun(note.to_noun(s));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, note);
    // This seed leaves out the source and the timelock intent, the opposite of the note above, so
    // the empty options are covered as well.
    SeedV0 seed{std::nullopt, lock, Timelock{}, 50, digest_of(4)};
    auto sb = SeedV0::from_noun(seed.to_noun(s));
    ASSERT_TRUE(sb.ok()) << sb.error();
    EXPECT_EQ(*sb, seed);
    // The lock hashes its keys by their pkhs.
    Hash want = hash_hashable(Hashable::cell(Hashable::leaf_from_atom(1),
                                             Hashable::triple(Hashable::hash(k.pk.to_hash()), Hashable::null(), Hashable::null())))
                    .value();
    EXPECT_EQ(hash_hashable(lock.to_hashable()).value(), want);
}
// Map keys order by the digests of their nouns; names and digests compute
// them from their words. Both must agree with the noun's, digests at and
// above p included.
TEST(KeyOrder, NamesAndDigestsOrderAsTheirNouns) {
    // The fixed seed makes the digests repeat from run to run, so a round number in a failure
    // message can be reproduced.
    std::mt19937_64 rng(17);
    const std::uint64_t p = belt::P;
    auto digest = [&](int round) {
        Hash h;
        // Rounds take turns between any 64-bit word, words below p, and the edge values p - 1, p
        // and p + 1. Unreduced words matter because the typed path must treat them just as the
        // noun path does.
        for (auto& w : h.d) w = round % 3 == 0 ? rng() : round % 3 == 1 ? rng() % p : p - 1 + rng() % 3;
        return h;
    };
    for (int round = 0; round < 60; ++round) {
        NounSlab s;
        const Hash d = digest(round);
        const ZKeyOrder want_d = zkey_order(d.to_noun(s)).value();
        const ZKeyOrder got_d = ZKeyOrderOf<Hash>::of(d).value();
        EXPECT_EQ(got_d.h, want_d.h) << "digest, round " << round;
        EXPECT_EQ(got_d.h2, want_d.h2) << "digest, round " << round;
        NName name;
        // Names have 0 to 3 digests, and round + i mixes the kinds of words within one name.
        // Lengths go by 4 and kinds by 3, so every pairing appears within 12 rounds and five times
        // in 60.
        for (int i = 0; i < round % 4; ++i) name.hashes.push_back(digest(round + i));
        const ZKeyOrder want = zkey_order(name.to_noun(s)).value();
        const ZKeyOrder got = ZKeyOrderOf<NName>::of(name).value();
        EXPECT_EQ(got.h, want.h) << name.hashes.size() << " digests, round " << round;
        EXPECT_EQ(got.h2, want.h2) << name.hashes.size() << " digests, round " << round;
    }
}

}  // namespace
}  // namespace pellacor::tx
