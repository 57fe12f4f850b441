// Locks, names and note hashes of the notes the service creates.

#include <array>

#include "chain.hpp"
#include "pellacor/codec/hash_memo.hpp"

#include "pellacor/crypto/belt.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/note.hpp"
#include "pellacor/tx/spend.hpp"

namespace pellacor::devnet {

using nlohmann::json;

namespace {

tx::SpendCondition standard_condition(const Hash& pkh) { return tx::SpendCondition{{tx::LockPrimitive::pkh(1, {pkh})}}; }

tx::SpendCondition coinbase_condition(const Hash& pkh) {
    tx::SpendCondition c = standard_condition(pkh);
    c.primitives.push_back(tx::LockPrimitive::tim(tx::TimelockRange{100, std::nullopt}, tx::TimelockRange{}));
    return c;
}

Bytes lock_data_jam(const tx::SpendCondition& c) {
    NounSlab slab;
    return jam(tx::LockData{c}.to_noun(slab));
}

json range_json(const tx::TimelockRange& r) {
    json o = json::object();
    if (r.min) o["min"] = *r.min;
    if (r.max) o["max"] = *r.max;
    return o;
}

}  // namespace

Result<Hash> parse_address(std::string_view text) {
    PELLACOR_ASSIGN(Hash h, Hash::from_b58(text));
    for (std::uint64_t d : h.d)
        if (d >= belt::P) return Err("hash exceeds field size");
    return h;
}

Hash standard_lock_root(const Hash& pkh) { return standard_condition(pkh).to_hash(); }
Hash coinbase_lock_root(const Hash& pkh) { return coinbase_condition(pkh).to_hash(); }
Bytes standard_lock_data(const Hash& pkh) { return lock_data_jam(standard_condition(pkh)); }
Bytes coinbase_lock_data(const Hash& pkh) { return lock_data_jam(coinbase_condition(pkh)); }
Hash first_name_for(const Hash& lock_root) { return tx::NName::first_v1(lock_root); }

KnownLock make_known_lock(tx::SpendCondition condition, const Hash& lock_root) {
    KnownLock k;
    k.first_name = first_name_for(lock_root);
    k.proof.full = true;
    k.proof.spend_condition = condition;
    k.proof.axis = 1;
    k.proof.proof.root = lock_root;
    k.condition = std::move(condition);
    return k;
}

Result<LockSummary> read_lock_data(std::span<const std::uint8_t> bytes) {
    PELLACOR_ASSIGN(NounSlab slab, cue(bytes));
    PELLACOR_ASSIGN(tx::LockData data, tx::LockData::from_noun(slab.root()));
    LockSummary out;
    out.root = data.condition.to_hash();
    json prims = json::array();
    for (const auto& p : data.condition.primitives) {
        if (const auto* pkh = p.as_pkh()) {
            json hs = json::array();
            for (const Hash& h : pkh->h.tap()) {
                out.pkhs.push_back(h);
                hs.push_back(h.to_b58());
            }
            prims.push_back({{"pkh", {{"m", pkh->m}, {"h", hs}}}});
        } else if (const auto* tim = p.as_tim()) {
            prims.push_back({{"tim", {{"relative", range_json(tim->relative)}, {"absolute", range_json(tim->absolute)}}}});
        } else if (const auto* hax = p.as_hax()) {
            json hs = json::array();
            for (const Hash& h : hax->hashes.tap()) hs.push_back(h.to_b58());
            prims.push_back({{"hax", hs}});
        } else {
            prims.push_back({{"brn", true}});
        }
    }
    out.object = json{{"version", 0}, {"data", prims}};
    return out;
}

namespace {
// The ledger keeps note data as jam bytes that it produced or checked itself;
// an entry that no longer reads is left out, which makes any hash over it
// differ from the network's.
tx::NoteData to_note_data(const NoteDataMap& m) {
    tx::NoteData nd;
    for (const auto& [k, v] : m)
        if (auto u = UntypedNoun::from_jam(v); u.ok()) (void)nd.put(k, std::move(u).value());
    return nd;
}
}  // namespace

Hash note_hash(const Note& note) {
    tx::NNoteV1 n;
    n.version = 1;
    n.origin_page = note.origin_page;
    n.name = tx::NName::of(note.name.first, note.name.last);
    n.note_data = to_note_data(note.note_data);
    n.assets = note.assets;
    return n.to_hash();
}

Hash output_last_name(const Hash& tx_id, const SeedRecord& seed, const Hash& nd) {
    // The seed's digest as the transaction id commits to it (lock root, note
    // data, gift, parent), bound to the id. Within one validation the parts
    // are remembered from the id computation, so this costs one permutation.
    const Hash gift = memo_hash_atom(seed.gift);
    const Hash seed_digest =
        memo_hash_ten_cell(seed.lock_root, memo_hash_ten_cell(nd, memo_hash_ten_cell(gift, seed.parent_hash)));
    return memo_hash_ten_cell(tx_id, seed_digest);
}

Hash digest_of(std::span<const std::uint64_t> values) {
    std::vector<std::uint64_t> v(values.begin(), values.end());
    for (auto& x : v) x = belt::canon(x);
    return hash_varlen(v);
}

}  // namespace pellacor::devnet
