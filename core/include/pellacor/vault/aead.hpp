#pragma once
// ChaCha20-Poly1305 (RFC 8439): 32-byte key, 12-byte nonce, 16-byte tag,
// associated data. Decryption releases plaintext only after the tag has
// verified; every temporary is wiped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"

namespace pellacor::vault {

inline constexpr std::size_t AEAD_KEY_SIZE = 32;
inline constexpr std::size_t AEAD_NONCE_SIZE = 12;
inline constexpr std::size_t AEAD_TAG_SIZE = 16;

using AeadNonce = std::array<std::uint8_t, AEAD_NONCE_SIZE>;
using AeadTag = std::array<std::uint8_t, AEAD_TAG_SIZE>;

// Returns: ok, or "aead encryption failed" (wrong key/nonce length or a
//          failure inside the cipher; `ciphertext` and `tag` are then zeroed).
// Out: ciphertext (exactly plaintext.size() bytes), tag.
// In:  key (32 bytes), nonce (12 bytes), aad, plaintext.
Status aead_encrypt(std::span<std::uint8_t> ciphertext, AeadTag& tag,
                    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                    std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext);

// Returns: the plaintext (same length as ciphertext), or
//          "aead authentication failed" when the tag does not verify (or the
//          key/nonce/tag lengths are wrong). Nothing is released on failure.
// In:  key (32 bytes), nonce (12 bytes), aad, ciphertext, tag (16 bytes).
Result<SecretBytes> aead_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                 std::span<const std::uint8_t> aad, std::span<const std::uint8_t> ciphertext,
                                 std::span<const std::uint8_t> tag);

}  // namespace pellacor::vault
