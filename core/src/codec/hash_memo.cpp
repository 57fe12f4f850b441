#include "pellacor/codec/hash_memo.hpp"

#include <array>
#include <memory>
#include <string>
#include <unordered_map>

namespace pellacor {

namespace {

struct NounKey {
    MemoKind kind;
    Noun noun;
    friend bool operator==(const NounKey& a, const NounKey& b) { return a.kind == b.kind && a.noun == b.noun; }
};

struct NounKeyHash {
    std::size_t operator()(const NounKey& k) const {
        return static_cast<std::size_t>(noun_detail::mix64(k.noun.hash() + static_cast<std::uint64_t>(k.kind)));
    }
};

struct PairKey {
    Hash a;
    Hash b;
    friend bool operator==(const PairKey&, const PairKey&) = default;
};

struct PairKeyHash {
    // Digests are already uniform: a few of their words, mixed once, spread
    // the slots well.
    std::size_t operator()(const PairKey& k) const {
        return static_cast<std::size_t>(
            noun_detail::mix64(k.a.d[0] ^ ((k.b.d[0] << 32) | (k.b.d[0] >> 32)) ^ (k.a.d[1] + k.b.d[1])));
    }
};

// Pairs of digests and the digest of the pair, in one open-addressed array:
// the most frequent entry kind, so no node allocation per entry. A slot is in
// use when it carries the table's current generation, so emptying the table
// between operations touches no slot, and a table of a size that one large
// transaction needs is kept for the next operation instead of being given
// back and faulted in again.
class PairTable {
public:
    // The slot for (a, b), and whether it was just made (its digest unset).
    std::pair<Hash*, bool> find_or_add(const PairKey& k) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        Slot* s = probe(k, PairKeyHash{}(k));
        if (s->generation == generation_) return {&s->value, false};
        s->generation = generation_;
        s->key = k;
        ++count_;
        return {&s->value, true};
    }

    // Empties the table; one of at most KEEP_SLOTS keeps its array.
    void clear() {
        if (slots_.size() > KEEP_SLOTS) {
            slots_ = {};
            generation_ = 1;
        } else if (++generation_ == 0) {  // after 2^32 clears: start the marks afresh
            for (Slot& s : slots_) s.generation = 0;
            generation_ = 1;
        }
        count_ = 0;
    }

private:
    struct Slot {
        PairKey key;
        Hash value;
        std::uint32_t generation = 0;  // in use when equal to the table's
    };
    Slot* probe(const PairKey& k, std::size_t h) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask)
            if (slots_[i].generation != generation_ || slots_[i].key == k) return &slots_[i];
    }
    // 4096 slots (about half a megabyte) hold the pairs of a 50-spend
    // transaction's id.
    static constexpr std::size_t KEEP_SLOTS = 4096;

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        const std::uint32_t live = generation_;
        generation_ = 1;
        for (Slot& o : old)
            if (o.generation == live) {
                Slot* s = probe(o.key, PairKeyHash{}(o.key));
                *s = o;
                s->generation = generation_;
            }
    }
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::uint32_t generation_ = 1;
};

struct BytesHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    std::size_t operator()(const std::string& v) const { return std::hash<std::string_view>{}(v); }
};

std::string_view as_view(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Empties a map; one that grew large gives its buckets back.
template <class Map>
void clear_map(Map& m) {
    if (m.bucket_count() > 1024)
        Map().swap(m);
    else
        m.clear();
}

struct Memo {
    NounSlab slab;  // owns the copied key nouns
    std::unordered_map<NounKey, MemoValue, NounKeyHash> by_noun;
    std::unordered_map<std::string, MemoValue> by_bytes;
    std::unordered_map<std::uint64_t, Hash> atoms;
    PairTable pairs;
    std::unordered_map<std::string, Noun, BytesHash, std::equal_to<>> cued;

    // Forgets every entry (keys first: they live in the slab).
    void clear() {
        clear_map(by_noun);
        clear_map(by_bytes);
        clear_map(atoms);
        pairs.clear();
        clear_map(cued);
        slab = NounSlab();
    }
};

thread_local Memo* current = nullptr;
// A cleared memo kept for the thread's next outermost scope, so that a scope
// does not pay for setting up its tables again.
thread_local std::unique_ptr<Memo> spare;

std::string bytes_key(MemoKind kind, std::string_view key) {
    std::string k;
    k.reserve(key.size() + 1);
    k.push_back(static_cast<char>(kind));
    k.append(key);
    return k;
}

template <class F>
Result<Hash> memoized(MemoKind kind, Noun n, F compute) {
    if (!current) return compute(n);
    auto it = current->by_noun.find(NounKey{kind, n});
    if (it != current->by_noun.end()) return it->second.first;
    auto r = compute(n);
    if (r.ok()) current->by_noun.emplace(NounKey{kind, current->slab.copy(n)}, MemoValue{*r, Hash{}});
    return r;
}

}  // namespace

