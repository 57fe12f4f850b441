#pragma once
// Base58 over byte strings (alphabet 123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz,
// each leading zero byte written as "1") and Base58Check (the payload followed
// by the first four bytes of SHA-256(SHA-256(payload))).
//
// Everything is returned in SecretBytes: these texts carry private keys.

#include <cstdint>
#include <span>
#include <string_view>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"

namespace pellacor::vault {

// Returns: the Base58 text of `bytes`.
SecretBytes base58_encode(std::span<const std::uint8_t> bytes);

// Returns: the decoded bytes, or "invalid character 'C' at position N"
//          (N counted in bytes from 0; a byte outside printable ASCII is
//          shown as 0xHH).
Result<SecretBytes> base58_decode(std::string_view text);

// Returns: Base58 of payload ‖ checksum.
SecretBytes base58check_encode(std::span<const std::uint8_t> payload);

// Returns: the payload, or the base58_decode errors, "too short for a
//          checksum" (fewer than 4 decoded bytes) or "invalid checksum".
Result<SecretBytes> base58check_decode(std::string_view text);

}  // namespace pellacor::vault
