#pragma once
// F6 word arithmetic in portable C++: exact sums of 64x64-bit products in
// three words and their reduction modulo p. f6_words_x86_64.hpp has the same
// functions in x86-64 assembly; f6_words.hpp picks one.

namespace pellacor::f6_words {

using belt::u128;

// a += x y.
inline void mac(W192& a, std::uint64_t x, std::uint64_t y) {
    u128 p = static_cast<u128>(x) * y;
    u128 lo = (static_cast<u128>(a.w1) << 64 | a.w0) + p;
    a.w2 += static_cast<std::uint64_t>(lo < p);
    a.w0 = static_cast<std::uint64_t>(lo);
    a.w1 = static_cast<std::uint64_t>(lo >> 64);
}

// Σ x_i y_i for n = 3, 4 or 6 pairs as an exact 192-bit sum.
inline W192 sum3(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1, std::uint64_t x2,
                 std::uint64_t y2) {
    W192 r;
    mac(r, x0, y0);
    mac(r, x1, y1);
    mac(r, x2, y2);
    return r;
}
inline W192 sum4(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1, std::uint64_t x2,
                 std::uint64_t y2, std::uint64_t x3, std::uint64_t y3) {
    W192 r = sum3(x0, y0, x1, y1, x2, y2);
    mac(r, x3, y3);
    return r;
}
inline W192 sum6(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1, std::uint64_t x2,
                 std::uint64_t y2, std::uint64_t x3, std::uint64_t y3, std::uint64_t x4, std::uint64_t y4,
                 std::uint64_t x5, std::uint64_t y5) {
    W192 r = sum3(x0, y0, x1, y1, x2, y2);
    mac(r, x3, y3);
    mac(r, x4, y4);
    mac(r, x5, y5);
    return r;
}
inline void acc6(W192& r, std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1, std::uint64_t x2,
                 std::uint64_t y2, std::uint64_t x3, std::uint64_t y3, std::uint64_t x4, std::uint64_t y4,
                 std::uint64_t x5, std::uint64_t y5) {
    mac(r, x0, y0);
    mac(r, x1, y1);
    mac(r, x2, y2);
    mac(r, x3, y3);
    mac(r, x4, y4);
    mac(r, x5, y5);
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
    return belt::canon(r);
}

// k b modulo p for k < 2^32, as a word congruent to it (not always below p).
inline std::uint64_t times_small(std::uint64_t b, std::uint64_t k) {
    u128 v = static_cast<u128>(b) * k;
    std::uint64_t lo = static_cast<std::uint64_t>(v);
    std::uint64_t t = lo + static_cast<std::uint64_t>(v >> 64) * belt::EPSILON;
    return t + (belt::EPSILON & belt::mask(static_cast<std::uint64_t>(t < lo)));  // 2^64 = 2^32 - 1
}

}  // namespace pellacor::f6_words
