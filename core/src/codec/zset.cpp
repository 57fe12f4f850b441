/*
 * Orders z-map keys by digest and inserts into z-maps. Each key gets two digests: h decides left
 * or right as in a search tree, h2 decides which node sits above the other as in a heap, and
 * dor_tip compares the keys themselves when digests tie. canonical_zmap_put walks down by h,
 * places the entry, then rebuilds the path upwards, rotating where h2 demands it. Digests go
 * through the hash memo when a scope is active, since the same keys are compared repeatedly.
 */
#include "pellacor/codec/zset.hpp"

#include <array>

#include "pellacor/codec/hash_memo.hpp"

namespace pellacor {

bool dor_tip(Noun a, Noun b) {
    for (;;) {
        if (a == b) return true;
        if (a.is_atom() && b.is_atom()) return atom_compare(a, b) < 0;
        if (a.is_atom() != b.is_atom()) return false;
        // Equal heads cannot decide, so the walk moves on to the tails; otherwise the heads alone
        // settle the result.
        if (a.head() == b.head()) {
            a = a.tail();
            b = b.tail();
        } else {
            a = a.head();
            b = b.head();
        }
    }
}

Result<ZKeyOrder> zkey_order(Noun key) {
    if (auto m = memo_find(MemoKind::KeyOrder, key)) return ZKeyOrder{m->first, m->second};
    PELLACOR_ASSIGN(Hash h, hash_noun_varlen(key));
    ZKeyOrder o{h, hash_ten_cell(h, h)};
    memo_store(MemoKind::KeyOrder, key, {o.h, o.h2});
    return o;
}

// Gives the order of a digest taken as a five-atom tuple without building the noun. The 14 words
// are the count 5, five leaves, and a 0, 1 pair for each of the tuple's four cells; atoms add
// nothing to the shape.
ZKeyOrder zkey_order_of_digest(const Hash& d) {
    // hash_noun_varlen of the tuple: the leaf count, the leaves, then the
    // shape (a cell gives 0, its head's shape, 1, its tail's).
    const std::array<std::uint64_t, 14> words{5, d.d[0], d.d[1], d.d[2], d.d[3], d.d[4], 0, 1, 0, 1, 0, 1, 0, 1};
    const Hash h = hash_varlen(words);
    return ZKeyOrder{h, hash_ten_cell(h, h)};
}

Status zkey_hashable(Noun key) {
    // An explicit stack replaces recursion, so a deeply nested key cannot exhaust the call stack.
    std::vector<Noun> work{key};
    while (!work.empty()) {
        Noun n = work.back();
        work.pop_back();
        if (n.is_cell()) {
            work.push_back(n.tail());
            work.push_back(n.head());
        } else if (!n.as_u64()) {
            return Err(HASH_ATOM_TOO_LARGE);
        }
    }
    return {};
}

bool gor_tip(const ZKeyOrder& a, Noun ka, const ZKeyOrder& b, Noun kb) {
    if (a.h != b.h) return a.h < b.h;
    return dor_tip(ka, kb);
}

bool mor_tip(const ZKeyOrder& a, Noun ka, const ZKeyOrder& b, Noun kb) {
    if (a.h2 != b.h2) return a.h2 < b.h2;
    return dor_tip(ka, kb);
}

namespace {

// A z-map node taken apart: [kv l r] with kv = [k v].
struct MapNode {
    Noun kv;
    Noun l;
    Noun r;
    Noun key() const { return kv.head(); }
    // Belongs to the key in kv: whenever a rebuilt node takes another kv, it must take that
    // entry's order too.
    ZKeyOrder order;
};

// Checks only this node's own shape; l and r are examined when the descent reaches them.
Result<MapNode> read_node(Noun n) {
    if (n.is_atom()) return Err(DECODE_EXPECTED_CELL);
    Noun kv = n.head();
    Noun lr = n.tail();
    if (kv.is_atom() || lr.is_atom()) return Err(DECODE_EXPECTED_CELL);
    PELLACOR_ASSIGN(ZKeyOrder o, zkey_order(kv.head()));
    return MapNode{kv, lr.head(), lr.tail(), o};
}

}  // namespace

Result<Noun> canonical_zmap_put(NounSlab& slab, Noun map, Noun key, Noun value) {
    if (map.is_atom()) {
        // Into ~: the single node needs no ordering, only a key that could be hashed.
        PELLACOR_TRY(zkey_hashable(key));
        return slab.tuple({slab.cell(key, value), Noun(), Noun()});
    }
    PELLACOR_ASSIGN(ZKeyOrder ob, zkey_order(key));
    std::vector<std::pair<MapNode, bool>> path;  // ancestors, and whether we went left
    MapNode sub;
    Noun cur = map;
    for (;;) {
        if (cur.is_atom()) {
            sub = MapNode{slab.cell(key, value), Noun(), Noun(), ob};
            break;
        }
        PELLACOR_ASSIGN(MapNode n, read_node(cur));
        // Comparing digests first spares most full key comparisons, and the key test keeps two
        // keys with equal digests apart.
        if (n.order.h == ob.h && n.key() == key) {
            // The same value is already stored, so the original map is returned and the collected
            // path is dropped.
            if (n.kv.tail() == value) return map;
            sub = MapNode{slab.cell(key, value), n.l, n.r, ob};
            break;
        }
        bool left = gor_tip(ob, key, n.order, n.key());
        cur = left ? n.l : n.r;
        path.emplace_back(n, left);
    }
    // From the deepest ancestor up, sub is the finished subtree and p its parent. If p stays on
    // top, only its child changes. Otherwise sub is rotated above it: on the left, p = [P sub C]
    // with sub = [S A B] becomes [S A [P B C]]. The sequence A S B P C is unchanged, so the search
    // order by h survives.
    for (std::size_t i = path.size(); i-- > 0;) {
        const auto& [p, left] = path[i];
        bool keep = mor_tip(p.order, p.key(), sub.order, sub.key());
        if (left) {
            if (keep)
                sub = MapNode{p.kv, slab.tuple({sub.kv, sub.l, sub.r}), p.r, p.order};
            else
                sub = MapNode{sub.kv, sub.l, slab.tuple({p.kv, sub.r, p.r}), sub.order};
        } else {
            if (keep)
                sub = MapNode{p.kv, p.l, slab.tuple({sub.kv, sub.l, sub.r}), p.order};
            else
                sub = MapNode{sub.kv, slab.tuple({p.kv, p.l, sub.l}), sub.r, sub.order};
        }
    }
    return slab.tuple({sub.kv, sub.l, sub.r});
}

}  // namespace pellacor
