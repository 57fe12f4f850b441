#include "pellacor/noun/jam.hpp"

#include <algorithm>

#include "pellacor/common/base64.hpp"

namespace pellacor {

namespace {

inline unsigned bit_width64(std::uint64_t v) { return v == 0 ? 0 : 64 - static_cast<unsigned>(__builtin_clzll(v)); }

// ---- bit output ------------------------------------------------------------------

class BitWriter {
public:
    BitWriter() { words_.resize(64); }

    std::uint64_t pos() const { return pos_; }

    // Writes the low `n` bits of `bits` (n <= 64; higher bits must be 0).
    void put(std::uint64_t bits, unsigned n) {
        if (n == 0) return;
        reserve(n);
        std::size_t i = pos_ >> 6;
        unsigned o = pos_ & 63;
        words_[i] |= bits << o;
        if (o != 0 && o + n > 64) words_[i + 1] |= bits >> (64 - o);
        pos_ += n;
    }
    void zeros(std::uint64_t n) {
        reserve(n);
        pos_ += n;
    }

    // Writes `mat` of an atom.
    void mat(Noun a) {
        std::size_t b = a.met0();
        if (b == 0) {
            put(1, 1);
            return;
        }
        unsigned c = bit_width64(b);
        zeros(c);
        put(1, 1);
        put(b & ((std::uint64_t{1} << (c - 1)) - 1), c - 1);
        std::size_t full = b / 64;
        for (std::size_t i = 0; i < full; ++i) put(a.limb(i), 64);
        if (b % 64) put(a.limb(full), b % 64);
    }
    void mat(std::uint64_t v) {
        if (v == 0) {
            put(1, 1);
            return;
        }
        unsigned b = bit_width64(v);
        unsigned c = bit_width64(b);
        zeros(c);
        put(1, 1);
        put(b & ((std::uint64_t{1} << (c - 1)) - 1), c - 1);
        put(v, b);
    }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out((pos_ + 7) / 8);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(words_[i / 8] >> (8 * (i % 8)));
        return out;
    }

private:
    void reserve(std::uint64_t n) {
        std::size_t need = static_cast<std::size_t>((pos_ + n) / 64 + 2);
        if (need > words_.size()) words_.resize(std::max(need, words_.size() * 2), 0);
    }
    std::vector<std::uint64_t> words_;
    std::uint64_t pos_ = 0;
};

// Open-addressing table from a noun (by structure) to its first bit position.
// A slot is 16 bytes: the handle, and the position (low 40 bits) packed with
// 24 bits of the noun's hash, which spare most probes a look at the noun.
// Streams beyond 2^40 bits (128 GiB) exhaust memory long before.
class JamTable {
public:
    JamTable() { slots_.assign(1024, Slot{}); }

    // The recorded position of `n`, or -1.
    std::int64_t find(Noun n) const {
        std::uint64_t h = n.hash();
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.raw == EMPTY) return -1;
            if (matches(s, n, h)) return static_cast<std::int64_t>(s.packed & POS_MASK);
        }
    }

    // The recorded position of `n`, or records `pos` and returns -1.
    std::int64_t find_or_insert(Noun n, std::uint64_t pos) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        std::uint64_t h = n.hash();
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.raw == EMPTY) {
                s = {n.raw(), (tag(h) << POS_BITS) | pos};
                ++count_;
                return -1;
            }
            if (matches(s, n, h)) return static_cast<std::int64_t>(s.packed & POS_MASK);
        }
    }

