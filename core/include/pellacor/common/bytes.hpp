#pragma once
// Small byte helpers: hex text and the system's random source.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"

namespace pellacor {

using Bytes = std::vector<std::uint8_t>;

std::string hex_encode(std::span<const std::uint8_t> bytes);
// The value of one hex digit (either case), or -1.
int hex_digit_value(char c);
// Lower- or upper-case hex digits, even length; error "invalid hex".
Result<Bytes> hex_decode(std::string_view text);

// Fills `out` from the operating system's cryptographic random source.
// The error text is the source's own description.
Status random_fill(std::span<std::uint8_t> out);
Result<SecretBytes> random_secret(std::size_t size);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace pellacor
