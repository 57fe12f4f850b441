#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pellacor/codec/hash_memo.hpp"
#include "pellacor/codec/zset.hpp"
#include "pellacor/noun/jam.hpp"

using namespace pellacor;

namespace {

// Nouns of every shape the memo keys on: small and large atoms, the largest
// 64-bit atom, cells, lists, repeated sub-trees, and an atom too large to hash.
std::vector<std::pair<std::string, Noun>> sample_nouns(NounSlab& slab) {
    Noun digest = hash_atom(7).to_noun(slab);
    return {
        {"zero", Noun()},
        {"one", Noun::direct(1)},
        {"direct max", Noun::direct(Noun::DIRECT_MAX)},
        {"u64 max", slab.atom(~std::uint64_t{0})},
        {"pair", slab.cell(Noun::direct(1), Noun::direct(2))},
        {"swapped pair", slab.cell(Noun::direct(2), Noun::direct(1))},
        {"digest", digest},
        {"list of digests", slab.list({digest, digest})},
        {"cord key", slab.cord("lock")},
        {"nested", slab.tuple({Noun(), slab.cell(slab.cord("pkh"), slab.cell(Noun::direct(1), digest)), Noun()})},
        {"too large", slab.atom_from_limbs(std::vector<std::uint64_t>{1, 1})},
    };
}

void expect_same(const Result<Hash>& got, const Result<Hash>& want, const std::string& name) {
    ASSERT_EQ(got.ok(), want.ok()) << name;
    if (want.ok())
        EXPECT_EQ(*got, *want) << name;
    else
        EXPECT_EQ(got.error(), want.error()) << name;
}

}  // namespace

TEST(HashMemo, GivesTheDigestsOfTheUncachedFunctions) {
    NounSlab slab;
    const auto nouns = sample_nouns(slab);
    HashMemoScope memo;
    // Twice: computed, then remembered.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [name, n] : nouns) {
            const std::string label = name + " round " + std::to_string(round);
            expect_same(memo_hash_noun_varlen(n), hash_noun_varlen(n), label + " varlen");
            expect_same(memo_hash_noun_tree(n), hash_noun_tree(n), label + " tree");
        }
        for (std::uint64_t a : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{65536}, ~std::uint64_t{0}})
            EXPECT_EQ(memo_hash_atom(a), hash_atom(a)) << a;
        EXPECT_EQ(memo_hash_ten_cell(hash_atom(1), hash_atom(2)), hash_ten_cell(hash_atom(1), hash_atom(2)));
        EXPECT_EQ(memo_hash_ten_cell(hash_atom(2), hash_atom(1)), hash_ten_cell(hash_atom(2), hash_atom(1)));
    }
}

TEST(HashMemo, KeysAreExactNounsNotHandles) {
    // Equal nouns built in different slabs share an entry; a different noun of
    // the same handle layout does not.
    HashMemoScope memo;
    Hash first;
    {
        NounSlab a;
        first = memo_hash_noun_varlen(a.cell(Noun::direct(3), a.cell(Noun::direct(4), Noun()))).value();
    }
    NounSlab b;
    EXPECT_EQ(memo_hash_noun_varlen(b.cell(Noun::direct(3), b.cell(Noun::direct(4), Noun()))).value(), first);
    const Noun other = b.cell(Noun::direct(3), b.cell(Noun::direct(5), Noun()));
    EXPECT_EQ(memo_hash_noun_varlen(other).value(), hash_noun_varlen(other).value());
    EXPECT_NE(memo_hash_noun_varlen(other).value(), first);
}

TEST(HashMemo, ScopesNestAndEndWithTheOutermost) {
    EXPECT_FALSE(hash_memo_active());
    NounSlab slab;
    const Noun key = slab.cell(Noun::direct(9), Noun::direct(10));
    {
        HashMemoScope outer;
        EXPECT_TRUE(hash_memo_active());
        {
            HashMemoScope inner;
            memo_store(MemoKind::KeyOrder, key, {hash_atom(1), hash_atom(2)});
            memo_store(MemoKind::NoteDataHash, std::string_view("abc"), {hash_atom(3), Hash{}});
        }
        // The inner scope shared the outer memo.
        ASSERT_TRUE(memo_find(MemoKind::KeyOrder, key).has_value());
        EXPECT_EQ(memo_find(MemoKind::KeyOrder, key)->second, hash_atom(2));
        EXPECT_FALSE(memo_find(MemoKind::SpendCondition, key).has_value()) << "kinds are separate tables";
        ASSERT_TRUE(memo_find(MemoKind::NoteDataHash, std::string_view("abc")).has_value());
        EXPECT_FALSE(memo_find(MemoKind::NoteDataHash, std::string_view("abd")).has_value());
    }
    EXPECT_FALSE(hash_memo_active());
    EXPECT_FALSE(memo_find(MemoKind::KeyOrder, key).has_value()) << "nothing outlives the outermost scope";
    HashMemoScope again;
    EXPECT_FALSE(memo_find(MemoKind::KeyOrder, key).has_value());
}

TEST(HashMemo, CanonicalMapsAreTheSameWithAndWithoutTheMemo) {
    // Random insertion orders of noun keys (shared sub-trees, cords, digests)
    // into the raw z-map and the typed one: the memo changes no shape.
    std::mt19937_64 rng(20261216);
    for (int trial = 0; trial < 12; ++trial) {
        const std::size_t n = 1 + rng() % 40;
        std::vector<std::uint64_t> keys(n);
        for (std::size_t i = 0; i < n; ++i) keys[i] = rng() % 64;  // repeats replace values
        std::vector<std::uint64_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);

        auto build = [&](bool memo_on) {
            std::optional<HashMemoScope> memo;
            if (memo_on) memo.emplace();
            NounSlab slab;
            Noun raw;
            ZMap<Hash, std::uint64_t> typed;
            for (std::size_t i : order) {
                const Hash k = hash_atom(keys[i]);
                // Insert every key twice to exercise remembered orders.
                for (int twice = 0; twice < 2; ++twice) {
                    raw = canonical_zmap_put(slab, raw, k.to_noun(slab), Noun::direct(i)).value();
                    EXPECT_TRUE(typed.put(k, i).ok());
                }
            }
            return std::make_pair(jam(raw), jam(typed.to_noun(slab)));
        };
        auto with = build(true);
        auto without = build(false);
        EXPECT_EQ(with.first, with.second) << "trial " << trial << ": raw and typed maps differ";
        EXPECT_EQ(with, without) << "trial " << trial;
    }
}

TEST(HashMemo, DigestPairsStayRightAcrossScopesAndGrowth) {
    // Scopes of different sizes one after another: the first grows the pair
    // table past what is kept, the next ones reuse a kept table whose slots
    // still hold the previous scope's pairs. Every answer, computed or
    // remembered, must be the digest of its own pair.
    struct Round {
        std::uint64_t pairs, salt;
    };
    for (const Round& r : {Round{3000, 1}, Round{1500, 2}, Round{1500, 3}, Round{200, 2}}) {
        HashMemoScope memo;
        for (int pass = 0; pass < 2; ++pass)
            for (std::uint64_t i = 0; i < r.pairs; ++i) {
                const Hash a{{i, r.salt, 0, 0, 0}}, b{{r.salt, i, 1, 2, 3}};
                ASSERT_EQ(memo_hash_ten_cell(a, b), hash_ten_cell(a, b))
                    << "pair " << i << " of " << r.pairs << ", salt " << r.salt << ", pass " << pass;
            }
    }
}
