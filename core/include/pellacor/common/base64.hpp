#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding). Decoding accepts only the
// canonical form: padded to a multiple of four, no stray characters, no
// non-zero trailing bits.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"

namespace pellacor {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Error texts: "Invalid symbol S, offset N.", "Invalid input length.",
// "Invalid padding.", "Invalid last symbol S, offset N."
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// Same rules, decoding straight into wiped memory.
Result<SecretBytes> base64_decode_secret(std::string_view text);

}  // namespace pellacor
