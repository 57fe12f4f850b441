#pragma once
// Nouns: the value model of every chain datum.
//
// A noun is an atom (an unsigned integer of any size) or a cell (an ordered
// pair of nouns). `Noun` is a one-word handle, cheap to copy and pass by
// value:
//   - atoms below 2^63 ("direct") live inside the handle and need no arena;
//   - larger atoms ("indirect", little-endian 64-bit limbs, never a zero
//     most-significant limb) and cells live in a `NounSlab`, the arena that
//     owns every noun of one structure and frees them all at once.
// Each value has exactly one representation. A handle stays valid while its
// slab lives (moving a slab keeps its handles valid); a noun never points into
// another slab, so build sub-nouns in the slab that will hold the result, or
// bring them over with `NounSlab::copy`.
//
// Cells carry their structural hash, computed when they are built, so hashing
// a noun is O(1) and comparing unequal nouns is usually O(1). Equality and
// every traversal in this module use explicit stacks: a list nested a million
// deep is fine everywhere.
//
//   NounSlab slab;
//   Noun t = slab.tuple({Noun::direct(1), slab.cord("pkh"), slab.atom(big_bytes)});
//   Noun l = slab.list({a, b, c});            // [a b c ~]
//   if (t.is_cell()) use(t.head(), t.tail());
//   std::optional<uint64_t> v = t.head().as_u64();

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

namespace pellacor {

class NounSlab;

namespace noun_detail {
struct Cell;
struct Indirect;
inline constexpr std::uint64_t POINTER_BIT = std::uint64_t{1} << 63;
inline constexpr std::uint64_t CELL_BIT = 1;
// A 64-bit mixer (the finalizer of SplitMix64).
inline constexpr std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}
inline constexpr std::uint64_t hash_direct(std::uint64_t v) { return mix64(v ^ 0x243f6a8885a308d3ULL); }
inline constexpr std::uint64_t hash_cell(std::uint64_t h, std::uint64_t t) {
    return mix64(h * 0x9e3779b97f4a7c15ULL + ((t << 29) | (t >> 35)) + 0x13198a2e03707344ULL);
}
}  // namespace noun_detail

class Noun {
public:
    static constexpr std::uint64_t DIRECT_MAX = (std::uint64_t{1} << 63) - 1;
    // The atom 0 (~).
    constexpr Noun() = default;
    // A direct atom; `v` must be below 2^63 (use NounSlab::atom otherwise).
    static constexpr Noun direct(std::uint64_t v) {
        assert(v <= DIRECT_MAX);
        return Noun(v & ~noun_detail::POINTER_BIT);
    }

    constexpr bool is_cell() const { return (raw_ & (noun_detail::POINTER_BIT | noun_detail::CELL_BIT)) == (noun_detail::POINTER_BIT | noun_detail::CELL_BIT); }
    constexpr bool is_atom() const { return !is_cell(); }
    constexpr bool is_direct() const { return (raw_ & noun_detail::POINTER_BIT) == 0; }
    constexpr bool is_indirect() const { return (raw_ & (noun_detail::POINTER_BIT | noun_detail::CELL_BIT)) == noun_detail::POINTER_BIT; }

    // Cell parts. Precondition: is_cell().
    Noun head() const;
    Noun tail() const;
    // The sub-noun at a tree axis (1 = whole, 2 = head, 3 = tail, 2a, 2a+1);
    // nothing when the path runs into an atom or axis is 0.
    std::optional<Noun> slot(std::uint64_t axis) const;

