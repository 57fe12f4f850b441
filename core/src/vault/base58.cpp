/*
 * Converts bytes to Base58 text and back, with or without a four-byte checksum at the end. Both
 * directions do schoolbook base conversion in a little-endian digit buffer, then reverse it into
 * the result, while leading zero bytes are counted apart and map one to one to leading '1'
 * characters. The check variants wrap the plain ones: encoding appends the checksum before
 * converting, and decoding converts first, then splits the last four bytes off and compares them.
 * Results that may hold key material stay in SecretBytes.
 */
#include "pellacor/vault/base58.hpp"

#include <openssl/sha.h>

#include <cstdio>
#include <string>

namespace pellacor::vault {

namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Returns the digit 0 to 57, or -1 for a byte outside the alphabet, such as '0', 'O', 'I' or 'l'.
int digit_value(unsigned char c) {
    for (int i = 0; i < 58; ++i)
        if (static_cast<unsigned char>(kAlphabet[i]) == c) return i;
    return -1;
}

std::string describe_character(unsigned char c) {
    char buf[8];
    if (c >= 0x20 && c < 0x7F)
        std::snprintf(buf, sizeof buf, "'%c'", c);
    else
        std::snprintf(buf, sizeof buf, "0x%02X", c);
    return buf;
}

// The first four bytes of SHA-256 applied twice. Both digests are wiped because the payload may be
// a private key.
void checksum(std::span<const std::uint8_t> payload, std::uint8_t out[4]) {
    unsigned char first[SHA256_DIGEST_LENGTH], second[SHA256_DIGEST_LENGTH];
    SHA256(payload.data(), payload.size(), first);
    SHA256(first, sizeof first, second);
    for (int i = 0; i < 4; ++i) out[i] = second[i];
    secure_wipe(first, sizeof first);
    secure_wipe(second, sizeof second);
}

}  // namespace

SecretBytes base58_encode(std::span<const std::uint8_t> bytes) {
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
    // log(256) / log(58) < 1.37: room for every digit, least significant first.
    SecretBytes digits((bytes.size() - zeros) * 137 / 100 + 1);
    std::size_t used = 0;
    // Each input byte multiplies the number so far by 256 and adds itself. Bytes {0x00, 0x3A} give
    // one counted zero and the value 58, stored as digits 0, 1 and written out as "121".
    for (std::size_t i = zeros; i < bytes.size(); ++i) {
        unsigned carry = bytes[i];
        for (std::size_t k = 0; k < used; ++k) {
            // With digits at most 57 and a carry at most 255, the sum is at most 14847, so the
            // carry passed on is again at most 255.
            carry += static_cast<unsigned>(digits[k]) << 8;
            digits[k] = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry != 0) {
            digits[used++] = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
    }
    SecretBytes out(zeros + used);
    for (std::size_t i = 0; i < zeros; ++i) out[i] = '1';
    for (std::size_t k = 0; k < used; ++k) out[zeros + k] = static_cast<std::uint8_t>(kAlphabet[digits[used - 1 - k]]);
    return out;
}

Result<SecretBytes> base58_decode(std::string_view text) {
    std::size_t ones = 0;
    while (ones < text.size() && text[ones] == '1') ++ones;
    // log(58) / log(256) < 0.74: room for every byte, least significant first.
    SecretBytes bytes((text.size() - ones) * 74 / 100 + 1);
    std::size_t used = 0;
    for (std::size_t i = ones; i < text.size(); ++i) {
        int value = digit_value(static_cast<unsigned char>(text[i]));
        // The first bad character ends decoding; its reported position counts from zero and
        // includes the leading ones.
        if (value < 0)
            return Err("invalid character " + describe_character(static_cast<unsigned char>(text[i])) +
                       " at position " + std::to_string(i));
        unsigned carry = static_cast<unsigned>(value);
        for (std::size_t k = 0; k < used; ++k) {
            carry += static_cast<unsigned>(bytes[k]) * 58;
            bytes[k] = static_cast<std::uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
        while (carry != 0) {
            bytes[used++] = static_cast<std::uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
    }
    SecretBytes out(ones + used);  // leading zero bytes stay zero
    for (std::size_t k = 0; k < used; ++k) out[ones + k] = bytes[used - 1 - k];
    return out;
}

SecretBytes base58check_encode(std::span<const std::uint8_t> payload) {
    SecretBytes full(payload.size() + 4);
    for (std::size_t i = 0; i < payload.size(); ++i) full[i] = payload[i];
    checksum(payload, full.data() + payload.size());
    return base58_encode(full.span());
}

Result<SecretBytes> base58check_decode(std::string_view text) {
    PELLACOR_ASSIGN(SecretBytes full, base58_decode(text));
    // Exactly four bytes pass here and stand for an empty payload; fewer would make the
    // subtraction below wrap around.
    if (full.size() < 4) return Err("too short for a checksum");
    const std::size_t n = full.size() - 4;
    std::uint8_t expected[4];
    checksum(full.span().first(n), expected);
    if (!constant_time_equal({expected, 4}, full.span().subspan(n))) return Err("invalid checksum");
    return SecretBytes(full.span().first(n));
}

}  // namespace pellacor::vault
