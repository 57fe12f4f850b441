#pragma once
// Password key derivation for the vault: Argon2id (version 0x13) with the
// cost stored in the vault record, 32-byte output (the key-encryption key).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"

namespace pellacor::vault {

inline constexpr std::size_t KEK_SIZE = 32;
inline constexpr std::size_t SALT_SIZE = 32;

// Cost of new vaults: 128 MiB, three passes, one lane.
inline constexpr std::uint64_t DEFAULT_ARGON2_M = 131072;
inline constexpr std::uint64_t DEFAULT_ARGON2_T = 3;
inline constexpr std::uint64_t DEFAULT_ARGON2_P = 1;

// The record names two types; only Argon2id can be derived.
enum class KdfType { Argon2id, Argon2d };

// "Argon2id" / "Argon2d".
std::string_view kdf_type_name(KdfType type);
// Returns: the type named `name`, or an error text naming the unknown variant.
Result<KdfType> kdf_type_from_name(std::string_view name);

struct Argon2Cost {
    std::uint64_t m = DEFAULT_ARGON2_M;  // memory in KiB
    std::uint64_t t = DEFAULT_ARGON2_T;  // passes
    std::uint64_t p = DEFAULT_ARGON2_P;  // lanes
};

// Decoded key-derivation description.
struct KdfParams {
    KdfType type = KdfType::Argon2id;
    std::array<std::uint8_t, SALT_SIZE> salt{};
    Argon2Cost cost;
};

// Returns: the 32-byte KEK, or in this order: "unsupported KDF type";
//          "argon2 mem cost is too large" / "argon2 time cost is too large" /
//          "argon2 lanes count is too large" (value >= 2^32);
//          "argon2 params: memory cost is too small" (m < 8 or m < 8p),
//          "argon2 params: time cost is too small" (t = 0),
//          "argon2 params: not enough threads" (p = 0),
//          "argon2 params: too many threads" (p > 16777215);
//          "failed to derive KEK: " + the Argon2 fault's description.
// In: password (UTF-8 bytes as entered), kdf (type, salt, cost).
Result<SecretBytes> derive_kek(std::span<const std::uint8_t> password, const KdfParams& kdf);

}  // namespace pellacor::vault
