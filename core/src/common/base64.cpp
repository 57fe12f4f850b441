/*
 * Encodes bytes as padded Base64 and decodes it strictly, into either an ordinary vector or
 * SecretBytes. Both decoders check the length, size the buffer with decoded_size, and let
 * decode_into fill it. Input with white space, missing padding, misplaced '=' or non-zero leftover
 * bits is refused, so a byte sequence has just one accepted text.
 */
#include "pellacor/common/base64.hpp"

#include <array>

namespace pellacor {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    // -1 marks bytes outside the alphabet, '=' included, so zero stays free as the value of 'A'.
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

// The offending byte is reported as its decimal value, which keeps unprintable input out of the
// message: "Invalid symbol 33, offset 4." for a '!'.
std::string symbol_error(const char* what, unsigned char c, std::size_t offset) {
    return std::string(what) + std::to_string(static_cast<unsigned>(c)) + ", offset " + std::to_string(offset) + ".";
}

// Decodes into `out` (pre-sized by the caller); returns an error text or empty.
template <class Out>
std::string decode_into(std::string_view text, Out& out) {
    if (text.size() % 4 != 0) return "Invalid input length.";
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    std::size_t body = text.size() - pad;
    // Checks every symbol before anything is written, so the table lookups below cannot yield -1.
    // As at most two trailing '=' count as padding, "A===" still has one inside the body and fails
    // here.
    for (std::size_t i = 0; i < body; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (kTable[c] < 0) {
            if (c == '=') return "Invalid padding.";
            return symbol_error("Invalid symbol ", c, i);
        }
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
        std::uint32_t v = 0;
        int sextets = 0;
        for (int k = 0; k < 4; ++k) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if (i + k >= body) break;
            v = (v << 6) | static_cast<std::uint32_t>(kTable[c]);
            ++sextets;
        }
        if (sextets == 4) {
            out[n++] = static_cast<std::uint8_t>(v >> 16);
            out[n++] = static_cast<std::uint8_t>(v >> 8);
            out[n++] = static_cast<std::uint8_t>(v);
        } else if (sextets == 3) {
            // Three symbols carry 18 bits but only two bytes, so the low two bits must be zero.
            // "QUI=" gives 0x4142, while "QUJ=" leaves a 1 there and is refused.
            if (v & 0x3) return symbol_error("Invalid last symbol ", static_cast<unsigned char>(text[i + 2]), i + 2);
            v >>= 2;
            out[n++] = static_cast<std::uint8_t>(v >> 8);
            out[n++] = static_cast<std::uint8_t>(v);
        } else if (sextets == 2) {
            // Two symbols carry 12 bits for one byte, so four bits must be zero: "QQ==" gives
            // 0x41, "QR==" is refused.
            if (v & 0xF) return symbol_error("Invalid last symbol ", static_cast<unsigned char>(text[i + 1]), i + 1);
            v >>= 4;
            out[n++] = static_cast<std::uint8_t>(v);
        } else {
            return "Invalid padding.";
        }
    }
    return {};
}

// Needs a length that is a multiple of four and counts padding just as decode_into does: "QUI="
// gives 3 - 1 = 2.
std::size_t decoded_size(std::string_view text) {
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    return text.size() / 4 * 3 - pad;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    // A leftover byte is shifted to the top of the 24-bit group, filling the unused bits with
    // zeros: 0x41 becomes "QQ==".
    if (rest == 1) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Has to come before decoded_size: for the text "=" that would compute 0 - 1 and wrap round to
    // a huge allocation.
    if (text.size() % 4 != 0) return Err("Invalid input length.");
    std::vector<std::uint8_t> out(decoded_size(text));
    std::string err = decode_into(text, out);
    if (!err.empty()) return Err(std::move(err));
    return out;
}

Result<SecretBytes> base64_decode_secret(std::string_view text) {
    if (text.size() % 4 != 0) return Err("Invalid input length.");
    // Decoding goes straight into SecretBytes, so the decoded secret does not pass through an
    // ordinary vector on the way.
    SecretBytes out(decoded_size(text));
    std::string err = decode_into(text, out);
    if (!err.empty()) return Err(std::move(err));
    return out;
}

}  // namespace pellacor
