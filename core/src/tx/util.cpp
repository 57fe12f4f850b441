/*
 * Provides the digests from which trees are hashed bottom-up, along with small noun and text
 * helpers. An empty subtree contributes null_leaf_digest, which tree_node_digest also uses to
 * recognise a node without children. Walks that meet an atom where a cell is needed report it
 * through shape_error, which quotes the noun by way of noun_text.
 */
#include "util.hpp"

namespace pellacor::tx {

const Hash& null_leaf_digest() {
    static const Hash h = hash_atom(0);
    return h;
}

Hash tree_node_digest(const Hash& e, const Hash& l, const Hash& r) {
    static const Hash empty_children = hash_ten_cell(null_leaf_digest(), null_leaf_digest());
    // A shortcut only: the constant equals what hashing the two empty digests would give.
    const bool leaf_node = l == null_leaf_digest() && r == null_leaf_digest();
    return hash_ten_cell(e, leaf_node ? empty_children : hash_ten_cell(l, r));
}

Hash digest_or_zero(const Hashable& h) {
    auto r = hash_hashable(h);
    return r.ok() ? *r : Hash{};
}

bool is_null_list(Noun n) {
    while (n.is_cell()) n = n.tail();
    return n.same(Noun());
}

std::uint64_t cord_u64(std::string_view text) {
    std::uint64_t v = 0;
    // The first byte is the lowest: "ab" gives 0x61 + (0x62 << 8) = 25185. Bytes past the eighth
    // are ignored.
    for (std::size_t i = 0; i < text.size() && i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    return v;
}

}  // namespace pellacor::tx

namespace pellacor::tx {

std::string noun_text(Noun n) {
    constexpr std::size_t LIMIT = 200;
    std::string out;
    struct Item {
        Noun n;
        int stage;  // 0 open, 1 between, 2 close
    };
    std::vector<Item> work{{n, 0}};
    // The limit is tested between items, so one long atom can carry the text past it.
    while (!work.empty() && out.size() < LIMIT) {
        Item it = work.back();
        work.pop_back();
        if (it.stage == 1) {
            out += ' ';
            continue;
        }
        if (it.stage == 2) {
            out += ']';
            continue;
        }
        if (it.n.is_atom()) {
            out += it.n.to_mpz().get_str();
            continue;
        }
        out += '[';
        // Pushed in reverse, so the head is popped first: [1 2] prints "[", "1", " ", "2", "]".
        work.push_back({Noun(), 2});
        work.push_back({it.n.tail(), 0});
        work.push_back({Noun(), 1});
        work.push_back({it.n.head(), 0});
    }
    if (!work.empty()) out += "…";
    return out;
}

Error shape_error(std::string_view part, Noun found) {
    return Err(std::string(part) + ": expected cell, found " + noun_text(found));
}

}  // namespace pellacor::tx
