/*
 * Builds atoms and cells in a slab and reads, compares and walks them through small handles. A
 * value up to DIRECT_MAX sits in the handle itself; a larger atom is an Indirect in slab memory,
 * holding a limb count, a hash and little-endian limbs. The atom builders end in one normal form,
 * without high zero limbs and direct whenever the value fits, and equality and ordering rely on
 * it. Walks over cells keep their own stack instead of recursing, so deep nouns do not exhaust the
 * call stack.
 */
#include "pellacor/noun/noun.hpp"

#include <unordered_map>
#include <utility>

namespace pellacor {

using noun_detail::Cell;
using noun_detail::Indirect;

namespace {

// Seeding with the count and chaining through mix64 makes the result depend on both length and
// limb order. Equal limbs must give equal hashes, because equality rejects on a mismatch.
std::uint64_t hash_limbs(const std::uint64_t* limbs, std::size_t count) {
    std::uint64_t h = 0x452821e638d01377ULL ^ count;
    for (std::size_t i = 0; i < count; ++i) h = noun_detail::mix64(h ^ limbs[i]) + 0x9e3779b97f4a7c15ULL;
    return noun_detail::mix64(h);
}

bool atoms_equal(Noun a, Noun b) {
    if (a.raw() == b.raw()) return true;
    if (!a.is_indirect() || !b.is_indirect()) return false;  // normalized: a direct never equals an indirect
    std::size_t n = a.limb_count();
    // Differing hashes prove the atoms differ; matching ones prove nothing, so the limbs are still
    // compared.
    if (n != b.limb_count() || a.hash() != b.hash()) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (a.limb(i) != b.limb(i)) return false;
    return true;
}

// A direct-mapped cache of (cell, cell) handle pairs already scheduled for
// comparison. Losing an entry only costs time; a hit lets a walk over shared
// sub-nouns skip a pair whose comparison is done or still on the stack.
class PairCache {
public:
    // The {0, 0} filler cannot cause a false hit, because noun_equal skips pairs with identical
    // handles before asking.
    PairCache() : slots_(SIZE, {0, 0}) {}
    // True when the pair was seen; records it otherwise.
    bool seen(std::uint64_t a, std::uint64_t b) {
        // Multiplying only b keeps the mix asymmetric, so (a, b) and (b, a) are not forced into
        // the same slot.
        auto& s = slots_[noun_detail::mix64(a ^ (b * 0x9e3779b97f4a7c15ULL)) & (SIZE - 1)];
        if (s.first == a && s.second == b) return true;
        s = {a, b};
        return false;
    }

private:
    static constexpr std::size_t SIZE = std::size_t{1} << 16;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> slots_;
};

}  // namespace

// ---- slab ---------------------------------------------------------------------

NounSlab::NounSlab() = default;
NounSlab::~NounSlab() = default;
NounSlab::NounSlab(NounSlab&& o) noexcept
    : chunks_(std::move(o.chunks_)), cur_(o.cur_), left_(o.left_), total_(o.total_), root_(o.root_) {
    // The source must drop its allocation cursor, or its next atom would be written into a chunk
    // that now belongs to the new slab.
    o.cur_ = nullptr;
    o.left_ = 0;
    o.total_ = 0;
    o.root_ = Noun();
}
NounSlab& NounSlab::operator=(NounSlab&& o) noexcept {
    if (this != &o) {
        chunks_ = std::move(o.chunks_);
        cur_ = o.cur_;
        left_ = o.left_;
        total_ = o.total_;
        root_ = o.root_;
        o.cur_ = nullptr;
        o.left_ = 0;
        o.total_ = 0;
        o.root_ = Noun();
    }
    return *this;
}

std::size_t NounSlab::allocated_bytes() const { return total_; }

// Hands out raw limb space whose count and hash stay unset until finish_atom, so the caller fills
// every limb and then calls it. Indirect already contains one limb, hence limbs - 1: three limbs
// add 16 bytes to its size.
std::uint64_t* NounSlab::begin_atom(std::size_t limbs) {
    auto* a = static_cast<Indirect*>(alloc(sizeof(Indirect) + (limbs ? limbs - 1 : 0) * sizeof(std::uint64_t)));
    return a->limbs;
}

// Normalizes and seals an atom. `limbs` must be the pointer begin_atom returned, since the header
// is found by stepping back from it; `count` may be lowered here when high limbs are zero.
Noun NounSlab::finish_atom(std::uint64_t* limbs, std::size_t count) {
    while (count > 0 && limbs[count - 1] == 0) --count;
    if (count == 0) return Noun();
    if (count == 1 && limbs[0] <= Noun::DIRECT_MAX) return Noun(limbs[0]);
    auto* a = reinterpret_cast<Indirect*>(reinterpret_cast<std::uint8_t*>(limbs) - offsetof(Indirect, limbs));
    a->count = count;
    a->hash = hash_limbs(limbs, count);
    return Noun(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(a)) | noun_detail::POINTER_BIT);
}

