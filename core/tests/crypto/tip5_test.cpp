// Goldilocks field, Tip5 sponges, noun hashing, hashables and digest text.

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <random>

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pellacor/crypto/belt.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "tip5_testing.hpp"

namespace pellacor {
namespace {

using nlohmann::json;

json load(const char* name) {
    std::ifstream in(std::string(PELLACOR_TEST_DATA_DIR) + "/" + name);
    return json::parse(in);
}

mpz_class big(std::uint64_t v) { return mpz_class(std::to_string(v)); }
const mpz_class P_BIG = big(belt::P);

// ---- field ------------------------------------------------------------------

TEST(Belt, ArithmeticAgreesWithBigIntegers) {
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> vals = {0, 1, 2, belt::EPSILON, belt::EPSILON + 1, belt::P - 1, belt::P - 2,
                                       0xFFFFFFFFULL << 32, (1ULL << 63), 0x100000000ULL};
    for (int i = 0; i < 200; ++i) vals.push_back(rng() % belt::P);
    for (std::uint64_t a : vals) {
        for (std::uint64_t b : {vals[0], vals[3], vals[5], vals[8], vals[(a % vals.size())]}) {
            SCOPED_TRACE(std::to_string(a) + " , " + std::to_string(b));
            mpz_class A = big(a), B = big(b);
            mpz_class sum = (A + B) % P_BIG, diff = ((A - B) % P_BIG + P_BIG) % P_BIG, prod = (A * B) % P_BIG;
            EXPECT_EQ(big(belt::add(a, b)), sum);
            EXPECT_EQ(big(belt::sub(a, b)), diff);
            EXPECT_EQ(big(belt::mul(a, b)), prod);
        }
        if (a != 0) {
            EXPECT_EQ(belt::mul(a, belt::inv(a)), 1u) << a;
        }
    }
    EXPECT_EQ(belt::inv(0), 0u);
}

TEST(Belt, ReductionOfFull128BitValues) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 500; ++i) {
        belt::u128 x = (static_cast<belt::u128>(rng()) << 64) | rng();
        if (i == 0) x = ~belt::u128{0};
        mpz_class X = big(static_cast<std::uint64_t>(x >> 64)) * mpz_class("18446744073709551616") +
                      big(static_cast<std::uint64_t>(x));
        EXPECT_EQ(big(belt::reduce128(x)), X % P_BIG) << i;
    }
}

TEST(Belt, MontgomeryConstants) {
    EXPECT_EQ(belt::to_montgomery(1), 4294967295ULL);
    EXPECT_EQ(belt::from_montgomery(4294967295ULL), 1u);
    EXPECT_EQ(belt::mul(belt::R2, belt::EPSILON), 1u);  // 2^128 is the inverse of 2^64
    // Any 64-bit value is accepted and taken modulo p.
    EXPECT_EQ(belt::to_montgomery(belt::P + 5), belt::to_montgomery(5));
    std::mt19937_64 rng(3);
    for (int i = 0; i < 100; ++i) {
        std::uint64_t v = rng() % belt::P;
        EXPECT_EQ(belt::from_montgomery(belt::to_montgomery(v)), v);
        EXPECT_EQ(big(belt::to_montgomery(v)), (big(v) * mpz_class("18446744073709551616")) % P_BIG);
    }
    EXPECT_EQ(belt::pow(3, belt::P - 1), 1u);
}

// ---- permutation and sponges ------------------------------------------------

Hash absorb_by_hand(const std::vector<std::uint64_t>& padded, bool fixed) {
    tip5::State s{};
    if (fixed)
        for (int i = 10; i < 16; ++i) s[i] = belt::to_montgomery(1);
    for (std::size_t c = 0; c < padded.size(); c += 10) {
        for (int i = 0; i < 10; ++i) s[i] = belt::to_montgomery(padded[c + i]);
        tip5::permute(s);
    }
    Hash h;
    for (int i = 0; i < 5; ++i) h.d[i] = belt::from_montgomery(s[i]);
    return h;
}

