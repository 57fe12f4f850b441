#pragma once
// BIP-39 recovery phrases over the English word list: entropy to words,
// parsing with the checksum, and the PBKDF2-HMAC-SHA512 seed.
//
// Phrases are handled as the words joined by single spaces, always inside
// SecretBytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"

namespace pellacor::vault {

// The 2048 words of the English list, in list order (embedded at build time
// from a copy whose SHA-256 is checked during the build).
std::span<const std::string_view, 2048> bip39_english_words();

// Returns: the phrase of `entropy` (words joined by single spaces).
// In: entropy, 16, 20, 24, 28 or 32 bytes.
// Error: "invalid entropy length: N bytes" for any other length.
Result<SecretBytes> mnemonic_from_entropy(std::span<const std::uint8_t> entropy);

struct Mnemonic {
    SecretBytes phrase;  // the words joined by single spaces
    std::size_t word_count = 0;
};

// Returns: the parsed phrase. Leading and trailing white space is removed and
// the words are split at white space (Unicode White_Space); words are matched
// exactly, without case folding or normalisation.
// Errors, checked in this order:
//   "mnemonic has an invalid word count: N. Word count must be 12, 15, 18, 21, or 24"
//   "mnemonic contains an unknown word (word I)"   (I counted from 0)
//   "the mnemonic has an invalid checksum"
Result<Mnemonic> parse_mnemonic(std::string_view text);

// Returns: the 64-byte BIP-39 seed: PBKDF2-HMAC-SHA512, 2048 iterations,
// password = phrase, salt = "mnemonic" + passphrase.
// Error: "PBKDF2 error" when the primitive fails.
Result<SecretBytes> mnemonic_to_seed(std::string_view phrase, std::string_view passphrase);

}  // namespace pellacor::vault
