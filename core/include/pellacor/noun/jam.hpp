#pragma once
// jam / cue: the bit-exact serialization of nouns, and the base64 text
// carrier through which jammed nouns enter and leave the core.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pellacor/common/result.hpp"
#include "pellacor/noun/noun.hpp"

namespace pellacor {

// The error texts of `cue`.
inline constexpr const char* CUE_BAD_BACKREF = "cue: Bad backref";
inline constexpr const char* CUE_BACKREF_TOO_BIG = "cue: backref too big";
inline constexpr const char* CUE_TRUNCATED = "cue: truncated buffer";
inline constexpr const char* CUE_INPUT_TOO_LARGE = "cue: input exceeds 64 MiB";

// Largest input `cue` accepts, in bytes.
inline constexpr std::size_t CUE_MAX_BYTES = std::size_t{64} << 20;

// Serializes a noun. Never fails. Repeated cells are written as
// back-references; a repeated atom only when its position needs fewer bits
// than the atom itself.
std::vector<std::uint8_t> jam(Noun n);

// Deserializes bytes into a fresh slab whose root is the noun. Bits after the
// root noun are ignored. Errors: the CUE_* texts above.
Result<NounSlab> cue(std::span<const std::uint8_t> bytes);

// ---- text carrier ------------------------------------------------------------

// Longest carrier text accepted, after trimming whitespace.
inline constexpr std::size_t CARRIER_MAX_CHARS = 1'400'000;
// Largest noun (cells plus atoms, counted as a tree) a carrier may hold.
inline constexpr std::size_t BASED_MAX_NOUNS = 100'000;
// The Goldilocks prime; every atom of a carried noun is below it.
inline constexpr std::uint64_t GOLDILOCKS_P = 0xFFFFFFFF00000001ULL;

struct DecodedNoun {
    NounSlab slab;               // slab.root() is the noun
    std::vector<std::uint8_t> bytes;  // the jam bytes as received
    Noun noun() const { return slab.root(); }
};

// Decodes the carrier text of the field `field`: trims whitespace, checks the
// length, decodes canonical base64, cues, and checks the noun is "based".
// Error texts:
//   "<field> exceeds size limit"
//   "failed to decode base64 for <field>: <base64 error>"
//   "invalid noun for <field>: <cue error>"
//   "noun exceeds size limit", "noun atom exceeds field size", "invalid noun atom"
Result<DecodedNoun> decode_base64(std::string_view text, std::string_view field);

// The "based" check alone: at most BASED_MAX_NOUNS nouns visited depth-first,
// every atom below GOLDILOCKS_P.
Status check_based(Noun n);

// jam, then standard base64 with "=" padding.
std::string encode_base64(Noun n);

}  // namespace pellacor