Noun NounSlab::atom(std::uint64_t v) {
    if (v <= Noun::DIRECT_MAX) return Noun(v);
    std::uint64_t* l = begin_atom(1);
    l[0] = v;
    return finish_atom(l, 1);
}

// Trimming first means a value that fits a direct handle takes no slab memory.
Noun NounSlab::atom_from_limbs(std::span<const std::uint64_t> limbs) {
    std::size_t n = limbs.size();
    while (n > 0 && limbs[n - 1] == 0) --n;
    if (n == 0) return Noun();
    if (n == 1 && limbs[0] <= Noun::DIRECT_MAX) return Noun(limbs[0]);
    std::uint64_t* l = begin_atom(n);
    std::memcpy(l, limbs.data(), n * sizeof(std::uint64_t));
    return finish_atom(l, n);
}

Noun NounSlab::atom_from_le_bytes(std::span<const std::uint8_t> bytes) {
    std::size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == 0) --n;
    if (n <= 8) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
        return atom(v);
    }
    // Rounds up to whole limbs: nine bytes need two, the second holding just byte 8. Assembling by
    // shifts keeps the result independent of host byte order.
    std::size_t limbs = (n + 7) / 8;
    std::uint64_t* l = begin_atom(limbs);
    for (std::size_t k = 0; k < limbs; ++k) {
        std::uint64_t v = 0;
        for (std::size_t j = 0; j < 8 && 8 * k + j < n; ++j) v |= std::uint64_t{bytes[8 * k + j]} << (8 * j);
        l[k] = v;
    }
    return finish_atom(l, limbs);
}

Noun NounSlab::atom(const mpz_class& v) {
    // Zero and negative values both become atom 0.
    if (mpz_sgn(v.get_mpz_t()) <= 0) return Noun();
    std::size_t bits = mpz_sizeinbase(v.get_mpz_t(), 2);
    std::size_t limbs = (bits + 63) / 64;
    std::uint64_t* l = begin_atom(limbs);
    std::size_t written = 0;
    // Order -1 writes the least significant limb first, matching the Indirect layout, with native
    // byte order inside each limb.
    mpz_export(l, &written, -1, sizeof(std::uint64_t), 0, 0, v.get_mpz_t());
    for (std::size_t i = written; i < limbs; ++i) l[i] = 0;
    return finish_atom(l, limbs);
}

Noun NounSlab::cord(std::string_view text) {
    return atom_from_le_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Nests to the right without a terminator: a, b, c gives [a [b c]], one item gives itself, and
// none gives atom 0.
Noun NounSlab::tuple(std::span<const Noun> items) {
    if (items.empty()) return Noun();
    Noun acc = items.back();
    for (std::size_t i = items.size() - 1; i-- > 0;) acc = cell(items[i], acc);
    return acc;
}

// Unlike tuple, ends in atom 0: a, b gives [a [b 0]], and an empty list is 0 itself.
Noun NounSlab::list(std::span<const Noun> items) {
    Noun acc;
    for (std::size_t i = items.size(); i-- > 0;) acc = cell(items[i], acc);
    return acc;
}

// Rebuilds a noun in this slab. The memo maps source handles to their copies, so a sub-noun shared
// in the source is copied once and stays shared; without it, heavy sharing would blow up into a
// full tree.
Noun NounSlab::copy(Noun from) {
    if (from.is_direct()) return from;
    std::unordered_map<std::uint64_t, Noun> memo;
    struct Frame {
        Noun n;
        bool expanded;
    };
    std::vector<Frame> stack{{from, false}};
    std::vector<Noun> out;
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (!f.expanded) {
            if (f.n.is_direct()) {
                out.push_back(f.n);
                continue;
            }
            auto it = memo.find(f.n.raw());
            if (it != memo.end()) {
                out.push_back(it->second);
                continue;
            }
            if (f.n.is_indirect()) {
                const Indirect* a = f.n.indirect_ptr();
                Noun c = atom_from_limbs({a->limbs, a->count});
                memo.emplace(f.n.raw(), c);
                out.push_back(c);
                continue;
            }
            stack.push_back({f.n, true});
            stack.push_back({f.n.tail(), false});
            stack.push_back({f.n.head(), false});
        } else {
            Noun t = out.back();
            out.pop_back();
            Noun h = out.back();
            out.pop_back();
            Noun c = cell(h, t);
            // Recorded only once both halves exist. Heads finish before tails start, so a later
            // occurrence of this cell finds the entry.
            memo.emplace(f.n.raw(), c);
            out.push_back(c);
        }
    }
    return out.back();
}

