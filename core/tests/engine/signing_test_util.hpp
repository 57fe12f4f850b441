#pragma once
// Helpers of the signing and blob tests: keys from small secrets, locks,
// spends and drafts built directly with the transaction model, and blob
// texts of each transaction form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pellacor/common/base64.hpp"
#include "pellacor/common/secret.hpp"
#include "pellacor/engine/signing.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/note.hpp"
#include "pellacor/tx/spend.hpp"
#include "pellacor/tx/txid.hpp"

namespace pellacor::engine::sigtest {

// A digest with recognisable small elements.
inline Hash digest_of(std::uint64_t k) { return Hash{{k, k + 1, k + 2, k + 3, k + 4}}; }

// Signing material of a small secret (distinct k give distinct keys).
inline SignerKeys test_signer(std::uint8_t k) {
    SecretBytes secret(32);
    secret[0] = 0x21;
    secret[30] = 0x5a;
    secret[31] = k;
    auto keys = signer_keys_from_secret(std::move(secret));
    EXPECT_TRUE(keys.ok());
    return std::move(keys).value();
}

inline tx::SpendCondition multi_lock(std::uint64_t m, const std::vector<Hash>& pkhs) {
    return tx::SpendCondition{{tx::LockPrimitive::pkh(m, pkhs)}};
}

// A seed of `gift` nicks to `condition`, with the "lock" entry when asked.
inline tx::SeedV1 seed_to(const tx::SpendCondition& condition, std::uint64_t gift, std::uint64_t parent,
                          bool with_lock = true) {
    tx::SeedV1 s;
    s.lock_root = condition.to_hash();
    if (with_lock) {
        EXPECT_TRUE(s.note_data.put_lock(condition).ok());
    }
    s.gift = gift;
    s.parent_hash = digest_of(parent);
    return s;
}

// An unsigned version-1 spend of a note under `condition`.
inline tx::SpendV1 spend_under(const tx::SpendCondition& condition, const std::vector<tx::SeedV1>& seeds,
                               std::uint64_t fee) {
    tx::SpendV1 s;
    s.witness.lock_merkle_proof = tx::build_lock_merkle_proof(condition, 1).value();
    for (const auto& seed : seeds) EXPECT_TRUE(s.seeds.put(seed).ok());
    s.fee = fee;
    return s;
}

// The name of a note under `condition` (second half from `salt`).
inline tx::NName name_under(const tx::SpendCondition& condition, std::uint64_t salt) {
    return tx::NName::of(tx::NName::first_v1(condition.to_hash()), digest_of(7000 + salt));
}

struct DraftSpend {
    tx::SpendCondition condition;
    std::vector<tx::SeedV1> seeds;
    std::uint64_t fee = 0;
    std::uint64_t salt = 0;
};

inline tx::SpendsV1 make_spends(const std::vector<DraftSpend>& items) {
    tx::SpendsV1 spends;
    for (const auto& it : items)
        EXPECT_TRUE(spends.put(name_under(it.condition, it.salt), tx::Spend::v1(spend_under(it.condition, it.seeds, it.fee))).ok());
    return spends;
}

inline Hash id_of(const tx::SpendsV1& spends) {
    auto id = tx::compute_tx_id_v1(spends);
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
    return id.ok() ? *id : Hash{};
}

inline std::string blob_of(Noun n) { return base64_encode(jam(n)); }

// [txid spends] with the given txid text (the recomputed one when empty).
inline std::string wallet_blob(const tx::SpendsV1& spends, std::string txid = "") {
    NounSlab slab;
    if (txid.empty()) txid = id_of(spends).to_b58();
    return blob_of(slab.cell(slab.cord(txid), tx::build_canonical_spends_noun(spends, slab)));
}

// [1 id spends] (or the given version and id).
inline std::string raw_v1_blob(const tx::SpendsV1& spends, std::uint64_t version = 1,
                               std::optional<Hash> id = std::nullopt) {
    NounSlab slab;
    return blob_of(slab.tuple({slab.atom(version), (id ? *id : id_of(spends)).to_noun(slab),
                               tx::build_canonical_spends_noun(spends, slab)}));
}

// [version txid spends extra-a extra-b].
inline std::string bundle_blob(const tx::SpendsV1& spends, std::uint64_t version, Noun extra_a, Noun extra_b,
                               NounSlab& slab) {
    return blob_of(slab.tuple({slab.atom(version), slab.cord(id_of(spends).to_b58()),
                               tx::build_canonical_spends_noun(spends, slab), extra_a, extra_b}));
}

// The spends of a blob's noun at `axis` (1 = whole noun).
inline tx::SpendsV1 spends_in_blob(const std::string& blob, std::uint64_t axis) {
    auto bytes = base64_decode(blob);
    EXPECT_TRUE(bytes.ok());
    auto slab = cue(*bytes);
    EXPECT_TRUE(slab.ok());
    auto n = slab->root().slot(axis);
    EXPECT_TRUE(n.has_value());
    auto s = tx::SpendsV1::from_noun(*n);
    EXPECT_TRUE(s.ok());
    return s.ok() ? std::move(*s) : tx::SpendsV1{};
}

}  // namespace pellacor::engine::sigtest
