#pragma once
// Wallet keys: the master key of a recovery phrase, the "zprv"/"zpub"
// extended key texts, and the wallet entry the vault stores per wallet.
//
// Each wallet is one master key pair on the Cheetah curve; there is no child
// derivation. Every secret (phrase, seed, scalar, private key texts) lives in
// SecretBytes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"

namespace pellacor::vault {

inline constexpr std::size_t PUBLIC_KEY_FORM_SIZE = 97;  // 0x01 ‖ y5 … y0 ‖ x5 … x0
inline constexpr std::size_t SECRET_KEY_SIZE = 32;
inline constexpr std::size_t CHAIN_CODE_SIZE = 32;
inline constexpr std::size_t ZPRV_PAYLOAD_SIZE = 79;
inline constexpr std::size_t ZPUB_PAYLOAD_SIZE = 143;
inline constexpr std::array<std::uint8_t, 4> ZPRV_PREFIX = {0x01, 0x10, 0x63, 0x31};
inline constexpr std::array<std::uint8_t, 4> ZPUB_PREFIX = {0x0C, 0x0E, 0xBB, 0x09};

using PublicKeyForm = std::array<std::uint8_t, PUBLIC_KEY_FORM_SIZE>;

// Returns: the 97-byte form of the public key of `secret` (32 bytes big-endian,
//          reduced modulo the group order), or "Invalid private key" when the
//          length is wrong.
Result<PublicKeyForm> public_key_from_secret(std::span<const std::uint8_t> secret);

// Returns: the address text (base58 of the public-key hash) of a public key
//          in its 97-byte form, or "Invalid extended key string" when the
//          first byte is not 0x01.
Result<std::string> address_of_public_key(const PublicKeyForm& public_key);

struct ExtendedKey {
    SecretBytes secret;  // 32-byte scalar, big-endian; empty for a key read from "zpub"
    PublicKeyForm public_key{};
    std::array<std::uint8_t, CHAIN_CODE_SIZE> chain_code{};
    std::uint8_t depth = 0;
    std::uint32_t index = 0;
    std::array<std::uint8_t, 4> parent_fingerprint{};
    std::uint8_t version = 0;

    // Returns: the master key of `seed`: I = HMAC-SHA512("Nockchain seed", seed),
    //          re-hashed as HMAC-SHA512("Nockchain seed", I) while its left half
    //          is 0 or not below the group order; scalar = left half, chain
    //          code = right half. Errors: "unsupported slip10 protocol version N"
    //          (N > 1), "Key derivation failed" (the HMAC primitive failed).
    static Result<ExtendedKey> from_seed(std::span<const std::uint8_t> seed, std::uint32_t version);

    // Returns: the key read from a "zprv" or "zpub" text, or
    //          "Invalid extended key string" (other first four characters, or
    //          a "zpub" key field whose first byte is not 0x01),
    //          "Base58 decode error: " + the decoder's text (bad character or
    //          checksum), "failed to cut payload" (payload too short).
    // The fields are read from the end of the payload; the protocol version is
    // the byte before the depth when the payload has room for it, else 0.
    static Result<ExtendedKey> from_extended_key_string(std::string_view text);

    bool has_secret() const { return secret.size() == SECRET_KEY_SIZE; }

    // The 79-byte "zprv" payload; requires has_secret().
    SecretBytes zprv_payload() const;
    // The 143-byte "zpub" payload.
    std::array<std::uint8_t, ZPUB_PAYLOAD_SIZE> zpub_payload() const;
    // Base58Check texts of the payloads (112 and 200 characters for the
    // standard layout). to_zprv_string requires has_secret().
    SecretBytes to_zprv_string() const;
    std::string to_zpub_string() const;
};

// The wallet entry stored under its nickname in the vault data.
struct Wallet {
    std::string public_key;            // address
    std::string extended_public_key;   // "zpub" text
    SecretBytes private_key;           // Base58 of the 32-byte scalar
    SecretBytes extended_private_key;  // "zprv" text (as entered, for an imported one)
    std::array<std::uint8_t, CHAIN_CODE_SIZE> chain_code{};
    std::uint8_t depth = 0;
    std::uint32_t index = 0;
    std::array<std::uint8_t, 4> parent_fingerprint{};
    std::uint8_t version = 0;
    std::optional<SecretBytes> seedphrase;  // the 24 words joined by single spaces

    // Returns: the wallet of a key text. A text beginning (untrimmed) with
    // "zprv" is an extended private key ("invalid extended private key: " +
    // the reader's error); anything else is a recovery phrase
    // ("invalid seed phrase: " + the parser's text, or
    // "expected 24 mnemonic words, received N").
    static Result<Wallet> from_key(std::string_view key_text);

    // Returns: 24 new words from 32 bytes of the system's random source,
    //          joined by single spaces, or "entropy rng: " + the source's
    //          error, or "mnemonic: " + the encoder's error.
    static Result<SecretBytes> generate_key();
    // The words of a phrase (single spaces between them) as a JSON list of
    // texts. The list holds secrets: the caller wipes it when done.
    static nlohmann::json phrase_words(std::string_view phrase);

    // The entry as JSON: publicKey, extendedPublicKey, privateKey,
    // extendedPrivateKey, chainCode (32 numbers), depth, index,
    // parentFingerprint (4 numbers), version, seedphrase (24 texts or null).
    // The result holds secrets: the caller wipes it (wipe_json) when done.
    nlohmann::json to_json() const;
    // Returns: the entry read from its JSON form, or "invalid wallet entry: "
    //          + the first missing or mistyped member.
    static Result<Wallet> from_json(const nlohmann::json& j);
};

// Returns: the 32 secret bytes of a wallet's privateKey text, or
//          "wallet is missing a private key" (empty text),
//          "failed to decode private key: " + the Base58 decoder's error,
//          "private key must be 32 bytes for signing, got N".
Result<SecretBytes> decode_private_key_bytes(std::string_view private_key);

}  // namespace pellacor::vault
