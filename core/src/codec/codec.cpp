/*
 * Decodes nouns into plain C++ values (64-bit integers, loobeans, text), computes where a record's
 * fields sit, and keeps arbitrary nouns as jam bytes. Failures come back as Result errors, and
 * decode_field_error puts the field's name in front of an inner one. UntypedNoun owns bytes rather
 * than a Noun, so it does not depend on the slab it was read from; to_noun rebuilds the value in
 * the caller's slab.
 */
#include "pellacor/codec/codec.hpp"

#include "pellacor/codec/hash_memo.hpp"
#include "pellacor/noun/jam.hpp"

namespace pellacor {

Error decode_custom(std::string_view detail) { return Err("Custom error: " + std::string(detail)); }

Error decode_field_error(std::string_view field, std::string_view inner) {
    return Err("Failed to decode field " + std::string(field) + ": " + std::string(inner));
}

Result<Noun> noun_slot(Noun n, std::uint64_t axis) {
    auto s = n.slot(axis);
    if (!s) return Err(DECODE_NOT_A_CELL);
    return *s;
}

// Fields form a right-nested tuple, so field i is the head reached after i tails, and the last
// field is the remaining tail itself. For k = 3 the axes are 2, 6 and 7; for k = 1 the lone field
// is the whole noun, axis 1. k must stay below 64 for the shift.
std::uint64_t record_axis(std::size_t i, std::size_t k) {
    if (i + 1 == k) return (std::uint64_t{1} << k) - 1;
    return (std::uint64_t{1} << (i + 2)) - 2;
}

Result<std::uint64_t> NounCodec<std::uint64_t>::decode(Noun n) {
    if (n.is_cell()) return Err(DECODE_EXPECTED_ATOM);
    auto v = n.as_u64();
    if (!v) return Err(DECODE_U64_TOO_LARGE);
    return *v;
}

Result<bool> NounCodec<bool>::decode(Noun n) {
    if (n.is_cell()) return Err(DECODE_EXPECTED_ATOM);
    // Truth is inverted against C++: atom 0 is true and atom 1 is false.
    if (n.same(Noun::direct(0))) return true;
    if (n.same(Noun::direct(1))) return false;
    return Err(DECODE_INVALID_VARIANT);
}

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp, min;
        // min is the smallest code point that needs this length, so C0 80 (code point 0, min 0x80)
        // is refused as overlong.
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace

Result<std::string> NounCodec<std::string>::decode(Noun n) {
    if (n.is_cell()) return Err(DECODE_EXPECTED_ATOM);
    std::string s = n.to_cord();
    if (!valid_utf8(s)) return Err(DECODE_INVALID_UTF8);
    return s;
}

Noun encode_tagged(NounSlab& slab, std::string_view tag, Noun data) { return slab.cell(slab.cord(tag), data); }

// ---- UntypedNoun ----------------------------------------------------------------

UntypedNoun::UntypedNoun() : jam_(jam(Noun())) {}
UntypedNoun::UntypedNoun(Noun n) : jam_(jam(n)) {}

Result<UntypedNoun> UntypedNoun::from_jam(std::span<const std::uint8_t> bytes) {
    PELLACOR_ASSIGN(NounSlab slab, cue(bytes));
    // The bytes are jammed again from the cued noun, so jam_ holds jam's own output, not the
    // caller's input.
    return UntypedNoun(slab.root());
}

Noun UntypedNoun::to_noun(NounSlab& slab) const {
    // Within one operation the same value is read many times over.
    if (auto known = memo_find_cued(jam_)) return slab.copy(*known);
    auto r = cue(jam_);
    // jam_ always holds jam output, which cue accepts.
    if (!r.ok()) return Noun();
    // The memo keeps its own copy, since r's slab ends with this call. Without an active memo
    // scope nothing is stored and the next call cues again.
    memo_store_cued(jam_, r->root());
    return slab.copy(r->root());
}

}  // namespace pellacor