// ---- atoms --------------------------------------------------------------------

std::optional<Noun> Noun::slot(std::uint64_t axis) const {
    if (axis == 0) return std::nullopt;
    Noun n = *this;
    int depth = 63 - __builtin_clzll(axis);
    for (int i = depth - 1; i >= 0; --i) {
        if (!n.is_cell()) return std::nullopt;
        n = ((axis >> i) & 1) ? n.tail() : n.head();
    }
    return n;
}

// `out` must have room for byte_length() bytes; no terminator is written.
void Noun::to_le_bytes(std::uint8_t* out) const {
    std::size_t n = byte_length();
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(limb(i / 8) >> (8 * (i % 8)));
}

std::vector<std::uint8_t> Noun::to_le_bytes() const {
    std::vector<std::uint8_t> out(byte_length());
    to_le_bytes(out.data());
    return out;
}

// Trailing zero bytes given to cord() do not come back, since they are high zeros of the number.
std::string Noun::to_cord() const {
    std::string s(byte_length(), '\0');
    to_le_bytes(reinterpret_cast<std::uint8_t*>(s.data()));
    return s;
}

mpz_class Noun::to_mpz() const {
    mpz_class r;
    if (is_direct()) {
        std::uint64_t v = raw_;
        mpz_import(r.get_mpz_t(), 1, -1, sizeof v, 0, 0, &v);
    } else if (is_indirect()) {
        const Indirect* a = indirect_ptr();
        mpz_import(r.get_mpz_t(), a->count, -1, sizeof(std::uint64_t), 0, 0, a->limbs);
    }
    return r;
}

// With no high zero limbs, more limbs means a larger value; on a tie, the most significant
// differing limb decides.
int atom_compare(Noun a, Noun b) {
    std::size_t na = a.limb_count(), nb = b.limb_count();
    if (na != nb) return na < nb ? -1 : 1;
    for (std::size_t i = na; i-- > 0;) {
        std::uint64_t x = a.limb(i), y = b.limb(i);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// ---- equality and traversal ---------------------------------------------------------

bool noun_equal(Noun a, Noun b) {
    if (a.raw() == b.raw()) return true;
    if (a.is_cell() != b.is_cell()) return false;
    if (!a.is_cell()) return atoms_equal(a, b);
    if (a.hash() != b.hash()) return false;
    // Equality is the conjunction of the pair comparisons below; a pair met a
    // second time (shared sub-nouns) adds nothing, so large walks skip it.
    constexpr std::size_t DEDUP_AFTER = 4096;
    std::optional<PairCache> seen;
    std::size_t steps = 0;
    std::vector<std::pair<Noun, Noun>> stack{{a, b}};
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        if (x.raw() == y.raw()) continue;
        if (x.is_cell() != y.is_cell()) return false;
        if (!x.is_cell()) {
            if (!atoms_equal(x, y)) return false;
            continue;
        }
        if (x.hash() != y.hash()) return false;
        if (++steps > DEDUP_AFTER) {
            // Created on first need, as its 65536 slots of 16 bytes take 1 MiB that small
            // comparisons should not pay for.
            if (!seen) seen.emplace();
            if (seen->seen(x.raw(), y.raw())) continue;
        }
        stack.emplace_back(x.tail(), y.tail());
        stack.emplace_back(x.head(), y.head());
    }
    return true;
}

// Visits a noun before its head, and the head before the tail, counting shared sub-nouns at each
// occurrence. A false from `visit` stops the walk at once, which lets a caller enforce a budget.
bool for_each_noun(Noun n, const std::function<bool(Noun)>& visit) {
    std::vector<Noun> stack{n};
    while (!stack.empty()) {
        Noun x = stack.back();
        stack.pop_back();
        if (!visit(x)) return false;
        if (x.is_cell()) {
            stack.push_back(x.tail());
            stack.push_back(x.head());
        }
    }
    return true;
}

}  // namespace pellacor
