/*
 * Encrypts single secrets under the VMK of an unlocked vault and opens them again, both inside a
 * callback that receives the key from VmkSlots. Each envelope is bound to its context through the
 * associated data, which both directions build with the same helper, so a change there makes
 * existing envelopes fail authentication. Opening returns text only after the length, tag and
 * UTF-8 checks have passed, in that order.
 */
#include "vault/seal.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "pellacor/common/base64.hpp"
#include "pellacor/common/bytes.hpp"
#include "pellacor/vault/aead.hpp"

namespace pellacor::vault {

namespace {

constexpr std::size_t kMinEnvelope = AEAD_NONCE_SIZE + AEAD_TAG_SIZE;

// The prefix also keeps secrets apart from the vault data blob, which has the same layout and can
// use the same VMK but has "vault-data" as its associated data, so neither opens as the other.
std::vector<std::uint8_t> associated_data(std::string_view context) {
    // Sized once and filled in place (growing the vector by insert makes
    // GCC 12 warn about a copy it cannot see the bounds of).
    std::vector<std::uint8_t> aad(SEALED_SECRET_AAD_PREFIX.size() + context.size());
    std::copy(SEALED_SECRET_AAD_PREFIX.begin(), SEALED_SECRET_AAD_PREFIX.end(), aad.begin());
    std::copy(context.begin(), context.end(), aad.begin() + static_cast<std::ptrdiff_t>(SEALED_SECRET_AAD_PREFIX.size()));
    return aad;
}

}  // namespace

// Limits on the second byte catch what the lead byte alone cannot: E0 80 80 fails because 80 is
// below A0, and ED A0 80 fails because A0 is above 9F. Leads C0, C1 and F5 to FF fall to the last
// branch. The continuation test includes the bounds check, so it must come before at(i + 1) is
// read.
bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    auto continuation = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
    while (i < n) {
        unsigned c = at(i);
        if (c < 0x80) {
            i += 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (!continuation(i + 1)) return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (!continuation(i + 1) || !continuation(i + 2)) return false;
            unsigned c1 = at(i + 1);
            if (c == 0xE0 && c1 < 0xA0) return false;  // overlong
            if (c == 0xED && c1 > 0x9F) return false;  // surrogates
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return false;
            unsigned c1 = at(i + 1);
            if (c == 0xF0 && c1 < 0x90) return false;  // overlong
            if (c == 0xF4 && c1 > 0x8F) return false;  // above U+10FFFF
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

Result<std::string> seal_secret(VaultKey vault_key, std::string_view context, std::string_view value,
                                VmkSlots& slots) {
    return slots.with_vmk(vault_key, [&](const SecretBytes& vmk) -> Result<std::string> {
        std::vector<std::uint8_t> envelope(AEAD_NONCE_SIZE + value.size() + AEAD_TAG_SIZE);
        auto nonce = std::span(envelope).first(AEAD_NONCE_SIZE);
        if (!random_fill(nonce).ok()) return Err("Secret nonce failed");
        AeadTag tag{};
        // Encryption writes straight between nonce and tag, so a 5-byte value gives a 33-byte
        // envelope before Base64.
        auto ciphertext = std::span(envelope).subspan(AEAD_NONCE_SIZE, value.size());
        if (!aead_encrypt(ciphertext, tag, vmk.span(), nonce, associated_data(context), as_bytes(value)).ok())
            return Err("Secret encryption failed");
        std::copy(tag.begin(), tag.end(), envelope.end() - AEAD_TAG_SIZE);
        return base64_encode(envelope);
    });
}

Result<SecretBytes> open_secret(VaultKey vault_key, std::string_view context, std::string_view envelope,
                                VmkSlots& slots) {
    return slots.with_vmk(vault_key, [&](const SecretBytes& vmk) -> Result<SecretBytes> {
        auto bytes = base64_decode(envelope);
        // Short input must stop here, since the cuts below need 28 bytes; exactly 28 is a sealed
        // empty value.
        if (!bytes.ok() || bytes->size() < kMinEnvelope) return Err("Invalid secret envelope");
        std::span<const std::uint8_t> all(*bytes);
        auto nonce = all.first(AEAD_NONCE_SIZE);
        auto tag = all.last(AEAD_TAG_SIZE);
        auto ciphertext = all.subspan(AEAD_NONCE_SIZE, all.size() - kMinEnvelope);
        auto plain = aead_decrypt(vmk.span(), nonce, associated_data(context), ciphertext, tag);
        if (!plain.ok()) return Err("Secret authentication failed");
        if (!is_valid_utf8(plain->view())) return Err("Invalid secret text");
        return std::move(plain).value();
    });
}

}  // namespace pellacor::vault
