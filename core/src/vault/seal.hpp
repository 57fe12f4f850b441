#pragma once
// Sealed secrets: a value encrypted under the VMK of an unlocked vault and
// bound to a caller-chosen context text. The envelope is
// Base64(nonce(12) ‖ ciphertext ‖ tag(16)), ChaCha20-Poly1305 with associated
// data "quarle-secret-v1:" + context; only the same vault and context open it.

#include <string>
#include <string_view>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"
#include "pellacor/vault/slots.hpp"

namespace pellacor::vault {

inline constexpr std::string_view SEALED_SECRET_AAD_PREFIX = "quarle-secret-v1:";

// Returns: the envelope text, or "vmk slot not found", "Secret nonce failed",
//          "Secret encryption failed".
Result<std::string> seal_secret(VaultKey vault_key, std::string_view context, std::string_view value,
                                VmkSlots& slots = vmk_slots());

// Returns: the value (UTF-8 text), or "vmk slot not found",
//          "Invalid secret envelope" (not Base64, or fewer than 28 bytes),
//          "Secret authentication failed" (other vault, other context or an
//          altered envelope), "Invalid secret text" (not valid UTF-8).
Result<SecretBytes> open_secret(VaultKey vault_key, std::string_view context, std::string_view envelope,
                                VmkSlots& slots = vmk_slots());

// True when `bytes` are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace pellacor::vault
