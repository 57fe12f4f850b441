#pragma once
// jam and cue as a textbook writes them, the baseline for bench_noun: a bit
// writer and reader, a hash map of the positions of nouns already written
// (by structural equality) or read, and an explicit stack in place of the
// recursion (a long list would overflow the call stack). Atoms of up to 64
// bits only, which is all the benchmark's nouns hold.
//
//   std::vector<std::uint8_t> bytes = textbook::jam(noun);     // empty: an atom too large
//   std::optional<Noun> back = textbook::cue(bytes, slab);     // nullopt: malformed
#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "pellacor/noun/noun.hpp"

namespace pellacor::textbook {

class BitWriter {
public:
    // Appends the low `n` bits of `v` (n <= 64), least significant first.
    void put(std::uint64_t v, unsigned n) {
        for (unsigned done = 0; done < n;) {
            const unsigned at = bits_ % 64, take = std::min(n - done, 64 - at);
            if (at == 0) words_.push_back(0);
            const std::uint64_t part = (v >> done) & (take == 64 ? ~0ULL : (1ULL << take) - 1);
            words_.back() |= part << at;
            done += take;
            bits_ += take;
        }
    }
    std::uint64_t size() const { return bits_; }
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out((bits_ + 7) / 8);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(words_[i / 8] >> (8 * (i % 8)));
        return out;
    }

private:
    std::vector<std::uint64_t> words_;
    std::uint64_t bits_ = 0;
};

// mat: 0 as one 1 bit; otherwise, with b the bit length of a and c that of
// b, c zeros, a 1, the low c - 1 bits of b, then the b bits of a.
inline void mat(BitWriter& w, std::uint64_t a) {
    if (a == 0) return w.put(1, 1);
    const unsigned b = static_cast<unsigned>(std::bit_width(a));
    const unsigned c = static_cast<unsigned>(std::bit_width(b));
    w.put(0, c);
    w.put(1, 1);
    w.put(b, c - 1);
    w.put(a, b);
}

inline std::vector<std::uint8_t> jam(Noun root) {
    BitWriter w;
    std::unordered_map<Noun, std::uint64_t, NounHash, NounEq> seen;
    std::vector<Noun> todo{root};
    while (!todo.empty()) {
        const Noun n = todo.back();
        todo.pop_back();
        const std::optional<std::uint64_t> atom = n.is_atom() ? n.as_u64() : std::optional<std::uint64_t>(0);
        if (!atom) return {};
        if (auto it = seen.find(n); it != seen.end()) {
            if (n.is_atom() && std::bit_width(*atom) <= std::bit_width(it->second)) {
                w.put(0, 1);  // a small atom again rather than a longer back-reference
                mat(w, *atom);
            } else {
                w.put(3, 2);
                mat(w, it->second);
            }
            continue;
        }
        seen.emplace(n, w.size());
        if (n.is_atom()) {
            w.put(0, 1);
            mat(w, *atom);
        } else {
            w.put(1, 2);
            todo.push_back(n.tail());
            todo.push_back(n.head());
        }
    }
    return w.bytes();
}

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> b) : bytes_(b) {}
    std::optional<bool> bit() {
        if (pos_ >= bytes_.size() * 8) return std::nullopt;
        const bool v = (bytes_[pos_ / 8] >> (pos_ % 8)) & 1;
        ++pos_;
        return v;
    }
    // `n` bits (n <= 64), least significant first, a byte's worth at a time.
    std::optional<std::uint64_t> get(unsigned n) {
        if (pos_ + n > bytes_.size() * 8) return std::nullopt;
        std::uint64_t v = 0;
        for (unsigned done = 0; done < n;) {
            const unsigned at = pos_ % 8, take = std::min(8 - at, n - done);
            const unsigned part = (bytes_[pos_ / 8] >> at) & ((1u << take) - 1);
            v |= std::uint64_t{part} << done;
            done += take;
            pos_ += take;
        }
        return v;
    }
    std::uint64_t pos() const { return pos_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};

// The inverse of mat; nullopt past the end or beyond 64 bits.
inline std::optional<std::uint64_t> rub(BitReader& r) {
    unsigned c = 0;
    for (;;) {
        const std::optional<bool> b = r.bit();
        if (!b) return std::nullopt;
        if (*b) break;
        if (++c > 7) return std::nullopt;  // a length of more than 64 bits
    }
    if (c == 0) return 0;
    const std::optional<std::uint64_t> low = r.get(c - 1);
    if (!low) return std::nullopt;
    const std::uint64_t b = (std::uint64_t{1} << (c - 1)) | *low;
    if (b > 64) return std::nullopt;
    return r.get(static_cast<unsigned>(b));
}

inline std::optional<Noun> cue(std::span<const std::uint8_t> bytes, NounSlab& slab) {
    BitReader r(bytes);
    std::unordered_map<std::uint64_t, Noun> seen;  // by starting bit
    struct Frame {
        std::uint64_t start;
        std::optional<Noun> head;
    };
    std::vector<Frame> open;  // cells whose head or tail is being read
    for (;;) {
        const std::uint64_t start = r.pos();
        const std::optional<bool> tag = r.bit();
        if (!tag) return std::nullopt;
        Noun n;
        if (!*tag) {
            const std::optional<std::uint64_t> a = rub(r);
            if (!a) return std::nullopt;
            n = slab.atom(*a);
            seen.emplace(start, n);
        } else {
            const std::optional<bool> kind = r.bit();
            if (!kind) return std::nullopt;
            if (!*kind) {
                open.push_back({start, std::nullopt});
                continue;
            }
            const std::optional<std::uint64_t> at = rub(r);
            const auto it = at ? seen.find(*at) : seen.end();
            if (it == seen.end()) return std::nullopt;
            n = it->second;
        }
        // Hand the noun to the cells waiting for it.
        for (;;) {
            if (open.empty()) return n;
            Frame& f = open.back();
            if (!f.head) {
                f.head = n;
                break;
            }
            n = slab.cell(*f.head, n);
            seen.emplace(f.start, n);
            open.pop_back();
        }
    }
}

}  // namespace pellacor::textbook