TEST(Tip5, ConstantTimePermutationMatchesTableVersion) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 200; ++i) {
        tip5::State a;
        for (auto& w : a) w = rng() % belt::P;
        tip5::State b = a;
        tip5::permute(a);
        tip5::permute_ct(b);
        ASSERT_EQ(a, b) << i;
        for (auto w : a) ASSERT_LT(w, belt::P);
    }
}

// Every linear-layer kernel gives the same permutation, on random states and
// on the extremes where the column sums are largest (inputs need not be
// canonical: any 64-bit word is taken modulo p).
TEST(Tip5, LinearLayerKernelsAgree) {
    std::vector<std::pair<std::string, tip5::State>> cases;
    tip5::State edge;
    edge.fill(0);
    cases.emplace_back("zeros", edge);
    edge.fill(belt::P - 1);
    cases.emplace_back("all p-1", edge);
    edge.fill(~std::uint64_t{0});
    cases.emplace_back("all 2^64-1", edge);
    // One half of the state at the top and the other at zero (or p - 1):
    // the largest sums and differences of the two halves.
    const std::initializer_list<std::uint64_t> tops = {~0ULL, belt::P - 1, 0xFFFFFFFFULL, 0xFFFFFFFF00000000ULL};
    for (std::uint64_t hi : tops) {
        for (std::uint64_t lo : std::initializer_list<std::uint64_t>{0, belt::P - 1}) {
            for (int i = 0; i < 16; ++i) edge[i] = i < 8 ? hi : lo;
            cases.emplace_back("halves " + std::to_string(hi) + "/" + std::to_string(lo), edge);
            for (int i = 0; i < 16; ++i) edge[i] = i < 8 ? lo : hi;
            cases.emplace_back("halves " + std::to_string(lo) + "/" + std::to_string(hi), edge);
        }
    }
    // Words whose 32-bit halves are at their extremes in turn.
    for (int i = 0; i < 16; ++i) edge[i] = (i % 2) ? 0xFFFFFFFFULL : 0xFFFFFFFF00000000ULL;
    cases.emplace_back("alternating halves", edge);
    for (int i = 0; i < 16; ++i) edge[i] = (i % 3) ? ~std::uint64_t{0} : 0;
    cases.emplace_back("two in three at 2^64-1", edge);
    std::mt19937_64 rng(11);
    for (int i = 0; i < 300; ++i) {
        tip5::State r;
        for (auto& w : r) w = i % 2 ? rng() : rng() % belt::P;
        cases.emplace_back("random " + std::to_string(i), r);
    }
    for (const auto& [name, input] : cases) {
        tip5::State expected = input;
        ASSERT_TRUE(tip5::testing::permute_with_kernel(expected, "portable"));
        tip5::State fast = input;
        tip5::permute(fast);
        EXPECT_EQ(fast, expected) << name;
        for (const std::string& kernel : tip5::testing::kernel_names()) {
            tip5::State other = input, other_ct = input;
            if (tip5::testing::permute_with_kernel(other, kernel)) {
                EXPECT_EQ(other, expected) << name << " kernel " << kernel;
                ASSERT_TRUE(tip5::testing::permute_ct_with_kernel(other_ct, kernel));
                EXPECT_EQ(other_ct, expected) << name << " kernel " << kernel << " (constant time)";
            }
        }
    }
}

