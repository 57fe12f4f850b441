#pragma once
// The rule every new vault password follows, whichever way the vault is
// created (the onboarding screens, the vault:newVault message, the buildVault
// operation, the command-line wallet): at least 8 characters, counted as the
// interface counts them (UTF-16 code units, so a character outside the Basic
// Multilingual Plane counts two).

#include <cstddef>
#include <string_view>

#include "pellacor/common/result.hpp"

namespace pellacor::vault {

inline constexpr std::size_t MIN_PASSWORD_LENGTH = 8;
inline constexpr const char* PASSWORD_TOO_SHORT = "Password must be at least 8 characters";

// The length of `password` (UTF-8 bytes) in UTF-16 code units; a byte that
// does not start a well-formed sequence counts one.
std::size_t password_length(std::string_view password);

// Returns: nothing, or "Password must be at least 8 characters".
Status check_new_password(std::string_view password);

}  // namespace pellacor::vault