private:
    // No noun handle has every bit set (cells are 8-byte aligned).
    static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};
    static constexpr unsigned POS_BITS = 40;
    static constexpr std::uint64_t POS_MASK = (std::uint64_t{1} << POS_BITS) - 1;
    struct Slot {
        std::uint64_t raw = EMPTY;
        std::uint64_t packed = 0;
    };
    static std::uint64_t tag(std::uint64_t h) { return h >> POS_BITS; }
    static bool matches(const Slot& s, Noun n, std::uint64_t h) {
        if (s.raw == n.raw()) return true;
        return (s.packed >> POS_BITS) == tag(h) && Noun::from_raw(s.raw) == n;
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.size() * 2, Slot{});
        std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.raw == EMPTY) continue;
            std::size_t i = Noun::from_raw(s.raw).hash() & mask;
            while (slots_[i].raw != EMPTY) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// ---- bit input ------------------------------------------------------------------

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : nbits_(std::uint64_t{bytes.size()} * 8) {
        words_.assign(bytes.size() / 8 + 2, 0);
        if (!bytes.empty()) std::memcpy(words_.data(), bytes.data(), bytes.size());  // little-endian hosts
    }
    std::uint64_t size() const { return nbits_; }

    // 64 bits starting at bit i (bits past the end read as 0). i <= size().
    std::uint64_t peek64(std::uint64_t i) const {
        std::size_t w = static_cast<std::size_t>(i >> 6);
        unsigned o = i & 63;
        std::uint64_t lo = words_[w] >> o;
        return o == 0 ? lo : lo | (words_[w + 1] << (64 - o));
    }
    // n bits (n <= 64) starting at i; caller checked i + n <= size().
    std::uint64_t read(std::uint64_t i, unsigned n) const {
        std::uint64_t v = peek64(i);
        return n == 64 ? v : v & ((std::uint64_t{1} << n) - 1);
    }
    bool bit(std::uint64_t i) const { return (words_[i >> 6] >> (i & 63)) & 1; }

    // Number of 0 bits from i up to the next 1 bit; false when no 1 bit follows.
    bool count_zeros(std::uint64_t i, std::uint64_t& c) const {
        std::uint64_t start = i;
        while (i < nbits_) {
            std::uint64_t x = peek64(i);
            if (x != 0) {
                i += static_cast<std::uint64_t>(__builtin_ctzll(x));
                if (i >= nbits_) return false;
                c = i - start;
                return true;
            }
            i += 64;
        }
        return false;
    }

private:
    std::vector<std::uint64_t> words_;
    std::uint64_t nbits_;
};

// Decoded nouns by start position. Nouns are decoded in stream order, so
// entries are appended in ascending position order; a cell's entry is
// reserved when its tag is read and filled once both children are decoded.
// A bucket index (first entry of every 256-bit stretch) narrows each lookup
// to the few entries of one stretch.
class CueTable {
public:
    std::size_t reserve(std::uint64_t pos) {
        append(pos, PENDING);
        return entries_.size() - 1;
    }
    void fill(std::size_t index, Noun n) { entries_[index].raw = n.raw(); }
    void insert(std::uint64_t pos, Noun n) { append(pos, n.raw()); }
    // The noun recorded at `pos`, if any (not a cell still being decoded).
    bool find(std::uint64_t pos, std::uint64_t& raw) const {
        std::uint64_t b = pos >> BUCKET_BITS;
        if (b >= starts_.size()) return false;
        auto lo = entries_.begin() + starts_[b];
        auto hi = b + 1 < starts_.size() ? entries_.begin() + starts_[b + 1] : entries_.end();
        auto it = std::lower_bound(lo, hi, pos, [](const Entry& e, std::uint64_t p) { return e.pos < p; });
        if (it == hi || it->pos != pos || it->raw == PENDING) return false;
        raw = it->raw;
        return true;
    }

private:
    static constexpr std::uint64_t PENDING = ~std::uint64_t{0};
    static constexpr unsigned BUCKET_BITS = 8;
    struct Entry {
        std::uint64_t pos;
        std::uint64_t raw;
    };
    void append(std::uint64_t pos, std::uint64_t raw) {
        std::uint64_t b = pos >> BUCKET_BITS;
        while (starts_.size() <= b) starts_.push_back(static_cast<std::uint32_t>(entries_.size()));
        entries_.push_back({pos, raw});
    }
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> starts_;  // inputs hold fewer than 2^32 nouns (64 MiB cap)
};

enum class Fail { None, Truncated, BadBackref, BackrefTooBig };