HashMemoScope::HashMemoScope() : owner_(current == nullptr) {
    if (owner_) current = spare ? spare.release() : new Memo();
}

HashMemoScope::~HashMemoScope() {
    if (owner_) {
        current->clear();
        spare.reset(current);
        current = nullptr;
    }
}

bool hash_memo_active() { return current != nullptr; }

Hash pubkey_digest(const SchnorrPubkey& key) {
    struct Slot {
        CheetahPoint key;
        Hash digest;
        bool used = false;
    };
    constexpr std::size_t SLOTS = 256;
    thread_local std::array<Slot, SLOTS> table{};
    const CheetahPoint& p = key.point;
    Slot& slot = table[noun_detail::mix64(p.x.c[0] ^ (p.y.c[0] << 1) ^ p.x.c[5]) % SLOTS];
    if (slot.used && slot.key == p) return slot.digest;
    slot = Slot{p, key.to_hash(), true};
    return slot.digest;
}

Result<Hash> memo_hash_noun_varlen(Noun n) {
    // A lone atom's digest is hash_atom's.
    if (n.is_direct()) return memo_hash_atom(n.direct_value());
    return memoized(MemoKind::NounVarlen, n, [](Noun x) { return hash_noun_varlen(x); });
}

Result<Hash> memo_hash_noun_tree(Noun n) {
    return memoized(MemoKind::NounTree, n, [](Noun x) { return hash_noun_tree(x); });
}

Hash memo_hash_atom(std::uint64_t a) {
    if (!current) return hash_atom(a);
    auto [it, fresh] = current->atoms.try_emplace(a);
    if (fresh) it->second = hash_atom(a);
    return it->second;
}

Hash memo_hash_ten_cell(const Hash& a, const Hash& b) {
    if (!current) return hash_ten_cell(a, b);
    auto [digest, fresh] = current->pairs.find_or_add(PairKey{a, b});
    if (fresh) *digest = hash_ten_cell(a, b);
    return *digest;
}

std::optional<MemoValue> memo_find(MemoKind kind, Noun key) {
    if (!current) return std::nullopt;
    auto it = current->by_noun.find(NounKey{kind, key});
    if (it == current->by_noun.end()) return std::nullopt;
    return it->second;
}

std::optional<MemoValue> memo_find(MemoKind kind, std::string_view key) {
    if (!current) return std::nullopt;
    auto it = current->by_bytes.find(bytes_key(kind, key));
    if (it == current->by_bytes.end()) return std::nullopt;
    return it->second;
}

void memo_store(MemoKind kind, Noun key, const MemoValue& value) {
    if (!current) return;
    current->by_noun.emplace(NounKey{kind, current->slab.copy(key)}, value);
}

void memo_store(MemoKind kind, std::string_view key, const MemoValue& value) {
    if (!current) return;
    current->by_bytes.emplace(bytes_key(kind, key), value);
}

std::optional<Noun> memo_find_cued(std::span<const std::uint8_t> jam) {
    if (!current) return std::nullopt;
    auto it = current->cued.find(as_view(jam));
    if (it == current->cued.end()) return std::nullopt;
    return it->second;
}

void memo_store_cued(std::span<const std::uint8_t> jam, Noun n) {
    if (!current) return;
    current->cued.emplace(std::string(as_view(jam)), current->slab.copy(n));
}

}  // namespace pellacor
