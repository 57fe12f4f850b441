/*
 * Converts bytes to and from hex text and fills buffers from OpenSSL's random generator. Decoding
 * rests on hex_digit_value, whose -1 marks a character that is no hex digit, and random_secret
 * rests on random_fill. Bad hex and a failing generator both come back as Err results.
 */
#include "pellacor/common/bytes.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace pellacor {

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<Bytes> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return Err("invalid hex");
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = hex_digit_value(text[2 * i]), lo = hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return Err("invalid hex");
        // The shift binds tighter than the |, so "a7" gives 10 and 7, then 160 | 7 = 167.
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

Status random_fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        std::size_t chunk = out.size() - done;
        // RAND_bytes takes its length as an int, so a larger request is filled in pieces of at
        // most INT_MAX bytes.
        if (chunk > INT_MAX) chunk = INT_MAX;
        if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
            char buf[256];
            ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
            return Err(std::string("random source failed: ") + buf);
        }
        done += chunk;
    }
    return {};
}

Result<SecretBytes> random_secret(std::size_t size) {
    SecretBytes out(size);
    PELLACOR_TRY(random_fill(out.span()));
    return out;
}

}  // namespace pellacor
