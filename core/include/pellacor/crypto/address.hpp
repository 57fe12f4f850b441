#pragma once
// Public-key hashes and their base58 address text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pellacor/common/result.hpp"
#include "pellacor/crypto/cheetah.hpp"

namespace pellacor {

// An unsigned 64-bit decimal limb: optional "+", one or more digits, at most
// 2^64 - 1. Nothing otherwise.
std::optional<std::uint64_t> parse_u64_limb(std::string_view text);

// The address text of the public key whose x and y limbs (coefficient c0
// first) are given as decimal texts. Errors: "expected 6 limbs for x and y",
// "invalid u64 limb in x", "invalid u64 limb in y" (all x limbs are read
// before any y limb). The limbs are not checked against p or the curve.
Result<std::string> cheetah_pkh_b58(const std::vector<std::string>& x, const std::vector<std::string>& y);

// The address text of a public key: Hash::to_b58 of its pkh.
inline std::string pubkey_address(const SchnorrPubkey& pk) { return pk.to_hash().to_b58(); }

}  // namespace pellacor
