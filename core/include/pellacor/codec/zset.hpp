#pragma once
// Z-sets and z-maps: the chain's keyed collections.
//
// A collection is a treap over the Tip5 digests of its keys' nouns:
//   gor-tip: a before b when V(H(a)) < V(H(b)), H = hash_noun_varlen;
//   mor-tip: a has priority over b when V(H2(a)) < V(H2(b)),
//            H2 = hash_ten_cell(H, H);
// ties (equal digests) fall back to dor-tip on the key nouns. In-order the
// keys ascend by gor-tip and every node has priority over the nodes below it,
// so for given contents there is one shape, one noun and one hash whatever
// the insertion order.
//
// Nouns: z-set ~ or [n l r]; z-map ~ or [[k v] l r]. Decoding keeps the tree
// exactly as received (no re-balancing), so a blob is never reordered; `put`
// and `erase` then follow the insertion and deletion rules on that tree.
//
//   ZSet<Hash> s;
//   s.put(digest);                              // Status: fails only when a
//   ZMap<Hash, std::uint64_t> m;                // key noun holds an atom
//   m.put(name, 42);                            // of more than 64 bits
//   for (auto& [k, v] : m.tap()) …              // ascending gor-tip order
//   Noun n = to_noun(m, slab);
//   Hashable h = m.to_hashable([](const Hash& k) { return Hashable::hash(k); },
//                              [](std::uint64_t v) { return Hashable::leaf_from_atom(v); });
//
// All walks are iterative: a received degenerate tree of any depth is fine.

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "pellacor/codec/codec.hpp"

namespace pellacor {

// dor-tip: equal nouns are "before"; atoms compare numerically; cells by
// head, then by tail when the heads are equal; an atom and a cell are not
// before each other either way.
bool dor_tip(Noun a, Noun b);

// The two ordering digests of a key.
struct ZKeyOrder {
    Hash h;   // H(key)
    Hash h2;  // hash_ten_cell(H, H)
};
Result<ZKeyOrder> zkey_order(Noun key);
// Fails exactly when zkey_order would (an atom of more than 64 bits), with
// the same error, without hashing.
Status zkey_hashable(Noun key);

// a before b in gor-tip order (ties by dor-tip on the key nouns).
bool gor_tip(const ZKeyOrder& a, Noun ka, const ZKeyOrder& b, Noun kb);
// a has priority over b in mor-tip order (ties by dor-tip).
bool mor_tip(const ZKeyOrder& a, Noun ka, const ZKeyOrder& b, Noun kb);

// Insertion on the noun of a z-map whose keys and values are arbitrary
// nouns: returns the new map noun, built in `slab` (which must hold `map`,
// `key` and `value`). Errors: "Expected cell, found atom" for a malformed
// node, the hashing error for a key with an atom of more than 64 bits.
Result<Noun> canonical_zmap_put(NounSlab& slab, Noun map, Noun key, Noun value);

// Whether a key's noun can be hashed for ordering: fails exactly as
// zkey_hashable on the key's noun would. A key type that can tell without
// building its noun specialises this.
template <class K>
struct ZKeyHashable {
    static Status check(const K& key) {
        NounSlab s;
        return zkey_hashable(to_noun(key, s));
    }
};

// Numbers and digests are atoms of at most 64 bits.
template <>
struct ZKeyHashable<std::uint64_t> {
    static Status check(std::uint64_t) { return {}; }
};
template <>
struct ZKeyHashable<Hash> {
    static Status check(const Hash&) { return {}; }
};

// The ordering digests of a typed key: by default those of its noun,
// through the operation's hash memo. A key type whose noun has a fixed shape
// specialises this to hash its words directly.
template <class K>
struct ZKeyOrderOf {
    static Result<ZKeyOrder> of(const K& key) {
        NounSlab s;
        return zkey_order(to_noun(key, s));
    }
};

// A digest's noun is the 5-tuple [d0 [d1 [d2 [d3 d4]]]].
ZKeyOrder zkey_order_of_digest(const Hash& h);
template <>
struct ZKeyOrderOf<Hash> {
    static Result<ZKeyOrder> of(const Hash& h) { return zkey_order_of_digest(h); }
};

namespace zdetail {
struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
};
}  // namespace zdetail

