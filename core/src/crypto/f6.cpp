// Arithmetic in F_p^6 = F_p[u]/(u^6 - 7).
//
// Products are summed as exact integers (up to 192 bits) and reduced once per
// output coefficient; every result is canonical. Intermediate factors (2a, 7b)
// only need to be below 2^64, not below p. Nothing here branches on the
// operands.

#include "pellacor/crypto/cheetah.hpp"

#include <type_traits>

#include "curve_internal.hpp"

#include "f6_words.hpp"

namespace pellacor {
namespace {

using belt::u128;
using f6_words::W192;
using f6_words::reduce192;
using f6_words::sum3;
using f6_words::sum4;
using f6_words::sum6;
using f6_words::acc6;
using f6_words::times_small;

// 2 a modulo p for a < p, as a word congruent to it.
inline std::uint64_t twice(std::uint64_t a) {
    std::uint64_t d = a + a;
    return d + (belt::EPSILON & belt::mask(static_cast<std::uint64_t>(d < a)));  // 2^64 = 2^32 - 1
}

}  // namespace

F6Element F6Element::mul_scalar(Belt s) const {
    F6Element r;
    for (int i = 0; i < 6; ++i) r.c[i] = belt::mul(c[i], s);
    return r;
}

namespace f6 {
namespace {

// r += k c for a compile-time k (|k| <= 16); -k c enters as k (p - c), so
// the sum stays non-negative. c is canonical.
template <int K>
inline void add_multiple(W192& r, std::uint64_t c) {
    if constexpr (K != 0) {
        constexpr std::uint64_t k = K > 0 ? K : -K;
        u128 t = static_cast<u128>(K > 0 ? c : belt::P - c) * k;
        u128 lo = (static_cast<u128>(r.w1) << 64 | r.w0) + t;
        r.w2 += static_cast<std::uint64_t>(lo < t);
        r.w0 = static_cast<std::uint64_t>(lo);
        r.w1 = static_cast<std::uint64_t>(lo >> 64);
    }
}

// Scale * r + K1 c1 + K2 c2, reduced.
template <int Scale, int K1, int K2>
inline Belt finish(W192 r, const F6Element* c1, const F6Element* c2, int lane) {
    static_assert(Scale == 1 || Scale == 2 || Scale == 4);
    if constexpr (Scale != 1) {
        constexpr int sh = Scale == 2 ? 1 : 2;
        r.w2 = (r.w2 << sh) | (r.w1 >> (64 - sh));
        r.w1 = (r.w1 << sh) | (r.w0 >> (64 - sh));
        r.w0 <<= sh;
    }
    if constexpr (K1 != 0) add_multiple<K1>(r, c1->c[lane]);
    if constexpr (K2 != 0) add_multiple<K2>(r, c2->c[lane]);
    return reduce192(r);
}

// Coefficient K of a b: Σ a_i b_(K-i) for i <= K and Σ a_i (7 b_(K+6-i)) past
// the wrap (u^6 = 7), with b7 holding 7 b_j. `conv_sum` starts the exact
// sum, `conv_acc` adds to one.
template <int K, int I>
[[gnu::always_inline]] inline std::uint64_t conv_operand(const std::uint64_t* b, const std::uint64_t* b7) {
    if constexpr (I <= K)
        return b[K - I];
    else
        return b7[K + 6 - I];
}

template <int K>
[[gnu::always_inline]] inline W192 conv_sum(const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* b7) {
    return sum6(a[0], conv_operand<K, 0>(b, b7), a[1], conv_operand<K, 1>(b, b7), a[2], conv_operand<K, 2>(b, b7),
                a[3], conv_operand<K, 3>(b, b7), a[4], conv_operand<K, 4>(b, b7), a[5], conv_operand<K, 5>(b, b7));
}

template <int K>
[[gnu::always_inline]] inline void conv_acc(W192& r, const std::uint64_t* a, const std::uint64_t* b,
                                            const std::uint64_t* b7) {
    acc6(r, a[0], conv_operand<K, 0>(b, b7), a[1], conv_operand<K, 1>(b, b7), a[2], conv_operand<K, 2>(b, b7), a[3],
         conv_operand<K, 3>(b, b7), a[4], conv_operand<K, 4>(b, b7), a[5], conv_operand<K, 5>(b, b7));
}

template <int Scale, int K1, int K2>
[[gnu::always_inline]] inline F6Element mul_body(const F6Element& x, const F6Element& y, const F6Element* c1,
                                                 const F6Element* c2) {
    const Belt* a = x.c.data();
    const Belt* b = y.c.data();
    std::uint64_t b7[6];
#pragma GCC unroll 6
    for (int j = 1; j < 6; ++j) b7[j] = times_small(b[j], 7);
    auto fin = [&](const W192& r, int k) { return finish<Scale, K1, K2>(r, c1, c2, k); };
    F6Element out;
    out.c[0] = fin(conv_sum<0>(a, b, b7), 0);
    out.c[1] = fin(conv_sum<1>(a, b, b7), 1);
    out.c[2] = fin(conv_sum<2>(a, b, b7), 2);
    out.c[3] = fin(conv_sum<3>(a, b, b7), 3);
    out.c[4] = fin(conv_sum<4>(a, b, b7), 4);
    out.c[5] = fin(conv_sum<5>(a, b, b7), 5);
    return out;
}

template <int Scale, int K1, int K2>
[[gnu::always_inline]] inline F6Element sqr_body(const F6Element& x, const F6Element* c1, const F6Element* c2) {
    const Belt* a = x.c.data();
    std::uint64_t d0 = twice(a[0]), d1 = twice(a[1]), d2 = twice(a[2]);
    std::uint64_t s3 = times_small(a[3], 7), s4 = times_small(a[4], 7), s5 = times_small(a[5], 7);
    std::uint64_t f4 = times_small(a[4], 14), f5 = times_small(a[5], 14);
    auto fin = [&](const W192& r, int k) { return finish<Scale, K1, K2>(r, c1, c2, k); };
    F6Element out;
    out.c[0] = fin(sum4(a[0], a[0], a[1], f5, a[2], f4, a[3], s3), 0);
    out.c[1] = fin(sum3(d0, a[1], a[2], f5, a[3], f4), 1);
    out.c[2] = fin(sum4(d0, a[2], a[1], a[1], a[3], f5, a[4], s4), 2);
    out.c[3] = fin(sum3(d0, a[3], d1, a[2], a[4], f5), 3);
    out.c[4] = fin(sum4(d0, a[4], d1, a[3], a[2], a[2], a[5], s5), 4);
    out.c[5] = fin(sum3(d0, a[5], d1, a[4], d2, a[3]), 5);
    return out;
}

}  // namespace

template <int S2>
F6Element mul2(const F6Element& x, const F6Element& y, const F6Element& z, const F6Element& w) {
    static_assert(S2 == 1 || S2 == -1 || S2 == -2);
    const Belt* a = x.c.data();
    const Belt* b = y.c.data();
    const Belt* c = z.c.data();
    std::uint64_t d[6], b7[6], d7[6];
    // -z w as z (p - w): every word of p - w is at most p, any word multiplies.
    for (int j = 0; j < 6; ++j) d[j] = S2 > 0 ? w.c[j] : belt::P - w.c[j];
#pragma GCC unroll 6
    for (int j = 1; j < 6; ++j) {
        b7[j] = times_small(b[j], 7);
        d7[j] = times_small(d[j], 7);
    }
    auto fin = [&](W192 r, int k) {
        if constexpr (S2 == -2) {
            r.w2 = (r.w2 << 1) | (r.w1 >> 63);
            r.w1 = (r.w1 << 1) | (r.w0 >> 63);
            r.w0 <<= 1;
        }
        return r;
    };
    F6Element out;
    auto coefficient = [&]<int K>(std::integral_constant<int, K>) {
        W192 r = fin(conv_sum<K>(c, d, d7), K);
        conv_acc<K>(r, a, b, b7);
        out.c[K] = reduce192(r);
    };
    coefficient(std::integral_constant<int, 0>{});
    coefficient(std::integral_constant<int, 1>{});
    coefficient(std::integral_constant<int, 2>{});
    coefficient(std::integral_constant<int, 3>{});
    coefficient(std::integral_constant<int, 4>{});
    coefficient(std::integral_constant<int, 5>{});
    return out;
}

template <int Scale, int K1, int K2>
F6Element mul_lin(const F6Element& x, const F6Element& y, const F6Element* c1, const F6Element* c2) {
    return mul_body<Scale, K1, K2>(x, y, c1, c2);
}

template <int Scale, int K1, int K2>
F6Element sqr_lin(const F6Element& x, const F6Element* c1, const F6Element* c2) {
    return sqr_body<Scale, K1, K2>(x, c1, c2);
}

// The forms the point formulas use.
template F6Element mul2<1>(const F6Element&, const F6Element&, const F6Element&, const F6Element&);
template F6Element mul2<-1>(const F6Element&, const F6Element&, const F6Element&, const F6Element&);
template F6Element mul2<-2>(const F6Element&, const F6Element&, const F6Element&, const F6Element&);
template F6Element mul_lin<1, -1, -1>(const F6Element&, const F6Element&, const F6Element*, const F6Element*);
template F6Element mul_lin<4, 0, 0>(const F6Element&, const F6Element&, const F6Element*, const F6Element*);
template F6Element mul_lin<2, 0, 0>(const F6Element&, const F6Element&, const F6Element*, const F6Element*);
template F6Element mul_lin<1, -1, 0>(const F6Element&, const F6Element&, const F6Element*, const F6Element*);
template F6Element mul_lin<1, -8, 0>(const F6Element&, const F6Element&, const F6Element*, const F6Element*);
template F6Element mul_lin<2, -2, 0>(const F6Element&, const F6Element&, const F6Element*, const F6Element*);
template F6Element sqr_lin<4, 0, 0>(const F6Element&, const F6Element*, const F6Element*);
template F6Element sqr_lin<1, 3, 0>(const F6Element&, const F6Element*, const F6Element*);
template F6Element sqr_lin<1, -2, 0>(const F6Element&, const F6Element*, const F6Element*);
template F6Element sqr_lin<1, -1, -1>(const F6Element&, const F6Element*, const F6Element*);
template F6Element sqr_lin<1, -1, -2>(const F6Element&, const F6Element*, const F6Element*);

}  // namespace f6

F6Element F6Element::operator*(const F6Element& o) const {
    // out_k = Σ_{i <= k} a_i b_(k-i) + Σ_{i > k} a_i (7 b_(k+6-i)): six
    // products per coefficient, summed exactly, one reduction each. (Three
    // half-size Karatsuba products save nine multiplications but cost more in
    // 192-bit additions and subtractions than they save.)
    return f6::mul_body<1, 0, 0>(*this, o, nullptr, nullptr);
}

F6Element F6Element::square() const {
    // Each cross product once, against a doubled (and for u^6 = 7, times 14)
    // factor: 21 products.
    return f6::sqr_body<1, 0, 0>(*this, nullptr, nullptr);
}

F6Element f6_mul_schoolbook(const F6Element& a, const F6Element& b) {
    Belt r[11] = {};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) r[i + j] = belt::add(r[i + j], belt::mul(a.c[i], b.c[j]));
    F6Element out;
    for (int k = 0; k < 6; ++k) out.c[k] = belt::add(r[k], k + 6 < 11 ? belt::mul(r[k + 6], 7) : 0);
    return out;
}

F6Element F6Element::inverse() const {
    // With conj(a) = a(-u), a * conj(a) has only even powers: an element of
    // the cubic field F_p[v]/(v^3 - 7), v = u^2, inverted by its adjugate and
    // its norm in F_p. Then a^-1 = conj(a) * (a conj(a))^-1.
    F6Element conj{{c[0], belt::neg(c[1]), c[2], belt::neg(c[3]), c[4], belt::neg(c[5])}};
    F6Element b = *this * conj;
    Belt x0 = b.c[0], x1 = b.c[2], x2 = b.c[4];
    Belt A = belt::sub(belt::mul(x0, x0), belt::mul(7, belt::mul(x1, x2)));
    Belt B = belt::sub(belt::mul(7, belt::mul(x2, x2)), belt::mul(x0, x1));
    Belt C = belt::sub(belt::mul(x1, x1), belt::mul(x0, x2));
    Belt n = belt::add(belt::mul(x0, A), belt::mul(7, belt::add(belt::mul(x2, B), belt::mul(x1, C))));
    Belt ninv = belt::inv(n);
    F6Element binv{{belt::mul(A, ninv), 0, belt::mul(B, ninv), 0, belt::mul(C, ninv), 0}};
    return conj * binv;
}

}  // namespace pellacor
