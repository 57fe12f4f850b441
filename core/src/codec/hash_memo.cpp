#include "pellacor/codec/hash_memo.hpp"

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
    std::size_t operator()(const PairKey& k) const {
        std::uint64_t h = 0x243f6a8885a308d3ULL;
        for (std::uint64_t x : k.a.d) h = noun_detail::mix64(h ^ x);
        for (std::uint64_t x : k.b.d) h = noun_detail::mix64(h ^ x);
        return static_cast<std::size_t>(h);
    }
};

struct BytesHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    std::size_t operator()(const std::string& v) const { return std::hash<std::string_view>{}(v); }
};

std::string_view as_view(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct Memo {
    NounSlab slab;  // owns the copied key nouns
    std::unordered_map<NounKey, MemoValue, NounKeyHash> by_noun;
    std::unordered_map<std::string, MemoValue> by_bytes;
    std::unordered_map<std::uint64_t, Hash> atoms;
    std::unordered_map<PairKey, Hash, PairKeyHash> pairs;
    std::unordered_map<std::string, Noun, BytesHash, std::equal_to<>> cued;
};

thread_local Memo* current = nullptr;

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
    if (owner_) current = new Memo();
}

HashMemoScope::~HashMemoScope() {
    if (owner_) {
        delete current;
        current = nullptr;
    }
}

bool hash_memo_active() { return current != nullptr; }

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
    auto [it, fresh] = current->pairs.try_emplace(PairKey{a, b});
    if (fresh) it->second = hash_ten_cell(a, b);
    return it->second;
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
