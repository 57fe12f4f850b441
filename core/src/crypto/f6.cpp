// Arithmetic in F_p^6 = F_p[u]/(u^6 - 7).

#include "pellacor/crypto/cheetah.hpp"

namespace pellacor {
namespace {

using belt::u128;

// A sum of up to a few 128-bit products, kept in 192 bits.
struct Acc {
    u128 lo = 0;
    std::uint64_t hi = 0;
    void add(u128 x) {
        lo += x;
        hi += static_cast<std::uint64_t>(lo < x);
    }
    void mul_add(std::uint64_t a, std::uint64_t b) { add(static_cast<u128>(a) * b); }
    // 2^128 = -2^32 (mod p).
    Belt reduce() const { return belt::sub(belt::reduce128(lo), belt::reduce128(static_cast<u128>(hi) << 32)); }
};

// Product of two polynomials of three coefficients: five coefficients.
inline void mul3(const Belt* a, const Belt* b, Belt* out) {
    Acc r0, r1, r2, r3, r4;
    r0.mul_add(a[0], b[0]);
    r1.mul_add(a[0], b[1]);
    r1.mul_add(a[1], b[0]);
    r2.mul_add(a[0], b[2]);
    r2.mul_add(a[1], b[1]);
    r2.mul_add(a[2], b[0]);
    r3.mul_add(a[1], b[2]);
    r3.mul_add(a[2], b[1]);
    r4.mul_add(a[2], b[2]);
    out[0] = r0.reduce();
    out[1] = r1.reduce();
    out[2] = r2.reduce();
    out[3] = r3.reduce();
    out[4] = r4.reduce();
}

// Square of a polynomial of three coefficients: five coefficients.
inline void sqr3(const Belt* a, Belt* out) {
    Acc r0, r1, r2, r3, r4;
    r0.mul_add(a[0], a[0]);
    r1.mul_add(a[0], a[1]);
    r1.add(r1.lo);  // doubles; r1 holds one product below 2^128, no carry yet
    r2.mul_add(a[0], a[2]);
    r2.add(r2.lo);
    r2.mul_add(a[1], a[1]);
    r3.mul_add(a[1], a[2]);
    r3.add(r3.lo);
    r4.mul_add(a[2], a[2]);
    out[0] = r0.reduce();
    out[1] = r1.reduce();
    out[2] = r2.reduce();
    out[3] = r3.reduce();
    out[4] = r4.reduce();
}

inline Belt times7_add(Belt lo, Belt hi) { return belt::reduce128(static_cast<u128>(hi) * 7 + lo); }

}  // namespace

F6Element F6Element::operator+(const F6Element& o) const {
    F6Element r;
    for (int i = 0; i < 6; ++i) r.c[i] = belt::add(c[i], o.c[i]);
    return r;
}

F6Element F6Element::operator-(const F6Element& o) const {
    F6Element r;
    for (int i = 0; i < 6; ++i) r.c[i] = belt::sub(c[i], o.c[i]);
    return r;
}

F6Element F6Element::operator-() const {
    F6Element r;
    for (int i = 0; i < 6; ++i) r.c[i] = belt::neg(c[i]);
    return r;
}

F6Element F6Element::mul_scalar(Belt s) const {
    F6Element r;
    for (int i = 0; i < 6; ++i) r.c[i] = belt::mul(c[i], s);
    return r;
}

F6Element F6Element::operator*(const F6Element& o) const {
    // a = A0 + A1 w, b = B0 + B1 w with w = u^3:
    // a b = A0B0 + ((A0+A1)(B0+B1) - A0B0 - A1B1) w + A1B1 w^2.
    Belt low[5], high[5], mid[5];
    mul3(&c[0], &o.c[0], low);
    mul3(&c[3], &o.c[3], high);
    Belt sa[3] = {belt::add(c[0], c[3]), belt::add(c[1], c[4]), belt::add(c[2], c[5])};
    Belt sb[3] = {belt::add(o.c[0], o.c[3]), belt::add(o.c[1], o.c[4]), belt::add(o.c[2], o.c[5])};
    mul3(sa, sb, mid);
    Belt r[11] = {};
    for (int i = 0; i < 5; ++i) {
        r[i] = low[i];
        r[i + 6] = high[i];
    }
    for (int i = 0; i < 5; ++i) r[i + 3] = belt::add(r[i + 3], belt::sub(belt::sub(mid[i], low[i]), high[i]));
    F6Element out;
    for (int k = 0; k < 5; ++k) out.c[k] = times7_add(r[k], r[k + 6]);
    out.c[5] = r[5];
    return out;
}

F6Element F6Element::square() const {
    Belt low[5], high[5], mid[5];
    sqr3(&c[0], low);
    sqr3(&c[3], high);
    Belt sa[3] = {belt::add(c[0], c[3]), belt::add(c[1], c[4]), belt::add(c[2], c[5])};
    sqr3(sa, mid);
    Belt r[11] = {};
    for (int i = 0; i < 5; ++i) {
        r[i] = low[i];
        r[i + 6] = high[i];
    }
    for (int i = 0; i < 5; ++i) r[i + 3] = belt::add(r[i + 3], belt::sub(belt::sub(mid[i], low[i]), high[i]));
    F6Element out;
    for (int k = 0; k < 5; ++k) out.c[k] = times7_add(r[k], r[k + 6]);
    out.c[5] = r[5];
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
