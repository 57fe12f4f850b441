#pragma once
// The Goldilocks field F_p, p = 2^64 - 2^32 + 1, on plain 64-bit words.
//
// A field element ("belt") is a std::uint64_t in [0, p). Every function here
// takes canonical values and returns canonical values, runs without branches
// on its inputs, and is constexpr so that tables can be built at compile time.
// Reduction of a 128-bit product uses 2^64 = 2^32 - 1 and 2^96 = -1 (mod p).

#include <cstdint>

namespace pellacor {

using Belt = std::uint64_t;

namespace belt {

inline constexpr std::uint64_t P = 0xFFFFFFFF00000001ULL;
// 2^64 mod p, also the Montgomery form of 1.
inline constexpr std::uint64_t EPSILON = 0xFFFFFFFFULL;
// 2^128 mod p, the inverse of 2^64 modulo p.
inline constexpr std::uint64_t R2 = 0xFFFFFFFE00000001ULL;

__extension__ typedef unsigned __int128 u128;

// All-ones when `bit` is 1, zero when 0.
constexpr std::uint64_t mask(std::uint64_t bit) { return 0 - bit; }

// Brings a value below 2^64 into [0, p).
constexpr std::uint64_t canon(std::uint64_t x) {
    std::uint64_t t = x - P;
    std::uint64_t below = static_cast<std::uint64_t>(x < P);
    return (x & mask(below)) | (t & ~mask(below));
}

// Any 128-bit value to a 64-bit word congruent to it modulo p, not
// necessarily below p. For chains of products whose end result is reduced.
constexpr std::uint64_t reduce128_lazy(u128 x) {
    std::uint64_t lo = static_cast<std::uint64_t>(x);
    std::uint64_t hi = static_cast<std::uint64_t>(x >> 64);
    std::uint64_t h0 = hi & 0xFFFFFFFFULL;
    std::uint64_t h1 = hi >> 32;
    // lo - h1, wrapping: on borrow add p, which is subtracting 2^32 - 1.
    std::uint64_t t0 = lo - h1;
    t0 -= EPSILON & mask(static_cast<std::uint64_t>(lo < h1));
    // + h0 * (2^32 - 1); a carry out adds 2^64 = 2^32 - 1.
    std::uint64_t t1 = (h0 << 32) - h0;
    std::uint64_t s = t0 + t1;
    return s + (EPSILON & mask(static_cast<std::uint64_t>(s < t1)));
}

// Reduces any 128-bit value modulo p.
constexpr std::uint64_t reduce128(u128 x) { return canon(reduce128_lazy(x)); }

constexpr Belt add(Belt a, Belt b) {
    std::uint64_t s = a + b;
    s += EPSILON & mask(static_cast<std::uint64_t>(s < a));
    return canon(s);
}

constexpr Belt sub(Belt a, Belt b) {
    std::uint64_t t = a - b;
    return t - (EPSILON & mask(static_cast<std::uint64_t>(a < b)));
}

constexpr Belt neg(Belt a) { return sub(0, a); }

constexpr Belt mul(Belt a, Belt b) { return reduce128(static_cast<u128>(a) * b); }

constexpr Belt square(Belt a) { return mul(a, a); }

// a^e by square-and-multiply over all 64 exponent bits (the exponent is
// treated as public; the base may be secret).
constexpr Belt pow(Belt a, std::uint64_t e) {
    Belt r = 1;
    for (int i = 63; i >= 0; --i) {
        r = mul(r, r);
        Belt m = mul(r, a);
        std::uint64_t bit = (e >> i) & 1;
        r = (m & mask(bit)) | (r & ~mask(bit));
    }
    return r;
}

// Raises a to the power 2^k.
constexpr Belt square_n(Belt a, int k) {
    for (int i = 0; i < k; ++i) a = square(a);
    return a;
}

// a^(p-2): the inverse of a non-zero element; 0 for 0. A fixed addition
// chain for p - 2 = (2^31 - 1) * 2^33 + (2^32 - 1).
constexpr Belt inv(Belt a) {
    Belt x2 = mul(square(a), a);             // a^(2^2-1)
    Belt x3 = mul(square(x2), a);            // a^(2^3-1)
    Belt x6 = mul(square_n(x3, 3), x3);      // a^(2^6-1)
    Belt x12 = mul(square_n(x6, 6), x6);     // a^(2^12-1)
    Belt x15 = mul(square_n(x12, 3), x3);    // a^(2^15-1)
    Belt x16 = mul(square(x15), a);          // a^(2^16-1)
    Belt x31 = mul(square_n(x16, 15), x15);  // a^(2^31-1)
    Belt x32 = mul(square(x31), a);          // a^(2^32-1)
    return mul(square_n(x31, 33), x32);
}

// Montgomery form: x -> x * 2^64 mod p (any 64-bit x, taken modulo p).
constexpr Belt to_montgomery(std::uint64_t x) { return reduce128(static_cast<u128>(x) << 64); }
// Inverse conversion: y -> y * 2^-64 mod p.
constexpr Belt from_montgomery(std::uint64_t y) { return reduce128(static_cast<u128>(y) * R2); }

}  // namespace belt
}  // namespace pellacor