// Each kernel's own sponges (some absorb in registers) against the portable
// ones, for every length up to several blocks and words anywhere in 64 bits.
TEST(Tip5, KernelSpongesAgree) {
    std::mt19937_64 rng(47);
    std::vector<std::vector<std::uint64_t>> inputs;
    for (std::size_t n = 0; n <= 31; ++n) {
        std::vector<std::uint64_t> in(n);
        for (auto& w : in) w = n % 2 ? rng() : rng() % belt::P;
        inputs.push_back(in);
    }
    ASSERT_TRUE(tip5::testing::kernel_supported("portable"));
    for (const std::string& kernel : tip5::testing::kernel_names()) {
        if (!tip5::testing::kernel_supported(kernel)) continue;
        for (const auto& in : inputs) {
            EXPECT_EQ(tip5::testing::hash_varlen_with_kernel(kernel, in),
                      tip5::testing::hash_varlen_with_kernel("portable", in))
                << kernel << ", " << in.size() << " words";
            if (in.size() < 10) continue;
            std::array<std::uint64_t, 10> ten;
            std::copy_n(in.begin(), 10, ten.begin());
            EXPECT_EQ(tip5::testing::hash_10_with_kernel(kernel, ten),
                      tip5::testing::hash_10_with_kernel("portable", ten))
                << kernel << ", ten of " << in.size() << " words";
        }
    }
    EXPECT_TRUE(tip5::testing::kernel_supported(tip5::testing::chosen_kernel()));
}

// Small atoms' digests come from a table made once; every one, and those
// just past it, equal the sponge over [1 a].
TEST(Tip5, AtomDigestsAcrossTheSmallAtomTable) {
    for (std::uint64_t a = 0; a < 80; ++a) {
        const std::vector<std::uint64_t> in{1, a};
        EXPECT_EQ(hash_atom(a), hash_varlen(in)) << a;
    }
}

TEST(Tip5, VarlenPadding) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> input;
        std::vector<std::uint64_t> padded;
    };
    std::vector<Case> cases = {
        {"empty: one chunk 1 then nine 0s", {}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"nine elements: one chunk ending in 1", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1}},
        {"ten elements: a second chunk of 1 and nine 0s",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"eleven elements", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hash_varlen(c.input), absorb_by_hand(c.padded, false));
        EXPECT_EQ(hash_varlen_ct(c.input), hash_varlen(c.input));
    }
}

TEST(Tip5, FixedLengthDomain) {
    std::array<std::uint64_t, 10> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Hash h = hash_10(in);
    EXPECT_EQ(h, absorb_by_hand({in.begin(), in.end()}, true));
    EXPECT_NE(h, hash_varlen(in));
    EXPECT_EQ(hash_10_from_values(in), h);
    Hash a{{1, 2, 3, 4, 5}}, b{{6, 7, 8, 9, 10}};
    EXPECT_EQ(hash_ten_cell(a, b), h);
    std::vector<std::uint64_t> nine(9, 1), eleven(11, 1);
    EXPECT_EQ(hash_10_checked(nine).error(), "hash_10 expects exactly 10 elements, got 9");
    EXPECT_FALSE(hash_10_checked(eleven).ok());
    ASSERT_TRUE(hash_10_checked(std::vector<std::uint64_t>(in.begin(), in.end())).ok());
}

// Every length up to several blocks, with words anywhere in 64 bits: the
// sponge in registers must absorb and pad as the sponge by hand does.
TEST(Tip5, VarlenEveryLengthAndAnyWords) {
    std::mt19937_64 rng(43);
    for (std::size_t n = 0; n <= 35; ++n) {
        std::vector<std::uint64_t> in(n);
        for (auto& w : in) w = n % 3 == 0 ? rng() : n % 3 == 1 ? rng() % belt::P : belt::P + rng() % 0xFFFFFFFF;
        std::vector<std::uint64_t> padded = in;
        padded.push_back(1);
        while (padded.size() % 10 != 0) padded.push_back(0);
        EXPECT_EQ(hash_varlen(in), absorb_by_hand(padded, false)) << n << " words";
        EXPECT_EQ(hash_varlen_ct(in), hash_varlen(in)) << n << " words";
    }
}