    // Atom value. Each of these answers "nothing"/0/empty for a cell.
    std::optional<std::uint64_t> as_u64() const;   // the value when it fits in 64 bits
    std::uint64_t direct_value() const { return raw_; }  // precondition: is_direct()
    std::size_t met0() const;                      // bit length; 0 for 0
    std::size_t byte_length() const { return (met0() + 7) / 8; }
    std::size_t limb_count() const;                // 64-bit limbs; 0 for 0
    std::uint64_t limb(std::size_t i) const;       // limb i, least significant first; 0 past the end
    bool bit(std::size_t i) const;                 // bit i of the value
    std::vector<std::uint8_t> to_le_bytes() const; // minimal little-endian bytes; empty for 0
    void to_le_bytes(std::uint8_t* out) const;     // writes exactly byte_length() bytes
    mpz_class to_mpz() const;
    // The atom's little-endian bytes as a string (a cord's text; not checked
    // to be UTF-8).
    std::string to_cord() const;

    // Structural hash, O(1): equal nouns have equal hashes in every slab.
    std::uint64_t hash() const;

    // Raw handle, for tables keyed by identity; from_raw takes back only
    // values that raw() gave for a noun whose slab is still alive.
    constexpr std::uint64_t raw() const { return raw_; }
    static constexpr Noun from_raw(std::uint64_t raw) { return Noun(raw); }
    // Same handle (implies structural equality).
    constexpr bool same(Noun o) const { return raw_ == o.raw_; }

    friend bool operator==(Noun a, Noun b);

private:
    friend class NounSlab;
    constexpr explicit Noun(std::uint64_t raw) : raw_(raw) {}
    const noun_detail::Cell* cell_ptr() const;
    const noun_detail::Indirect* indirect_ptr() const;
    std::uint64_t raw_ = 0;
};

// Structural equality, iterative; shared sub-nouns are compared once.
bool noun_equal(Noun a, Noun b);
inline bool operator==(Noun a, Noun b) { return a.raw_ == b.raw_ || noun_equal(a, b); }

// Numeric comparison of two atoms: -1, 0 or 1. Precondition: both atoms.
int atom_compare(Noun a, Noun b);

struct NounHash {
    std::size_t operator()(Noun n) const { return static_cast<std::size_t>(n.hash()); }
};
struct NounEq {
    bool operator()(Noun a, Noun b) const { return a == b; }
};

class NounSlab {
public:
    NounSlab();
    ~NounSlab();
    NounSlab(NounSlab&&) noexcept;
    NounSlab& operator=(NounSlab&&) noexcept;
    NounSlab(const NounSlab&) = delete;
    NounSlab& operator=(const NounSlab&) = delete;

    // Atoms.
    Noun atom(std::uint64_t v);
    Noun atom_from_le_bytes(std::span<const std::uint8_t> bytes);
    Noun atom_from_limbs(std::span<const std::uint64_t> limbs);  // little-endian limbs, zeros allowed
    Noun atom(const mpz_class& v);                                // precondition: v >= 0
    Noun cord(std::string_view text);                             // UTF-8 bytes, first byte least significant

    // Cells and the usual shapes.
    Noun cell(Noun head, Noun tail);
    // Right-nested tuple [a b c] = [a [b c]]; one item is that item; empty is ~.
    Noun tuple(std::initializer_list<Noun> items) { return tuple(std::span<const Noun>(items.begin(), items.size())); }
    Noun tuple(std::span<const Noun> items);
    // List [a [b [c ~]]]; empty is ~.
    Noun list(std::initializer_list<Noun> items) { return list(std::span<const Noun>(items.begin(), items.size())); }
    Noun list(std::span<const Noun> items);

    // A deep copy of a noun of another slab into this one (sharing kept).
    Noun copy(Noun from);

    Noun root() const { return root_; }
    void set_root(Noun n) { root_ = n; }

    // Bytes held by the slab's chunks.
    std::size_t allocated_bytes() const;

    // Building blocks for decoders: an indirect atom filled in place. Call
    // `finish_atom` with the pointer from `begin_atom` after writing all
    // limbs; it normalizes (drops zero top limbs, makes small values direct).
    std::uint64_t* begin_atom(std::size_t limbs);
    Noun finish_atom(std::uint64_t* limbs, std::size_t count);

private:
    void* alloc(std::size_t bytes);
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
    std::uint8_t* cur_ = nullptr;
    std::size_t left_ = 0;
    std::size_t total_ = 0;
    Noun root_{};
};

