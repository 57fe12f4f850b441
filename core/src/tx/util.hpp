#pragma once
// Small helpers shared by the transaction-model sources.

#include <cstdint>
#include <string_view>

#include "pellacor/codec/codec.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/noun/noun.hpp"

namespace pellacor::tx {

// hash_noun_varlen of the atom 0: the digest of the leaf ~.
const Hash& null_leaf_digest();

// A tree node [elem l r] as hashed: hash_ten_cell(e, hash_ten_cell(l, r)),
// the pair of two empty subtrees being a constant.
Hash tree_node_digest(const Hash& e, const Hash& l, const Hash& r);

// The digest of a hashable; the zero digest when a leaf cannot be hashed.
Hash digest_or_zero(const Hashable& h);

// True when `n` is a list ending in the atom 0.
bool is_null_list(Noun n);

// The cord of a text of at most 8 bytes as a number.
std::uint64_t cord_u64(std::string_view text);

// The z-set of digests as a hashable: each element is its hash variant.
template <class Set>
Hashable digest_set_hashable(const Set& s) {
    return s.to_hashable([](const Hash& h) { return Hashable::hash(h); });
}

}  // namespace pellacor::tx

namespace pellacor::tx {

// Field i of a right-nested record of k fields, decoded as T; the codec's
// texts ("Custom error: not a cell", "Failed to decode field <name>: …").
template <class T>
Result<T> read_field(Noun n, std::string_view name, std::size_t i, std::size_t k) {
    PELLACOR_ASSIGN(Noun item, noun_slot(n, record_axis(i, k)));
    auto r = from_noun<T>(item);
    if (!r.ok()) return decode_field_error(name, r.error());
    return std::move(r).value();
}

}  // namespace pellacor::tx

namespace pellacor::tx {

// "<part>: expected cell, found <noun>" for a walk that needs a cell.
Error shape_error(std::string_view part, Noun found);

// A short text form of a noun: atoms in decimal, cells as [a b] (long forms
// cut with "…").
std::string noun_text(Noun n);

}  // namespace pellacor::tx
