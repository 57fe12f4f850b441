// The sign-in message signature: a Cheetah Schnorr signature over the Tip5
// digest of the message's bytes.

#include <array>

#include "chain.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/vault/base58.hpp"

namespace pellacor::devnet {

// The byte count goes in first, then one value per byte, so "Hi" hashes the list 2, 72, 105.
// Reading through unsigned char keeps bytes from 0x80 up in the range 128 to 255 instead of
// sign-extending them to huge 64-bit values.
Hash message_digest(std::string_view message) {
    std::vector<std::uint64_t> values;
    values.reserve(message.size() + 1);
    values.push_back(message.size());
    for (unsigned char c : message) values.push_back(c);
    return hash_varlen(values);
}

Status verify_message_signature(const std::string& address, const std::string& message,
                                const std::string& signature, const std::string& public_key) {
    auto pkh = parse_address(address);
    if (!pkh.ok()) return Err("invalid address: " + pkh.error());
    auto pk_bytes = vault::base58_decode(public_key);
    if (!pk_bytes.ok()) return Err("invalid public key: " + pk_bytes.error());
    auto pk = SchnorrPubkey::from_bytes97(std::span<const std::uint8_t>(pk_bytes->data(), pk_bytes->size()));
    if (!pk.ok()) return Err("invalid public key: " + pk.error());
    // The signature check below proves only that the holder of this key signed the message. This
    // comparison is what ties the key to the claimed address.
    if (!(pk->to_hash() == *pkh)) return Err("public key does not match the address");
    auto sig_bytes = vault::base58_decode(signature);
    // The length must be settled before the two fixed 32-byte views are made: bytes 0 to 31 are
    // the challenge, 32 to 63 the response.
    if (!sig_bytes.ok() || sig_bytes->size() != 64) return Err("invalid signature encoding");
    SchnorrSignature sig;
    sig.chal = T8::from_be32(std::span<const std::uint8_t, 32>(sig_bytes->data(), 32));
    sig.sig = T8::from_be32(std::span<const std::uint8_t, 32>(sig_bytes->data() + 32, 32));
    if (!schnorr_verify_digest(*pk, message_digest(message), sig)) return Err("invalid signature");
    return {};
}

}  // namespace pellacor::devnet
