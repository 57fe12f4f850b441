#pragma once
// Fixed-size arithmetic modulo the Cheetah group order n, in constant time.
// Internal to the crypto module.

#include <array>
#include <cstdint>
#include <span>

#include "pellacor/crypto/tip5.hpp"

namespace pellacor::scalar {

// 256-bit value, four 64-bit words, least significant first.
using U256 = std::array<std::uint64_t, 4>;

inline constexpr U256 N = {0xd443623eaed4accfULL, 0x327aa72330157722ULL, 0x563fbf0f990a37b5ULL,
                           0x7af2599b3b3f22d0ULL};

U256 from_be32(std::span<const std::uint8_t, 32> be);
std::array<std::uint8_t, 32> to_be32(const U256& x);

// x mod n for any 256-bit x (x < 3n always holds).
U256 reduce(const U256& x);
// 1 when x < n, else 0.
std::uint64_t less_than_n(const U256& x);
// 1 when x == 0.
std::uint64_t is_zero(const U256& x);
// (a + b) mod n, (a * b) mod n, for a, b < n.
U256 add_mod(const U256& a, const U256& b);
U256 mul_mod(const U256& a, const U256& b);
// (d0 + d1 p + d2 p^2 + d3 p^3) mod n.
U256 from_digest(const Hash& d);

}  // namespace pellacor::scalar
