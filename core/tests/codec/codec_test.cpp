/*
 * Pins the noun layouts of the codec, the exact texts of its decoding errors, and the tree shapes
 * of z-sets and z-maps. Small record and tagged types are registered through NounCodec
 * specializations, then encoded and compared with nouns written as JSON. The tree tests hold the
 * containers against an invariant check that shares no insertion code, against freshly built trees
 * and against insertion on raw nouns. A change of shape therefore fails here even where lookups
 * would still work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pellacor/codec/codec.hpp"
#include "pellacor/codec/zset.hpp"
#include "pellacor/noun/jam.hpp"
#include "noun/json.hpp"

using namespace pellacor;

namespace {

// The option comes last, so an encoded Inner is [amount parent], and a wrong option can be told
// apart from a wrong amount by the field name in the error.
struct Inner {
    std::uint64_t amount = 0;
    std::optional<Hash> parent;
    friend bool operator==(const Inner&, const Inner&) = default;
};
// Puts a text, a nested record, a list and a flag side by side, so that one type exercises the
// layout and the nested error paths.
struct Outer {
    std::string label;
    Inner inner;
    std::vector<std::uint64_t> items;
    bool flag = false;
    friend bool operator==(const Outer&, const Outer&) = default;
};

// NOUN_TAG becomes the head of the encoded variant, and the record's fields follow as its tail.
struct TagPkh {
    static constexpr std::string_view NOUN_TAG = "pkh";
    std::uint64_t m = 0;
    friend bool operator==(const TagPkh&, const TagPkh&) = default;
};
struct TagTim {
    static constexpr std::string_view NOUN_TAG = "tim";
    std::pair<std::uint64_t, std::uint64_t> range;
    friend bool operator==(const TagTim&, const TagTim&) = default;
};
using Primitive = std::variant<TagPkh, TagTim>;

// Atoms are decimal strings and arrays are cells nested to the right: ["1","2","3"] is [1 [2 3]].
// A noun that cannot be built marks the test as failed and gives the default noun, so the test
// runs on.
Noun J(const char* json, NounSlab& slab) {
    auto r = noun_from_json(nlohmann::json::parse(json), slab);
    EXPECT_TRUE(r.ok()) << json;
    return r.ok() ? *r : Noun();
}

}  // namespace

template <>
struct pellacor::NounCodec<Inner> : RecordCodec<Inner> {
    // The names given here are the ones that appear in "Failed to decode field ..." messages, so
    // the error tests depend on them.
    static constexpr auto fields = std::make_tuple(noun_field("amount", &Inner::amount), noun_field("parent", &Inner::parent));
};
template <>
struct pellacor::NounCodec<Outer> : RecordCodec<Outer> {
    // The tuple's order sets the layout. The last field is the final tail itself, with no
    // terminator after it.
    static constexpr auto fields = std::make_tuple(noun_field("label", &Outer::label), noun_field("inner", &Outer::inner),
                                                   noun_field("items", &Outer::items), noun_field("flag", &Outer::flag));
};
template <>
struct pellacor::NounCodec<TagPkh> : RecordCodec<TagPkh> {
    // A record of one field is encoded as that field alone, which makes TagPkh{2} the cell [%pkh
    // 2].
    static constexpr auto fields = std::make_tuple(noun_field("m", &TagPkh::m));
};
template <>
struct pellacor::NounCodec<TagTim> : RecordCodec<TagTim> {
    static constexpr auto fields = std::make_tuple(noun_field("range", &TagTim::range));
};

// ---- conventions -------------------------------------------------------------

TEST(Codec, RecordLayoutAndRoundTrip) {
    NounSlab slab;
    Hash h{{1, 2, 3, 4, 5}};
    // The cord "ab" is little-endian: 97 + 98 * 256 = 25185. In the expected noun the present
    // parent is its digest behind a 0, the list 9, 8 ends in 0, and the final 0 is the flag, since
    // true is written as 0.
    Outer v{"ab", {7, h}, {9, 8}, true};
    Noun n = to_noun(v, slab);
    // [label [[amount [~ digest]] [items flag]]]
    Noun expect = J(R"(["25185", ["7", ["0", "1", "2", "3", "4", "5"]], ["9", "8", "0"], "0"])", slab);
    EXPECT_EQ(n, expect);
    auto back = from_noun<Outer>(n);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, v);
    // An absent option is a bare 0, with no cell around it.
    Inner none{3, std::nullopt};
    EXPECT_EQ(to_noun(none, slab), J(R"(["3", "0"])", slab));
}

TEST(Codec, DecodingErrors) {
    NounSlab slab;
    struct Case {
        const char* name;
        const char* noun;
        std::string error;
    };
    // The well-formed noun behind these cases is [97 [1 0] 0 0]: label "a", amount 1, no parent,
    // no items, flag true. The second case drops the flag, so the split into fields fails and no
    // field name is reported. Later cases spoil one field each, and names are listed from the
    // outer field inwards. 18446744073709551616 is 2^64, one more than a u64 holds, and 255 is the
    // byte 0xFF, which never occurs in UTF-8.
    const Case outer_cases[] = {
        {"record given an atom", R"("5")", DECODE_EXPECTED_CELL},
        {"one field too few", R"(["97", ["1", "0"], "0"])", "Custom error: not a cell"},
        {"nested u64 too large", R"(["97", ["18446744073709551616", "0"], "0", "0"])",
         "Failed to decode field inner: Failed to decode field amount: Custom error: Atom too large for u64"},
        {"u64 given a cell", R"(["97", [["1", "1"], "0"], "0", "0"])",
         "Failed to decode field inner: Failed to decode field amount: Expected atom, found cell"},
        {"option atom 5", R"(["97", ["1", "5"], "0", "0"])",
         "Failed to decode field inner: Failed to decode field parent: Custom error: Invalid Option encoding"},
        {"option head not ~", R"(["97", ["1", ["1", "1", "2", "3", "4", "5"]], "0", "0"])",
         "Failed to decode field inner: Failed to decode field parent: Custom error: Invalid Option encoding - expected ~"},
        {"flag 2", R"(["97", ["1", "0"], "0", "2"])", "Failed to decode field flag: Invalid enum variant"},
        {"flag cell", R"(["97", ["1", "0"], "0", ["0", "0"]])", "Failed to decode field flag: Expected atom, found cell"},
        {"text not UTF-8", R"(["255", ["1", "0"], "0", "0"])", "Failed to decode field label: Custom error: Invalid UTF-8"},
        {"list item cell", R"(["97", ["1", "0"], [["1", "2"], "0"], "0"])",
         "Failed to decode field items: Expected atom, found cell"},
    };
    for (const auto& c : outer_cases) {
        auto r = from_noun<Outer>(J(c.noun, slab));
        // The error is read next, so a noun that decodes after all must stop the test here.
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // The prefix is added by decode_custom, so callers pass the bare text; a `%` in it is kept as
    // it is.
    EXPECT_EQ(decode_custom("lock-merkle-proof version must be %full").message,
              "Custom error: lock-merkle-proof version must be %full");
}

TEST(Codec, ScalarsAndContainers) {
    NounSlab slab;
    // Flags are the reverse of C++: atom 0 is true and atom 1 is false.
    EXPECT_EQ(from_noun<bool>(Noun::direct(0)).value(), true);
    EXPECT_EQ(from_noun<bool>(Noun::direct(1)).value(), false);
    EXPECT_EQ(to_noun(true, slab), Noun::direct(0));
    EXPECT_EQ(from_noun<std::uint64_t>(slab.atom(~std::uint64_t{0})).value(), ~std::uint64_t{0});
    EXPECT_EQ(from_noun<std::string>(slab.cord("full")).value(), "full");
    // Atom 0 is the absent option, while a present 9 is the cell [0 9]; the leading 0 keeps a
    // present 0 distinct from an absent value.
    EXPECT_EQ(from_noun<std::optional<std::uint64_t>>(Noun()).value(), std::nullopt);
    EXPECT_EQ(from_noun<std::optional<std::uint64_t>>(J(R"(["0","9"])", slab)).value(), 9u);
    // A list ends at any atom; an empty list is ~.
    EXPECT_EQ(from_noun<std::vector<std::uint64_t>>(J(R"(["1","2","7"])", slab)).value(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(from_noun<std::vector<std::uint64_t>>(Noun()).value().empty());
    EXPECT_EQ(to_noun(std::vector<std::uint64_t>{}, slab), Noun());
    // Fixed arrays are tuples without terminator.
    std::array<std::uint64_t, 3> arr{4, 5, 6};
    EXPECT_EQ(to_noun(arr, slab), J(R"(["4","5","6"])", slab));
    EXPECT_EQ((from_noun<std::array<std::uint64_t, 3>>(J(R"(["4","5","6"])", slab)).value()), arr);
    // After 4 is taken, the atom 5 is left where a cell with the second and third elements is
    // needed.
    auto short_arr = from_noun<std::array<std::uint64_t, 3>>(J(R"(["4","5"])", slab));
    ASSERT_FALSE(short_arr.ok());
    EXPECT_EQ(short_arr.error(), "Custom error: not a cell");
    auto t = std::make_tuple(std::uint64_t{1}, std::string("x"), true);
    Noun tn = to_noun(t, slab);
    // 120 is the cord "x", and the closing 0 is the flag true, not a list end.
    EXPECT_EQ(tn, J(R"(["1","120","0"])", slab));
    EXPECT_EQ((from_noun<std::tuple<std::uint64_t, std::string, bool>>(tn).value()), t);
    // Very long lists decode without recursion.
    std::vector<std::uint64_t> many(200'000, 3);
    EXPECT_EQ(from_noun<std::vector<std::uint64_t>>(to_noun(many, slab)).value().size(), many.size());
}

TEST(Codec, TaggedVariants) {
    NounSlab slab;
    Primitive p = TagTim{{5, 9}};
    Noun n = to_noun(p, slab);
    // The pair adds no visible nesting: [%tim [5 9]] and [%tim 5 9] are the same noun, because
    // cells nest to the right.
    EXPECT_EQ(n, slab.tuple({slab.cord("tim"), Noun::direct(5), Noun::direct(9)}));
    EXPECT_EQ(from_noun<Primitive>(n).value(), p);
    EXPECT_EQ(from_noun<Primitive>(slab.cell(slab.cord("pkh"), Noun::direct(2))).value(), Primitive(TagPkh{2}));
    // An unknown tag and a cell in the tag's place both count as an invalid variant, while a bare
    // atom has no tag to look at. In the last case the tag matches, so the error comes from that
    // alternative's field: once the tag fits, no other alternative is blamed.
    const std::pair<Noun, std::string> bad[] = {
        {slab.cell(slab.cord("hax"), Noun()), "Invalid enum variant"},
        {slab.cell(slab.cell(Noun(), Noun()), Noun()), "Invalid enum variant"},
        {slab.cord("pkh"), "Expected cell, found atom"},
        {slab.cell(slab.cord("tim"), Noun::direct(5)), "Failed to decode field range: Expected cell, found atom"},
    };
    for (const auto& [noun, err] : bad) {
        auto r = from_noun<Primitive>(noun);
        ASSERT_FALSE(r.ok()) << err;
        EXPECT_EQ(r.error(), err);
    }
}

TEST(Codec, UntypedNoun) {
    NounSlab slab;
    // Holds the same cell twice and the atom 2^128, which needs three 64-bit limbs, so the round
    // trips cover more than small, distinct values.
    Noun n = J(R"([["1","2"],["1","2"],"340282366920938463463374607431768211456"])", slab);
    UntypedNoun u(n);
    EXPECT_EQ(u.jam_bytes(), jam(n));
    NounSlab other;
    // The noun is rebuilt in a slab other than the one it was made in and must still compare
    // equal.
    EXPECT_EQ(u.to_noun(other), n);
    auto typed = UntypedNoun(J(R"(["97", ["1", "0"], "0", "1"])", slab)).to_typed<Outer>();
    ASSERT_TRUE(typed.ok()) << typed.error();
    EXPECT_EQ(typed->label, "a");
    // The head of `n` is the cell [1 2], where Outer needs an atom for its label.
    EXPECT_FALSE(UntypedNoun(n).to_typed<Outer>().ok());
    auto from = UntypedNoun::from_jam(jam(n));
    ASSERT_TRUE(from.ok());
    EXPECT_EQ(*from, u);
    EXPECT_EQ(UntypedNoun::from_jam({}).error(), "cue: truncated buffer");
    EXPECT_EQ(UntypedNoun().to_noun(other), Noun());
    EXPECT_EQ(from_noun<UntypedNoun>(n).value(), u);
}

// ---- z-sets and z-maps ----------------------------------------------------------------

namespace {

// Reads the digest as one unbounded integer, which makes the tree's ordering rules plain `<`
// comparisons.
mpz_class v_of(const Hash& h) { return h.to_ubig(); }

// Works out both hashes from the bare key, so the checks below rely on nothing that a container
// has stored.
ZKeyOrder order_of(std::uint64_t k) {
    NounSlab s;
    auto o = zkey_order(s.atom(k));
    EXPECT_TRUE(o.ok());
    return *o;
}

// Checks the treap invariants independently of the insertion code: in-order
// keys ascend by V(H), every node's V(H2) is below that of its children.
// Returns the number of nodes; `keys_out` collects the in-order keys.
std::size_t check_treap(Noun tree, bool is_map, std::vector<std::uint64_t>& keys_out) {
    std::size_t count = 0;
    // A node is visited twice: first unexpanded, to check heap order and queue its children, then
    // expanded, once its left subtree is done, to record the key. The parent's hash is absent for
    // the root and for second visits, which skips the heap check there.
    struct Frame {
        Noun n;
        std::optional<mpz_class> parent_h2;
        bool expanded;
    };
    std::vector<Frame> stack{{tree, std::nullopt, false}};
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        // An empty subtree must be exactly 0; another atom fails the check.
        if (f.n.is_atom()) {
            EXPECT_EQ(f.n, Noun());
            continue;
        }
        // A node is [entry left right], where the entry is the key itself in a set and [key value]
        // in a map.
        Noun entry = f.n.head();
        Noun key = is_map ? entry.head() : entry;
        ZKeyOrder o = order_of(*key.as_u64());
        if (f.expanded) {
            keys_out.push_back(*key.as_u64());
            ++count;
            continue;
        }
        if (f.parent_h2) {
            EXPECT_LT(*f.parent_h2, v_of(o.h2)) << "heap order broken at key " << *key.as_u64();
        }
        // The stack reverses the order of pushing: right subtree, node, left subtree go in, so the
        // left subtree comes out first and the keys are collected in order.
        stack.push_back({f.n.tail().tail(), v_of(o.h2), false});
        stack.push_back({f.n, std::nullopt, true});
        stack.push_back({f.n.tail().head(), v_of(o.h2), false});
    }
    // Runs over the whole vector, so callers must pass an empty one. The comparison is strict,
    // which rules out duplicate keys as well as wrong order.
    for (std::size_t i = 1; i < keys_out.size(); ++i)
        EXPECT_LT(v_of(order_of(keys_out[i - 1]).h), v_of(order_of(keys_out[i]).h)) << "in-order broken at " << i;
    return count;
}

}  // namespace

TEST(ZSet, EmptyAndSingleton) {
    NounSlab slab;
    ZSet<std::uint64_t> s;
    EXPECT_EQ(to_noun(s, slab), Noun());
    ASSERT_TRUE(s.put(42).ok());
    // A leaf node still carries both of its empty subtrees.
    EXPECT_EQ(to_noun(s, slab), J(R"(["42","0","0"])", slab));
    ZMap<std::uint64_t, std::uint64_t> m;
    EXPECT_EQ(to_noun(m, slab), Noun());
    ASSERT_TRUE(m.put(1, 2).ok());
    EXPECT_EQ(to_noun(m, slab), J(R"([["1","2"],"0","0"])", slab));
}

TEST(ZSet, ShapeIsIndependentOfInsertionOrder) {
    // The fixed seed keeps a failure repeatable.
    std::mt19937_64 rng(7);
    for (std::size_t n : {2u, 3u, 10u, 64u, 200u}) {
        std::vector<std::uint64_t> keys(n);
        for (std::size_t i = 0; i < n; ++i) keys[i] = i * 1000 + 17;
        // Jam bytes serve as the reference because each round's slab, and the noun in it, is gone
        // when the round ends.
        std::vector<std::uint8_t> first;
        for (int order = 0; order < 12; ++order) {
            std::shuffle(keys.begin(), keys.end(), rng);
            ZSet<std::uint64_t> s;
            for (auto k : keys) ASSERT_TRUE(s.put(k).ok());
            ASSERT_TRUE(s.put(keys[0]).ok());  // a repeat changes nothing
            EXPECT_EQ(s.size(), n);
            NounSlab slab;
            Noun noun = to_noun(s, slab);
            auto bytes = jam(noun);
            if (order == 0) {
                // The first order is checked against the invariants and becomes the reference; the
                // other eleven need only have equal bytes to share that result.
                first = bytes;
                std::vector<std::uint64_t> in_order;
                EXPECT_EQ(check_treap(noun, false, in_order), n) << "size " << n;
                auto tap = s.tap();
                EXPECT_EQ(tap, in_order) << "size " << n;
            } else {
                EXPECT_EQ(bytes, first) << "size " << n << " order " << order;
            }
        }
    }
}

TEST(ZMap, WalksInPlaceAndTellsCanonicalShapes) {
    std::mt19937_64 rng(19);
    for (std::size_t n : {0u, 1u, 2u, 17u, 100u}) {
        SCOPED_TRACE("size " + std::to_string(n));
        ZMap<std::uint64_t, std::uint64_t> m;
        ZSet<std::uint64_t> s;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t k = rng() >> 1;
            ASSERT_TRUE(m.put(k, k % 1000).ok());
            ASSERT_TRUE(s.put(k).ok());
        }
        EXPECT_TRUE(m.is_canonical());
        EXPECT_TRUE(s.is_canonical());

        // for_each: the entries of tap, in the same order.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
        m.for_each([&](const std::uint64_t& k, const std::uint64_t& v) { seen.emplace_back(k, v); });
        EXPECT_EQ(seen, m.tap());
        std::vector<std::uint64_t> keys;
        s.for_each([&](const std::uint64_t& k) { keys.push_back(k); });
        EXPECT_EQ(keys, s.tap());

        // for_each_value: new values in the same shape, as a fresh map would hold them.
        m.for_each_value([](const std::uint64_t& k, std::uint64_t& v) { v = k % 7 + 1; });
        // The fresh map receives its keys in tap order, not in the order `m` was filled, and must
        // still match, because the shape depends on the keys alone and not on the values.
        ZMap<std::uint64_t, std::uint64_t> fresh;
        for (auto& [k, v] : seen) ASSERT_TRUE(fresh.put(k, k % 7 + 1).ok());
        NounSlab slab;
        const Noun held = to_noun(m, slab);
        EXPECT_EQ(held, to_noun(fresh, slab));

        // Read from a noun: the received shape, canonical only when empty.
        auto read = (ZMap<std::uint64_t, std::uint64_t>::from_noun(held));
        ASSERT_TRUE(read.ok()) << read.error();
        // `held` came from a map built with put, yet the map read back is not reported as
        // canonical: the answer reflects where the tree came from, not an inspection of its shape.
        EXPECT_EQ(read->is_canonical(), n == 0);
        EXPECT_EQ(read->tap(), fresh.tap());
        auto read_set = ZSet<std::uint64_t>::from_noun(to_noun(s, slab));
        ASSERT_TRUE(read_set.ok()) << read_set.error();
        EXPECT_EQ(read_set->is_canonical(), n == 0);
    }
}

// Keys whose hashability is known without their noun: the noun agrees.
TEST(ZSet, KnownHashableKeysHaveHashableNouns) {
    const std::uint64_t max = ~std::uint64_t{0};
    // Covers zero, the value with only the top bit set, and the largest u64. The check on the C++
    // value and the one on its noun must agree, since the first stands in for the second.
    for (std::uint64_t k : {std::uint64_t{0}, std::uint64_t{1} << 63, max}) {
        NounSlab slab;
        EXPECT_TRUE(zkey_hashable(to_noun(k, slab)).ok()) << k;
        EXPECT_TRUE(ZKeyHashable<std::uint64_t>::check(k).ok()) << k;
    }
    // Digest limbs get the same extremes, in all five places at once and in a single one.
    for (const Hash& h : {Hash{}, Hash{{max, max, max, max, max}}, Hash{{1, 2, 3, std::uint64_t{1} << 63, 5}}}) {
        NounSlab slab;
        EXPECT_TRUE(zkey_hashable(to_noun(h, slab)).ok()) << h.to_b58();
        EXPECT_TRUE(ZKeyHashable<Hash>::check(h).ok()) << h.to_b58();
    }
    // A string key is checked through its cord: nine bytes are too many.
    EXPECT_TRUE(ZKeyHashable<std::string>::check("eightchr").ok());
    // Eight bytes fill a 64-bit atom exactly; the ninth makes the cord spill into a second limb.
    EXPECT_FALSE(ZKeyHashable<std::string>::check("ninechars").ok());
}

TEST(ZSet, DeleteGivesTheTreeOfTheRemainingKeys) {
    std::mt19937_64 rng(11);
    std::vector<std::uint64_t> keys(60);
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = rng() >> 1;
    ZSet<std::uint64_t> s;
    for (auto k : keys) ASSERT_TRUE(s.put(k).ok());
    std::shuffle(keys.begin(), keys.end(), rng);
    // Erasing an absent key is a success, not an error.
    ASSERT_TRUE(s.erase(999).ok());  // missing: no change
    EXPECT_EQ(s.size(), 60u);
    for (std::size_t removed = 1; removed <= keys.size(); ++removed) {
        ASSERT_TRUE(s.erase(keys[removed - 1]).ok());
        // Trees are compared after 7, 14 and so on up to 56 removals, and after the last one; the
        // other rounds only erase.
        if (removed % 7 != 0 && removed != keys.size()) continue;
        ZSet<std::uint64_t> fresh;
        // The erased keys are those before index `removed`, so the rest of the shuffled vector is
        // exactly what the set should still hold.
        for (std::size_t i = removed; i < keys.size(); ++i) ASSERT_TRUE(fresh.put(keys[i]).ok());
        NounSlab slab;
        EXPECT_EQ(to_noun(s, slab), to_noun(fresh, slab)) << "after removing " << removed;
        EXPECT_EQ(s.size(), keys.size() - removed);
        EXPECT_FALSE(s.contains(keys[removed - 1]));
    }
    EXPECT_TRUE(s.empty());
}

TEST(ZMap, PutReplacesInPlaceAndMatchesRawNounInsertion) {
    std::mt19937_64 rng(3);
    ZMap<std::uint64_t, std::uint64_t> m;
    NounSlab raw_slab;
    Noun raw;
    for (int i = 0; i < 80; ++i) {
        // Eighty steps over only 50 possible keys mean at least 30 puts hit a key already present,
        // so replacement is tested along with insertion.
        std::uint64_t k = rng() % 50, v = rng() % 1000;
        ASSERT_TRUE(m.put(k, v).ok());
        auto r = canonical_zmap_put(raw_slab, raw, Noun::direct(k), Noun::direct(v));
        ASSERT_TRUE(r.ok()) << r.error();
        // Insertion returns the new root, so `raw` has to be reassigned; its nodes live in
        // `raw_slab`, which must last for the whole test.
        raw = *r;
        NounSlab slab;
        ASSERT_EQ(to_noun(m, slab), raw) << "step " << i;
    }
    std::vector<std::uint64_t> keys;
    // The count is not needed here: the call checks the invariants and collects the keys that the
    // tap comparison at the end relies on.
    check_treap(raw, true, keys);
    // Same value: the very same noun comes back.
    Noun first_key = raw.head().head();
    Noun first_val = raw.head().tail();
    auto same = canonical_zmap_put(raw_slab, raw, first_key, first_val);
    ASSERT_TRUE(same.ok());
    // same() asks for identity, where == would also accept an equal copy.
    EXPECT_TRUE(same->same(raw));
    // Another value: only the value changes.
    auto changed = canonical_zmap_put(raw_slab, raw, first_key, Noun::direct(123456));
    ASSERT_TRUE(changed.ok());
    // Earlier values are all below 1000, so 123456 is certain to be a replacement and not a
    // repeat.
    EXPECT_EQ(changed->head(), raw_slab.cell(first_key, Noun::direct(123456)));
    EXPECT_EQ(changed->tail(), raw.tail());
    ASSERT_TRUE(m.put(*first_key.as_u64(), 123456).ok());
    NounSlab slab;
    EXPECT_EQ(to_noun(m, slab), *changed);
    EXPECT_EQ(*m.get(*first_key.as_u64()), 123456u);
    // Keys were drawn from 0 to 49, so this one is absent, and a missing key gives a null pointer.
    EXPECT_EQ(m.get(1'000'000), nullptr);
    // Taps ascend by H.
    auto tap = m.tap();
    ASSERT_EQ(tap.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(tap[i].first, keys[i]);
}

TEST(ZMap, RawInsertionErrors) {
    NounSlab slab;
    // The tree [1 0] has an atom both where the entry and where the pair of subtrees should be a
    // cell.
    auto bad_node = canonical_zmap_put(slab, slab.cell(Noun::direct(1), Noun()), Noun::direct(1), Noun());
    ASSERT_FALSE(bad_node.ok());
    EXPECT_EQ(bad_node.error(), "Expected cell, found atom");
    // The two limbs make 2^64 + 1. The key is refused even for an empty map, where there is no
    // other key to compare it with.
    auto big_key = canonical_zmap_put(slab, Noun(), slab.atom_from_limbs(std::vector<std::uint64_t>{1, 1}), Noun());
    ASSERT_FALSE(big_key.ok());
    EXPECT_EQ(big_key.error(), HASH_ATOM_TOO_LARGE);
}

TEST(ZSet, ReceivedShapesAreKept) {
    NounSlab slab;
    // A degenerate, non-canonical tree: each node hangs to the left of the
    // previous one, whatever the keys' order.
    Noun tree;
    // Each round makes the tree so far the left child of a new root, so 5000 ends up on top and 1
    // at a depth of 5000 nodes.
    for (std::uint64_t k = 1; k <= 5000; ++k) tree = slab.tuple({Noun::direct(k), tree, Noun()});
    auto s = ZSet<std::uint64_t>::from_noun(tree);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->size(), 5000u);
    NounSlab out;
    EXPECT_EQ(to_noun(*s, out), tree);
    auto tap = s->tap();
    // The left subtree is walked first, so the tap starts at the deepest node and ends at the
    // root, even though the keys are not in hash order.
    EXPECT_EQ(tap.front(), 1u);
    EXPECT_EQ(tap.back(), 5000u);
    // A received z-map, also kept as is.
    Noun m = J(R"([["5","6"],[["7","8"],"0","0"],"0"])", slab);
    // The root is the entry 5 to 6, with 7 to 8 as its left child; it is written back without
    // being rearranged.
    auto zm = ZMap<std::uint64_t, std::uint64_t>::from_noun(m);
    ASSERT_TRUE(zm.ok());
    EXPECT_EQ(to_noun(*zm, out), m);
    // Shape errors.
    auto bad = ZSet<std::uint64_t>::from_noun(J(R"(["1","0"])", slab));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Custom error: not a cell");
    // [1 0 0] would be a valid set node, but a map needs a [key value] cell where the 1 stands.
    auto bad_entry = ZMap<std::uint64_t, std::uint64_t>::from_noun(J(R"(["1","0","0"])", slab));
    ASSERT_FALSE(bad_entry.ok());
    EXPECT_EQ(bad_entry.error(), "Expected cell, found atom");
    // Any atom in a tree's place reads as empty, not just 0.
    EXPECT_EQ(ZSet<std::uint64_t>::from_noun(Noun::direct(9))->size(), 0u);
}

// Trees are equal exactly when their nouns are: same shape, same entries
// node by node. Compared without building the whole nouns, on sets of
// numbers, digests and texts and on maps, including received shapes.
TEST(ZSet, EqualityIsNounEquality) {
    NounSlab slab;
    auto set_of = [](std::initializer_list<std::uint64_t> ks) {
        ZSet<std::uint64_t> z;
        for (auto k : ks) EXPECT_TRUE(z.put(k).ok());
        return z;
    };
    auto digests_of = [](std::initializer_list<std::uint64_t> ks) {
        ZSet<Hash> z;
        for (auto k : ks) EXPECT_TRUE(z.put(Hash{{k, k + 1, k + 2, k + 3, ~k}}).ok());
        return z;
    };
    auto map_of = [](std::initializer_list<std::pair<std::string, std::uint64_t>> es) {
        ZMap<std::string, std::uint64_t> z;
        for (const auto& [k, v] : es) EXPECT_TRUE(z.put(k, v).ok());
        return z;
    };
    // Both trees hold 1 at the root and 2 below it, but on opposite sides, so they have equal
    // contents and different nouns.
    const auto received = ZSet<std::uint64_t>::from_noun(J(R"(["1",["2","0","0"],"0"])", slab)).value();
    const auto received_other_side = ZSet<std::uint64_t>::from_noun(J(R"(["1","0",["2","0","0"]])", slab)).value();
    // Tests operator== in both directions against the comparison of the encoded nouns. The noun
    // result is returned so that each call can also state the expected answer; otherwise two
    // comparisons wrong in the same way would pass.
    auto check = [&](const auto& a, const auto& b, const char* name) {
        NounSlab s;
        const bool nouns_equal = to_noun(a, s) == to_noun(b, s);
        EXPECT_EQ(a == b, nouns_equal) << name;
        EXPECT_EQ(b == a, nouns_equal) << name;
        return nouns_equal;
    };
    EXPECT_TRUE(check(set_of({1, 2, 3, 4, 5}), set_of({5, 3, 1, 4, 2}), "numbers in another order"));
    EXPECT_FALSE(check(set_of({1, 2, 3}), set_of({1, 2, 4}), "one number differs"));
    EXPECT_FALSE(check(set_of({1, 2, 3}), set_of({1, 2}), "one number fewer"));
    EXPECT_TRUE(check(ZSet<std::uint64_t>(), ZSet<std::uint64_t>(), "both empty"));
    EXPECT_FALSE(check(received, received_other_side, "same numbers, other shapes"));
    EXPECT_TRUE(check(digests_of({7, 8, 9}), digests_of({9, 7, 8}), "digests in another order"));
    EXPECT_FALSE(check(digests_of({7, 8, 9}), digests_of({7, 8, 10}), "one digest differs"));
    EXPECT_TRUE(check(map_of({{"a", 1}, {"bb", 2}}), map_of({{"bb", 2}, {"a", 1}}), "map in another order"));
    EXPECT_FALSE(check(map_of({{"a", 1}, {"bb", 2}}), map_of({{"a", 1}, {"bb", 3}}), "one value differs"));
    EXPECT_FALSE(check(map_of({{"a", 1}}), map_of({{"b", 1}}), "one key differs"));
}

TEST(ZSet, HashableHasTheTreeShape) {
    ZMap<std::uint64_t, std::uint64_t> m;
    for (std::uint64_t k : {3, 1, 4}) ASSERT_TRUE(m.put(k, k * 10).ok());
    NounSlab slab;
    Noun tree = to_noun(m, slab);
    // The callbacks turn keys and values into hashables; the container supplies only the tree
    // structure around them.
    Hashable h = m.to_hashable([](std::uint64_t k) { return Hashable::leaf_from_atom(k); },
                               [](std::uint64_t v) { return Hashable::leaf_from_atom(v); });
    // Rebuild the expected hashable from the tree noun itself.
    std::function<Hashable(Noun)> expect = [&](Noun n) -> Hashable {
        // An empty subtree becomes the null hashable, and a node becomes the triple of entry, left
        // and right, following the noun's own layout.
        if (n.is_atom()) return Hashable::null();
        Hashable entry = Hashable::cell(Hashable::leaf_from_atom(*n.head().head().as_u64()),
                                        Hashable::leaf_from_atom(*n.head().tail().as_u64()));
        return Hashable::triple(entry, expect(n.tail().head()), expect(n.tail().tail()));
    };
    auto a = hash_hashable(h);
    auto b = hash_hashable(expect(tree));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
    // An empty set must hash like null, which is also what the recursion above uses for an empty
    // subtree.
    ZSet<Hash> empty;
    auto e = hash_hashable(empty.to_hashable([](const Hash& k) { return Hashable::hash(k); }));
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(*e, *hash_hashable(Hashable::null()));
}

TEST(ZSet, DorTip) {
    NounSlab slab;
    EXPECT_TRUE(dor_tip(Noun::direct(1), Noun::direct(2)));
    EXPECT_FALSE(dor_tip(Noun::direct(2), Noun::direct(1)));
    // Equal nouns give true, so the order is reflexive and a true result does not mean strictly
    // less.
    EXPECT_TRUE(dor_tip(Noun::direct(2), Noun::direct(2)));
    // `a` and `b` share the head 1, so their tails decide. `c` has the smaller head 0, which puts
    // it before `a` although its tail 9 is larger than 5.
    Noun a = J(R"(["1","5"])", slab), b = J(R"(["1","6"])", slab), c = J(R"(["0","9"])", slab);
    EXPECT_TRUE(dor_tip(a, b));
    EXPECT_FALSE(dor_tip(b, a));
    EXPECT_TRUE(dor_tip(c, a));
    EXPECT_FALSE(dor_tip(Noun::direct(1), a));
    EXPECT_FALSE(dor_tip(a, Noun::direct(1)));
}