// The collection behind ZSet (V = zdetail::Empty) and ZMap.
template <class K, class V, bool IsMap>
class ZTree {
public:
    using Entry = std::conditional_t<IsMap, std::pair<K, V>, K>;

    std::size_t size() const { return size_; }
    bool empty() const { return root_ < 0; }

    // Entries in ascending gor-tip order (in-order walk of the tree).
    std::vector<Entry> tap() const {
        std::vector<Entry> out;
        out.reserve(size_);
        walk_in_order([&](int id) {
            if constexpr (IsMap)
                out.emplace_back(nodes_[id].key, nodes_[id].value);
            else
                out.push_back(nodes_[id].key);
        });
        return out;
    }

    // Visits the entries in ascending gor-tip order without copying them:
    // f(key, value) for a z-map, f(key) for a z-set.
    template <class F>
    void for_each(F f) const {
        walk_in_order([&](int id) {
            if constexpr (IsMap)
                f(static_cast<const K&>(nodes_[id].key), static_cast<const V&>(nodes_[id].value));
            else
                f(static_cast<const K&>(nodes_[id].key));
        });
    }

    // True when the tree was built by put and erase alone, so that its shape
    // is the canonical one for its keys; false for a (non-empty) tree read
    // from a noun, whose shape is the received one.
    bool is_canonical() const { return canonical_; }

    // Pointers to the entries in that order ([key, value] pairs of a z-map,
    // keys of a z-set), valid while the tree is not changed.
    auto refs() const {
        using Ref = std::conditional_t<IsMap, std::pair<const K*, const V*>, const K*>;
        std::vector<Ref> out;
        out.reserve(size_);
        walk_in_order([&](int id) {
            if constexpr (IsMap)
                out.emplace_back(&nodes_[id].key, &nodes_[id].value);
            else
                out.push_back(&nodes_[id].key);
        });
        return out;
    }

    bool contains(const K& key) const { return find_node(key) >= 0; }

    // Removes `key` (a missing key changes nothing).
    Status erase(const K& key) {
        PELLACOR_ASSIGN(Probe p, probe(key));
        if (p.found < 0) return {};
        int merged = merge(nodes_[p.found].left, nodes_[p.found].right);
        if (p.path.empty())
            root_ = merged;
        else if (p.path.back().second)
            nodes_[p.path.back().first].left = merged;
        else
            nodes_[p.path.back().first].right = merged;
        release(p.found);
        return {};
    }

    // The tree's noun: ~, or [n l r] / [[k v] l r].
    Noun to_noun(NounSlab& slab) const {
        return fold<Noun>(
            Noun(),
            [&](const Node& n, Noun l, Noun r) {
                Noun entry;
                if constexpr (IsMap)
                    entry = slab.cell(pellacor::to_noun(n.key, slab), pellacor::to_noun(n.value, slab));
                else
                    entry = pellacor::to_noun(n.key, slab);
                return slab.tuple({entry, l, r});
            });
    }

    // Reads a tree as received: any atom is the empty tree.
    static Result<ZTree> from_noun(Noun n) {
        ZTree t;
        t.canonical_ = n.is_atom();
        struct Frame {
            Noun n;
            int parent;
            bool left;
        };
        std::vector<Frame> stack{{n, -1, false}};
        while (!stack.empty()) {
            Frame f = stack.back();
            stack.pop_back();
            if (f.n.is_atom()) continue;
            PELLACOR_ASSIGN(Noun entry, noun_slot(f.n, 2));
            PELLACOR_ASSIGN(Noun l, noun_slot(f.n, 6));
            PELLACOR_ASSIGN(Noun r, noun_slot(f.n, 7));
            Node node;
            if constexpr (IsMap) {
                if (entry.is_atom()) return Err(DECODE_EXPECTED_CELL);
                PELLACOR_ASSIGN(node.key, pellacor::from_noun<K>(entry.head()));
                PELLACOR_ASSIGN(node.value, pellacor::from_noun<V>(entry.tail()));
            } else {
                PELLACOR_ASSIGN(node.key, pellacor::from_noun<K>(entry));
            }
            int id = t.allocate(std::move(node));
            if (f.parent < 0)
                t.root_ = id;
            else if (f.left)
                t.nodes_[f.parent].left = id;
            else
                t.nodes_[f.parent].right = id;
            stack.push_back({r, id, false});
            stack.push_back({l, id, true});
        }
        return t;
    }