// The ten-word hash may take its words straight into registers; words at or
// above p, and at the ends of the 32-bit halves, must enter the state as the
// sponge by hand puts them there.
TEST(Tip5, FixedLengthDomainTakesAnyWords) {
    const std::uint64_t p = belt::P;
    const std::vector<std::uint64_t> edges{0, 1, 0xFFFFFFFF, 0x100000000, p - 1, p, p + 1, p + 0xFFFFFFFE,
                                           ~0ULL, ~0ULL - 1, 0xFFFFFFFF00000000ULL, 0x00000000FFFFFFFFULL};
    std::mt19937_64 rng(41);
    for (int round = 0; round < 300; ++round) {
        std::array<std::uint64_t, 10> in;
        for (auto& w : in) w = round < 100 ? edges[rng() % edges.size()] : rng();
        const Hash want = absorb_by_hand({in.begin(), in.end()}, true);
        ASSERT_EQ(hash_10(in), want) << "round " << round;
        const Hash a{{in[0], in[1], in[2], in[3], in[4]}}, b{{in[5], in[6], in[7], in[8], in[9]}};
        ASSERT_EQ(hash_ten_cell(a, b), want) << "round " << round;
    }
}

// ---- noun hashing -----------------------------------------------------------

TEST(NounHash, LeafAndShapeSequences) {
    NounSlab slab;
    Noun a = Noun::direct(17), b = Noun::direct(42);
    EXPECT_EQ(*hash_noun_varlen(a), hash_varlen(std::vector<std::uint64_t>{1, 17}));
    EXPECT_EQ(*hash_noun_varlen(slab.cell(a, b)), hash_varlen(std::vector<std::uint64_t>{2, 17, 42, 0, 1}));
    // [[a b] [a ~]]: leaves a b a 0; shape 0 (0 1) 1 (0 1)
    Noun n = slab.cell(slab.cell(a, b), slab.cell(a, Noun{}));
    EXPECT_EQ(*hash_noun_varlen(n), hash_varlen(std::vector<std::uint64_t>{4, 17, 42, 17, 0, 0, 0, 1, 1, 0, 1}));
    EXPECT_NE(*hash_noun_varlen(slab.cell(a, b)), *hash_noun_varlen(slab.list({a, b})));
    EXPECT_EQ(hash_atom(17), *hash_noun_varlen(a));
}

TEST(NounHash, AtomRange) {
    NounSlab slab;
    // An atom at or above p (below 2^64) hashes as its value modulo p.
    EXPECT_EQ(*hash_noun_varlen(slab.atom(belt::P + 5)), *hash_noun_varlen(Noun::direct(5)));
    EXPECT_EQ(*hash_noun_varlen(slab.atom(~0ULL)), hash_atom(~0ULL));
    std::vector<std::uint8_t> nine(9, 0);
    nine[8] = 1;  // 2^64
    Noun too_big = slab.atom_from_le_bytes(nine);
    EXPECT_EQ(hash_noun_varlen(too_big).error(), HASH_ATOM_TOO_LARGE);
    EXPECT_EQ(hash_noun_varlen(slab.cell(Noun::direct(1), too_big)).error(), HASH_ATOM_TOO_LARGE);
    EXPECT_EQ(hash_noun_tree(slab.cell(Noun::direct(1), too_big)).error(), HASH_ATOM_TOO_LARGE);
}

TEST(NounHash, DeepListDoesNotRecurse) {
    NounSlab slab;
    Noun l{};
    for (int i = 0; i < 100000; ++i) l = slab.cell(Noun::direct(i & 7), l);
    ASSERT_TRUE(hash_noun_varlen(l).ok());
    ASSERT_TRUE(hash_noun_tree(l).ok());
}

// ---- hashables --------------------------------------------------------------

