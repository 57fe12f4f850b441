#pragma once
// Shared helpers of the engine tests: a cheap vault with imported wallets,
// explorer note records, and recipients.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "note_fixtures.hpp"
#include "pellacor/common/bytes.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/engine/builder.hpp"
#include "pellacor/engine/planner.hpp"
#include "pellacor/vault/operations.hpp"

namespace pellacor::engine::testing {

using Json = nlohmann::json;

// Cheap Argon2 cost: the vault's own tests cover the default.
inline constexpr vault::Argon2Cost kCheapCost{8, 1, 1};

// BIP-39 test phrases (24 words, valid checksums).
inline const std::string kPhraseA =
    "clutch inmate mango seek attract credit illegal popular term loyal fiber output trumpet lucky garbage merge "
    "menu certain dynamic aim trip fantasy master unveil";
inline const std::string kPhraseB =
    "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
    "maple dilemma loan word shrug inflict delay length";
inline const std::string kPhraseC =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
    "winner thank year wave sausage worth title";

inline Json load_json(const std::string& name) {
    std::ifstream in(std::string(PELLACOR_TEST_DATA_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << "missing data file " << name;
    return Json::parse(in);
}

// An unlocked vault (in the process's slot table) holding wallets "a", "b",
// "c" imported from the three phrases.
struct TestVault {
    Json record;
    vault::VaultKey key = 0;
    std::string address_a, address_b, address_c;

    static TestVault make() {
        TestVault v;
        auto built = vault::build_vault(as_bytes(std::string_view("pw")), vault::vmk_slots(), kCheapCost);
        EXPECT_TRUE(built.ok()) << built.error();
        if (!built.ok()) return v;
        vault::VaultRecord rec = built->vault;
        v.key = built->vault_key;
        auto import = [&](const char* nick, const std::string& phrase, std::string& address) {
            auto r = vault::import_wallet(rec, v.key, nick, phrase);
            EXPECT_TRUE(r.ok()) << nick << ": " << r.error();
            if (!r.ok()) return;
            rec = r->vault;
            address = r->wallet.public_key;
        };
        import("a", kPhraseA, v.address_a);
        import("b", kPhraseB, v.address_b);
        import("c", kPhraseC, v.address_c);
        v.record = vault::vault_record_to_json(rec);
        return v;
    }
};

// The process-wide test vault (built once: Argon2 and key derivation are the
// slow parts).
inline const TestVault& test_vault() {
    static const TestVault v = TestVault::make();
    return v;
}

inline Hash pkh_of(const std::string& address) { return Hash::from_b58(address).value(); }

// A digest that is a valid pkh-like value (all limbs below p).
inline Hash some_hash(std::uint64_t k) { return hash_atom(k); }

// A note record paying `assets` to the standard lock of `owner`.
inline Json std_note(const Hash& owner, std::uint64_t assets, std::uint64_t salt, std::uint64_t page = 10) {
    return make_note_record(pkh_lock(owner), some_hash(9000 + salt), page, assets, Json::object(), false);
}

inline Json recipient(const std::string& address, std::uint64_t gift) {
    return Json{{"address", address}, {"gift", gift}};
}

// The converted note of a record.
inline tx::NNoteV1 converted(const Json& record) {
    auto r = prepare_notes(Json::array({record}));
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->at(0) : tx::NNoteV1{};
}

}  // namespace pellacor::engine::testing