// Reads the length prefix of a `mat` at `cur`: on success `cur` is past the
// prefix and `b` holds the bit length of the value that follows (0 for 0).
// `max_len_bits` bounds the width of the length field (c - 1).
Fail read_length(const BitReader& in, std::uint64_t& cur, std::uint64_t& b, bool backref) {
    std::uint64_t c;
    if (!in.count_zeros(cur, c)) return Fail::Truncated;
    cur += c + 1;
    if (c == 0) {
        b = 0;
        return Fail::None;
    }
    std::uint64_t lw = c - 1;  // width of the length field
    if (lw > in.size() - cur) return Fail::Truncated;
    if (backref) {
        if (lw > 5) return Fail::BackrefTooBig;  // b >= 2^lw >= 64
    } else if (lw > 32) {
        return Fail::Truncated;  // b >= 2^33 bits cannot fit in the input
    }
    std::uint64_t v = lw == 0 ? 0 : in.read(cur, static_cast<unsigned>(lw));
    cur += lw;
    b = v | (std::uint64_t{1} << lw);
    if (backref && b > 32) return Fail::BackrefTooBig;
    if (b > in.size() - cur) return Fail::Truncated;
    return Fail::None;
}

}  // namespace

std::vector<std::uint8_t> jam(Noun root) {
    BitWriter out;
    JamTable table;
    std::vector<Noun> stack{root};
    while (!stack.empty()) {
        Noun n = stack.back();
        stack.pop_back();
        std::uint64_t here = out.pos();
        if (n.is_atom()) {
            // An atom recorded at a position p is back-referenced only when
            // met0(p) < met0(atom). Positions only grow, so an atom no longer
            // than the current position's width is looked up but not recorded:
            // no later repeat could refer to it, and the output is the same.
            std::size_t bits = n.met0();
            std::int64_t seen;
            if (bits <= 1)
                seen = -1;  // 0 and 1: only position 0 (the root) is narrower
            else if (bits <= bit_width64(here))
                seen = table.find(n);
            else
                seen = table.find_or_insert(n, here);
            if (seen >= 0 && bit_width64(static_cast<std::uint64_t>(seen)) < bits) {
                out.put(3, 2);
                out.mat(static_cast<std::uint64_t>(seen));
            } else {
                out.put(0, 1);
                out.mat(n);
            }
            continue;
        }
        std::int64_t seen = table.find_or_insert(n, here);
        if (seen >= 0) {
            out.put(3, 2);
            out.mat(static_cast<std::uint64_t>(seen));
            continue;
        }
        out.put(1, 2);
        stack.push_back(n.tail());
        stack.push_back(n.head());
    }
    return out.bytes();
}