TEST(Hashable, VariantsAndConstructors) {
    NounSlab slab;
    Hash d{{1, 2, 3, 4, 5}}, e{{6, 7, 8, 9, 10}};
    EXPECT_EQ(*hash_hashable(Hashable::hash(d)), d);
    EXPECT_EQ(*hash_hashable(Hashable::leaf_from_atom(9)), hash_atom(9));
    EXPECT_EQ(*hash_hashable(Hashable::null()), hash_atom(0));
    EXPECT_EQ(*hash_hashable(Hashable::leaf_from_tas("pkh")), *hash_noun_varlen(slab.cord("pkh")));
    EXPECT_EQ(*hash_hashable(Hashable::cell(Hashable::hash(d), Hashable::hash(e))), hash_ten_cell(d, e));
    Hash t = *hash_hashable(Hashable::triple(Hashable::hash(d), Hashable::hash(e), Hashable::null()));
    EXPECT_EQ(t, hash_ten_cell(d, hash_ten_cell(e, hash_atom(0))));
    Hashable chain = Hashable::cell_chain({Hashable::hash(d), Hashable::hash(e), Hashable::null()});
    EXPECT_EQ(*hash_hashable(chain), t);
    // A leaf of a cell is the noun hash of the cell, not a pair.
    Noun c = slab.cell(Noun::direct(1), Noun::direct(2));
    EXPECT_EQ(*hash_hashable(Hashable::leaf(c)), *hash_noun_varlen(c));
    EXPECT_EQ(*hash_noun_tree(c), hash_ten_cell(hash_atom(1), hash_atom(2)));
}

TEST(Hashable, ListHashesTheNullTerminatedDigestList) {
    NounSlab slab;
    for (int k : {0, 1, 2, 5}) {
        SCOPED_TRACE(k);
        std::vector<Hashable> items;
        std::vector<Noun> digests;
        for (int i = 0; i < k; ++i) {
            Hash d{{std::uint64_t(i), 100u + i, 200u + i, 300u + i, belt::P - 1 - i}};
            // Items may be any hashable: their digests are listed.
            items.push_back(i % 2 ? Hashable::hash(d) : Hashable::cell(Hashable::hash(d), Hashable::null()));
            Hash di = i % 2 ? d : hash_ten_cell(d, hash_atom(0));
            digests.push_back(di.to_noun(slab));
        }
        Noun list = slab.list(digests);
        EXPECT_EQ(*hash_hashable(Hashable::list(items)), *hash_noun_varlen(list));
    }
}

TEST(Hashable, NounForm) {
    NounSlab slab;
    Hash d{{1, 2, 3, 4, 5}};
    Hashable h = Hashable::cell(Hashable::leaf_from_atom(7), Hashable::list({Hashable::hash(d)}));
    Noun n = h.to_noun(slab);
    Noun expect = slab.cell(slab.cell(slab.cord("leaf"), Noun::direct(7)),
                            slab.cell(slab.cord("list"), slab.list({slab.cell(slab.cord("hash"), d.to_noun(slab))})));
    EXPECT_EQ(n, expect);
    EXPECT_EQ(TAG_LEAF, *slab.cord("leaf").as_u64());
    EXPECT_EQ(TAG_HASH, *slab.cord("hash").as_u64());
    EXPECT_EQ(TAG_LIST, *slab.cord("list").as_u64());
}

TEST(Hashable, LongChainIsReleasedWithoutRecursion) {
    Hashable h = Hashable::null();
    for (int i = 0; i < 100000; ++i) h = Hashable::cell(Hashable::leaf_from_atom(i & 3), h);
    ASSERT_TRUE(hash_hashable(h).ok());
}

// ---- digest forms -----------------------------------------------------------

TEST(HashText, ZeroAndLeadingOnes) {
    EXPECT_EQ(Hash{}.to_b58(), "1");
    for (const char* t : {"", "1", "11", "1111111"}) {
        auto h = Hash::from_b58(t);
        ASSERT_TRUE(h.ok()) << t;
        EXPECT_TRUE(h->is_zero()) << t;
    }
    // Leading "1"s do not change the value.
    EXPECT_EQ(*Hash::from_b58("112"), *Hash::from_b58("2"));
    EXPECT_EQ(Hash::from_b58("2")->d[0], 1u);
    Hash h57{{57, 0, 0, 0, 0}}, h58{{58, 0, 0, 0, 0}};
    EXPECT_EQ(h57.to_b58(), "z");
    EXPECT_EQ(h58.to_b58(), "21");
}