    // The hashable of the same shape: ~ is the null leaf, a node the triple
    // [entry l r], a z-map entry the pair [key value].
    template <class KeyFn, class ValueFn = std::nullptr_t>
    Hashable to_hashable(KeyFn key_fn, ValueFn value_fn = nullptr) const {
        return fold<Hashable>(Hashable::null(), [&](const Node& n, Hashable l, Hashable r) {
            Hashable entry;
            if constexpr (IsMap)
                entry = Hashable::cell(key_fn(n.key), value_fn(n.value));
            else
                entry = key_fn(n.key);
            return Hashable::triple(std::move(entry), std::move(l), std::move(r));
        });
    }

    // Post-order fold over the tree as held: `empty` for ~, and for a node
    // combine(key, l, r) (z-set) or combine(key, value, l, r) (z-map).
    template <class R, class F>
    R fold_entries(R empty, F combine) const {
        return fold<R>(std::move(empty), [&](const Node& n, R l, R r) {
            if constexpr (IsMap)
                return combine(n.key, n.value, std::move(l), std::move(r));
            else
                return combine(n.key, std::move(l), std::move(r));
        });
    }

    // Equal nouns: the same shape, node by node the same entry. Walked on
    // both trees at once, building no more than one entry's nouns at a time.
    friend bool operator==(const ZTree& a, const ZTree& b) {
        if (a.size_ != b.size_) return false;
        std::vector<std::pair<int, int>> work{{a.root_, b.root_}};
        while (!work.empty()) {
            auto [x, y] = work.back();
            work.pop_back();
            if ((x < 0) != (y < 0)) return false;
            if (x < 0) continue;
            const Node& n = a.nodes_[x];
            const Node& m = b.nodes_[y];
            if (!keys_equal(n.key, m.key) || !values_equal(n.value, m.value)) return false;
            work.emplace_back(n.left, m.left);
            work.emplace_back(n.right, m.right);
        }
        return true;
    }

protected:
    struct Node {
        K key{};
        V value{};
        int left = -1;
        int right = -1;
        mutable bool ordered = false;
        mutable ZKeyOrder order{};
    };

    // `changed`: the caller knows `value` differs from any value held under `key`.
    Status put_entry(K key, V value, bool changed = false) {
        PELLACOR_ASSIGN(Probe p, probe(key));
        int sub;
        if (p.found >= 0) {
            // Equal key: an equal value leaves the tree as it is; another
            // value replaces it in the same node.
            if (!changed && values_equal(nodes_[p.found].value, value)) return {};
            nodes_[p.found].key = std::move(key);
            nodes_[p.found].value = std::move(value);
            sub = p.found;
        } else {
            Node fresh;
            fresh.key = std::move(key);
            fresh.value = std::move(value);
            fresh.ordered = p.ordered;
            fresh.order = p.order;
            sub = allocate(std::move(fresh));
        }
        // Rebuild upwards: attach, then rotate when the parent lacks priority.
        for (std::size_t i = p.path.size(); i-- > 0;) {
            auto [parent, went_left] = p.path[i];
            PELLACOR_ASSIGN(bool keep, has_priority(parent, sub));
            if (went_left) {
                nodes_[parent].left = sub;
                if (!keep) {
                    nodes_[parent].left = nodes_[sub].right;
                    nodes_[sub].right = parent;
                    continue;  // sub stays the subtree root
                }
            } else {
                nodes_[parent].right = sub;
                if (!keep) {
                    nodes_[parent].right = nodes_[sub].left;
                    nodes_[sub].left = parent;
                    continue;
                }
            }
            sub = parent;
        }
        root_ = sub;
        return {};
    }

