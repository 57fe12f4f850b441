// F_p^6, Cheetah points, keys and Schnorr signatures.

#include <fstream>
#include <functional>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pellacor/common/bytes.hpp"
#include "pellacor/crypto/cheetah.hpp"

#include "../../src/crypto/curve_internal.hpp"

namespace pellacor {
namespace {

// Tests the extension field, curve points, key encodings and Schnorr signatures mainly by
// computing a value twice, once on a fast route and once on a slower or more direct one, and
// demanding equality. The point tests take the affine scalar_mul as their reference, the field
// tests a schoolbook product, and the signature tests run the *_affine sign and verify functions
// beside the fast ones. Random input comes from two process-wide generators with fixed seeds, so a
// run is repeatable, but the values one test sees depend on which tests drew before it. Calls are
// repeated on purpose where a point's later uses take another path.
std::mt19937_64& rng() {
    static std::mt19937_64 r(20240611);
    return r;
}

// Reduces each 64-bit draw modulo P, because field code expects coefficients in 0 … p - 1 and
// equality with a reference is only meaningful between canonical values.
F6Element random_f6() {
    F6Element e;
    for (auto& c : e.c) c = rng()() % belt::P;
    return e;
}

// Returns a uniform value in 0 … bound - 1, so zero is possible and bound itself is not. The
// generator is static and seeded on the first call only; seeding on every call would return the
// same scalar each time for a given bound.
mpz_class random_scalar(const mpz_class& bound) {
    static gmp_randclass gen(gmp_randinit_default);
    static bool seeded = false;
    if (!seeded) {
        gen.seed(12345);
        seeded = true;
    }
    return gen.get_z_range(bound);
}

// Writes v as 32 big-endian bytes, padded with zeros on the left. mpz_export emits no leading
// zeros, so the bytes are moved to the end: 12345 = 0x3039 gives count 2, out[30] = 0x30 and
// out[31] = 0x39. Zero gives count 0 and an all-zero array. The value must be below 2^256,
// otherwise 32 - count wraps around.
std::array<std::uint8_t, 32> be32(const mpz_class& v) {
    std::array<std::uint8_t, 32> out{};
    std::uint8_t tmp[64];
    std::size_t count = 0;
    mpz_export(tmp, &count, 1, 1, 1, 0, v.get_mpz_t());
    std::memcpy(out.data() + 32 - count, tmp, count);
    return out;
}

// ---- F_p^6 ------------------------------------------------------------------

TEST(F6, ProductAndSquareEqualTheReference) {
    // Edge values for the first four rounds, where a takes entry i and b takes entry 3 - i. The
    // squares then cover zero, one, the largest coefficients and u^5, whose square u^10 = 7 u^4
    // shows the wrap past degree 5.
    std::vector<F6Element> special = {F6Element::zero(), F6Element::one(),
                                      F6Element{{belt::P - 1, belt::P - 1, belt::P - 1, belt::P - 1, belt::P - 1, belt::P - 1}},
                                      F6Element{{0, 0, 0, 0, 0, 1}}};
    for (int i = 0; i < 300; ++i) {
        F6Element a = i < 4 ? special[i] : random_f6();
        F6Element b = i < 4 ? special[3 - i] : random_f6();
        ASSERT_EQ(a * b, f6_mul_schoolbook(a, b)) << i;
        ASSERT_EQ(a.square(), f6_mul_schoolbook(a, a)) << i;
        ASSERT_EQ(a * a, a.square()) << i;  // also the largest sums (all coefficients p - 1)
    }
    // u^6 = 7
    F6Element u{{0, 1, 0, 0, 0, 0}};
    // u^3 still fits in the six coefficients, so the reduction only happens in the second product,
    // where 3 + 3 = 6 folds back into the constant term as 7.
    F6Element u3 = u * u * u;
    EXPECT_EQ(u3 * u3, (F6Element{{7, 0, 0, 0, 0, 0}}));
}

// Multiplies each element by its inverse, which needs no second inversion routine as a reference.
// Besides random values it tries one and 5 u^3, an element with a single nonzero coefficient;
// since u^3 u^3 = 7, its inverse is u^3 / 35.
TEST(F6, Inverse) {
    for (int i = 0; i < 200; ++i) {
        F6Element a = random_f6();
        if (i == 0) a = F6Element::one();
        if (i == 1) a = F6Element{{0, 0, 0, 5, 0, 0}};
        ASSERT_EQ(a * a.inverse(), F6Element::one()) << i;
    }
    // Zero has no inverse. The agreed result is zero, not an error, so a caller has to test for
    // zero itself if the difference matters.
    EXPECT_EQ(F6Element::zero().inverse(), F6Element::zero());
}

// The fused forms of the point formulas (small multiples, sums and second
// products folded into one reduction) against the same value from separate
// canonical operations.
TEST(F6, FusedProductFormsEqualSeparateOperations) {
    // Computes k v by repeated addition, so the reference does not lean on any multiplication by a
    // small constant. A negative k accumulates |k| copies and negates the sum; k = 0 gives zero.
    auto times = [](std::int64_t k, const F6Element& v) {
        F6Element acc = F6Element::zero();
        for (std::int64_t i = 0; i < (k < 0 ? -k : k); ++i) acc = acc + v;
        return k < 0 ? -acc : acc;
    };
    const F6Element top{{belt::P - 1, belt::P - 1, belt::P - 1, belt::P - 1, belt::P - 1, belt::P - 1}};
    // Pairs a fused routine with the same expression in separate steps. Both sides take four
    // operands so that one loop can drive every row; a row ignores the operands its formula does
    // not use.
    struct Form {
        const char* name;
        std::function<F6Element(const F6Element&, const F6Element&, const F6Element&, const F6Element&)> fused, plain;
    };
    using E = const F6Element&;
    // The template arguments are the small factors: the first belongs to the product or square,
    // the following ones to the addends passed by pointer, in order. So mul_lin<2, -2>(x, y, &c)
    // stands for 2 x y - 2 c. In mul2 the single argument scales the second product, as in
    // mul2<-2> for x y - 2 c d. A new combination of factors used in the point formulas deserves
    // its own row here.
    std::vector<Form> forms = {
        {"4 x y", [](E x, E y, E, E) { return f6::mul_lin<4>(x, y); }, [&](E x, E y, E, E) { return times(4, x * y); }},
        {"2 x y", [](E x, E y, E, E) { return f6::mul_lin<2>(x, y); }, [&](E x, E y, E, E) { return times(2, x * y); }},
        {"x y - c", [](E x, E y, E c, E) { return f6::mul_lin<1, -1>(x, y, &c); }, [](E x, E y, E c, E) { return x * y - c; }},
        {"x y - c - d", [](E x, E y, E c, E d) { return f6::mul_lin<1, -1, -1>(x, y, &c, &d); },
         [](E x, E y, E c, E d) { return x * y - c - d; }},
        {"x y + c d", [](E x, E y, E c, E d) { return f6::mul2<1>(x, y, c, d); },
         [](E x, E y, E c, E d) { return x * y + c * d; }},
        {"x y - c d", [](E x, E y, E c, E d) { return f6::mul2<-1>(x, y, c, d); },
         [](E x, E y, E c, E d) { return x * y - c * d; }},
        {"x y - 2 c d", [](E x, E y, E c, E d) { return f6::mul2<-2>(x, y, c, d); },
         [&](E x, E y, E c, E d) { return x * y - times(2, c * d); }},
        {"x y - 8 c", [](E x, E y, E c, E) { return f6::mul_lin<1, -8>(x, y, &c); },
         [&](E x, E y, E c, E) { return x * y - times(8, c); }},
        {"2 x y - 2 c", [](E x, E y, E c, E) { return f6::mul_lin<2, -2>(x, y, &c); },
         [&](E x, E y, E c, E) { return times(2, x * y - c); }},
        {"4 x^2", [](E x, E, E, E) { return f6::sqr_lin<4>(x); }, [&](E x, E, E, E) { return times(4, x.square()); }},
        {"x^2 + 3 c", [](E x, E, E c, E) { return f6::sqr_lin<1, 3>(x, &c); },
         [&](E x, E, E c, E) { return x.square() + times(3, c); }},
        {"x^2 - 2 c", [](E x, E, E c, E) { return f6::sqr_lin<1, -2>(x, &c); },
         [&](E x, E, E c, E) { return x.square() - times(2, c); }},
        {"x^2 - c - d", [](E x, E, E c, E d) { return f6::sqr_lin<1, -1, -1>(x, &c, &d); },
         [](E x, E, E c, E d) { return x.square() - c - d; }},
        {"x^2 - c - 2 d", [](E x, E, E c, E d) { return f6::sqr_lin<1, -1, -2>(x, &c, &d); },
         [&](E x, E, E c, E d) { return x.square() - c - times(2, d); }},
    };
    for (const Form& f : forms) {
        for (int i = 0; i < 60; ++i) {
            // The extremes first: every coefficient p - 1 (the largest sums) and zero.
            F6Element x = i == 0 ? top : i == 1 ? F6Element::zero() : random_f6();
            F6Element y = i == 0 ? top : random_f6();
            // Round 0 has c = 0 beside the largest x and y, which drives the positive side as high
            // as it goes in forms such as 4 x y. Round 1 has x = 0 with c and d at their largest,
            // so x y - c - d and x y - 2 c d become as negative as they can before reduction.
            F6Element c = i == 0 ? F6Element::zero() : i == 1 ? top : random_f6();
            F6Element d = i < 2 ? top : random_f6();
            ASSERT_EQ(f.fused(x, y, c, d), f.plain(x, y, c, d)) << f.name << ", case " << i;
        }
    }
}

// ---- points -----------------------------------------------------------------

TEST(Cheetah, GeneratorHasTheStatedOrder) {
    const CheetahPoint& g = CheetahPoint::generator();
    // y^2 = x^3 + x + (395 + u) at G.
    EXPECT_EQ(cheetah_b(), (F6Element{{395, 1, 0, 0, 0, 0}}));
    // Evaluates the curve equation by hand, so that the on_curve checks that follow are not the
    // only evidence that the constants are right.
    EXPECT_EQ(g.y.square(), g.x.square() * g.x + g.x + cheetah_b());
    EXPECT_TRUE(g.on_curve());
    EXPECT_TRUE(g.doubled().on_curve());
    EXPECT_TRUE(g.doubled().add(g).on_curve());
    // n G = O alone shows only that the order of G divides n. The next checks add that n - 1 does
    // not reach the identity and lands on -G, as it must one step before n.
    EXPECT_TRUE(g.scalar_mul(cheetah_order()).inf);
    EXPECT_FALSE(g.scalar_mul(cheetah_order() - 1).inf);
    EXPECT_EQ(g.scalar_mul(cheetah_order() - 1), g.neg());
    EXPECT_TRUE(g.scalar_mul(0).inf);
    EXPECT_EQ(g.scalar_mul(1), g);
    // Samples both ends of the big-endian encoding, which a reversed byte order would fail at
    // once.
    auto n = cheetah_order_be32();
    EXPECT_EQ(n[0], 0x7A);
    EXPECT_EQ(n[1], 0xF2);
    EXPECT_EQ(n[30], 0xAC);
    EXPECT_EQ(n[31], 0xCF);
}

TEST(Cheetah, GroupLawEdgeCases) {
    const CheetahPoint& g = CheetahPoint::generator();
    // A multiple of G other than G itself, so that nothing prepared specially for the generator
    // can answer for the general group law.
    CheetahPoint p = g.scalar_mul(12345);
    EXPECT_TRUE(p.add(p.neg()).inf);
    EXPECT_EQ(p.add(CheetahPoint::identity()), p);
    EXPECT_EQ(CheetahPoint::identity().add(p), p);
    // Adding a point to itself cannot use the chord formula, whose denominator x2 - x1 would be
    // zero; add has to notice this case and give the tangent result.
    EXPECT_EQ(p.add(p), p.doubled());
    // A point with y = 0 has a vertical tangent, so its double is the identity. This one is not on
    // the curve, since 27 + 3 + 395 + u is not zero, but the rule depends on y alone.
    CheetahPoint flat{F6Element{{3, 0, 0, 0, 0, 0}}, F6Element::zero(), false};
    EXPECT_TRUE(flat.doubled().inf);
    EXPECT_TRUE(CheetahPoint::identity().doubled().inf);
    // Pins the coordinates that go with the identity, (0, 1). They are not mere filler: the
    // degenerate-signature test further down hashes an identity's coordinates into a transcript.
    EXPECT_EQ(CheetahPoint::identity(), (CheetahPoint{F6Element::zero(), F6Element::one(), true}));
    // scalar_mul by 0 and by n gives the identity, also on the fast path.
    EXPECT_TRUE(p.scalar_mul(0).inf);
    EXPECT_TRUE(p.scalar_mul(cheetah_order()).inf);
    EXPECT_TRUE(p.scalar_mul_fast(0).inf);
    EXPECT_TRUE(p.scalar_mul_fast(cheetah_order()).inf);
    // p is a multiple of G, so n p = O and n + 5 must act like 5. For a point whose order does not
    // divide n this equality would not hold.
    EXPECT_EQ(p.scalar_mul_fast(cheetah_order() + 5), p.scalar_mul(5));
}

TEST(Cheetah, FastPathsMatchTheAffineMethod) {
    const CheetahPoint& g = CheetahPoint::generator();
    CheetahPoint p = g.scalar_mul(random_scalar(cheetah_order()));
    // Every scalar in this list stays below n, so the byte-based key functions and scalar_mul work
    // on the same number. 31 and 32 sit on either side of a power of two; in signed digits 31 can
    // be written as 32 - 1, which makes a carry into a new digit.
    std::vector<mpz_class> ks = {mpz_class(1), mpz_class(2), mpz_class(31), mpz_class(32), cheetah_order() - 1,
                                 cheetah_order() - 2};
    // Window and carry patterns of the signed-digit recoding.
    for (const char* hex : {"3f", "40", "20", "1f", "21", "7e0", "fc0fc0fc0fc0fc0fc0fc0fc0fc0fc0fc0fc0fc0fc0fc0fc0fc0fc0fc0fc0fc0",
                            "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
                            "8000000000000000000000000000000000000000000000000000000000000000",
                            "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"})
        ks.push_back(mpz_class(hex, 16) % cheetah_order());
    for (int i = 0; i < 60; ++i) ks.push_back(random_scalar(cheetah_order()));
    for (const auto& k : ks) {
        SCOPED_TRACE(k.get_str(16));
        CheetahPoint slow = g.scalar_mul(k);
        auto b = be32(k);
        // The key functions take the secret as big-endian bytes, so this also checks that they
        // read the byte order that be32 writes. Fast and affine variants are both held to the
        // plain multiple of G.
        ASSERT_EQ(cheetah_pub_from_sk(b), slow);
        ASSERT_EQ(cheetah_pub_from_sk_affine(b), slow);
        ASSERT_EQ(p.scalar_mul_fast(k), p.scalar_mul(k));  // from the second call on: p's table
    }
    // Scalars beyond n on the table path.
    mpz_class big = cheetah_order() * 2 + 12345;
    EXPECT_EQ(p.scalar_mul_fast(big), p.scalar_mul(mpz_class(12345)));
    // Scalars at or above n are reduced first.
    std::array<std::uint8_t, 32> all_ff;
    // 2^256 - 1 is larger than 2 n, so subtracting n once is not enough: the top bytes go from ff
    // ff to 85 0d, still above 7a f2, and only a second subtraction brings the value into range.
    all_ff.fill(0xFF);
    mpz_class max("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 16);
    EXPECT_EQ(cheetah_pub_from_sk(all_ff), g.scalar_mul(max % cheetah_order()));
    // A secret equal to n reduces to zero and yields the identity instead of an error. Signing is
    // stricter and refuses the same secret, as the SigningErrors test shows.
    EXPECT_TRUE(cheetah_pub_from_sk(cheetah_order_be32()).inf);
}

TEST(Cheetah, CoZOddMultiplesMatchTheAffineMethod) {
    const CheetahPoint& g = CheetahPoint::generator();
    struct Key {
        const char* name;
        CheetahPoint p;
    };
    // G and its close relatives come first because tables of small multiples of G are the
    // likeliest place for a coincidence; the random multiples stand for ordinary keys.
    std::vector<Key> keys = {{"G", g}, {"-G", g.neg()}, {"3G", g.scalar_mul(3)}};
    for (int i = 0; i < 4; ++i) keys.push_back({"random", g.scalar_mul(random_scalar(cheetah_order()))});
    for (const Key& key : keys) {
        // Entry k must hold (2k + 1) P, so a count of 1 asks for P alone, 2 for P and 3P, and 8,
        // the largest accepted count, for P up to 15P.
        for (std::size_t count : {1, 2, 8}) {
            CheetahPoint out[8];
            ASSERT_TRUE(curve::odd_multiples_coz(key.p, out, count)) << key.name;
            for (std::size_t k = 0; k < count; ++k)
                ASSERT_EQ(out[k], key.p.scalar_mul(2 * k + 1)) << key.name << ", " << 2 * k + 1 << " P of " << count;
        }
    }
    // Refused, output untouched: the identity, y = 0, more than eight.
    CheetahPoint out[9];
    EXPECT_FALSE(curve::odd_multiples_coz(CheetahPoint::identity(), out, 8));
    EXPECT_FALSE(curve::odd_multiples_coz(CheetahPoint{random_f6(), F6Element::zero(), false}, out, 8));
    EXPECT_FALSE(curve::odd_multiples_coz(g, out, 9));
    for (const CheetahPoint& o : out) EXPECT_TRUE(o.inf);
}

// The affine formulas do not contain b, so an arbitrary pair (x, y) still gives a definite result,
// on a curve with another constant. Its order has no known relation to n, so a fast path may not
// use n P = O for such a point and has to reproduce the affine result exactly.
TEST(Cheetah, OffCurvePointsFollowTheAffineMethod) {
    CheetahPoint q{random_f6(), random_f6(), false};
    // A random pair could in principle satisfy the equation; stopping here keeps the test from
    // passing on an ordinary point.
    ASSERT_FALSE(q.on_curve());
    mpz_class k = random_scalar(cheetah_order());
    EXPECT_EQ(q.scalar_mul_fast(k), q.scalar_mul(k));
}

// s G - c P on the verifier's path (first sight of a key: one joint chain;
// later sights: the key's table) against the affine method, for scalars that
// stress the signed-digit recodings and keys with special relations to G.
TEST(Cheetah, JointVerifierProductMatchesTheAffineMethod) {
    const CheetahPoint& g = CheetahPoint::generator();
    const mpz_class& n = cheetah_order();
    // Exports the scalar as 64-bit words with the least significant first, so 12345 lands in w[0]
    // and the rest stay zero. Zero exports no words at all, hence the zero-initialised array. The
    // value must fit in 256 bits.
    auto words = [](const mpz_class& v) {
        scalar::U256 w{};
        std::size_t count = 0;
        mpz_export(w.data(), &count, -1, 8, 0, 0, v.get_mpz_t());
        return w;
    };
    // The explicit mpz_class return type matters: gmpxx arithmetic yields an expression object
    // that refers to its operands, and a deduced type would let it outlive the temporary built
    // from h.
    auto hex = [&](const char* h) -> mpz_class { return mpz_class(h, 16) % n; };
    struct Scalars {
        const char* name;
        mpz_class s, c;
    };
    // The small and near-n pairs are chosen to meet the special keys below. With key -G, the pair
    // n - 1 and 1 gives (s + c) G = n G = O, and with key G, the pair 1 and n - 1 gives G + G, a
    // doubling inside an addition. The hex rows shape the digit patterns; those at or above n are
    // reduced first.
    std::vector<Scalars> scalars = {
        {"both zero", 0, 0},
        {"s zero", 0, 12345},
        {"c zero", 12345, 0},
        {"ones", 1, 1},
        {"n - 1", n - 1, n - 1},
        {"n - 1 and 1", n - 1, 1},
        {"1 and n - 1", 1, n - 1},
        {"n - 2 and 2", n - 2, 2},
        {"long run of ones", hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
         hex("00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff")},
        {"ones then zeros", hex("7ffffffffffffffffffffffff000000000000000000000000000000000000000"),
         hex("0000000000000000000000000000000000000000fffffffffffffffffffffff1")},
        {"alternating bits", hex("5555555555555555555555555555555555555555555555555555555555555555"),
         hex("2aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")},
        {"window carries", hex("7e07e07e07e07e07e07e07e07e07e07e07e07e07e07e07e07e07e07e07e07e0f"),
         hex("0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f")},
        {"chunk edges", hex("00000001ffffffff00000001ffffffff00000001ffffffff00000001ffffffff"),
         hex("ffffffff00000000ffffffff00000000ffffffff00000000ffffffff00000000")},
        {"top bit region", hex("7af2599b3b3f22d0563fbf0f990a37b5327aa72330157722d443623eaed4acce"),
         hex("4000000000000000000000000000000000000000000000000000000000000000")},
    };
    for (int i = 0; i < 12; ++i) scalars.push_back({"random", random_scalar(n), random_scalar(n)});

    struct Key {
        const char* name;
        CheetahPoint p;
    };
    for (const auto& sc : scalars) {
        // The list is rebuilt for every scalar pair, so the random and the off-curve key are new
        // each time, while G, -G and 3G come back and may already be known to the verifier's path.
        // For these three the expected results are (s - c) G, (s + c) G and (s - 3c) G; the
        // identity key leaves s G.
        std::vector<Key> keys = {
            {"random key", g.scalar_mul(random_scalar(n))},
            {"G", g},
            {"-G", g.neg()},
            {"3G", g.scalar_mul(3)},
            {"identity", CheetahPoint::identity()},
            {"off the curve", CheetahPoint{random_f6(), random_f6(), false}},
        };
        for (const auto& key : keys) {
            SCOPED_TRACE(std::string(sc.name) + " / " + key.name + " s=" + sc.s.get_str(16) + " c=" + sc.c.get_str(16));
            // The reference subtracts by negating the finished product c P and adding it. For c =
            // 0 or the identity key this adds a negated identity, which must leave s G unchanged.
            CheetahPoint expect = g.scalar_mul(sc.s).add(key.p.scalar_mul(sc.c).neg());
            // First sight, second sight (table built) and third (table reused).
            for (int sight = 0; sight < 3; ++sight)
                ASSERT_EQ(curve::verify_point(words(sc.s), key.p, words(sc.c)), expect) << "sight " << sight;
        }
    }
}

TEST(Cheetah, FastScalarMulAtTheTopOfTheRange) {
    // Scalars of 256 bits whose signed digits reach position 256, and scalars
    // beyond 2^256, on the first-sight path and the table path.
    const CheetahPoint p = CheetahPoint::generator().scalar_mul(random_scalar(cheetah_order()));
    // 2^256 - 1 recodes as +1 at position 256 and -1 at position 0, one place beyond its own 256
    // bits. The other entries clear a low bit, set only bit 255, clear bit 200, hit 2^256 exactly,
    // and reach 3 · 2^256 + 4, which no longer fits in four 64-bit words.
    mpz_class top = (mpz_class(1) << 256) - 1;
    std::vector<mpz_class> ks = {top, top - 1, mpz_class(1) << 255, top - (mpz_class(1) << 200), top + 1, top * 3 + 7};
    for (const mpz_class& k : ks) {
        SCOPED_TRACE(k.get_str(16));
        // The reference gets the unreduced k. Since p is a multiple of G, the fast path may reduce
        // modulo n and still has to arrive at the same point.
        CheetahPoint expect = p.scalar_mul(k);
        for (int sight = 0; sight < 3; ++sight) ASSERT_EQ(p.scalar_mul_fast(k), expect) << "sight " << sight;
    }
}

// ---- encodings --------------------------------------------------------------

TEST(Keys, T8AndBytes) {
    std::array<std::uint8_t, 32> b{};
    // Bytes 1 to 32 are all different, so a swapped limb or byte shows up. The last four, 1d 1e 1f
    // 20, form limb 0 and the first four, 01 02 03 04, form limb 7.
    for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
    T8 t = T8::from_be32(b);
    EXPECT_EQ(t.limbs[0], 0x1d1e1f20u);  // least significant limb last in the bytes
    EXPECT_EQ(t.limbs[7], 0x01020304u);
    EXPECT_EQ(t.to_be32(), b);
    mpz_class v;
    // Imports the bytes most significant first, giving an integer that was not built from the
    // limbs and can therefore check both conversions.
    mpz_import(v.get_mpz_t(), 32, 1, 1, 1, 0, b.data());
    EXPECT_EQ(t.to_mpz(), v);
    EXPECT_EQ(T8::from_mpz(v), t);
    NounSlab slab;
    EXPECT_EQ(*T8::from_noun(t.to_noun(slab)), t);
    // Wiping must leave every limb zero, which comparison with a value-initialised object shows.
    t.wipe();
    EXPECT_EQ(t, T8{});
}

TEST(Keys, PublicKeyForms) {
    CheetahPoint p = CheetahPoint::generator().scalar_mul(777);
    SchnorrPubkey pk{p};
    // The layout is one prefix byte 0x01, then y5 down to y0, then x5 down to x0, eight big-endian
    // bytes each: 1 + 12 · 8 = 97. Hence y5 occupies bytes 1 to 8 and x0 bytes 89 to 96.
    auto bytes = pk.to_bytes97();
    EXPECT_EQ(bytes[0], 0x01);
    // The last eight bytes are x0, big-endian.
    std::uint64_t x0 = 0;
    for (int i = 89; i < 97; ++i) x0 = (x0 << 8) | bytes[i];
    EXPECT_EQ(x0, p.x.c[0]);
    std::uint64_t y5 = 0;
    for (int i = 1; i < 9; ++i) y5 = (y5 << 8) | bytes[i];
    EXPECT_EQ(y5, p.y.c[5]);
    // Equivalently the big-endian bytes of x0 + … + y5 2^704 + 2^768.
    mpz_class atom = 1;
    // Each step shifts by 64 bits and appends one coefficient, so after twelve steps the initial 1
    // sits at bit 768. That leading 1 fixes the length at 97 bytes even when y5 is small or zero.
    // Going through decimal text carries the full 64 bits whatever the width of unsigned long.
    for (int i = 5; i >= 0; --i) atom = (atom << 64) + mpz_class(std::to_string(p.y.c[i]));
    for (int i = 5; i >= 0; --i) atom = (atom << 64) + mpz_class(std::to_string(p.x.c[i]));
    std::uint8_t expect[97];
    std::size_t count = 0;
    mpz_export(expect, &count, 1, 1, 1, 0, atom.get_mpz_t());
    ASSERT_EQ(count, 97u);
    EXPECT_EQ(std::memcmp(expect, bytes.data(), 97), 0);
    EXPECT_EQ(*SchnorrPubkey::from_bytes97(bytes), pk);
    EXPECT_EQ(SchnorrPubkey::from_bytes97(std::span(bytes).first(96)).error(), "Invalid extended key string");
    // A correct length with another prefix byte must fail with the same message as a key that is
    // one byte short.
    auto bad = bytes;
    bad[0] = 0x02;
    EXPECT_EQ(SchnorrPubkey::from_bytes97(bad).error(), "Invalid extended key string");

    NounSlab slab;
    Noun n = pk.to_noun(slab);
    // The noun nests as [x [y inf]], so slot 7, the tail of the tail, is the flag. A 1 there means
    // no, the opposite of the usual C++ reading.
    EXPECT_EQ(*n.slot(7)->as_u64(), 1u);  // inf = no
    EXPECT_EQ(*SchnorrPubkey::from_noun(n), pk);
    // pkh = hash of 13 leaves and the shape of [[x0 … x5] [y0 … y5] 1].
    std::vector<std::uint64_t> list = {13};
    // The leaves follow their count in reading order: six of x, six of y and the flag, 6 + 6 + 1 =
    // 13.
    list.insert(list.end(), p.x.c.begin(), p.x.c.end());
    list.insert(list.end(), p.y.c.begin(), p.y.c.end());
    list.push_back(1);
    // shape: 0 [x-tuple: 0 1 0 1 0 1 0 1 0 1] 1 0 [y-tuple] 1
    std::vector<std::uint64_t> tuple6 = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    // A cell contributes 0, the shape of its head, 1, then the shape of its tail, and a leaf
    // contributes nothing. A six-tuple has five cells and so ten digits; the whole key has 12
    // cells and 24 digits, which makes the list 1 + 13 + 24 = 38 long.
    list.push_back(0);
    list.insert(list.end(), tuple6.begin(), tuple6.end());
    list.push_back(1);
    list.push_back(0);
    list.insert(list.end(), tuple6.begin(), tuple6.end());
    list.push_back(1);
    EXPECT_EQ(pk.to_hash(), hash_varlen(list));
}

// ---- Schnorr ----------------------------------------------------------------

struct KeyPair {
    // The same secret as in sk, kept as big-endian bytes because the public key is derived from
    // this form.
    std::array<std::uint8_t, 32> be;
    T8 sk;
    SchnorrPubkey pk;
};

// Keeps the three fields consistent with one scalar. v should lie below n: deriving the public key
// reduces a larger value silently, while signing refuses it. Zero is possible and gives the
// identity as public key.
KeyPair make_key(const mpz_class& v) {
    KeyPair kp;
    kp.be = be32(v);
    kp.sk = T8::from_be32(kp.be);
    kp.pk = SchnorrPubkey{cheetah_pub_from_sk(kp.be)};
    return kp;
}

Hash random_digest() {
    Hash h;
    for (auto& d : h.d) d = rng()() % belt::P;
    return h;
}

TEST(Schnorr, SignVerifyRoundTripsAndMatchesTheAffineMethod) {
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // The first round uses secret 1, for which the public key is G itself; the others are
        // random.
        KeyPair kp = make_key(i == 0 ? mpz_class(1) : random_scalar(cheetah_order()));
        Hash m = random_digest();
        auto sig = schnorr_sign_digest(kp.sk, kp.pk, m);
        ASSERT_TRUE(sig.ok()) << sig.error();
        auto again = schnorr_sign_digest(kp.sk, kp.pk, m);
        EXPECT_EQ(*again, *sig);  // deterministic
        // Equality with the affine signer, not just a valid signature, requires both to arrive at
        // the same nonce.
        auto slow = schnorr_sign_digest_affine(kp.sk, kp.pk, m);
        ASSERT_TRUE(slow.ok());
        EXPECT_EQ(*slow, *sig);
        EXPECT_TRUE(schnorr_verify_digest(kp.pk, m, *sig));
        EXPECT_TRUE(schnorr_verify_digest_affine(kp.pk, m, *sig));
        // The signer emits canonical limbs below 2^32, although the fields hold 64 bits and the
        // verifier also reads wider ones.
        for (auto l : sig->chal.limbs) EXPECT_LT(l, 1ULL << 32);
        for (auto l : sig->sig.limbs) EXPECT_LT(l, 1ULL << 32);

        Hash other = m;
        // belt::add wraps modulo p, so the changed digest is still canonical and the rejection
        // comes from its value. Over the six rounds i % 5 touches all five elements.
        other.d[i % 5] = belt::add(other.d[i % 5], 1);
        EXPECT_FALSE(schnorr_verify_digest(kp.pk, other, *sig));
        EXPECT_FALSE(schnorr_verify_digest_affine(kp.pk, other, *sig));
        KeyPair kp2 = make_key(random_scalar(cheetah_order()));
        EXPECT_FALSE(schnorr_verify_digest(kp2.pk, m, *sig));
        SchnorrSignature flipped = *sig;
        // Flipping the lowest bit of limb 3 moves the response by 2^96 up or down, so the
        // recomputed point differs.
        flipped.sig.limbs[3] ^= 1;
        EXPECT_FALSE(schnorr_verify_digest(kp.pk, m, flipped));
    }
}

TEST(Schnorr, ManyKeysVerifyAcrossTheKeyTables) {
    // More keys than the verifier keeps tables for, each verified three times
    // (first sight, table built, table used), interleaved.
    std::vector<KeyPair> keys;
    std::vector<SchnorrSignature> sigs;
    Hash m = random_digest();
    for (int i = 0; i < 20; ++i) {
        keys.push_back(make_key(random_scalar(cheetah_order())));
        sigs.push_back(*schnorr_sign_digest(keys.back().sk, keys.back().pk, m));
    }
    // Rounds are the outer loop, so nineteen other keys are verified between two visits to the
    // same key, which puts pressure on whatever tables are kept.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(schnorr_verify_digest(keys[i].pk, m, sigs[i])) << round << " " << i;
            // The neighbour's signature is valid for the same digest but under another key; index
            // 19 wraps to 0. It must fail whichever path serves the key, so a table mixed up
            // between keys would show here.
            ASSERT_FALSE(schnorr_verify_digest(keys[i].pk, m, sigs[(i + 1) % 20])) << round << " " << i;
        }
}

TEST(Schnorr, RejectsScalarsAtOrAboveTheOrder) {
    KeyPair kp = make_key(random_scalar(cheetah_order()));
    Hash m = random_digest();
    auto sig = *schnorr_sign_digest(kp.sk, kp.pk, m);
    T8 n = T8::from_be32(cheetah_order_be32());
    // chal + n or sig + n is the same residue but must be refused.
    SchnorrSignature big_chal{T8::from_mpz(sig.chal.to_mpz() + cheetah_order()), sig.sig};
    // Since 2 n is below 2^256, the sum still fits in eight limbs of 32 bits, and the refusal must
    // come from comparing with n, not from a limb that is too wide.
    SchnorrSignature big_sig{sig.chal, T8::from_mpz(sig.sig.to_mpz() + cheetah_order())};
    EXPECT_FALSE(schnorr_verify_digest(kp.pk, m, big_chal));
    EXPECT_FALSE(schnorr_verify_digest(kp.pk, m, big_sig));
    EXPECT_FALSE(schnorr_verify_digest(kp.pk, m, SchnorrSignature{n, sig.sig}));
    EXPECT_FALSE(schnorr_verify_digest(kp.pk, m, SchnorrSignature{sig.chal, n}));
    // Nothing is taken from limb 1 in return, so the scalar itself grows by 2^32. This is what
    // separates the case from the loop below, where wide limbs are accepted because the sum is
    // unchanged.
    SchnorrSignature wide = sig;
    wide.chal.limbs[0] += 1ULL << 32;  // a limb of 2^32 or more
    EXPECT_FALSE(schnorr_verify_digest(kp.pk, m, wide));
    // Limbs are read by value, Σ limb_i 2^(32 i): moving 2^32 (or 2^64) from
    // one limb into the one below keeps the scalar and the verdict.
    for (int i = 0; i < 7; ++i) {
        for (T8* t : {&sig.chal, &sig.sig}) {
            SchnorrSignature moved = sig;
            // t only tells which of the two scalars is meant; the edit goes into the copy, so each
            // variation starts from the untouched signature.
            T8& tm = t == &sig.chal ? moved.chal : moved.sig;
            // A zero limb has nothing to lend: subtracting 1 would wrap to 2^64 - 1 and change the
            // scalar.
            if (tm.limbs[i + 1] == 0) continue;
            // One unit of limb i + 1 weighs 2^(32 (i + 1)), the same as 2^32 units of limb i, so
            // the two edits cancel. Limb i started below 2^32 and ends below 2^33, far from
            // overflow.
            tm.limbs[i + 1] -= 1;
            tm.limbs[i] += 1ULL << 32;
            EXPECT_TRUE(schnorr_verify_digest(kp.pk, m, moved)) << i;
            EXPECT_TRUE(schnorr_verify_digest_affine(kp.pk, m, moved)) << i;
        }
    }
    SchnorrSignature huge = sig;
    // Limb 7 has weight 2^224, so this response is close to 2^288 and cannot be held in four
    // 64-bit words; it must be refused and not cut down to its low bits.
    huge.sig.limbs[7] = ~0ULL;  // far beyond 2^256
    EXPECT_FALSE(schnorr_verify_digest(kp.pk, m, huge));
    // An identity key (inf set) and a key off the curve verify as false.
    SchnorrPubkey inf_key = kp.pk;
    // The coordinates remain those of the real key, for which sig is valid, so only the flag can
    // cause the rejection.
    inf_key.point.inf = true;
    EXPECT_FALSE(schnorr_verify_digest(inf_key, m, sig));
    SchnorrPubkey off = kp.pk;
    off.point.y.c[0] ^= 1;
    EXPECT_FALSE(schnorr_verify_digest(off, m, sig));
}

TEST(Schnorr, FastAndAffineVerificationAgreeOnDegenerateSignatures) {
    // sig = 0 against the identity key: R' = 0 G + (-(c O)) is the negated
    // identity (x = 0, y = -1), and a challenge made from that transcript
    // verifies on both paths alike; the same challenge fails for a real key.
    Hash m = random_digest();
    SchnorrPubkey inf_key{CheetahPoint::identity()};
    CheetahPoint r = CheetahPoint::identity().neg();
    std::vector<std::uint64_t> tr;
    // The challenge hashes R, then the public key, then the digest, each point as x before y: 4 ·
    // 6 + 5 = 29 elements. The order has to match the verifier's, or the signature built here
    // would not verify.
    for (const F6Element* f : {&r.x, &r.y, &inf_key.point.x, &inf_key.point.y}) tr.insert(tr.end(), f->c.begin(), f->c.end());
    tr.insert(tr.end(), m.d.begin(), m.d.end());
    auto chal_be = trunc_g_order_to_be32(hash_varlen(tr));
    SchnorrSignature degenerate{T8::from_be32(chal_be), T8{}};
    EXPECT_TRUE(schnorr_verify_digest_affine(inf_key, m, degenerate));
    EXPECT_TRUE(schnorr_verify_digest(inf_key, m, degenerate));
    KeyPair kp = make_key(random_scalar(cheetah_order()));
    // For a real key both the recomputed point and the key coordinates in the transcript differ,
    // so the hash no longer gives this challenge.
    EXPECT_FALSE(schnorr_verify_digest_affine(kp.pk, m, degenerate));
    EXPECT_FALSE(schnorr_verify_digest(kp.pk, m, degenerate));
}

// The id of a transaction hashes every signature's noun; the digest is
// taken from the limbs without building it.
TEST(Schnorr, SignatureDigestIsItsNounDigest) {
    // A local generator hides the shared rng(), so this test sees the same limbs whichever tests
    // ran before it.
    std::mt19937_64 rng(23);
    for (int round = 0; round < 50; ++round) {
        SchnorrSignature sig;
        for (int i = 0; i < 8; ++i) {
            // Challenge limbs alternate between 32-bit and full 64-bit values, and the response
            // starts with all zeros, then all ones. The digest must therefore agree with the
            // noun's for signatures that would never verify, not only for canonical ones.
            sig.chal.limbs[i] = round % 2 ? rng() : rng() & 0xFFFFFFFF;
            sig.sig.limbs[i] = round == 0 ? 0 : round == 1 ? ~0ULL : rng();
        }
        NounSlab s;
        EXPECT_EQ(sig.to_hash(), hash_noun_varlen(sig.to_noun(s)).value()) << "round " << round;
    }
}

TEST(Schnorr, SigningErrors) {
    KeyPair kp = make_key(mpz_class(42));
    Hash m = random_digest();
    struct Case {
        const char* name;
        T8 sk;
        std::string error;
    };
    T8 wide = kp.sk;
    // Any limb of 2^32 or more is refused, with its index and hexadecimal value in the message.
    // The next key uses exactly 2^32, the smallest limb that is too wide.
    wide.limbs[3] = 0x1ABCDEF01ULL;
    T8 wide0 = kp.sk;
    wide0.limbs[0] = 1ULL << 32;
    std::vector<Case> cases = {
        {"limb 3 too wide", wide, "Secret key T8 component 3 (1abcdef01) must be less than 2^32"},
        {"limb 0 equal to 2^32", wide0, "Secret key T8 component 0 (100000000) must be less than 2^32"},
        {"key equal to n", T8::from_be32(cheetah_order_be32()), "Secret key must be less than curve order"},
        {"key above n", T8::from_mpz(cheetah_order() + 1), "Secret key must be less than curve order"},
    };
    for (const auto& c : cases) {
        auto r = schnorr_sign_digest(c.sk, kp.pk, m);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        // The affine signer has to give the same text, so a caller cannot tell the two apart by
        // their errors.
        auto r2 = schnorr_sign_digest_affine(c.sk, kp.pk, m);
        EXPECT_EQ(r2.error(), c.error) << c.name;
    }
    // The zero key: R = kG, e != 0, s = k: signs fine (only the nonce,
    // challenge or response being zero fails).
    auto zero = schnorr_sign_digest(T8{}, SchnorrPubkey{CheetahPoint::identity()}, m);
    EXPECT_TRUE(zero.ok());
}

TEST(Schnorr, TranscriptAndTruncation) {
    std::vector<std::uint64_t> a = {1, 2, 3}, b = {4, 5};
    // Parts are joined with no separator or length between them, so {1, 2, 3} and {4, 5} hash like
    // one list of five. The split is invisible in the digest; only fixed part sizes keep a
    // transcript unambiguous.
    EXPECT_EQ(hash_transcript_list({a, b}), hash_varlen(std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    for (int i = 0; i < 50; ++i) {
        Hash d = random_digest();
        // With the first four elements at p - 1 the base-p number is p^4 - 1, the largest input to
        // the reduction. The fifth element, here 9, takes no part in the result.
        if (i == 0) d = Hash{{belt::P - 1, belt::P - 1, belt::P - 1, belt::P - 1, 9}};
        mpz_class p(std::to_string(belt::P));
        mpz_class v = 0;
        // Horner's rule from element 3 down gives d0 + d1 p + d2 p^2 + d3 p^3, so element 0 is the
        // least significant digit.
        for (int j = 3; j >= 0; --j) v = v * p + mpz_class(std::to_string(d.d[j]));
        EXPECT_EQ(trunc_g_order_to_be32(d), be32(v % cheetah_order())) << i;
    }
}

}  // namespace
}  // namespace pellacor