TEST(HashText, RoundTripAndNumericForm) {
    std::mt19937_64 rng(99);
    for (int i = 0; i < 500; ++i) {
        Hash h;
        for (auto& x : h.d) x = rng() % belt::P;
        if (i % 7 == 0) h.d[4] = rng() % 1000;  // shorter texts
        std::string t = h.to_b58();
        ASSERT_LE(t.size(), 55u);
        auto back = Hash::from_b58(t);
        ASSERT_TRUE(back.ok()) << t;
        ASSERT_EQ(*back, h) << t;
        mpz_class v = 0;
        for (int j = 4; j >= 0; --j) v = v * P_BIG + big(h.d[j]);
        ASSERT_EQ(h.to_ubig(), v);
    }
}

TEST(HashText, Errors) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"0", "Invalid base58: Invalid base58: invalid character '0' at byte 0"},
        {"abcO", "Invalid base58: Invalid base58: invalid character 'O' at byte 3"},
        {"I", "Invalid base58: Invalid base58: invalid character 'I' at byte 0"},
        {"2l", "Invalid base58: Invalid base58: invalid character 'l' at byte 1"},
        {"2 3", "Invalid base58: Invalid base58: invalid character 0x20 at byte 1"},
        {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
         "Hash value too large: Value too large to fit in u64"},
        {"2111111111111111111111111111111111111111111111111111111111",
         "Hash value too large: Value too large to fit in u64"},
    };
    for (const auto& c : cases) {
        auto r = Hash::from_b58(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(HashText, FifthElementUpToTwoTo64) {
    mpz_class p4 = P_BIG * P_BIG * P_BIG * P_BIG;
    mpz_class two64("18446744073709551616");
    // The largest accepted value: d4 = 2^64 - 1, d0..d3 = p - 1.
    mpz_class max = two64 * p4 - 1;
    auto h = Hash::from_ubig(max);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->d[4], ~0ULL);
    EXPECT_EQ(h->d[0], belt::P - 1);
    auto again = Hash::from_b58(h->to_b58());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *h);
    EXPECT_EQ(Hash::from_ubig(max + 1).error(), "Hash value too large: Value too large to fit in u64");
    // d4 between p and 2^64 - 1 is kept as it is.
    auto mid = Hash::from_ubig(big(belt::P + 3) * p4);
    ASSERT_TRUE(mid.ok());
    EXPECT_EQ(mid->d[4], belt::P + 3);
}

TEST(HashOrder, ComparesNumericForms) {
    Hash a{{5, 0, 0, 0, 1}}, b{{0, 0, 0, 0, 2}}, c{{belt::P - 1, 0, 0, 0, 1}};
    EXPECT_LT(a, b);  // d4 first
    EXPECT_LT(a, c);
    EXPECT_GT(b, c);
    // Elements at or above p: the numeric form decides.
    Hash x{{belt::P, 0, 0, 0, 0}}, y{{0, 1, 0, 0, 0}}, z{{1, 0, 0, 0, 0}};
    EXPECT_EQ(x.to_ubig(), y.to_ubig());
    EXPECT_NE(x, y);
    EXPECT_NE(x <=> y, std::strong_ordering::equal);
    EXPECT_GT(x, z);
    std::mt19937_64 rng(1);
    for (int i = 0; i < 300; ++i) {
        Hash p, q;
        for (auto& v : p.d) v = rng() % 4;
        for (auto& v : q.d) v = rng() % 4;
        EXPECT_EQ(p < q, p.to_ubig() < q.to_ubig());
    }
}

