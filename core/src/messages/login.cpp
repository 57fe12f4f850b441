/*
 * Proves control of a wallet address by signing a login message and checks such signatures. Both
 * directions hash the message with login_message_digest and compare the address with the public
 * key's hash, so they must change together. Keys and signatures travel as base58 text.
 */
#include "pellacor/messages/login.hpp"

#include <vector>

#include "pellacor/common/secret.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/messages/handler.hpp"
#include "pellacor/vault/base58.hpp"

namespace pellacor {

Hash login_message_digest(std::string_view message) {
    std::vector<std::uint64_t> elements;
    elements.reserve(message.size() + 1);
    // The length leads the bytes, so "hi" is hashed as 2, 104, 105. Unsigned characters keep a
    // byte such as 0xFF at 255 instead of a negative value.
    elements.push_back(message.size());
    for (unsigned char c : message) elements.push_back(c);
    return hash_varlen(elements);
}

namespace {

std::string to_text(const SecretBytes& b) { return std::string(b.view()); }

}  // namespace

Result<Json> sign_login_message(const SecretBytes& private_key_b58, std::string_view address, std::string_view message) {
    Result<SecretBytes> decoded = vault::base58_decode(private_key_b58.view());
    // The exact size is required for the fixed 32-byte span built below.
    if (!decoded.ok() || decoded->size() != 32) return Err("Invalid signing key");
    SecretBytes& key = *decoded;
    std::span<const std::uint8_t, 32> key_be(key.data(), 32);

    SchnorrPubkey pk{cheetah_pub_from_sk(key_be)};
    if (pk.to_hash().to_b58() != address) return Err("Signing address mismatch");

    T8 sk = T8::from_be32(key_be);
    Hash digest = login_message_digest(message);
    Result<SchnorrSignature> sig = schnorr_sign_digest(sk, pk, digest);
    // Wiped before the result is examined, so the failure return is covered too.
    sk.wipe();
    // The fresh signature is verified before release, so a faulty one is never returned.
    if (!sig.ok() || !schnorr_verify_digest(pk, digest, *sig)) return Err("Invalid login signature");

    std::array<std::uint8_t, 64> raw{};
    auto chal = sig->chal.to_be32();
    auto s = sig->sig.to_be32();
    // Bytes 0 to 31 hold the challenge and 32 to 63 the signature scalar, both big-endian;
    // verify_login_signature splits them at the same point.
    std::copy(chal.begin(), chal.end(), raw.begin());
    std::copy(s.begin(), s.end(), raw.begin() + 32);
    auto pk97 = pk.to_bytes97();
    return Json{{"signature", to_text(vault::base58_encode(raw))}, {"public_key", to_text(vault::base58_encode(pk97))}};
}

Status verify_login_signature(std::string_view address, std::string_view message, std::string_view signature_b58,
                              std::string_view public_key_b58) {
    Result<SecretBytes> pk_bytes = vault::base58_decode(public_key_b58);
    if (!pk_bytes.ok()) return Err("Invalid public key");
    Result<SchnorrPubkey> pk = SchnorrPubkey::from_bytes97(pk_bytes->span());
    // Points off the curve and the point at infinity are refused before any signature arithmetic.
    if (!pk.ok() || !pk->point.on_curve() || pk->point.inf) return Err("Invalid public key");
    if (pk->to_hash().to_b58() != address) return Err("Signing address mismatch");
    Result<SecretBytes> raw = vault::base58_decode(signature_b58);
    if (!raw.ok() || raw->size() != 64) return Err("Invalid login signature");
    SchnorrSignature sig{T8::from_be32(std::span<const std::uint8_t, 32>(raw->data(), 32)),
                         T8::from_be32(std::span<const std::uint8_t, 32>(raw->data() + 32, 32))};
    if (!schnorr_verify_digest(*pk, login_message_digest(message), sig)) return Err("Invalid login signature");
    return {};
}

}  // namespace pellacor
