#pragma once
// Shared helpers of the transaction-model tests.

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "noun/json.hpp"
#include "pellacor/noun/noun.hpp"

namespace pellacor::tx {

inline nlohmann::json load_json(const std::string& name) {
    std::ifstream in(std::string(PELLACOR_TEST_DATA_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << "missing data file " << name;
    return nlohmann::json::parse(in);
}

// A noun from its JSON form (atoms as decimal strings, arrays right-nested).
inline Noun noun_json(NounSlab& slab, const nlohmann::json& j) {
    auto r = noun_from_json(j, slab);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Noun();
}

}  // namespace pellacor::tx

#include <array>

#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/tx/note.hpp"
#include "pellacor/tx/spend.hpp"

namespace pellacor::tx {

// A digest with recognisable small elements.
inline Hash digest_of(std::uint64_t k) { return Hash{{k, k + 1, k + 2, k + 3, k + 4}}; }

// A key pair from a small secret scalar.
struct TestKey {
    T8 sk;
    SchnorrPubkey pk;
};
inline TestKey test_key(std::uint8_t k) {
    std::array<std::uint8_t, 32> be{};
    be[31] = k;
    be[0] = 0x11;
    return TestKey{T8::from_be32(be), SchnorrPubkey{cheetah_pub_from_sk(be)}};
}

// The standard one-key lock of a pkh.
inline SpendCondition pkh_condition(const Hash& pkh) { return SpendCondition{{LockPrimitive::pkh(1, {pkh})}}; }

// A seed paying `gift` to the standard lock of `pkh`, with the "lock" entry.
inline SeedV1 test_seed(const Hash& pkh, std::uint64_t gift, const Hash& parent, bool with_lock = true) {
    SeedV1 s;
    SpendCondition c = pkh_condition(pkh);
    s.lock_root = c.to_hash();
    if (with_lock) {
        EXPECT_TRUE(s.note_data.put_lock(c).ok());
    }
    s.gift = gift;
    s.parent_hash = parent;
    return s;
}

// An unsigned version-1 spend of a note under the standard lock of `owner`.
inline SpendV1 test_spend(const Hash& owner, std::uint64_t n_seeds, std::uint64_t salt) {
    SpendV1 s;
    s.witness.lock_merkle_proof = build_lock_merkle_proof(pkh_condition(owner), 1).value();
    for (std::uint64_t i = 0; i < n_seeds; ++i)
        EXPECT_TRUE(s.seeds.put(test_seed(digest_of(1000 + 10 * salt + i), 1000 + i, digest_of(salt))).ok());
    s.fee = 300 + salt;
    return s;
}

inline NName test_name(const Hash& owner, std::uint64_t salt) {
    return NName::of(NName::first_v1(pkh_condition(owner).to_hash()), digest_of(5000 + salt));
}

}  // namespace pellacor::tx
