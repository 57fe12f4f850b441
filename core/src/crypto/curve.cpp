// Cheetah points: the affine group law, projective fast paths and the
// fixed-base comb for multiples of the generator.

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "common/declassify.hpp"
#include "curve_internal.hpp"
#include "scalar.hpp"

namespace pellacor {

// ---- constants --------------------------------------------------------------

const CheetahPoint& CheetahPoint::generator() {
    static const CheetahPoint g{
        F6Element{{2754611494552410273ULL, 8599518745794843693ULL, 10526511002404673680ULL, 4830863958577994148ULL,
                   375185138577093320ULL, 12938930721685970739ULL}},
        F6Element{{15384029202802550068ULL, 2774812795997841935ULL, 14375303400746062753ULL,
                   10708493419890101954ULL, 13187678623570541764ULL, 9990732138772505951ULL}},
        false};
    return g;
}

// B = 395 + u; the tests check that the generator satisfies the equation.
const F6Element& cheetah_b() {
    static const F6Element b{{395, 1, 0, 0, 0, 0}};
    return b;
}

const std::array<std::uint8_t, 32>& cheetah_order_be32() {
    static const std::array<std::uint8_t, 32> n = scalar::to_be32(scalar::N);
    return n;
}

const mpz_class& cheetah_order() {
    static const mpz_class n("7af2599b3b3f22d0563fbf0f990a37b5327aa72330157722d443623eaed4accf", 16);
    return n;
}

// ---- affine group law (the reference) ---------------------------------------

CheetahPoint CheetahPoint::neg() const { return CheetahPoint{x, -y, inf}; }

CheetahPoint CheetahPoint::doubled() const {
    if (inf || y.is_zero()) return identity();
    F6Element xx = x.square();
    F6Element num = xx + xx + xx + F6Element::one();
    F6Element lambda = num * (y + y).inverse();
    F6Element x3 = lambda.square() - x - x;
    F6Element y3 = lambda * (x - x3) - y;
    return CheetahPoint{x3, y3, false};
}

CheetahPoint CheetahPoint::add(const CheetahPoint& o) const {
    if (inf) return o;
    if (o.inf) return *this;
    if (x == o.x) {
        if (y == o.y) return doubled();
        return identity();
    }
    F6Element lambda = (o.y - y) * (o.x - x).inverse();
    F6Element x3 = lambda.square() - x - o.x;
    F6Element y3 = lambda * (x - x3) - y;
    return CheetahPoint{x3, y3, false};
}

CheetahPoint CheetahPoint::scalar_mul(const mpz_class& k_in) const {
    CheetahPoint acc = identity();
    CheetahPoint base = *this;
    mpz_class k = k_in;
    while (k > 0) {
        if (mpz_odd_p(k.get_mpz_t())) acc = acc.add(base);
        base = base.doubled();
        k >>= 1;
    }
    return acc;
}

bool CheetahPoint::on_curve() const {
    if (inf) return true;
    return y.square() == x.square() * x + x + cheetah_b();
}

namespace curve {

// ---- complete projective formulas (constant time) ---------------------------
// Renes-Costello-Batina, algorithm 1 with a = 1: exact for every pair of
// points of a curve without points of order two; the generator's subgroup has
// odd prime order, so every multiple of G is handled without exceptions.

namespace {
// t * 3B = t * (1185 + 3u): two small multiples per coefficient, u^6 = 7.
inline F6Element mul_b3(const F6Element& t) {
    using belt::u128;
    F6Element r;
    r.c[0] = belt::reduce128(static_cast<u128>(t.c[0]) * 1185 + static_cast<u128>(t.c[5]) * 21);
    for (int i = 1; i < 6; ++i) r.c[i] = belt::reduce128(static_cast<u128>(t.c[i]) * 1185 + static_cast<u128>(t.c[i - 1]) * 3);
    return r;
}
}  // namespace

Proj proj_add(const Proj& p, const Proj& q) {
    F6Element t0 = p.X * q.X;
    F6Element t1 = p.Y * q.Y;
    F6Element t2 = p.Z * q.Z;
    F6Element t3 = (p.X + p.Y) * (q.X + q.Y) - (t0 + t1);
    F6Element t4 = (p.X + p.Z) * (q.X + q.Z) - (t0 + t2);
    F6Element t5 = (p.Y + p.Z) * (q.Y + q.Z) - (t1 + t2);
    F6Element z3 = mul_b3(t2) + t4;
    F6Element x3 = t1 - z3;
    z3 = t1 + z3;
    F6Element y3 = x3 * z3;
    F6Element u1 = t0 + t0 + t0 + t2;
    F6Element u4 = mul_b3(t4) + (t0 - t2);
    y3 = y3 + u1 * u4;
    x3 = t3 * x3 - t5 * u4;
    z3 = t5 * z3 + t3 * u1;
    return Proj{x3, y3, z3};
}

// p + (x2 : y2 : z2) with z2 = 1 (mask all-ones) or z2 = 0 (mask zero, then
// x2 = 0, y2 = 1: the identity); one multiplication fewer than proj_add.
Proj proj_add_mixed(const Proj& p, const F6Element& x2, const F6Element& y2, std::uint64_t one_mask) {
    F6Element t0 = p.X * x2;
    F6Element t1 = p.Y * y2;
    F6Element t2;
    for (int i = 0; i < 6; ++i) t2.c[i] = p.Z.c[i] & one_mask;
    F6Element z2 = F6Element::zero();
    z2.c[0] = 1 & one_mask;
    // Sums of two products and products minus two terms each take one
    // reduction (the same values, fewer passes).
    F6Element t3 = f6::mul_lin<1, -1, -1>(p.X + p.Y, x2 + y2, &t0, &t1);
    F6Element t4 = f6::mul_lin<1, -1, -1>(p.X + p.Z, x2 + z2, &t0, &t2);
    F6Element t5 = f6::mul_lin<1, -1, -1>(p.Y + p.Z, y2 + z2, &t1, &t2);
    F6Element z3 = mul_b3(t2) + t4;
    F6Element x3 = t1 - z3;
    z3 = t1 + z3;
    F6Element u1 = t0 + t0 + t0 + t2;
    F6Element u4 = mul_b3(t4) + (t0 - t2);
    F6Element y3 = f6::mul2<1>(x3, z3, u1, u4);
    return Proj{f6::mul2<-1>(t3, x3, t5, u4), y3, f6::mul2<1>(t5, z3, t3, u1)};
}

CheetahPoint proj_to_affine(const Proj& p) {
    // Zero check: only the point at infinity reveals itself.
    if (declassify(p.Z.is_zero())) return CheetahPoint::identity();
    F6Element zi = p.Z.inverse();
    return CheetahPoint{p.X * zi, p.Y * zi, false};
}

Proj affine_to_proj(const CheetahPoint& a) {
    if (a.inf) return Proj{F6Element::zero(), F6Element::one(), F6Element::zero()};
    return Proj{a.x, a.y, F6Element::one()};
}

namespace {

inline void ct_select(CombEntry& out, const CombEntry& cand, std::uint64_t m) {
    for (int i = 0; i < 6; ++i) {
        out.x.c[i] = (out.x.c[i] & ~m) | (cand.x.c[i] & m);
        out.y.c[i] = (out.y.c[i] & ~m) | (cand.y.c[i] & m);
    }
}

// Signed digits of k < 2^256, constant time: each window's value plus the
// carry, moved into [-32, 32) by subtracting 64 and carrying one.
struct SignedDigits {
    std::uint64_t mag[COMB_WINDOWS];   // |d|
    std::uint64_t neg[COMB_WINDOWS];   // 1 when d < 0
};

inline void recode(const scalar::U256& k, SignedDigits& out) {
    std::uint64_t carry = 0;
    for (int w = 0; w < COMB_WINDOWS; ++w) {
        int bit = w * COMB_BITS;
        std::uint64_t lo = bit < 256 ? k[bit / 64] >> (bit % 64) : 0;
        std::uint64_t hi = (bit % 64 + COMB_BITS > 64 && bit / 64 + 1 < 4) ? k[bit / 64 + 1] << (64 - bit % 64) : 0;
        std::uint64_t v = ((lo | hi) & ((1u << COMB_BITS) - 1)) + carry;  // 0 … 64
        carry = (v + COMB_HALF) >> COMB_BITS;
        std::uint64_t d = v - (carry << COMB_BITS);  // two's complement of a value in [-32, 32)
        std::uint64_t sign = d >> 63;
        out.neg[w] = sign;
        out.mag[w] = (d ^ (0 - sign)) + sign;
    }
}

// ---- Jacobian formulas (variable time, exact for any point on the curve) ---

struct Jac {
    F6Element X, Y, Z;  // (X/Z^2, Y/Z^3); Z = 0 is the identity
};

constexpr Jac JAC_IDENTITY{F6Element::one(), F6Element::one(), F6Element::zero()};

Jac jac_from_affine(const CheetahPoint& a) {
    if (a.inf) return JAC_IDENTITY;
    return Jac{a.x, a.y, F6Element::one()};
}

CheetahPoint jac_to_affine(const Jac& p) {
    // Zero check: only the point at infinity reveals itself.
    if (declassify(p.Z.is_zero())) return CheetahPoint::identity();
    F6Element zi = p.Z.inverse();
    F6Element zi2 = zi.square();
    return CheetahPoint{p.X * zi2, p.Y * zi2 * zi, false};
}

// Jacobian doubling with a = 1: S = 4 X Y^2, M = 3 X^2 + Z^4,
// X3 = M^2 - 2 S, Y3 = M (S - X3) - 8 Y^4, Z3 = 2 Y Z: three multiplications
// and six squarings, the small multiples and sums folded into the products'
// reductions (the forms through (X + Y^2)^2 and (Y + Z)^2 trade a
// multiplication for a squaring and three separate passes, which costs more
// here).
Jac jac_double(const Jac& p) {
    if (p.Z.is_zero() || p.Y.is_zero()) return JAC_IDENTITY;
    F6Element xx = p.X.square();
    F6Element yy = p.Y.square();
    F6Element yyyy = yy.square();
    F6Element zz = p.Z.square();
    F6Element s = f6::mul_lin<4>(p.X, yy);
    F6Element m = f6::sqr_lin<1, 3>(zz, &xx);
    F6Element x3 = f6::sqr_lin<1, -2>(m, &s);
    F6Element y3 = f6::mul_lin<1, -8>(m, s - x3, &yyyy);
    return Jac{x3, y3, f6::mul_lin<2>(p.Y, p.Z)};
}

// Jacobian doubling on the isomorphic curve with a = -3 (see `twist` below),
// dbl-2001-b: delta = Z^2, gamma = Y^2, beta = X gamma,
// alpha = 3 (X - delta)(X + delta), X3 = alpha^2 - 8 beta,
// Z3 = (Y + Z)^2 - gamma - delta, Y3 = alpha (4 beta - X3) - 8 gamma^2:
// three multiplications and five squarings.
Jac jac_double_a3(const Jac& p) {
    if (p.Z.is_zero() || p.Y.is_zero()) return JAC_IDENTITY;
    F6Element delta = p.Z.square();
    F6Element gamma = p.Y.square();
    F6Element gg = gamma.square();
    F6Element beta4 = f6::mul_lin<4>(p.X, gamma);
    const F6Element sum = p.X + delta;
    F6Element alpha = (p.X - delta) * (sum + sum + sum);
    F6Element x3 = f6::sqr_lin<1, -2>(alpha, &beta4);
    F6Element z3 = f6::sqr_lin<1, -1, -1>(p.Y + p.Z, &gamma, &delta);
    F6Element y3 = f6::mul_lin<1, -8>(alpha, beta4 - x3, &gg);
    return Jac{x3, y3, z3};
}

// The doubling of the curve a chain runs on.
template <bool A3>
Jac jac_double_on(const Jac& p) {
    if constexpr (A3)
        return jac_double_a3(p);
    else
        return jac_double(p);
}

// add-2007-bl with the equal-x cases of the affine law.
Jac jac_add(const Jac& p, const Jac& q) {
    if (p.Z.is_zero()) return q;
    if (q.Z.is_zero()) return p;
    F6Element z1z1 = p.Z.square();
    F6Element z2z2 = q.Z.square();
    F6Element u1 = p.X * z2z2;
    F6Element u2 = q.X * z1z1;
    F6Element s1 = p.Y * q.Z * z2z2;
    F6Element s2 = q.Y * p.Z * z1z1;
    F6Element h = u2 - u1;
    F6Element r = s2 - s1;
    if (h.is_zero()) {
        if (r.is_zero()) return jac_double(p);
        return JAC_IDENTITY;
    }
    F6Element i = (h + h).square();
    F6Element j = h * i;
    r = r + r;
    F6Element v = u1 * i;
    F6Element x3 = r.square() - j - v - v;
    F6Element s1j = s1 * j;
    F6Element y3 = r * (v - x3) - s1j - s1j;
    F6Element z3 = ((p.Z + q.Z).square() - z1z1 - z2z2) * h;
    return Jac{x3, y3, z3};
}

// p + (x2, y2) for an affine point that is not the identity (madd-2007-bl
// with Z3 = 2 Z1 H and the small multiples and sums folded into the products'
// reductions: eight multiplications, three squarings), with the equal-x
// cases.
// The formulas do not involve a; only the doubling of equal points does, so
// a chain on the a = -3 curve passes A3.
template <bool A3 = false>
Jac jac_add_affine(const Jac& p, const F6Element& x2, const F6Element& y2) {
    if (p.Z.is_zero()) return Jac{x2, y2, F6Element::one()};
    F6Element z1z1 = p.Z.square();
    F6Element h = f6::mul_lin<1, -1>(x2, z1z1, &p.X);        // U2 - X1
    F6Element r = f6::mul_lin<2, -2>(y2, p.Z * z1z1, &p.Y);  // 2 (S2 - Y1)
    if (h.is_zero()) {
        if (r.is_zero()) return jac_double_on<A3>(p);
        return JAC_IDENTITY;
    }
    F6Element i = f6::sqr_lin<4>(h);
    F6Element j = h * i;
    F6Element v = p.X * i;
    F6Element x3 = f6::sqr_lin<1, -1, -2>(r, &j, &v);
    F6Element y3 = f6::mul2<-2>(r, v - x3, p.Y, j);
    return Jac{x3, y3, f6::mul_lin<2>(p.Z, h)};
}

// All points to affine with one inversion (Montgomery's trick); points with
// Z = 0 become the identity.
void batch_to_affine(const Jac* in, CheetahPoint* out, std::size_t count) {
    std::vector<F6Element> prefix(count);
    F6Element acc = F6Element::one();
    for (std::size_t i = 0; i < count; ++i) {
        if (!in[i].Z.is_zero()) acc = acc * in[i].Z;
        prefix[i] = acc;
    }
    F6Element inv = acc.inverse();  // the inverse of every non-zero Z multiplied together
    for (std::size_t i = count; i-- > 0;) {
        if (in[i].Z.is_zero()) {
            out[i] = CheetahPoint::identity();
            continue;
        }
        F6Element zi = i > 0 ? inv * prefix[i - 1] : inv;
        inv = inv * in[i].Z;
        F6Element zi2 = zi.square();
        out[i] = CheetahPoint{in[i].X * zi2, in[i].Y * zi2 * zi, false};
    }
}

// base, 3 base, …, (2 count - 1) base, affine.
void odd_multiples(const Jac& base, CheetahPoint* out, std::size_t count) {
    std::vector<Jac> odd(count);
    Jac twice = jac_double(base);
    odd[0] = base;
    for (std::size_t j = 1; j < count; ++j) odd[j] = jac_add(odd[j - 1], twice);
    batch_to_affine(odd.data(), out, count);
}

// Bits [pos, pos + count) of k, count <= 16; zero beyond bit 255.
inline unsigned bits_at(const scalar::U256& k, int pos, int count) {
    if (pos >= 256) return 0;
    std::uint64_t v = k[pos / 64] >> (pos % 64);
    if (pos % 64 + count > 64 && pos / 64 + 1 < 4) v |= k[pos / 64 + 1] << (64 - pos % 64);
    return static_cast<unsigned>(v & ((1u << count) - 1));
}

// Width-w NAF of k < 2^256 (2 <= w <= 15): k = Σ digits[i] 2^i with every
// non-zero digit odd and below 2^(w-1) in magnitude, and at most one non-zero
// digit in any w consecutive positions.
struct Naf {
    static constexpr int LEN = 257;
    std::int16_t digits[LEN] = {};
    int length = 0;  // one past the highest non-zero digit
};

Naf wnaf(const scalar::U256& k, int w) {
    Naf out;
    int carry = 0;
    int bit = 0;
    while (bit < Naf::LEN) {
        if (static_cast<int>(bits_at(k, bit, 1)) == carry) {
            ++bit;
            continue;
        }
        int now = std::min(w, Naf::LEN - bit);
        int word = static_cast<int>(bits_at(k, bit, now)) + carry;
        carry = (word >> (w - 1)) & 1;
        word -= carry << w;
        out.digits[bit] = static_cast<std::int16_t>(word);
        out.length = bit + 1;
        bit += now;
    }
    return out;
}

// One term of a multi-scalar product: digits[i] selects ±table[|d| / 2]
// (odd multiples of one base) at step i of the shared doubling chain.
struct Term {
    const std::int16_t* digits;
    int length;
    const CheetahPoint* table;
};

// Σ over the terms of Σ_i digits[i] 2^i base, with one chain of doublings.
template <bool A3 = false>
Jac multi_mul(const Term* terms, std::size_t count) {
    int top = 0;
    for (std::size_t t = 0; t < count; ++t) top = std::max(top, terms[t].length);
    Jac acc = JAC_IDENTITY;
    for (int i = top; i-- > 0;) {
        acc = jac_double_on<A3>(acc);
        for (std::size_t t = 0; t < count; ++t) {
            const Term& term = terms[t];
            if (i >= term.length) continue;
            int d = term.digits[i];
            if (d == 0) continue;
            const CheetahPoint& e = term.table[(d < 0 ? -d : d) >> 1];
            if (e.inf) continue;
            acc = jac_add_affine<A3>(acc, e.x, d < 0 ? -e.y : e.y);
        }
    }
    return acc;
}

// Odd multiples 1 … 127 of the eight sub-bases 2^(32 i) G, for width-8 NAF
// digits. Row 0 serves the single chain of a first-sight key.
constexpr int G_WIDTH = 8;
constexpr int G_ODD = 1 << (G_WIDTH - 2);
struct GeneratorTables {
    CheetahPoint odd[8][G_ODD];
};

const GeneratorTables& generator_tables() {
    static const std::unique_ptr<GeneratorTables> tables = [] {
        auto t = std::make_unique<GeneratorTables>();
        std::vector<Jac> all;
        all.reserve(8 * G_ODD);
        Jac base = jac_from_affine(CheetahPoint::generator());
        for (int i = 0; i < 8; ++i) {
            Jac twice = jac_double(base);
            Jac cur = base;
            for (int j = 0; j < G_ODD; ++j) {
                all.push_back(cur);
                cur = jac_add(cur, twice);
            }
            for (int b = 0; b < 32; ++b) base = jac_double(base);
        }
        batch_to_affine(all.data(), &t->odd[0][0], all.size());
        return t;
    }();
    return *tables;
}

// Odd multiples 1, 3, …, 2^(G_WIDE - 1) - 1 of G for one chain over the
// whole scalar (a first-sight key's verification), width-G_WIDE NAF digits:
// about 256 / (G_WIDE + 1) additions for the generator's part.
constexpr int G_WIDE = 12;
constexpr int G_WIDE_ODD = 1 << (G_WIDE - 2);

// The curve y^2 = x^3 - 3 x + b λ^6 is isomorphic to ours through
// (x, y) -> (λ^2 x, λ^3 y), with λ = c u^3, λ^2 = t = 2^33 - 1 and
// λ^4 = t^2 = -3; its doubling takes one squaring less, so a first-sight
// key's chain of 256 doublings runs there. λ^3 = t c u^3 and λ^-3 =
// u^3 / (7 t c); multiplying by k u^3 only moves coefficients (u^6 = 7).
namespace twist {
constexpr Belt LAMBDA2 = 8589934591ULL;              // t
constexpr Belt LAMBDA2_INV = 6148914686941549910ULL;  // 1 / t
constexpr Belt LAMBDA3 = 13365148571287635627ULL;     // t c
constexpr Belt LAMBDA3_INV = 15350803873464958115ULL; // 1 / (7 t c)

// k u^3 y.
F6Element times_u3(const F6Element& y, Belt k) {
    const Belt k7 = belt::mul(k, 7);
    return F6Element{{belt::mul(k7, y.c[3]), belt::mul(k7, y.c[4]), belt::mul(k7, y.c[5]), belt::mul(k, y.c[0]),
                      belt::mul(k, y.c[1]), belt::mul(k, y.c[2])}};
}

CheetahPoint to_twist(const CheetahPoint& p) {
    if (p.inf) return p;
    return CheetahPoint{p.x.mul_scalar(LAMBDA2), times_u3(p.y, LAMBDA3), false};
}

// Jacobian coordinates back from the twist (Z is unchanged).
Jac from_twist(const Jac& p) { return Jac{p.X.mul_scalar(LAMBDA2_INV), times_u3(p.Y, LAMBDA3_INV), p.Z}; }
}  // namespace twist

// Odd multiples of G mapped to the twist, for the first-sight chain.
const CheetahPoint* generator_wide_table() {
    static const std::unique_ptr<CheetahPoint[]> table = [] {
        auto t = std::make_unique<CheetahPoint[]>(G_WIDE_ODD);
        odd_multiples(jac_from_affine(CheetahPoint::generator()), t.get(), G_WIDE_ODD);
        for (int i = 0; i < G_WIDE_ODD; ++i) t[i] = twist::to_twist(t[i]);
        return t;
    }();
    return table.get();
}

// Width-5 NAF for public keys: odd multiples 1 … 15.
constexpr int P_WIDTH = 5;
constexpr int P_ODD = 1 << (P_WIDTH - 2);

// Odd multiples of the sub-bases 2^(32 i) P, i = 0 … 7, affine.
struct KeyTable {
    CheetahPoint odd[8][P_ODD];
};

std::shared_ptr<const KeyTable> build_key_table(const CheetahPoint& p) {
    auto t = std::make_shared<KeyTable>();
    std::vector<Jac> all;
    all.reserve(8 * P_ODD);
    Jac base = jac_from_affine(p);
    for (int i = 0; i < 8; ++i) {
        Jac twice = jac_double(base);
        Jac cur = base;
        for (int j = 0; j < P_ODD; ++j) {
            all.push_back(cur);
            cur = jac_add(cur, twice);
        }
        for (int b = 0; b < 32; ++b) base = jac_double(base);
    }
    batch_to_affine(all.data(), &t->odd[0][0], all.size());
    return t;
}

// Terms for the digits of `naf` split into eight 32-position chunks, chunk i
// against table rows[i] (chains of at most 33 doublings); `n` is advanced past
// the terms written.
template <class Rows>
void chunk_terms(const Naf& naf, const Rows& rows, Term* terms, std::size_t& n) {
    for (int i = 0; i < 8; ++i) {
        // The last chunk also takes a digit at position 256 (2^32 times its base).
        int len = i < 7 ? std::min(32, naf.length - 32 * i) : naf.length - 32 * i;
        if (len > 0) terms[n++] = Term{naf.digits + 32 * i, len, rows[i]};
    }
}

struct KeyCache {
    struct Entry {
        F6Element x, y;
        std::uint64_t last_use = 0;
        std::shared_ptr<const KeyTable> table;  // null until the key is seen again
    };
    static constexpr std::size_t CAPACITY = 16;
    std::mutex mu;
    std::vector<Entry> entries;
    std::uint64_t clock = 0;

