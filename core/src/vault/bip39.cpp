/*
 * Turns random entropy into an English mnemonic phrase, checks a typed phrase, and stretches a
 * phrase into a 64-byte seed. Entropy and phrase are two views of one bit string: the entropy
 * followed by the leading bits of its SHA-256, cut into 11-bit word indices, most significant bit
 * first. Parsing rebuilds that bit string from the words and recomputes the checksum, then returns
 * the words in a normal form suited to seed derivation.
 */
#include "pellacor/vault/bip39.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <string>
#include <vector>

#include "text.hpp"

namespace pellacor::vault {

namespace {

constexpr std::size_t kMaxWords = 24;

// Reads bit `i` (most significant first) of `bytes`.
unsigned bit_at(const std::uint8_t* bytes, std::size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1u; }

// Index of `word` in the list, or -1. Every list entry is compared in full so
// that the time taken does not depend on which word of the phrase this is.
int word_index(std::string_view word) {
    auto words = bip39_english_words();
    std::uint32_t found = 0;  // index + 1 of the match, 0 for none
    for (std::uint32_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i];
        // The length difference goes into diff first, since the loop below covers just the shorter
        // length and a word that is a prefix of an entry would otherwise match it.
        std::uint32_t diff = static_cast<std::uint32_t>(w.size() ^ word.size());
        std::size_t n = w.size() < word.size() ? w.size() : word.size();
        for (std::size_t k = 0; k < n; ++k) diff |= static_cast<std::uint8_t>(w[k] ^ word[k]);
        // mask = all ones when diff == 0.
        std::uint32_t mask = ((diff | (0u - diff)) >> 31) - 1u;
        found |= mask & (i + 1);
    }
    // The stored value is index + 1, so no match turns into -1.
    return static_cast<int>(found) - 1;
}

}  // namespace

Result<SecretBytes> mnemonic_from_entropy(std::span<const std::uint8_t> entropy) {
    const std::size_t n = entropy.size();
    // Accepts 16, 20, 24, 28 or 32 bytes, which give 12, 15, 18, 21 or 24 words.
    if (n < 16 || n > 32 || n % 4 != 0) return Err("invalid entropy length: " + std::to_string(n) + " bytes");
    // entropy ‖ first n/4 bits of its SHA-256; 33 bytes at most.
    SecretBytes bits(n + 1);
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(entropy.data(), n, digest.data());
    for (std::size_t i = 0; i < n; ++i) bits[i] = entropy[i];
    // One digest byte is enough, as the checksum has n/4 bits, at most 8.
    bits[n] = digest[0];
    secure_wipe(digest.data(), digest.size());

    // For 16 bytes this is (128 + 4) / 11 = 12, for 32 bytes (256 + 8) / 11 = 24; the division
    // leaves no remainder for the accepted lengths.
    const std::size_t word_count = (n * 8 + n / 4) / 11;
    auto words = bip39_english_words();
    SecretBytes phrase;
    for (std::size_t w = 0; w < word_count; ++w) {
        unsigned index = 0;
        for (std::size_t b = 0; b < 11; ++b) index = index << 1 | bit_at(bits.data(), w * 11 + b);
        if (w != 0) phrase.append(" ");
        phrase.append(words[index]);
    }
    return phrase;
}

Result<Mnemonic> parse_mnemonic(std::string_view text) {
    std::vector<std::string_view> parts = split_white_space(text);
    const std::size_t count = parts.size();
    if (count < 12 || count > kMaxWords || count % 3 != 0)
        return Err("mnemonic has an invalid word count: " + std::to_string(count) +
                   ". Word count must be 12, 15, 18, 21, or 24");

    // 11 bits per word: at most 264 bits = 33 bytes.
    SecretBytes bits(33);
    std::array<int, kMaxWords> indices{};
    for (std::size_t w = 0; w < count; ++w) {
        int index = word_index(parts[w]);
        if (index < 0) {
            secure_wipe(indices.data(), sizeof indices);
            // The word number in the message counts from zero.
            return Err("mnemonic contains an unknown word (word " + std::to_string(w) + ")");
        }
        indices[w] = index;
    }
    for (std::size_t w = 0; w < count; ++w)
        for (std::size_t b = 0; b < 11; ++b) {
            std::size_t pos = w * 11 + b;
            unsigned bit = (static_cast<unsigned>(indices[w]) >> (10 - b)) & 1u;
            // Sets the bit by OR, which relies on the buffer starting out as zeros. The first bit
            // of word 1 is position 11, so it lands in byte 1 at shift 4.
            bits[pos / 8] = static_cast<std::uint8_t>(bits[pos / 8] | bit << (7 - pos % 8));
        }
    secure_wipe(indices.data(), sizeof indices);

    // Each three words carry 33 bits, 32 of entropy and one of checksum. Twelve words give 4
    // checksum bits and (132 - 4) / 8 = 16 entropy bytes; the mask below is then 0xF0, and 0xFF
    // for 24 words.
    const std::size_t checksum_bits = count / 3;
    const std::size_t entropy_bytes = (count * 11 - checksum_bits) / 8;
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(bits.data(), entropy_bytes, digest.data());
    // The checksum bits start at the first bit after the entropy.
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF00u >> checksum_bits);
    const bool checksum_ok = ((bits[entropy_bytes] ^ digest[0]) & mask) == 0;
    secure_wipe(digest.data(), digest.size());
    if (!checksum_ok) return Err("the mnemonic has an invalid checksum");

    Mnemonic out;
    out.word_count = count;
    // Joins the words with single spaces, so that the spacing of the input does not alter the
    // seed, which is computed from the exact phrase bytes.
    for (std::size_t w = 0; w < count; ++w) {
        if (w != 0) out.phrase.append(" ");
        out.phrase.append(parts[w]);
    }
    return out;
}

// PBKDF2 with HMAC-SHA512, the phrase as password and "mnemonic" plus the passphrase as salt. Both
// strings are used byte for byte and the word checksum is not tested here, so run parse_mnemonic
// first and pass its phrase.
Result<SecretBytes> mnemonic_to_seed(std::string_view phrase, std::string_view passphrase) {
    SecretBytes salt;
    salt.append("mnemonic");
    salt.append(passphrase);
    SecretBytes seed(64);
    int ok = PKCS5_PBKDF2_HMAC(phrase.data(), static_cast<int>(phrase.size()), salt.data(),
                               static_cast<int>(salt.size()), 2048, EVP_sha512(), static_cast<int>(seed.size()),
                               seed.data());
    if (ok != 1) return Err("PBKDF2 error");
    return seed;
}

}  // namespace pellacor::vault
