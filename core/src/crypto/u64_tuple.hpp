#pragma once
// Reading a right-nested tuple of n atoms that each fit in 64 bits.

#include <cstdint>
#include <span>

#include "pellacor/common/result.hpp"
#include "pellacor/noun/noun.hpp"

namespace pellacor {

inline Status read_u64_tuple(Noun n, std::span<std::uint64_t> out) {
    Noun cur = n;
    for (std::size_t i = 0; i < out.size(); ++i) {
        Noun item = cur;
        if (i + 1 < out.size()) {
            if (!cur.is_cell()) return Err("Expected cell, found atom");
            item = cur.head();
            cur = cur.tail();
        }
        if (!item.is_atom()) return Err("Expected atom, found cell");
        auto v = item.as_u64();
        if (!v) return Err("Custom error: Atom too large for u64");
        out[i] = *v;
    }
    return {};
}

}  // namespace pellacor
