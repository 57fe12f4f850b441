// The diagnostic operations of the transaction model.
#include <gtest/gtest.h>

#include "pellacor/common/ops.hpp"
#include "pellacor/noun/jam.hpp"
#include "noun/json.hpp"
#include "pellacor/tx/fee.hpp"
#include "pellacor/tx/txid.hpp"
#include "test_util.hpp"

namespace pellacor::tx {
namespace {

// Runs the diagnostic operations by name, as a caller would: a JSON request goes through the
// operation table and a JSON reply comes back with a success flag and either data or an error
// text. Each test gets a fresh fixture, whose constructor registers the operations before the
// first call. Requests carry nouns as JSON or as base64, and the replies are compared with what
// the library functions return for the same typed values.
class TxOps : public ::testing::Test {
protected:
    TxOps() { register_tx_ops(table_); }
    // Bad input shows in the reply as success false with an error text, so tests read the reply
    // and need no exception handling.
    Json call(const std::string& name, const Json& args) { return table_.call(name, args, ctx_); }
    OpTable table_;
    OpContext ctx_;
};

TEST_F(TxOps, SpendConditionHashOfTheBridgeLock) {
    nlohmann::json j = load_json("bridge_lock.json");
    std::vector<Hash> addrs;
    for (const auto& a : j["addresses"]) addrs.push_back(Hash::from_b58(a.get<std::string>()).value());
    NounSlab s;
    Noun cond = SpendCondition{{LockPrimitive::pkh(3, addrs)}}.to_noun(s);
    Json out = call("dev.spendConditionHash", {{"condition", noun_to_json(cond).value()}});
    ASSERT_TRUE(out["success"].get<bool>()) << out.dump();
    EXPECT_EQ(out["data"]["b58"], j["lockRoot"]);
    // The atom 5 is a valid noun but not a list. The decoder's own text reaches the caller
    // unchanged.
    Json bad = call("dev.spendConditionHash", {{"condition", "5"}});
    EXPECT_FALSE(bad["success"].get<bool>());
    EXPECT_EQ(bad["error"], "Custom error: spend-condition must be a list");
}

TEST_F(TxOps, RawTxInfoOfVersionOne) {
    TestKey k = test_key(1);
    Hash pkh = k.pk.to_hash();
    RawTransactionV1 raw;
    for (int i = 0; i < 3; ++i) {
        Spend sp = sign_spend_v1(test_spend(pkh, 2, i), k.sk, k.pk).value();
        ASSERT_TRUE(raw.spends.put(test_name(pkh, i), sp).ok());
    }
    // The id is worked out from the spends, so this has to follow the last put; a spend added
    // later would make id and computedId differ.
    raw.id = compute_tx_id_v1(raw.spends).value();
    NounSlab s;
    Json out = call("dev.rawTxInfo", {{"base64", encode_base64(raw.to_noun(s))}});
    ASSERT_TRUE(out["success"].get<bool>()) << out.dump();
    const Json& d = out["data"];
    EXPECT_EQ(d["version"], 1);
    EXPECT_EQ(d["id"], raw.id.to_b58());
    EXPECT_EQ(d["computedId"], raw.id.to_b58());
    ASSERT_EQ(d["spends"].size(), 3u);
    // The reply lists spends in the map's traversal order, which need not be the order of
    // insertion. Comparing against tap() keeps the indexes aligned.
    auto entries = raw.spends.tap();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(d["spends"][i]["name"], entries[i].first.to_text()) << i;
        EXPECT_EQ(d["spends"][i]["sigHash"], entries[i].second.body.sig_hash().to_b58()) << i;
        EXPECT_EQ(d["spends"][i]["fee"], entries[i].second.body.fee()) << i;
    }
    EXPECT_EQ(d["seedWords"], count_seed_words(raw.spends));
    EXPECT_EQ(d["witnessWords"], count_witness_words(raw.spends));
    EXPECT_EQ(d["minFee"], calculate_min_fee(raw.spends));

    // The spends map alone gives the same figures.
    Json sp = call("dev.spendsInfo", {{"base64", encode_base64(build_canonical_spends_noun(raw.spends, s))}});
    ASSERT_TRUE(sp["success"].get<bool>()) << sp.dump();
    EXPECT_EQ(sp["data"]["computedId"], d["computedId"]);
    EXPECT_EQ(sp["data"]["spends"], d["spends"]);
    EXPECT_EQ(sp["data"]["minFee"], d["minFee"]);
    EXPECT_FALSE(sp["data"].contains("version"));
    EXPECT_FALSE(sp["data"].contains("id"));
}

TEST_F(TxOps, RawTxInfoOfVersionZeroAndErrors) {
    TestKey k = test_key(5);
    RawTransactionV0 raw0;
    // This id is arbitrary and not derived from the inputs. The operation reports it as stored,
    // and for version 0 adds no computedId to compare it with.
    raw0.id = digest_of(31);
    InputV0 in;
    in.note.name = NName::of(digest_of(1), digest_of(2));
    in.note.lock.m = 1;
    ASSERT_TRUE(in.note.lock.pubkeys.put(k.pk).ok());
    ASSERT_TRUE(in.spend.seeds.put(SeedV0{std::nullopt, in.note.lock, Timelock{}, 400, digest_of(9)}).ok());
    in.spend.fee = 100;
    ASSERT_TRUE(raw0.inputs.put(in.note.name, in).ok());
    NounSlab s;
    Json out = call("dev.rawTxInfo", {{"base64", encode_base64(raw0.to_noun(s))}});
    ASSERT_TRUE(out["success"].get<bool>()) << out.dump();
    EXPECT_EQ(out["data"]["version"], 0);
    EXPECT_EQ(out["data"]["id"], digest_of(31).to_b58());
    EXPECT_FALSE(out["data"].contains("computedId"));
    ASSERT_EQ(out["data"]["spends"].size(), 1u);
    EXPECT_EQ(out["data"]["spends"][0]["sigHash"], in.spend.sig_hash().to_b58());
    EXPECT_EQ(out["data"]["spends"][0]["fee"], 100);
    // Seeds of version 0 add nothing to the seed words, although this spend has one.
    EXPECT_EQ(out["data"]["seedWords"], 0);
    EXPECT_EQ(out["data"]["witnessWords"], 1);  // the unsigned signature ~

    struct Case {
        const char* name;
        std::string base64;
        const char* error;
    };
    // A case with a null error text checks only that the call fails. The pair [1 2] is valid
    // base64 and a valid noun, so it gets as far as the check for the two transaction forms.
    std::vector<Case> cases{
        {"neither form", encode_base64(s.tuple({Noun::direct(1), Noun::direct(2)})), "RawTransaction enum decode: unsupported format"},
        {"not base64", "%%%", nullptr},
    };
    for (const auto& c : cases) {
        Json r = call("dev.rawTxInfo", {{"base64", c.base64}});
        EXPECT_FALSE(r["success"].get<bool>()) << c.name;
        if (c.error) {
            EXPECT_EQ(r["error"], c.error) << c.name;
        }
    }
    Json bad_spends = call("dev.spendsInfo", {{"base64", encode_base64(Noun::direct(5))}});
    EXPECT_FALSE(bad_spends["success"].get<bool>());
    // The text gives the failing place, the node of the spends map, along with the value found
    // there.
    EXPECT_EQ(bad_spends["error"], "invalid spends noun: spends node: expected cell, found 5");
}

}  // namespace
}  // namespace pellacor::tx