Result<NounSlab> cue(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > CUE_MAX_BYTES) return Err(CUE_INPUT_TOO_LARGE);
    BitReader in(bytes);
    NounSlab slab;
    CueTable table;
    struct Frame {
        std::size_t entry;
        Noun head;
        bool has_head;
    };
    std::vector<Frame> stack;
    std::uint64_t cur = 0;
    const std::uint64_t n = in.size();
    Fail fail = Fail::None;
    Noun result;
    for (;;) {
        // Decode one noun at `cur` into `result`, or open a cell frame.
        std::uint64_t start = cur;
        if (cur >= n) {
            fail = Fail::Truncated;
            break;
        }
        if (!in.bit(cur)) {
            cur += 1;
            std::uint64_t b;
            if ((fail = read_length(in, cur, b, false)) != Fail::None) break;
            if (b < 64) {
                result = Noun::direct(b == 0 ? 0 : in.read(cur, static_cast<unsigned>(b)));
            } else {
                std::size_t limbs = static_cast<std::size_t>((b + 63) / 64);
                std::uint64_t* l = slab.begin_atom(limbs);
                for (std::size_t k = 0; k + 1 < limbs; ++k) l[k] = in.read(cur + 64 * k, 64);
                unsigned last = static_cast<unsigned>(b - 64 * (limbs - 1));
                l[limbs - 1] = in.read(cur + 64 * (limbs - 1), last);
                result = slab.finish_atom(l, limbs);
            }
            cur += b;
            table.insert(start, result);
        } else {
            if (cur + 1 >= n) {
                fail = Fail::Truncated;
                break;
            }
            if (!in.bit(cur + 1)) {
                cur += 2;
                stack.push_back({table.reserve(start), Noun(), false});
                continue;
            }
            cur += 2;
            std::uint64_t b;
            if ((fail = read_length(in, cur, b, true)) != Fail::None) break;
            std::uint64_t p = b == 0 ? 0 : in.read(cur, static_cast<unsigned>(b));
            cur += b;
            std::uint64_t raw;
            if (!table.find(p, raw)) {
                fail = Fail::BadBackref;
                break;
            }
            result = Noun::from_raw(raw);
        }
        // Hand the finished noun to the enclosing cells.
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (!f.has_head) {
                f.head = result;
                f.has_head = true;
                break;
            }
            result = slab.cell(f.head, result);
            table.fill(f.entry, result);
            stack.pop_back();
        }
        if (stack.empty()) break;
    }
    switch (fail) {
        case Fail::None:
            break;
        case Fail::Truncated:
            return Err(CUE_TRUNCATED);
        case Fail::BadBackref:
            return Err(CUE_BAD_BACKREF);
        case Fail::BackrefTooBig:
            return Err(CUE_BACKREF_TOO_BIG);
    }
    slab.set_root(result);
    return slab;
}

// ---- text carrier --------------------------------------------------------------

namespace {

// Length of a Unicode white-space character encoded at s[i..], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = u(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && i + 1 < s.size() && (u(i + 1) == 0x85 || u(i + 1) == 0xA0)) return 2;
    if (i + 2 >= s.size()) return 0;
    unsigned char d = u(i + 1), e = u(i + 2);
    if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;                 // U+1680
    if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;  // U+2000-200A, 2028, 2029, 202F
    if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;                 // U+205F
    if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;                 // U+3000
    return 0;
}

bool space_ending_at(std::string_view s, std::size_t end, std::size_t& len) {
    for (std::size_t k = 1; k <= 3 && k <= end; ++k) {
        if (space_at(s, end - k) == k) {
            len = k;
            return true;
        }
    }
    return false;
}

std::string_view trim_space(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e) {
        std::size_t k = space_at(s, b);
        if (k == 0) break;
        b += k;
    }
    std::size_t k;
    while (e > b && space_ending_at(s.substr(0, e), e, k)) e -= k;
    return s.substr(b, e - b);
}

}  // namespace

Status check_based(Noun root) {
    std::size_t visited = 0;
    std::vector<Noun> stack{root};
    while (!stack.empty()) {
        Noun x = stack.back();
        stack.pop_back();
        if (++visited > BASED_MAX_NOUNS) return Err("noun exceeds size limit");
        if (x.is_cell()) {
            stack.push_back(x.tail());
            stack.push_back(x.head());
            continue;
        }
        std::optional<std::uint64_t> v = x.as_u64();
        if (!v || *v >= GOLDILOCKS_P) return Err("noun atom exceeds field size");
    }
    return {};
}

Result<DecodedNoun> decode_base64(std::string_view text, std::string_view field) {
    std::string_view t = trim_space(text);
    if (t.size() > CARRIER_MAX_CHARS) return Err(std::string(field) + " exceeds size limit");
    auto bytes = base64_decode(t);
    if (!bytes) return Err("failed to decode base64 for " + std::string(field) + ": " + bytes.error());
    auto slab = cue(*bytes);
    if (!slab) return Err("invalid noun for " + std::string(field) + ": " + slab.error());
    PELLACOR_TRY(check_based(slab->root()));
    return DecodedNoun{std::move(slab).value(), std::move(bytes).value()};
}

std::string encode_base64(Noun n) { return base64_encode(jam(n)); }

}  // namespace pellacor
