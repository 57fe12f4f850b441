#pragma once
// The Tip5 hash over the Goldilocks field, digests and their text form.
//
//   Hash d = hash_varlen(std::vector<Belt>{1, 2, 3});
//   std::string text = d.to_b58();                  // base58, at most 55 chars
//   Result<Hash> back = Hash::from_b58(text);        // same five elements
//   Result<Hash> h = hash_noun_varlen(noun);         // fails on atoms >= 2^64
//
// The sponge state holds Montgomery forms (x * 2^64 mod p); digests and
// inputs are plain field values. Nothing here allocates big integers except
// the numeric form of a digest (to_ubig / from_ubig).

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#include "pellacor/common/result.hpp"
#include "pellacor/crypto/belt.hpp"
#include "pellacor/noun/noun.hpp"

namespace pellacor {

// ---- digests ----------------------------------------------------------------

// A Tip5 digest: five field elements d0 … d4. Elements produced by hashing
// are below p; a digest read from a noun or text may hold any 64-bit values
// (text parsing lets d4 reach 2^64 - 1).
struct Hash {
    std::array<std::uint64_t, 5> d{};

    // V = d0 + d1*p + d2*p^2 + d3*p^3 + d4*p^4.
    mpz_class to_ubig() const;
    // Base58 (Bitcoin alphabet, no checksum) of V's minimal big-endian bytes;
    // the zero digest is "1".
    std::string to_b58() const;
    // Errors: "Invalid base58: Invalid base58: <detail>" for a character
    // outside the alphabet, "Hash value too large: Value too large to fit in
    // u64" when V div p^4 does not fit in 64 bits. "" and "1…1" give zero.
    static Result<Hash> from_b58(std::string_view text);
    // V as given by a big integer (0 <= V); the same "too large" error.
    static Result<Hash> from_ubig(const mpz_class& v);

    bool is_zero() const { return (d[0] | d[1] | d[2] | d[3] | d[4]) == 0; }

    // The noun [d0 d1 d2 d3 d4] in `slab`.
    Noun to_noun(NounSlab& slab) const;
    // Reads a 5-tuple of atoms below 2^64. Errors: "Expected cell, found atom",
    // "Expected atom, found cell", "Custom error: Atom too large for u64".
    static Result<Hash> from_noun(Noun n);

    friend bool operator==(const Hash&, const Hash&) = default;
    // Orders by V; digests with equal V but different elements (possible only
    // with elements at or above p) fall back to comparing d4 first.
    friend std::strong_ordering operator<=>(const Hash& a, const Hash& b);
};

// ---- the permutation and the sponges ----------------------------------------

namespace tip5 {
inline constexpr int STATE_SIZE = 16;
inline constexpr int RATE = 10;
inline constexpr int DIGEST_SIZE = 5;
inline constexpr int ROUNDS = 7;
using State = std::array<std::uint64_t, STATE_SIZE>;

// The Tip5 permutation on a state of Montgomery forms. Runs the fastest
// implementation the processor has, chosen once on first use; every one
// gives the same results.
void permute(State& s);
// The same permutation with no memory access that depends on the state: the
// byte S-box is computed arithmetically, or selected inside vector registers
// where the processor has byte permutes. Use it when the hashed data is
// secret. Same results as `permute`.
void permute_ct(State& s);
}  // namespace tip5

// Sponge over any number of elements (variable-length domain): pads with 1
// then 0s to a multiple of 10, absorbs by overwriting s[0..9].
Hash hash_varlen(std::span<const std::uint64_t> input);
// The same sponge with the constant-time permutation (for secret inputs).
Hash hash_varlen_ct(std::span<const std::uint64_t> input);
// Exactly ten elements (fixed-length domain, capacity set to Montgomery 1).
Hash hash_10(const std::array<std::uint64_t, 10>& input);
// hash_10 of a list that must have ten elements; otherwise
// "hash_10 expects exactly 10 elements, got <n>".
Result<Hash> hash_10_checked(std::span<const std::uint64_t> input);
// hash_10(a0..a4, b0..b4).
Hash hash_ten_cell(const Hash& a, const Hash& b);

// Noun to digest: hash_varlen of (leaf count, leaves in pre-order, Dyck word
// of the shape). Error: "atom too large to hash: more than 64 bits".
Result<Hash> hash_noun_varlen(Noun n);
// The text of that error.
inline constexpr const char* HASH_ATOM_TOO_LARGE = "atom too large to hash: more than 64 bits";
// hash_noun_varlen of a single atom (no slab needed).
Hash hash_atom(std::uint64_t a);

// The digest of a noun read as a "value" tree: an atom hashes as its leaf,
// a cell as hash_ten_cell of its head's and tail's digests. Iterative, so a
// deep noun is fine. Same error as hash_noun_varlen.
Result<Hash> hash_noun_tree(Noun n);

// ---- hashables --------------------------------------------------------------

// What a record hashes: a leaf noun, an already computed digest, a pair or a
// list. Cheap to copy (shared, immutable nodes). A leaf made from a Noun
// handle refers into that noun's slab, which must outlive every use of the
// hashable; the atom and text constructors need no slab.
class Hashable {
public:
    enum class Kind { Leaf, Digest, Pair, List };

    // The leaf of the atom 0 (~).
    Hashable();

    static Hashable leaf(Noun n);
    static Hashable leaf_from_atom(std::uint64_t a);
    static Hashable leaf_from_tas(std::string_view text);
    static Hashable null() { return leaf_from_atom(0); }
    static Hashable hash(const Hash& d);
    static Hashable cell(Hashable a, Hashable b);
    static Hashable triple(Hashable a, Hashable b, Hashable c);
    // [h1 [h2 … [hn-1 hn]]]; one item is that item; empty is the null leaf.
    static Hashable cell_chain(std::vector<Hashable> items);
    static Hashable list(std::vector<Hashable> items);

    Kind kind() const;
    // Leaf: the noun. Digest: the digest. Pair: head()/tail(). List: items().
    Noun leaf_noun() const;
    const Hash& digest() const;
    const Hashable& head() const;
    const Hashable& tail() const;
    const std::vector<Hashable>& items() const;

    // Noun form: leaf = ["leaf" noun], hash = ["hash" d], list = ["list" items…~],
    // pair = [a b].
    Noun to_noun(NounSlab& slab) const;

    struct Node;

private:
    explicit Hashable(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
    std::shared_ptr<const Node> node_;
};

// The digest of a hashable. Iterative. Fails only when a leaf holds an atom
// of more than 64 bits (HASH_ATOM_TOO_LARGE).
Result<Hash> hash_hashable(const Hashable& h);

// The cords of the hashable tags.
inline constexpr std::uint64_t TAG_LEAF = 1717658988;  // "leaf"
inline constexpr std::uint64_t TAG_HASH = 1752392040;  // "hash"
inline constexpr std::uint64_t TAG_LIST = 1953720684;  // "list"

}  // namespace pellacor