// Traversal of a noun in pre-order (head before tail) with an explicit stack.
// `visit` returns false to stop early; for_each_noun then returns false.
bool for_each_noun(Noun n, const std::function<bool(Noun)>& visit);

// ---- inline details ---------------------------------------------------------

namespace noun_detail {
struct Cell {
    Noun head;
    Noun tail;
    std::uint64_t hash;
};
struct Indirect {
    std::uint64_t hash;
    std::uint64_t count;  // limbs; >= 1, top limb non-zero, value >= 2^63
    std::uint64_t limbs[1];
};
}  // namespace noun_detail

inline const noun_detail::Cell* Noun::cell_ptr() const {
    return reinterpret_cast<const noun_detail::Cell*>(static_cast<std::uintptr_t>(raw_ & ~(noun_detail::POINTER_BIT | noun_detail::CELL_BIT)));
}
inline const noun_detail::Indirect* Noun::indirect_ptr() const {
    return reinterpret_cast<const noun_detail::Indirect*>(static_cast<std::uintptr_t>(raw_ & ~noun_detail::POINTER_BIT));
}
inline Noun Noun::head() const { return cell_ptr()->head; }
inline Noun Noun::tail() const { return cell_ptr()->tail; }
inline std::uint64_t Noun::hash() const {
    if (is_direct()) return noun_detail::hash_direct(raw_);
    if (is_cell()) return cell_ptr()->hash;
    return indirect_ptr()->hash;
}
inline std::optional<std::uint64_t> Noun::as_u64() const {
    if (is_direct()) return raw_;
    if (is_cell()) return std::nullopt;
    const auto* a = indirect_ptr();
    if (a->count == 1) return a->limbs[0];
    return std::nullopt;
}
inline std::size_t Noun::limb_count() const {
    if (is_direct()) return raw_ == 0 ? 0 : 1;
    if (is_cell()) return 0;
    return indirect_ptr()->count;
}
inline std::uint64_t Noun::limb(std::size_t i) const {
    if (is_direct()) return i == 0 ? raw_ : 0;
    if (is_cell()) return 0;
    const auto* a = indirect_ptr();
    return i < a->count ? a->limbs[i] : 0;
}
inline std::size_t Noun::met0() const {
    std::size_t n = limb_count();
    if (n == 0) return 0;
    std::uint64_t top = limb(n - 1);
    return (n - 1) * 64 + (64 - static_cast<std::size_t>(__builtin_clzll(top)));
}
inline bool Noun::bit(std::size_t i) const { return (limb(i / 64) >> (i % 64)) & 1; }

inline Noun NounSlab::cell(Noun head, Noun tail) {
    auto* c = static_cast<noun_detail::Cell*>(alloc(sizeof(noun_detail::Cell)));
    c->head = head;
    c->tail = tail;
    c->hash = noun_detail::hash_cell(head.hash(), tail.hash());
    return Noun(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(c)) | noun_detail::POINTER_BIT | noun_detail::CELL_BIT);
}
inline void* NounSlab::alloc(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (bytes > left_) {
        std::size_t size = std::max<std::size_t>(bytes, std::min<std::size_t>(std::size_t{1} << 20, std::max<std::size_t>(4096, total_)));
        chunks_.emplace_back(new std::uint8_t[size]);
        cur_ = chunks_.back().get();
        left_ = size;
        total_ += size;
    }
    void* p = cur_;
    cur_ += bytes;
    left_ -= bytes;
    return p;
}

}  // namespace pellacor

template <>
struct std::hash<pellacor::Noun> {
    std::size_t operator()(pellacor::Noun n) const { return static_cast<std::size_t>(n.hash()); }
};