    const V* find_value(const K& key) const {
        int id = find_node(key);
        return id < 0 ? nullptr : &nodes_[id].value;
    }

    // f(key, value&) on every entry in ascending order. The values may be
    // changed; keys and the shape stay as they are.
    template <class F>
    void for_each_value(F f) {
        walk_in_order([&](int id) { f(static_cast<const K&>(nodes_[id].key), nodes_[id].value); });
    }

private:
    struct Probe {
        int found = -1;
        bool ordered = false;  // `order` computed (not for an empty tree)
        ZKeyOrder order{};
        std::vector<std::pair<int, bool>> path;  // (node, went left) from the root
    };

    Result<const ZKeyOrder*> order_of(int id) const {
        const Node& n = nodes_[id];
        if (!n.ordered) {
            PELLACOR_ASSIGN(n.order, ZKeyOrderOf<K>::of(n.key));
            n.ordered = true;
        }
        return &n.order;
    }

    // Descends towards `key` by gor-tip order.
    Result<Probe> probe(const K& key) const {
        Probe p;
        if (root_ < 0) {
            // Nothing to compare with: the key's order is computed once a
            // second key needs it. Whether it can be hashed is checked now.
            PELLACOR_TRY(ZKeyHashable<K>::check(key));
            return p;
        }
        PELLACOR_ASSIGN(p.order, ZKeyOrderOf<K>::of(key));
        p.ordered = true;
        int cur = root_;
        while (cur >= 0) {
            PELLACOR_ASSIGN(const ZKeyOrder* o, order_of(cur));
            bool left;
            if (o->h != p.order.h) {
                left = p.order.h < o->h;
            } else {
                // Equal digests: the same key, or (only on a Tip5 collision) dor-tip.
                NounSlab s;
                Noun kn = pellacor::to_noun(key, s);
                Noun cn = pellacor::to_noun(nodes_[cur].key, s);
                if (cn == kn) {
                    p.found = cur;
                    return p;
                }
                left = dor_tip(kn, cn);
            }
            p.path.emplace_back(cur, left);
            cur = left ? nodes_[cur].left : nodes_[cur].right;
        }
        return p;
    }

    // Keys with equal nouns; digests and numbers are their own nouns' words.
    static bool keys_equal(const K& a, const K& b) {
        if constexpr (std::is_same_v<K, Hash> || std::is_same_v<K, std::uint64_t>) {
            return a == b;
        } else {
            NounSlab s;
            return pellacor::to_noun(a, s) == pellacor::to_noun(b, s);
        }
    }

    static bool values_equal(const V& a, const V& b) {
        if constexpr (IsMap) {
            NounSlab s;
            return pellacor::to_noun(a, s) == pellacor::to_noun(b, s);
        } else {
            return true;
        }
    }

    int find_node(const K& key) const {
        auto p = probe(key);
        return p.ok() ? p->found : -1;
    }

    Result<bool> has_priority(int a, int b) const {
        PELLACOR_ASSIGN(const ZKeyOrder* oa, order_of(a));
        PELLACOR_ASSIGN(const ZKeyOrder* ob, order_of(b));
        if (oa->h2 != ob->h2) return oa->h2 < ob->h2;
        NounSlab s;
        return mor_tip(*oa, pellacor::to_noun(nodes_[a].key, s), *ob, pellacor::to_noun(nodes_[b].key, s));
    }

    // Merge of two subtrees (all of l before all of r) by priority.
    int merge(int l, int r) {
        int result = -1;
        int* slot = &result;
        for (;;) {
            if (l < 0) {
                *slot = r;
                break;
            }
            if (r < 0) {
                *slot = l;
                break;
            }
            auto keep = has_priority(l, r);
            // Keys in the tree were ordered when they went in; hashing cannot fail here.
            if (!keep.ok() || *keep) {
                *slot = l;
                slot = &nodes_[l].right;
                l = nodes_[l].right;
            } else {
                *slot = r;
                slot = &nodes_[r].left;
                r = nodes_[r].left;
            }
        }
        return result;
    }

