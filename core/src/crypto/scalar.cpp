// Constant-time arithmetic modulo the Cheetah group order.

#include "scalar.hpp"

namespace pellacor::scalar {
namespace {

using belt::u128;

inline std::uint64_t mask(std::uint64_t bit) { return 0 - bit; }

// r = a - b, returns the borrow (0 or 1).
inline std::uint64_t sub4(const U256& a, const U256& b, U256& r) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
        r[i] = static_cast<std::uint64_t>(d);
        borrow = static_cast<std::uint64_t>(d >> 64) & 1;
    }
    return borrow;
}

// x - n when x >= n, else x; `extra` is a bit above the top word.
inline U256 cond_sub_n(const U256& x, std::uint64_t extra) {
    U256 t;
    std::uint64_t borrow = sub4(x, N, t);
    // Keep x only when x < n as a 257-bit number: borrow and no extra bit.
    std::uint64_t keep = borrow & (extra ^ 1);
    U256 r;
    for (int i = 0; i < 4; ++i) r[i] = (x[i] & mask(keep)) | (t[i] & ~mask(keep));
    return r;
}

constexpr std::uint64_t neg_inverse_mod_2_64(std::uint64_t n0) {
    std::uint64_t inv = 1;
    for (int i = 0; i < 7; ++i) inv *= 2 - n0 * inv;  // Newton: doubles the correct bits
    return 0 - inv;
}
constexpr std::uint64_t N0_INV = neg_inverse_mod_2_64(N[0]);
static_assert(N[0] * (0 - N0_INV) == 1);

// a * b * 2^-256 mod n (CIOS Montgomery multiplication), a, b < n.
U256 mont_mul(const U256& a, const U256& b) {
    std::uint64_t t[6] = {};
    for (int i = 0; i < 4; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            u128 s = static_cast<u128>(a[j]) * b[i] + t[j] + carry;
            t[j] = static_cast<std::uint64_t>(s);
            carry = static_cast<std::uint64_t>(s >> 64);
        }
        u128 s = static_cast<u128>(t[4]) + carry;
        t[4] = static_cast<std::uint64_t>(s);
        t[5] = static_cast<std::uint64_t>(s >> 64);
        std::uint64_t m = t[0] * N0_INV;
        s = static_cast<u128>(m) * N[0] + t[0];
        carry = static_cast<std::uint64_t>(s >> 64);
        for (int j = 1; j < 4; ++j) {
            s = static_cast<u128>(m) * N[j] + t[j] + carry;
            t[j - 1] = static_cast<std::uint64_t>(s);
            carry = static_cast<std::uint64_t>(s >> 64);
        }
        s = static_cast<u128>(t[4]) + carry;
        t[3] = static_cast<std::uint64_t>(s);
        t[4] = t[5] + static_cast<std::uint64_t>(s >> 64);
    }
    return cond_sub_n(U256{t[0], t[1], t[2], t[3]}, t[4]);
}

// 2^512 mod n, by doubling 1 modulo n (public constant).
U256 compute_r2() {
    U256 x = {1, 0, 0, 0};
    for (int i = 0; i < 512; ++i) {
        std::uint64_t top = x[3] >> 63;
        U256 d = {x[0] << 1, (x[1] << 1) | (x[0] >> 63), (x[2] << 1) | (x[1] >> 63), (x[3] << 1) | (x[2] >> 63)};
        x = cond_sub_n(d, top);
    }
    return x;
}

}  // namespace

U256 from_be32(std::span<const std::uint8_t, 32> be) {
    U256 r{};
    for (int i = 0; i < 32; ++i) r[3 - i / 8] |= std::uint64_t{be[i]} << (8 * (7 - i % 8));
    return r;
}

std::array<std::uint8_t, 32> to_be32(const U256& x) {
    std::array<std::uint8_t, 32> out;
    for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(x[3 - i / 8] >> (8 * (7 - i % 8)));
    return out;
}

U256 reduce(const U256& x) { return cond_sub_n(cond_sub_n(x, 0), 0); }

std::uint64_t less_than_n(const U256& x) {
    U256 t;
    return sub4(x, N, t);
}

std::uint64_t is_zero(const U256& x) {
    std::uint64_t o = x[0] | x[1] | x[2] | x[3];
    return ((o | (0 - o)) >> 63) ^ 1;
}

U256 add_mod(const U256& a, const U256& b) {
    U256 r;
    std::uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        u128 s = static_cast<u128>(a[i]) + b[i] + carry;
        r[i] = static_cast<std::uint64_t>(s);
        carry = static_cast<std::uint64_t>(s >> 64);
    }
    return cond_sub_n(r, carry);
}

U256 mul_mod(const U256& a, const U256& b) {
    static const U256 r2 = compute_r2();
    return mont_mul(mont_mul(a, b), r2);
}

U256 from_digest(const Hash& d) {
    // Horner over d3 … d0 with multiplier p; stays below 2^256.
    U256 acc = {d.d[3], 0, 0, 0};
    for (int k = 2; k >= 0; --k) {
        std::uint64_t carry = d.d[k];
        for (int i = 0; i < 4; ++i) {
            u128 s = static_cast<u128>(acc[i]) * belt::P + carry;
            acc[i] = static_cast<std::uint64_t>(s);
            carry = static_cast<std::uint64_t>(s >> 64);
        }
    }
    return reduce(acc);
}

}  // namespace pellacor::scalar
