// Arithmetic in F_p^6 = F_p[u]/(u^6 - 7).
//
// Products are summed as exact integers (up to 192 bits) and reduced once per
// output coefficient; every result is canonical. Intermediate factors (2a, 7b)
// only need to be below 2^64, not below p. Nothing here branches on the
// operands.

#include "pellacor/crypto/cheetah.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pellacor {
namespace {

using belt::u128;

// An integer below 2^192 in three words, least significant first.
struct W192 {
    std::uint64_t w0 = 0, w1 = 0, w2 = 0;
};

// a += x y.
inline void mac(W192& a, std::uint64_t x, std::uint64_t y) {
    u128 p = static_cast<u128>(x) * y;
#if defined(__x86_64__)
    unsigned long long r0, r1;
    unsigned char c = _addcarry_u64(0, a.w0, static_cast<std::uint64_t>(p), &r0);
    c = _addcarry_u64(c, a.w1, static_cast<std::uint64_t>(p >> 64), &r1);
    unsigned long long r2;
    _addcarry_u64(c, a.w2, 0, &r2);
    a.w0 = r0;
    a.w1 = r1;
    a.w2 = r2;
#else
    u128 lo = (static_cast<u128>(a.w1) << 64 | a.w0) + p;
    a.w2 += static_cast<std::uint64_t>(lo < p);
    a.w0 = static_cast<std::uint64_t>(lo);
    a.w1 = static_cast<std::uint64_t>(lo >> 64);
#endif
}

// x mod p for any word, without a branch.
inline Belt canon(std::uint64_t x) {
#if defined(__x86_64__)
    std::uint64_t t = x + belt::EPSILON;  // x - p modulo 2^64
    std::uint64_t p = belt::P;
    __asm__("cmpq %[p], %[x]\n\tcmovaeq %[t], %[x]" : [x] "+r"(x) : [t] "r"(t), [p] "r"(p) : "cc");
    return x;
#else
    return belt::canon(x);
#endif
}

// 2 a modulo p for a < p, as a word congruent to it.
inline std::uint64_t twice(std::uint64_t a) {
    std::uint64_t d = a + a;
    return d + (belt::EPSILON & belt::mask(static_cast<std::uint64_t>(d < a)));  // 2^64 = 2^32 - 1
}

// a mod p for a < 2^136, with 2^64 = 2^32 - 1, 2^96 = -1, 2^128 = -2^32:
// a = lo + ml 2^64 + mh 2^96 + hi 2^128 = lo - (mh + hi 2^32) + ml (2^32 - 1).
inline Belt reduce192(const W192& a) {
    constexpr std::uint64_t EPS = belt::EPSILON;
    std::uint64_t s = (a.w1 >> 32) | (a.w2 << 32);  // below 2^64 - 2^32
    std::uint64_t t = a.w0 - s;
    t -= EPS & belt::mask(static_cast<std::uint64_t>(a.w0 < s));  // no wrap: s is small
    std::uint64_t x = (a.w1 & 0xFFFFFFFFULL) * EPS;
    std::uint64_t r = t + x;
    r += EPS & belt::mask(static_cast<std::uint64_t>(r < x));
    return canon(r);
}

// k b modulo p for k < 2^32, as a word congruent to it (not always below p).
inline std::uint64_t times_small(std::uint64_t b, std::uint64_t k) {
    u128 v = static_cast<u128>(b) * k;
    std::uint64_t lo = static_cast<std::uint64_t>(v);
    std::uint64_t t = lo + static_cast<std::uint64_t>(v >> 64) * belt::EPSILON;
    return t + (belt::EPSILON & belt::mask(static_cast<std::uint64_t>(t < lo)));  // 2^64 = 2^32 - 1
}

}  // namespace

F6Element F6Element::mul_scalar(Belt s) const {
    F6Element r;
    for (int i = 0; i < 6; ++i) r.c[i] = belt::mul(c[i], s);
    return r;
}

F6Element F6Element::operator*(const F6Element& o) const {
    // out_k = Σ_{i <= k} a_i b_(k-i) + Σ_{i > k} a_i (7 b_(k+6-i)): six
    // products per coefficient, summed exactly, one reduction each. (Three
    // half-size Karatsuba products save nine multiplications but cost more in
    // 192-bit additions and subtractions than they save.)
    const Belt* a = c.data();
    const Belt* b = o.c.data();
    std::uint64_t b7[6];
#pragma GCC unroll 6
    for (int j = 1; j < 6; ++j) b7[j] = times_small(b[j], 7);
    F6Element out;
    // One coefficient at a time: its sum is reduced before the next starts,
    // so the accumulators stay in registers.
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k) {
        W192 r;
#pragma GCC unroll 6
        for (int i = 0; i <= k; ++i) mac(r, a[i], b[k - i]);
#pragma GCC unroll 6
        for (int i = k + 1; i < 6; ++i) mac(r, a[i], b7[k + 6 - i]);
        out.c[k] = reduce192(r);
    }
    return out;
}

F6Element F6Element::square() const {
    // Each cross product once, against a doubled (and for u^6 = 7, times 14)
    // factor: 21 products.
    const Belt* a = c.data();
    std::uint64_t d0 = twice(a[0]), d1 = twice(a[1]), d2 = twice(a[2]);
    std::uint64_t s3 = times_small(a[3], 7), s4 = times_small(a[4], 7), s5 = times_small(a[5], 7);
    std::uint64_t f4 = times_small(a[4], 14), f5 = times_small(a[5], 14);
    F6Element out;
    W192 r;
    mac(r, a[0], a[0]);
    mac(r, a[1], f5);
    mac(r, a[2], f4);
    mac(r, a[3], s3);
    out.c[0] = reduce192(r);
    r = W192{};
    mac(r, d0, a[1]);
    mac(r, a[2], f5);
    mac(r, a[3], f4);
    out.c[1] = reduce192(r);
    r = W192{};
    mac(r, d0, a[2]);
    mac(r, a[1], a[1]);
    mac(r, a[3], f5);
    mac(r, a[4], s4);
    out.c[2] = reduce192(r);
    r = W192{};
    mac(r, d0, a[3]);
    mac(r, d1, a[2]);
    mac(r, a[4], f5);
    out.c[3] = reduce192(r);
    r = W192{};
    mac(r, d0, a[4]);
    mac(r, d1, a[3]);
    mac(r, a[2], a[2]);
    mac(r, a[5], s5);
    out.c[4] = reduce192(r);
    r = W192{};
    mac(r, d0, a[5]);
    mac(r, d1, a[4]);
    mac(r, d2, a[3]);
    out.c[5] = reduce192(r);
    return out;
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
