// Public-key hashes as addresses.

#include "pellacor/crypto/address.hpp"

namespace pellacor {

// Reads plain decimal digits after at most one leading plus. Empty text, a lone "+", a minus sign
// or a space gives nullopt.
std::optional<std::uint64_t> parse_u64_limb(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying: with v = 1844674407370955161 a next digit of 5
        // gives exactly 2^64 - 1 and passes, while 6 lowers the bound to 1844674407370955160 and
        // is refused.
        if (v > (~0ULL - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

Result<std::string> cheetah_pkh_b58(const std::vector<std::string>& x, const std::vector<std::string>& y) {
    if (x.size() != 6 || y.size() != 6) return Err("expected 6 limbs for x and y");
    SchnorrPubkey pk;
    pk.point.inf = false;
    for (int i = 0; i < 6; ++i) {
        auto v = parse_u64_limb(x[i]);
        if (!v) return Err("invalid u64 limb in x");
        pk.point.x.c[i] = *v;
    }
    for (int i = 0; i < 6; ++i) {
        auto v = parse_u64_limb(y[i]);
        if (!v) return Err("invalid u64 limb in y");
        pk.point.y.c[i] = *v;
    }
    return pubkey_address(pk);
}

}  // namespace pellacor