    // The table for p when p was seen before (building it the second time).
    std::shared_ptr<const KeyTable> lookup(const CheetahPoint& p) {
        std::unique_lock lock(mu);
        ++clock;
        for (auto& e : entries) {
            if (e.x == p.x && e.y == p.y) {
                e.last_use = clock;
                if (!e.table) {
                    lock.unlock();
                    auto t = build_key_table(p);
                    lock.lock();
                    for (auto& f : entries)
                        if (f.x == p.x && f.y == p.y) f.table = t;
                    return t;
                }
                return e.table;
            }
        }
        if (entries.size() >= CAPACITY) {
            auto oldest = entries.begin();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->last_use < oldest->last_use) oldest = it;
            entries.erase(oldest);
        }
        entries.push_back(Entry{p.x, p.y, clock, nullptr});
        return nullptr;
    }
};

KeyCache& key_cache() {
    static KeyCache c;
    return c;
}

// k as four words when 0 <= k < 2^256.
bool mpz_words(const mpz_class& k, scalar::U256& out) {
    if (k < 0 || mpz_sizeinbase(k.get_mpz_t(), 2) > 256) return false;
    out = {};
    std::size_t count = 0;
    mpz_export(out.data(), &count, -1, 8, 0, 0, k.get_mpz_t());
    return true;
}

// a G + b P, or a G - b P when `minus_p` (P on the curve, not the
// identity), through the key's table when it has one, else one chain of up
// to 256 doublings over odd multiples of P.
Jac double_mul(const scalar::U256& a, const CheetahPoint& p, const scalar::U256& b, bool minus_p) {
    Naf nb = wnaf(b, P_WIDTH);
    if (minus_p)
        for (int i = 0; i < nb.length; ++i) nb.digits[i] = static_cast<std::int16_t>(-nb.digits[i]);
    Term terms[16];
    std::size_t n = 0;
    if (auto t = key_cache().lookup(p)) {
        Naf na = wnaf(a, G_WIDTH);
        chunk_terms(na, generator_tables().odd, terms, n);
        chunk_terms(nb, t->odd, terms, n);
        return multi_mul(terms, n);
    }
    Naf wide = wnaf(a, G_WIDE);
    CheetahPoint odd[P_ODD];
    if (!odd_multiples_coz(p, odd, P_ODD)) odd_multiples(jac_from_affine(p), odd, P_ODD);
    for (CheetahPoint& q : odd) q = twist::to_twist(q);
    terms[n++] = Term{wide.digits, wide.length, generator_wide_table()};
    terms[n++] = Term{nb.digits, nb.length, odd};
    return twist::from_twist(multi_mul<true>(terms, n));
}

}  // namespace

// ---- odd multiples of a key ------------------------------------------------

// Co-Z additions (Meloni): every step adds the running 2 p, kept on the Z of
// the last point, for five multiplications and two squarings; the Z of each
// point is the previous one times a known factor, so one inversion gives
// them all.
bool odd_multiples_coz(const CheetahPoint& p, CheetahPoint* out, std::size_t count) {
    constexpr std::size_t MAX = 8;
    if (p.inf || count == 0 || count > MAX || p.y.is_zero()) return false;
    // 2 p and p, both with Z = 2 y.
    F6Element b = p.x.square();
    F6Element e = p.y.square();
    F6Element l = e.square();
    F6Element s1 = f6::mul_lin<4>(p.x, e);                 // x (2 y)^2
    F6Element m = b + b + b + F6Element::one();             // 3 x^2 + 1
    F6Element tx = f6::sqr_lin<1, -2>(m, &s1);
    F6Element ty = f6::mul_lin<1, -8>(m, s1 - tx, &l);
    F6Element z0 = p.y + p.y;
    F6Element px[MAX], py[MAX], h[MAX];
    px[0] = s1;
    py[0] = l + l;                                           // y (2 y)^3 = 8 y^4
    py[0] = py[0] + py[0];
    py[0] = py[0] + py[0];
    // (2 p) + P_k and 2 p moved to the new Z: ZADDU.
    for (std::size_t k = 0; k + 1 < count; ++k) {
        F6Element dx = tx - px[k];
        if (dx.is_zero()) return false;
        F6Element dy = ty - py[k];
        F6Element c = dx.square();
        F6Element w1 = tx * c;
        F6Element w2 = px[k] * c;
        F6Element a1 = ty * (w1 - w2);
        F6Element x3 = f6::sqr_lin<1, -1, -1>(dy, &w1, &w2);
        py[k + 1] = f6::mul_lin<1, -1>(dy, w1 - x3, &a1);
        px[k + 1] = x3;
        tx = w1;
        ty = a1;
        h[k] = dx;  // Z_(k+1) = Z_k dx
    }
    F6Element z = z0;
    for (std::size_t k = 0; k + 1 < count; ++k) z = z * h[k];
    F6Element zi = z.inverse();
    for (std::size_t k = count; k-- > 0;) {
        F6Element zi2 = zi.square();
        out[k] = CheetahPoint{px[k] * zi2, py[k] * (zi2 * zi), false};
        if (k > 0) zi = zi * h[k - 1];
    }
    return true;
}

// ---- the fixed-base comb ----------------------------------------------------

const Comb& generator_comb() {
    static const std::unique_ptr<Comb> comb = [] {
        auto c = std::make_unique<Comb>();
        CheetahPoint base = CheetahPoint::generator();
        for (int w = 0; w < COMB_WINDOWS; ++w) {
            Proj bp = affine_to_proj(base);
            Proj acc = bp;
            for (int j = 1; j <= COMB_HALF; ++j) {
                if (j > 1) acc = proj_add(acc, bp);
                CheetahPoint a = proj_to_affine(acc);
                c->table[w][j - 1] = CombEntry{a.x, a.y};
            }
            Proj nb = bp;
            for (int i = 0; i < COMB_BITS; ++i) nb = proj_add(nb, nb);
            base = proj_to_affine(nb);
        }
        return c;
    }();
    return *comb;
}

Proj comb_mul_ct(const scalar::U256& k) {
    const Comb& comb = generator_comb();
    SignedDigits digits;
    recode(k, digits);
    Proj acc{F6Element::zero(), F6Element::one(), F6Element::zero()};
    for (int w = 0; w < COMB_WINDOWS; ++w) {
        std::uint64_t mag = digits.mag[w];
        CombEntry sel{F6Element::zero(), F6Element::one()};
        for (std::uint64_t j = 1; j <= COMB_HALF; ++j) {
            std::uint64_t diff = j ^ mag;
            std::uint64_t m = ((diff | (0 - diff)) >> 63) - 1;  // all-ones when j == |d|
            ct_select(sel, comb.table[w][j - 1], m);
        }
        // Negative digit: negate y. Zero digit: (0 : 1 : 0), the identity.
        F6Element ny = -sel.y;
        std::uint64_t nm = 0 - digits.neg[w];
        for (int i = 0; i < 6; ++i) sel.y.c[i] = (sel.y.c[i] & ~nm) | (ny.c[i] & nm);
        std::uint64_t nonzero = 0 - ((mag | (0 - mag)) >> 63);
        acc = proj_add_mixed(acc, sel.x, sel.y, nonzero);
    }
    secure_wipe(&digits, sizeof(digits));
    return acc;  // the caller wipes it
}

CheetahPoint generator_mul_vartime(const scalar::U256& k) {
    Naf naf = wnaf(k, G_WIDTH);
    Term terms[8];
    std::size_t n = 0;
    chunk_terms(naf, generator_tables().odd, terms, n);
    return jac_to_affine(multi_mul(terms, n));
}

CheetahPoint scalar_mul_public_key(const CheetahPoint& p, const mpz_class& k) {
    if (!p.on_curve()) return p.scalar_mul(k);
    if (p.inf || k == 0) return CheetahPoint::identity();
    scalar::U256 words;
    if (mpz_words(k, words)) return jac_to_affine(double_mul(scalar::U256{}, p, words, false));
    // Beyond 2^256: plain width-5 NAF over the whole number.
    CheetahPoint odd[P_ODD];
    odd_multiples(jac_from_affine(p), odd, P_ODD);
    Jac acc = JAC_IDENTITY;
    mpz_class rest = k;
    std::vector<int> digits;
    while (rest > 0) {
        int d = 0;
        if (mpz_odd_p(rest.get_mpz_t())) {
            d = static_cast<int>(mpz_fdiv_ui(rest.get_mpz_t(), 32));
            if (d >= 16) d -= 32;
            rest -= d;
        }
        digits.push_back(d);
        rest >>= 1;
    }
    for (std::size_t i = digits.size(); i-- > 0;) {
        acc = jac_double(acc);
        int d = digits[i];
        if (d == 0 || odd[(d < 0 ? -d : d) >> 1].inf) continue;
        const CheetahPoint& e = odd[(d < 0 ? -d : d) >> 1];
        acc = jac_add_affine(acc, e.x, d < 0 ? -e.y : e.y);
    }
    return jac_to_affine(acc);
}

CheetahPoint verify_point(const scalar::U256& s, const CheetahPoint& p, const scalar::U256& c) {
    if (!p.inf && !p.on_curve()) {
        mpz_class cz;
        mpz_import(cz.get_mpz_t(), 4, -1, 8, 0, 0, c.data());
        return generator_mul_vartime(s).add(p.scalar_mul(cz).neg());
    }
    CheetahPoint r = p.inf ? generator_mul_vartime(s) : jac_to_affine(double_mul(s, p, c, true));
    // An identity result keeps the form the affine sum sG + (-(cP)) gives
    // it: when sG is the identity the sum is -(cP), and the negated identity
    // carries y = -1; when sG is not, sG and cP cancel and y = 1.
    if (r.inf && scalar::is_zero(scalar::reduce(s))) return CheetahPoint::identity().neg();
    return r;
}

}  // namespace curve

CheetahPoint CheetahPoint::scalar_mul_fast(const mpz_class& k) const { return curve::scalar_mul_public_key(*this, k); }

CheetahPoint cheetah_pub_from_sk(std::span<const std::uint8_t, 32> sk_be) {
    scalar::U256 k = scalar::reduce(scalar::from_be32(sk_be));
    curve::Proj r = curve::comb_mul_ct(k);
    secure_wipe(k.data(), sizeof(k));
    CheetahPoint out = curve::proj_to_affine(r);
    secure_wipe(&r, sizeof(r));
    return out;
}

CheetahPoint cheetah_pub_from_sk_affine(std::span<const std::uint8_t, 32> sk_be) {
    mpz_class k;
    mpz_import(k.get_mpz_t(), 32, 1, 1, 1, 0, sk_be.data());
    k %= cheetah_order();
    return CheetahPoint::generator().scalar_mul(k);
}

}  // namespace pellacor