TEST(HashNoun, FiveTuple) {
    NounSlab slab;
    Hash d{{1, 2, 3, 4, ~0ULL}};
    Noun n = d.to_noun(slab);
    EXPECT_EQ(*Hash::from_noun(n), d);
    EXPECT_EQ(n, slab.tuple({Noun::direct(1), Noun::direct(2), Noun::direct(3), Noun::direct(4), slab.atom(~0ULL)}));
    EXPECT_EQ(Hash::from_noun(Noun::direct(3)).error(), "Expected cell, found atom");
    EXPECT_EQ(Hash::from_noun(slab.tuple({Noun::direct(1), Noun::direct(2)})).error(), "Expected cell, found atom");
    Noun cell_tail = slab.tuple({Noun::direct(1), Noun::direct(2), Noun::direct(3), Noun::direct(4),
                                 slab.cell(Noun::direct(5), Noun::direct(6))});
    EXPECT_EQ(Hash::from_noun(cell_tail).error(), "Expected atom, found cell");
    std::vector<std::uint8_t> nine(9, 1);
    Noun big_atom = slab.tuple({slab.atom_from_le_bytes(nine), Noun::direct(2), Noun::direct(3), Noun::direct(4),
                                Noun::direct(5)});
    EXPECT_EQ(Hash::from_noun(big_atom).error(), "Custom error: Atom too large for u64");
}

// ---- the chain's own values -------------------------------------------------

// The z-set hashable of distinct digests: in-order by V(H(key)), each node
// above its subtree by V(H2(key)), node = [hash d, left, right], empty = ~.
Hashable zset_of_digests(std::vector<Hash> keys, NounSlab& slab) {
    struct Key {
        Hash d, h, h2;
    };
    std::vector<Key> ks;
    for (const auto& d : keys) {
        Hash h = *hash_noun_varlen(d.to_noun(slab));
        ks.push_back({d, h, hash_ten_cell(h, h)});
    }
    std::sort(ks.begin(), ks.end(), [](const Key& a, const Key& b) { return a.h < b.h; });
    std::function<Hashable(std::size_t, std::size_t)> build = [&](std::size_t lo, std::size_t hi) -> Hashable {
        if (lo == hi) return Hashable::null();
        std::size_t top = lo;
        for (std::size_t i = lo; i < hi; ++i)
            if (ks[i].h2 < ks[top].h2) top = i;
        return Hashable::triple(Hashable::hash(ks[top].d), build(lo, top), build(top + 1, hi));
    };
    return build(0, ks.size());
}

TEST(ChainAnchor, BridgeLockRoot) {
    json a = load("anchors.json")["bridge"];
    NounSlab slab;
    std::vector<Hash> signers;
    for (const auto& s : a["signers"]) {
        auto h = Hash::from_b58(s.get<std::string>());
        ASSERT_TRUE(h.ok()) << s;
        EXPECT_EQ(h->to_b58(), s.get<std::string>());
        signers.push_back(*h);
    }
    // Spend condition [[%pkh [m signers]] ~] as a hashable.
    Hashable pkh = Hashable::cell(Hashable::leaf_from_tas("pkh"),
                                  Hashable::cell(Hashable::leaf_from_atom(a["m"].get<std::uint64_t>()),
                                                 zset_of_digests(signers, slab)));
    Hashable condition = Hashable::cell(pkh, Hashable::null());
    auto root = hash_hashable(condition);
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(root->to_b58(), a["lock_root"].get<std::string>());
}

TEST(ChainAnchor, AxisConstantParses) {
    std::string t = load("anchors.json")["axis_constant"];
    auto h = Hash::from_b58(t);
    ASSERT_TRUE(h.ok());
    for (auto v : h->d) EXPECT_LT(v, belt::P);
    EXPECT_EQ(h->to_b58(), t);
}

}  // namespace
}  // namespace pellacor
