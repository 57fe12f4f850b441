/*
 * Checks the noun value model, the jam and cue codecs, the base64 carrier, and the JSON and
 * operation layers built on them. Nouns are made in a NounSlab, encoded, decoded into another slab
 * and compared by structure, then encoded again to show that the bytes are canonical. Expected
 * streams come from a vector file or from Bits, a small encoder that shares no code with jam, so
 * an error in jam cannot hide in its own expectation. Random cases use fixed seeds and so repeat
 * from run to run.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pellacor/common/base64.hpp"
#include "pellacor/common/bytes.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/noun/jam.hpp"
#include "noun/json.hpp"
#include "pellacor/noun/noun.hpp"

using namespace pellacor;
using Json = nlohmann::json;

namespace {

// The directory is a macro set by the build. A missing file makes the JSON parser throw, which
// fails the test that asked for it.
Json load(const char* name) {
    std::ifstream f(std::string(PELLACOR_TEST_DATA_DIR) + "/" + name);
    return Json::parse(f);
}

// Writes a bit stream by hand, LSB-first, for crafted cue inputs.
struct Bits {
    // In stream order, tag 0 starts an atom, 1 0 a cell and 1 1 a back-reference; atoms and
    // references are followed by a mat. So the {0, 1} seen in many cases is the whole atom 0: its
    // tag, then mat(0).
    std::vector<bool> bits;
    Bits& put(std::initializer_list<int> bs) {
        for (int b : bs) bits.push_back(b != 0);
        return *this;
    }
    // Writes the low n bits of v and drops the rest, which mat relies on. n may be at most 64,
    // since a wider shift is undefined.
    Bits& value(std::uint64_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bits.push_back((v >> i) & 1);
        return *this;
    }
    Bits& zeros(unsigned n) { return value(0, n); }
    // mat of a value below 2^64
    Bits& mat(std::uint64_t v) {
        // Zero is a single 1 bit, and it has to leave here because __builtin_clzll(0) is
        // undefined.
        if (v == 0) return put({1});
        unsigned b = 64 - __builtin_clzll(v);
        unsigned c = 32 - __builtin_clz(b);
        // b is the bit length of v and c the bit length of b. The c zeros and the 1 announce c, so
        // the top bit of b is implied and only its low c - 1 bits are written. For v = 2, b = 2
        // and c = 2, giving 0 0 1, then 0, then 0 1: six bits.
        zeros(c).put({1}).value(b, c - 1);
        return value(v, b);
    }
    Bytes bytes() const {
        // Rounds up to whole bytes, so up to seven zero bits follow the stream. Cue sees them as
        // input, which matters for the truncation cases below.
        Bytes out((bits.size() + 7) / 8);
        for (std::size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) out[i / 8] |= std::uint8_t(1u << (i % 8));
        return out;
    }
};

// A bad noun is recorded as a test failure and replaced by atom 0, so the caller can go on without
// checking.
Noun parse(const Json& j, NounSlab& slab) {
    auto r = noun_from_json(j, slab);
    EXPECT_TRUE(r.ok()) << j.dump() << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : Noun();
}

// A random noun with repeated sub-nouns and atoms of all sizes.
Noun random_noun(NounSlab& slab, std::mt19937_64& rng, int budget) {
    // Holds every noun made so far, so later cells can pick earlier ones and share them. The
    // budget must be at least 1, because the last entry is returned.
    std::vector<Noun> pool;
    for (int i = 0; i < budget; ++i) {
        int kind = rng() % 6;
        Noun n;
        // The first two entries are atoms, which gives the cell branch something to choose from.
        if (kind == 0 || pool.size() < 2) {
            int sz = rng() % 4;
            if (sz == 0) n = Noun::direct(rng() % 4);
            else if (sz == 1) n = Noun::direct(rng() % 100000);
            else if (sz == 2) n = slab.atom(rng());
            else {
                std::vector<std::uint64_t> limbs(1 + rng() % 4);
                for (auto& l : limbs) l = rng();
                n = slab.atom_from_limbs(limbs);
            }
        } else if (kind == 1) {
            n = pool[rng() % pool.size()];  // a repeat
        } else {
            // The language does not fix which of the two picks is drawn first, so a seed gives the
            // same nouns within one build but not surely across compilers. Don't store their bytes
            // as fixed vectors.
            n = slab.cell(pool[rng() % pool.size()], pool[rng() % pool.size()]);
        }
        pool.push_back(n);
    }
    return pool.back();
}

}  // namespace

// ---- value model -------------------------------------------------------------------

TEST(Noun, DirectAndIndirectAtomsAreNormalized) {
    // An atom has one form for each value: direct up to DIRECT_MAX, indirect above it, with high
    // zero limbs or bytes removed. Equality and jam can then work on the stored form.
    NounSlab slab;
    const std::uint64_t top = Noun::DIRECT_MAX;
    EXPECT_TRUE(slab.atom(top).is_direct());
    EXPECT_TRUE(slab.atom(top + 1).is_indirect());
    EXPECT_EQ(slab.atom(top + 1).as_u64(), top + 1);
    std::uint64_t padded[] = {5, 0, 0};
    Noun five = slab.atom_from_limbs(padded);
    EXPECT_TRUE(five.is_direct());
    EXPECT_TRUE(five.same(Noun::direct(5)));
    // Eight 0xff bytes and a 0x01 are 2^65 - 1: 65 bits in two limbs. The two zero bytes at the
    // high end must vanish, which is why nine bytes come back.
    const std::uint8_t le[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00};
    Noun big = slab.atom_from_le_bytes(le);
    EXPECT_EQ(big.limb_count(), 2u);
    EXPECT_EQ(big.met0(), 65u);
    EXPECT_EQ(big.to_le_bytes(), Bytes(le, le + 9));
    EXPECT_EQ(big.to_mpz(), mpz_class("36893488147419103231"));
    EXPECT_EQ(slab.atom(mpz_class("36893488147419103231")), big);
    EXPECT_FALSE(big.as_u64().has_value());
    EXPECT_EQ(slab.atom(mpz_class(0)), Noun());
    EXPECT_TRUE(slab.atom_from_le_bytes({}).same(Noun()));
    EXPECT_TRUE(Noun().to_le_bytes().empty());
}

// met0 is the bit length, with 0 for zero. Limbs are least significant first, so {0, 0, 1} is
// 2^128 and has 2 * 64 + 1 = 129 bits.
TEST(Noun, Met0) {
    NounSlab slab;
    const std::pair<std::uint64_t, std::size_t> cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 2}, {255, 8}, {256, 9}, {Noun::DIRECT_MAX, 63}, {~std::uint64_t{0}, 64}};
    for (auto [v, bits] : cases) EXPECT_EQ(slab.atom(v).met0(), bits) << v;
    std::uint64_t limbs[] = {0, 0, 1};
    EXPECT_EQ(slab.atom_from_limbs(limbs).met0(), 129u);
}

// The first character is the lowest byte: "pkh" is 0x70, 0x6b, 0x68 from the bottom up, hence
// 0x686b70.
TEST(Noun, CordsUseLittleEndianUtf8) {
    NounSlab slab;
    EXPECT_EQ(slab.cord("full").as_u64(), 1819047270u);
    EXPECT_EQ(slab.cord("pkh").as_u64(), 0x686b70u);
    const std::string long_text = "a text longer than eight bytes, with é";
    Noun c = slab.cord(long_text);
    EXPECT_TRUE(c.is_indirect());
    EXPECT_EQ(c.to_cord(), long_text);
    EXPECT_EQ(slab.cord("").to_cord(), "");
}

TEST(Noun, TuplesListsAndSlots) {
    NounSlab slab;
    Noun a = Noun::direct(1), b = Noun::direct(2), c = Noun::direct(3);
    Noun t = slab.tuple({a, b, c});
    EXPECT_EQ(t, slab.cell(a, slab.cell(b, c)));
    EXPECT_EQ(slab.tuple({a}), a);
    Noun l = slab.list({a, b, c});
    EXPECT_EQ(l, slab.cell(a, slab.cell(b, slab.cell(c, Noun()))));
    EXPECT_EQ(slab.list({}), Noun());
    // Axis 1 is the whole noun, and 2n and 2n + 1 are the head and tail of axis n. For [1 2 3],
    // axis 3 is [2 3], so 6 is 2 and 7 is 3. Axis 14 would be the head of the atom 3, and 0 names
    // no axis; both give nothing.
    EXPECT_EQ(t.slot(1), t);
    EXPECT_EQ(t.slot(2), a);
    EXPECT_EQ(t.slot(6), b);
    EXPECT_EQ(t.slot(7), c);
    EXPECT_FALSE(t.slot(14).has_value());
    EXPECT_FALSE(t.slot(0).has_value());
}

TEST(Noun, EqualityAndHashAreStructuralAcrossSlabs) {
    NounSlab s1, s2;
    std::uint64_t limbs[] = {7, 9};
    Noun x = s1.tuple({s1.atom_from_limbs(limbs), Noun::direct(4), s1.cord("hello")});
    Noun y = s2.tuple({s2.atom_from_limbs(limbs), Noun::direct(4), s2.cord("hello")});
    // same() compares identity and fails for two slabs, while == and hash() go by content.
    EXPECT_FALSE(x.same(y));
    EXPECT_EQ(x, y);
    EXPECT_EQ(x.hash(), y.hash());
    Noun z = s2.tuple({s2.atom_from_limbs(limbs), Noun::direct(5), s2.cord("hello")});
    EXPECT_NE(x, z);
    EXPECT_NE(Noun::direct(0), s1.cell(Noun(), Noun()));
    EXPECT_NE(s1.atom(~std::uint64_t{0}), s1.atom_from_limbs(limbs));
    // The limbs {7, 9} stand for 9 * 2^64 + 7, so the one-limb atom is smaller although its lowest
    // limb is larger. A compare that began at the low limb would get this wrong.
    EXPECT_EQ(atom_compare(s1.atom(~std::uint64_t{0}), s1.atom_from_limbs(limbs)), -1);
    EXPECT_EQ(atom_compare(Noun::direct(9), Noun::direct(3)), 1);
    EXPECT_EQ(atom_compare(s1.atom_from_limbs(limbs), s2.atom_from_limbs(limbs)), 0);
}

TEST(Noun, CopyBringsANounIntoAnotherSlabKeepingSharing) {
    NounSlab src;
    Noun shared = src.tuple({src.atom(~std::uint64_t{0}), Noun::direct(3)});
    Noun n = src.cell(shared, shared);
    NounSlab dst;
    Noun c = dst.copy(n);
    {
        // Moving the source into this scope frees its memory at the brace. The checks after it
        // fail if the copy still points there.
        NounSlab gone = std::move(src);
    }
    EXPECT_TRUE(c.head().same(c.tail()));
    NounSlab again;
    // tuple nests to the right, so this is [[x 3] [x 3]] built without sharing. It must equal the
    // copy, whose two halves are one cell.
    EXPECT_EQ(c, again.tuple({again.tuple({again.atom(~std::uint64_t{0}), Noun::direct(3)}), again.atom(~std::uint64_t{0}), Noun::direct(3)}));
}

// A million levels would exhaust the stack of a recursive walk, so equality, hash, copy, jam and
// cue are each driven over such a chain. Both directions are built because a walk that loops on
// one side only would still recurse on the other.
TEST(Noun, DeepNestingDoesNotRecurse) {
    constexpr int DEPTH = 1'000'000;
    NounSlab s1, s2;
    Noun right, left, right2;
    for (int i = 0; i < DEPTH; ++i) {
        right = s1.cell(Noun::direct(i % 7), right);
        left = s1.cell(left, Noun::direct(i % 5));
        right2 = s2.cell(Noun::direct(i % 7), right2);
    }
    EXPECT_EQ(right, right2);
    EXPECT_EQ(right.hash(), right2.hash());
    EXPECT_NE(right, left);
    NounSlab s3;
    Noun copied = s3.copy(left);
    EXPECT_EQ(copied, left);
    for (Noun root : {right, left}) {
        auto bytes = jam(root);
        auto back = cue(bytes);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back->root(), root);
        EXPECT_EQ(jam(back->root()), bytes);
        // Freeing the decoded slab and the sources happens at scope end.
    }
}

TEST(Noun, SharedDagEqualityStaysLinear) {
    // 200 levels of [x x]: 2^200 nodes as a tree, 200 in memory.
    NounSlab s1, s2;
    // The two towers live in separate slabs, so equality cannot stop at an identical pointer at
    // the top; it has to avoid comparing the same pair of cells again at each level.
    Noun a = Noun::direct(1), b = Noun::direct(1);
    for (int i = 0; i < 200; ++i) {
        a = s1.cell(a, a);
        b = s2.cell(b, b);
    }
    EXPECT_EQ(a, b);
    auto bytes = jam(a);
    // Each level costs a cell tag and a reference of at most 19 bits, about 525 bytes in all, so
    // the bound leaves room while still ruling out an expanded tree.
    EXPECT_LT(bytes.size(), 2000u);
    auto back = cue(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->root(), a);
}

// ---- jam and cue -----------------------------------------------------------------

TEST(Jam, KnownVectors) {
    // Each vector is checked both ways: the noun must give exactly the hex, and the hex must give
    // back the noun.
    Json data = load("jam_vectors.json");
    for (const Json& v : data["vectors"]) {
        std::string name = v["name"];
        NounSlab slab;
        Noun n = parse(v["noun"], slab);
        EXPECT_EQ(hex_encode(jam(n)), v["hex"].get<std::string>()) << name;
        auto bytes = hex_decode(v["hex"].get<std::string>());
        ASSERT_TRUE(bytes.ok());
        auto back = cue(*bytes);
        ASSERT_TRUE(back.ok()) << name << ": " << back.error();
        EXPECT_EQ(back->root(), n) << name;
    }
}

TEST(Jam, RepeatedCellsAreAlwaysBackReferenced) {
    NounSlab slab;
    // Written in full, [0 0] takes 6 bits, while a reference to position 2 takes 8: the tag and
    // six bits of mat(2). The reference is still expected, because the size comparison applies to
    // atoms and not to cells.
    Noun small = slab.cell(Noun(), Noun());
    Noun n = slab.list({small, small, small});
    Bits expect;
    // [[0 0] [[0 0] [[0 0] 0]]]
    expect.put({1, 0}).put({1, 0}).put({0, 1}).put({0, 1});  // bits 0-7: the first [0 0] at 2
    expect.put({1, 0}).put({1, 1}).mat(2);                    // bits 8-9 cell, 10- backref
    expect.put({1, 0}).put({1, 1}).mat(2).put({0, 1});
    EXPECT_EQ(hex_encode(jam(n)), hex_encode(expect.bytes()));
}

TEST(Jam, LargeAtomRepeatIsBackReferencedSmallIsNot) {
    NounSlab slab;
    Noun big = slab.atom(~std::uint64_t{0});
    Bits expect;
    // An atom is referenced only when its bit length exceeds that of the position. Here 64 bits
    // stand against 2, as the first copy starts at bit 2, just after the cell tag.
    expect.put({1, 0}).put({0}).mat(~std::uint64_t{0}).put({1, 1}).mat(2);
    EXPECT_EQ(hex_encode(jam(slab.cell(big, big))), hex_encode(expect.bytes()));
    // 2 at position 2: met0(2) = 2 = met0(2), written again.
    Bits again;
    again.put({1, 0}).put({0}).mat(2).put({0}).mat(2);
    EXPECT_EQ(hex_encode(jam(slab.cell(Noun::direct(2), Noun::direct(2)))), hex_encode(again.bytes()));
}

TEST(Jam, RandomRoundTrips) {
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 300; ++i) {
        NounSlab slab;
        Noun n = random_noun(slab, rng, 1 + i % 60);
        auto bytes = jam(n);
        ASSERT_FALSE(bytes.empty());
        // The last item written is a nonzero number, ending in its top bit, or a zero, which is a
        // single 1. Padding therefore never fills a whole byte.
        EXPECT_NE(bytes.back(), 0) << "case " << i;  // the stream ends with a 1 bit
        auto back = cue(bytes);
        ASSERT_TRUE(back.ok()) << "case " << i << ": " << back.error();
        EXPECT_EQ(back->root(), n) << "case " << i;
        EXPECT_EQ(jam(back->root()), bytes) << "case " << i;
    }
}

// jam keeps its working memory per thread between calls while it is small.
// Whatever an earlier call left behind (kept, dropped, or grown into large
// blocks), later calls give the same bytes as on a fresh thread.
TEST(Jam, EarlierCallsOnTheThreadDoNotChangeTheBytes) {
    struct Case {
        const char* name;
        std::size_t items;  // distinct cells jammed first on the thread, 0 for none
    };
    const Case cases[] = {
        {"fresh thread", 0},
        {"after a small noun (memory kept)", 3'000},
        {"after a large noun (memory dropped)", 400'000},
    };
    Json vectors = load("jam_vectors.json")["vectors"];
    // Runs the vectors and then 40 random nouns. The generator is seeded anew in each call, so the
    // hex lists of different threads can be compared entry by entry.
    auto jam_all = [&](std::vector<std::string>& random_hex, std::vector<std::string>& errors) {
        for (const Json& v : vectors) {
            NounSlab slab;
            std::string got = hex_encode(jam(parse(v["noun"], slab)));
            if (got != v["hex"].get<std::string>()) errors.push_back(v["name"].get<std::string>() + ": " + got);
        }
        std::mt19937_64 rng(777);
        for (int i = 0; i < 40; ++i) {
            NounSlab slab;
            random_hex.push_back(hex_encode(jam(random_noun(slab, rng, 1 + i * 50))));
        }
    };
    std::vector<std::string> fresh_random, fresh_errors;
    // A new thread starts with no kept jam memory, which makes its output the reference. The join
    // comes before the results are read, so the plain vectors need no lock.
    std::thread([&] { jam_all(fresh_random, fresh_errors); }).join();
    // front() is evaluated only when the check fails, and then the list is not empty.
    EXPECT_TRUE(fresh_errors.empty()) << fresh_errors.front();
    for (const Case& c : cases) {
        std::vector<std::string> random_hex, errors;
        // Stays true for the case that jams nothing first.
        bool first_round_trips = true;
        std::thread([&] {
            if (c.items > 0) {
                NounSlab slab;
                std::vector<Noun> items;
                // The heads differ, so no two cells are equal and jam has to remember every one of
                // them.
                for (std::size_t i = 0; i < c.items; ++i) items.push_back(slab.cell(Noun::direct(i), Noun::direct(i % 7)));
                Noun big = slab.list(items);
                auto bytes = jam(big);
                auto back = cue(bytes);
                first_round_trips = back.ok() && back->root() == big;
            }
            jam_all(random_hex, errors);
        }).join();
        EXPECT_TRUE(first_round_trips) << c.name;
        for (const std::string& e : errors) ADD_FAILURE() << c.name << ": vector " << e;
        // The loop below indexes both lists, so unequal lengths must end the test here.
        ASSERT_EQ(random_hex.size(), fresh_random.size()) << c.name;
        for (std::size_t i = 0; i < random_hex.size(); ++i) EXPECT_EQ(random_hex[i], fresh_random[i]) << c.name << ", random noun " << i;
    }
}

// Cue accepts streams that jam would not write. Each case decodes one, and jam must then give the
// canonical bytes, so the decoded noun keeps no trace of how it was spelled.
TEST(Cue, NonCanonicalInputReencodesCanonically) {
    struct Case {
        const char* name;
        Bits in;
        const char* canonical_hex;
    };
    std::vector<Case> cases;
    {
        Bits b;  // [255 255] with the repeat written in full
        b.put({1, 0}).put({0}).mat(255).put({0}).mat(255);
        cases.push_back({"atom repeat in full", b, "81f89f04"});
    }
    {
        Bits b;  // [[1 2] [1 2]] with the repeated cell written in full
        b.put({1, 0}).put({1, 0}).put({0}).mat(1).put({0}).mat(2).put({1, 0}).put({0}).mat(1).put({0}).mat(2);
        cases.push_back({"cell repeat in full", b, "c5c849"});
    }
    {
        Bits b;  // atom 1 with two leading zero value bits: b = 3, value bits 1,0,0
        // The length field is 0 0 1 and then 1, which gives b = 3. The value bits 1, 0, 0 are
        // still 1, and jam writes that with b = 1.
        b.put({0}).put({0, 0, 1}).value(1, 1).value(1, 3);
        cases.push_back({"atom with zero high bits", b, "0c"});
    }
    {
        Bits b;  // [3 3] with the tail back-referenced at the tie
        // The atom 3 and the position 2 both have two bits. Jam references only a strictly longer
        // atom, so it writes 3 again.
        b.put({1, 0}).put({0}).mat(3).put({1, 1}).mat(2);
        cases.push_back({"tie back-referenced", b, "a1d1"});
    }
    {
        Bits b;  // 0 followed by trailing garbage
        // The root is complete after two bits, and cue does not look at what follows.
        b.put({0, 1}).value(0xabcdef, 24);
        cases.push_back({"trailing bits", b, "02"});
    }
    for (auto& c : cases) {
        auto r = cue(c.in.bytes());
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(hex_encode(jam(r->root())), c.canonical_hex) << c.name;
    }
    // Found by fuzzing: [[1 [0 0]] [0 0]] written with the repeated [0 0] in
    // full; the canonical form back-references it and is longer (bits 0,2,6,7,
    // 8,11,13,14,15,19,25: the reference to position 8 costs 12 bits).
    auto r = cue(*hex_decode("c549e9"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(hex_encode(jam(r->root())), "c5e90802");
}

TEST(Cue, Errors) {
    struct Case {
        const char* name;
        Bytes in;
        const char* error;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, CUE_TRUNCATED});
    cases.push_back({"zero byte", {0x00}, CUE_TRUNCATED});
    cases.push_back({"cell without children", {0x01}, CUE_TRUNCATED});
    // These are seven bits, so padding adds a 0 and the cut tag reads as 1 0, a cell with no
    // children. A null error marks this case for the separate check in the loop, which also
    // expects truncation.
    cases.push_back({"tag cut after one bit", Bits().put({1, 0}).put({0}).mat(1).put({1}).bytes(), nullptr});
    {
        Bits b;  // atom announcing 40 length bits
        // The 40 zeros call for 39 more length bits, but only six padding bits remain. Cue has to
        // notice this before it uses the length.
        b.put({0}).zeros(40).put({1});
        cases.push_back({"huge length field", b.bytes(), CUE_TRUNCATED});
    }
    {
        Bits b;  // atom announcing 16 value bits, 8 present
        // value(16, 4) writes four zeros, since the top bit of 16 is implied. With padding, 13 of
        // the 16 value bits are there.
        b.put({0}).zeros(5).put({1}).value(16, 4).value(0xff, 8);
        cases.push_back({"atom bits missing", b.bytes(), CUE_TRUNCATED});
    }
    {
        Bits b;  // self reference from inside the root cell
        // The root at position 0 is still open when its head refers to it. Only finished nouns can
        // be referenced, otherwise the result would contain itself.
        b.put({1, 0}).put({1, 1}).mat(0).put({0, 1});
        cases.push_back({"reference to the enclosing cell", b.bytes(), CUE_BAD_BACKREF});
    }
    {
        Bits b;  // [255 ref(3)]: 3 falls inside the atom's bits
        // The atom starts at bit 2, and a reference must name the exact start of a noun.
        b.put({1, 0}).put({0}).mat(255).put({1, 1}).mat(3);
        cases.push_back({"reference inside an atom", b.bytes(), CUE_BAD_BACKREF});
    }
    {
        Bits b;  // [0 ref(1000)]: nothing was recorded there
        b.put({1, 0}).put({0, 1}).put({1, 1}).mat(1000);
        cases.push_back({"reference past the end", b.bytes(), CUE_BAD_BACKREF});
    }
    {
        Bits b;  // [0 ref(p)] with a 33-bit position
        // 2^32 is the first position too wide. The next case, 2^32 - 1, passes the width check and
        // fails only because nothing was recorded there.
        b.put({1, 0}).put({0, 1}).put({1, 1}).mat(std::uint64_t{1} << 32);
        cases.push_back({"33-bit position", b.bytes(), CUE_BACKREF_TOO_BIG});
    }
    {
        Bits b;  // 32-bit position is allowed in form, but nothing is there
        b.put({1, 0}).put({0, 1}).put({1, 1}).mat((std::uint64_t{1} << 32) - 1);
        cases.push_back({"32-bit position", b.bytes(), CUE_BAD_BACKREF});
    }
    {
        Bits b;  // a position field announcing 64+ bits, length bits present
        // Eight zeros and seven zero length bits announce 128 position bits, none of which are
        // present. The error is about size, so the width must be checked before the bits are read.
        b.put({1, 0}).put({0, 1}).put({1, 1}).zeros(8).put({1}).value(0, 7);
        cases.push_back({"wide position field", b.bytes(), CUE_BACKREF_TOO_BIG});
    }
    {
        Bits b;  // reference whose length prefix never ends
        b.put({1, 0}).put({0, 1}).put({1, 1});
        cases.push_back({"reference prefix cut", b.bytes(), CUE_TRUNCATED});
    }
    for (auto& c : cases) {
        auto r = cue(c.in);
        if (!c.error) {
            EXPECT_FALSE(r.ok()) << c.name;  // the cell's tail is missing
            if (!r.ok()) {
                EXPECT_EQ(r.error(), CUE_TRUNCATED) << c.name;
            }
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(Cue, RefusesInputOver64MiB) {
    // The first byte alone is atom 0 and the rest are ignored trailing bits, so only the size can
    // cause the refusal. With one byte fewer, exactly at the limit, the same input is accepted.
    Bytes big(CUE_MAX_BYTES + 1, 0);
    big[0] = 0x02;
    auto r = cue(big);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), CUE_INPUT_TOO_LARGE);
    big.pop_back();
    auto ok = cue(big);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->root(), Noun());
}

// ---- carrier ---------------------------------------------------------------------

TEST(Carrier, DecodesAndReportsEveryError) {
    NounSlab slab;
    // GOLDILOCKS_P - 1 is the largest atom the carrier lets through; GOLDILOCKS_P itself is
    // refused below.
    Noun good = slab.tuple({Noun::direct(1), slab.atom(GOLDILOCKS_P - 1), slab.cord("x")});
    std::string text = encode_base64(good);
    EXPECT_EQ(text, base64_encode(jam(good)));

    auto d = decode_base64(" \n\t" + text + "\r\n ", "rawTx");
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d->noun(), good);
    EXPECT_EQ(d->bytes, jam(good));

    std::string unpadded = base64_encode(jam(Noun()));  // "Ag=="
    unpadded.resize(2);
    Noun at_p = slab.cell(Noun::direct(1), slab.atom(GOLDILOCKS_P));
    Noun huge = slab.cell(Noun::direct(1), slab.atom(mpz_class("340282366920938463463374607431768211456")));
    // A list of n atoms has n items, n cells and the closing 0, so 2n + 1 nouns. Counted as a tree
    // a noun always has an odd count, so 99,999 and 100,001 are neighbours on either side of the
    // limit.
    std::vector<Noun> items(50'000, Noun::direct(3));
    Noun too_many = slab.list(items);  // 100,001 nouns
    std::vector<Noun> fewer(49'999, Noun::direct(3));
    Noun just_fits = slab.list(fewer);  // 99,999 nouns

    struct Case {
        const char* name;
        std::string text;
        const char* error;  // nullptr: accepted
    };
    // The order of the checks shows in the errors: trim, then length, then base64, then cue, then
    // the noun's own limits. A run of 'A' decodes to zero bytes, which pass the length check and
    // fail in cue.
    const Case cases[] = {
        {"one over the limit", std::string(CARRIER_MAX_CHARS + 1, 'A'), "rawTx exceeds size limit"},
        {"at the limit", std::string(CARRIER_MAX_CHARS, 'A'), "invalid noun for rawTx: cue: truncated buffer"},
        {"over the limit before trimming", "  " + std::string(CARRIER_MAX_CHARS, 'A') + "  ",
         "invalid noun for rawTx: cue: truncated buffer"},
        {"unpadded", unpadded, "failed to decode base64 for rawTx: Invalid input length."},
        {"bad symbol", "Ag=*", nullptr},
        {"empty", "", "invalid noun for rawTx: cue: truncated buffer"},
        {"atom equal to p", encode_base64(at_p), "noun atom exceeds field size"},
        {"atom above 64 bits", encode_base64(huge), "noun atom exceeds field size"},
        {"100,001 nouns", encode_base64(too_many), "noun exceeds size limit"},
        {"99,999 nouns", encode_base64(just_fits), nullptr},
    };
    for (const auto& c : cases) {
        auto r = decode_base64(c.text, "rawTx");
        // The null error of this case does not mean accepted. Its expected text is taken from
        // base64_decode, so the test fixes the prefix and not the inner wording.
        if (std::string(c.name) == "bad symbol") {
            ASSERT_FALSE(r.ok()) << c.name;
            auto inner = base64_decode("Ag=*");
            ASSERT_FALSE(inner.ok());
            EXPECT_EQ(r.error(), "failed to decode base64 for rawTx: " + inner.error()) << c.name;
            continue;
        }
        if (!c.error) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(Carrier, TrimsUnicodeWhitespace) {
    // The text is wrapped in a no-break space and an em space before, and an ideographic space and
    // a newline after, in UTF-8. Trimming by ASCII alone would leave bytes that base64 refuses.
    std::string text = "\xC2\xA0\xE2\x80\x83" + encode_base64(Noun::direct(7)) + "\xE3\x80\x80\n";
    auto r = decode_base64(text, "f");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->noun(), Noun::direct(7));
}

// ---- JSON and operations ---------------------------------------------------------------

TEST(NounJson, ConventionRoundTrips) {
    NounSlab slab;
    Json j = Json::parse(R"([["1","2"],"340282366920938463463374607431768211456","3","0"])");
    auto n = noun_from_json(j, slab);
    ASSERT_TRUE(n.ok()) << n.error();
    Noun expect = slab.tuple({slab.cell(Noun::direct(1), Noun::direct(2)),
                              slab.atom(mpz_class("340282366920938463463374607431768211456")), Noun::direct(3), Noun()});
    EXPECT_EQ(*n, expect);
    auto back = noun_to_json(*n);
    ASSERT_TRUE(back.ok());
    // An array of more than two elements nests to the right, and the writer prints plain pairs.
    // The four-element input therefore comes back as the same noun in a different text.
    EXPECT_EQ(back->dump(), R"([["1","2"],["340282366920938463463374607431768211456",["3","0"]]])");

    const std::pair<const char*, const char*> bad[] = {
        {R"(["1"])", "noun: array needs at least two elements"},
        {R"("12a")", "noun: invalid decimal atom"},
        {R"("")", "noun: invalid decimal atom"},
        {R"(-1)", "noun: expected a decimal string or an array"},
        {R"({"a":1})", "noun: expected a decimal string or an array"},
        {R"(["1",null])", "noun: expected a decimal string or an array"},
    };
    for (auto [text, err] : bad) {
        auto r = noun_from_json(Json::parse(text), slab);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), err) << text;
    }
}

TEST(NounOps, JamCueAndDecodeNoun) {
    OpTable table;
    register_noun_ops(table);
    OpContext ctx;
    Json r = table.call("dev.jam", {{"noun", {"0", "0"}}}, ctx);
    // [0 0] is the stream 1 0 0 1 0 1, whose set bits 0, 3 and 5 make 0x29.
    EXPECT_EQ(r, (Json{{"success", true}, {"data", {{"hex", "29"}}}})) << r.dump();
    r = table.call("dev.cue", {{"hex", "3112"}}, ctx);
    EXPECT_EQ(r["data"]["noun"], Json::parse(R"(["1","2"])")) << r.dump();
    r = table.call("dev.cue", {{"hex", ""}}, ctx);
    EXPECT_EQ(r, (Json{{"success", false}, {"error", "cue: truncated buffer"}})) << r.dump();
    // "MRI=" is the base64 of the bytes 31 12 used above, so both operations must give [1 2]. The
    // field name only serves to label errors.
    r = table.call("dev.decodeNoun", {{"text", "MRI="}, {"field", "jam"}}, ctx);
    EXPECT_EQ(r["data"]["noun"], Json::parse(R"(["1","2"])")) << r.dump();
    r = table.call("dev.decodeNoun", {{"text", "MRI"}, {"field", "jam"}}, ctx);
    EXPECT_EQ(r["error"], "failed to decode base64 for jam: Invalid input length.") << r.dump();
    // The whole list is compared in order, so another operation in this group has to be added here
    // too.
    EXPECT_EQ(table.names(OpGroup::Diagnostic), (std::vector<std::string>{"dev.cue", "dev.decodeNoun", "dev.jam"}));
}