    // visit(node id) for every node, in order, with an explicit stack.
    template <class F>
    void walk_in_order(F visit) const {
        std::vector<int> stack;
        int cur = root_;
        while (cur >= 0 || !stack.empty()) {
            while (cur >= 0) {
                stack.push_back(cur);
                cur = nodes_[cur].left;
            }
            cur = stack.back();
            stack.pop_back();
            const int right = nodes_[cur].right;
            visit(cur);
            cur = right;
        }
    }

    // Post-order fold over the tree with an explicit stack.
    template <class R, class F>
    R fold(R empty, F combine) const {
        if (root_ < 0) return empty;
        std::vector<std::pair<int, bool>> stack{{root_, false}};
        std::vector<R> out;
        while (!stack.empty()) {
            auto [id, expanded] = stack.back();
            stack.pop_back();
            if (id < 0) {
                out.push_back(empty);
                continue;
            }
            if (!expanded) {
                stack.emplace_back(id, true);
                stack.emplace_back(nodes_[id].right, false);
                stack.emplace_back(nodes_[id].left, false);
                continue;
            }
            R r = std::move(out.back());
            out.pop_back();
            R l = std::move(out.back());
            out.pop_back();
            out.push_back(combine(nodes_[id], std::move(l), std::move(r)));
        }
        return std::move(out.back());
    }

    int allocate(Node n) {
        ++size_;
        if (!free_.empty()) {
            int id = free_.back();
            free_.pop_back();
            nodes_[id] = std::move(n);
            return id;
        }
        nodes_.push_back(std::move(n));
        return static_cast<int>(nodes_.size() - 1);
    }
    void release(int id) {
        --size_;
        nodes_[id] = Node{};
        free_.push_back(id);
    }

    std::vector<Node> nodes_;
    std::vector<int> free_;
    int root_ = -1;
    std::size_t size_ = 0;
    bool canonical_ = true;
};

template <class K>
class ZSet : public ZTree<K, zdetail::Empty, false> {
public:
    // Inserts `key` (no change when present).
    Status put(K key) { return this->put_entry(std::move(key), {}); }
    static Result<ZSet> from_noun(Noun n) {
        PELLACOR_ASSIGN(auto t, (ZTree<K, zdetail::Empty, false>::from_noun(n)));
        ZSet s;
        static_cast<ZTree<K, zdetail::Empty, false>&>(s) = std::move(t);
        return s;
    }
};

template <class K, class V>
class ZMap : public ZTree<K, V, true> {
public:
    // Inserts or replaces the value of `key`.
    Status put(K key, V value) { return this->put_entry(std::move(key), std::move(value)); }
    // The same for a caller that knows `value` is not the value held under
    // `key` (a present key's value is replaced without comparing the two).
    Status put_changed(K key, V value) { return this->put_entry(std::move(key), std::move(value), true); }
    const V* get(const K& key) const { return this->find_value(key); }
    using ZTree<K, V, true>::for_each_value;
    static Result<ZMap> from_noun(Noun n) {
        PELLACOR_ASSIGN(auto t, (ZTree<K, V, true>::from_noun(n)));
        ZMap m;
        static_cast<ZTree<K, V, true>&>(m) = std::move(t);
        return m;
    }
};

template <class K>
struct NounCodec<ZSet<K>> {
    static Noun encode(const ZSet<K>& v, NounSlab& slab) { return v.to_noun(slab); }
    static Result<ZSet<K>> decode(Noun n) { return ZSet<K>::from_noun(n); }
};
template <class K, class V>
struct NounCodec<ZMap<K, V>> {
    static Noun encode(const ZMap<K, V>& v, NounSlab& slab) { return v.to_noun(slab); }
    static Result<ZMap<K, V>> decode(Noun n) { return ZMap<K, V>::from_noun(n); }
};

}  // namespace pellacor
