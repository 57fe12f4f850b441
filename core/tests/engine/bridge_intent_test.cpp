// The wallet core's check of a signed bridge deposit against the reviewed
// recipients, signer and fee, on transactions made by the builder.

#include "engine/bridge_intent.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/engine/blob.hpp"
#include "engine/bridge.hpp"
#include "signing_test_util.hpp"

namespace pellacor::engine {
namespace {

using namespace sigtest;
using testing::test_vault;

// The two destinations differ in value, so a deposit signed for the first must be refused when the
// reviewer has seen the second, and the other way round.
constexpr const char* kDestination = "0x52908400098527886e0f7030069857d2e4169ee7";
constexpr const char* kOtherDestination = "0x8617e340b3d01fa5f11f306f4090fd50e238070d";
// This is the smallest gift the check accepts: the table below refuses kDeposit - 1 because a
// deposit needs at least 100,000 NOCK. It follows that one NOCK is 6,553,600,000 / 100,000 =
// 65,536 nicks.
constexpr std::uint64_t kDeposit = 6'553'600'000ULL;

// The address stays the bridge lock root, so a caller can vary just the destination or the gift
// from what the signed deposit holds.
Json deposit_recipients(const char* destination, std::uint64_t gift = kDeposit) {
    return Json::array({Json{{"address", BRIDGE_LOCK_ROOT_B58}, {"gift", gift}, {"bridgeEvmAddress", destination}}});
}

// A gtest ASSERT cannot be used in a function that returns a value, so a read failure is recorded
// with EXPECT and an empty list is returned instead of dereferencing the error.
std::vector<Recipient> recipients_of(const Json& j) {
    auto r = read_recipients(j);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::vector<Recipient>{};
}

// A deposit built and signed by wallet "a" from two of its notes.
struct Deposit {
    std::string blob;
    std::uint64_t fee = 0;
};
// The deposit is signed on the first call and kept in a function-local static, so the tests share
// one blob and one fee. A failed build leaves the blob empty, which is why tests assert that it is
// not empty before relying on a refusal.
const Deposit& deposit() {
    static const Deposit d = [] {
        const Hash a = Hash::from_b58(test_vault().address_a).value();
        // Neither note covers the deposit alone, so both are spent: 9,000,000,000 - 6,553,600,000
        // leaves 2,446,400,000 for the fee and the change. The tampering cases need that change
        // output to exist.
        Json notes = Json::array({testing::std_note(a, 5'000'000'000ULL, 1), testing::std_note(a, 4'000'000'000ULL, 2)});
        auto r = create_and_sign_tx_with_options(test_vault().record, test_vault().key, "a", notes,
                                            deposit_recipients(kDestination), BuildOptions{});
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? Deposit{r->base64_tx, r->fee_paid} : Deposit{};
    }();
    return d;
}

// The deposit's blob with its spends changed by `change`.
std::string tampered(const std::function<void(tx::SpendsV1&)>& change) {
    tx::SpendsV1 spends = spends_in_blob(deposit().blob, 3);
    // Nothing is signed again after the change. The cases therefore expect the answer to name the
    // output that differs, not a signature.
    change(spends);
    return wallet_blob(spends);
}

// Applies `f` to every seed of every spend; the spends map is rebuilt.
void for_each_seed(tx::SpendsV1& spends, const std::function<void(tx::SeedV1&)>& f) {
    for (auto [name, spend] : spends.tap()) {
        tx::SpendV1* body = spend.body.as_v1();
        ASSERT_NE(body, nullptr);
        // The loop variable is a copy, so altering it leaves the old set untouched. Changed seeds
        // are gathered in a new set, which then replaces the old one as a whole.
        tx::SeedsV1 seeds;
        for (tx::SeedV1 seed : body->seeds.tap()) {
            f(seed);
            ASSERT_TRUE(seeds.put(seed).ok());
        }
        body->seeds = std::move(seeds);
        // Putting under the same name replaces the entry; without this the edit would be lost with
        // the local copy of the spend.
        ASSERT_TRUE(spends.put(name, spend).ok());
    }
}

// Change is recognised by its lock root, the single-key lock of the owner. The deposit output is
// locked to the bridge root and so does not match.
bool is_change(const tx::SeedV1& seed, const Hash& owner) { return seed.lock_root == pkh_lock(owner).to_hash(); }

TEST(VerifyBridgeIntent, AcceptsTheBuildersDeposit) {
    const Deposit& d = deposit();
    ASSERT_FALSE(d.blob.empty());
    EXPECT_TRUE(verify_bridge_intent(d.blob, test_vault().address_a, recipients_of(deposit_recipients(kDestination)), d.fee).ok());
    // Any form of the same transaction passes.
    auto raw = to_raw_tx_jam(d.blob);
    ASSERT_TRUE(raw.ok());
    // The raw form is wrapped in a space and a newline to show that surrounding whitespace in the
    // text does not alter the result.
    EXPECT_TRUE(verify_bridge_intent(" " + *raw + "\n", test_vault().address_a,
                                     recipients_of(deposit_recipients(kDestination)), d.fee).ok());
    // The deposit output carries the destination and nothing else.
    auto inspected = inspect_tx_jam(d.blob);
    ASSERT_TRUE(inspected.ok());
    // Without this flag the loop would pass silently on a transaction that has no bridge output.
    bool found = false;
    for (const auto& o : inspected->outputs)
        if (o.lock_root == BRIDGE_LOCK_ROOT_B58) {
            found = true;
            EXPECT_EQ(o.gift, kDeposit);
        }
    EXPECT_TRUE(found);
}

// Each case departs from the accepted call in its blob, signer, recipients or fee, and the error
// is compared as a whole. The table thus also fixes which check answers when several could.
TEST(VerifyBridgeIntent, RefusesWhatWasNotReviewed) {
    const Deposit& d = deposit();
    ASSERT_FALSE(d.blob.empty());
    const std::string a = test_vault().address_a;
    const Hash pkh_a = Hash::from_b58(a).value();
    const Hash pkh_b = Hash::from_b58(test_vault().address_b).value();
    // Only the lock root and note data of this output are used, so its amount of 0 does not
    // matter. It gives wallet b's lock and the matching entry as a pair.
    const Output change_b = payment(pkh_b, 0, false);

    NounSlab slab;
    auto other_dest = encode_bridge_destination(kOtherDestination, slab);
    ASSERT_TRUE(other_dest.ok());
    const UntypedNoun other_dest_value(*other_dest);

    struct Case {
        const char* label;
        std::string blob;
        std::string signer;
        Json recipients;
        std::uint64_t fee;
        std::string error;
    };
    // This answer is for an output whose lock, note data or destination was not reviewed. The next
    // one is for known outputs whose amounts or fee differ from the review.
    const std::string unreviewed = "transaction contains an unreviewed output or bridge destination";
    const std::string mismatch = "bridge transaction does not match the reviewed amounts and fee";
    // The fee must match exactly: with d.fee paid, an expected fee of d.fee + 1 and one of d.fee -
    // 1 are both refused, so paying less than reviewed is no excuse.
    const std::vector<Case> cases = {
        {"reviewed another destination", d.blob, a, deposit_recipients(kOtherDestination), d.fee, unreviewed},
        {"destination changed in the transaction",
         tampered([&](tx::SpendsV1& s) {
             for_each_seed(s, [&](tx::SeedV1& seed) {
                 // Seeds without the bridge entry are change and stay as they were, so the
                 // destination is the one difference.
                 if (seed.note_data.get(BRIDGE_NOTE_DATA_KEY)) {
                     ASSERT_TRUE(seed.note_data.put(BRIDGE_NOTE_DATA_KEY, other_dest_value).ok());
                 }
             });
         }),
         a, deposit_recipients(kDestination), d.fee, unreviewed},
        {"change to another lock",
         tampered([&](tx::SpendsV1& s) {
             for_each_seed(s, [&](tx::SeedV1& seed) {
                 if (is_change(seed, pkh_a)) {
                     // Root and note data are swapped together, leaving an output that is
                     // consistent in itself and wrong only in its owner.
                     seed.lock_root = change_b.lock_root;
                     seed.note_data = change_b.note_data;
                 }
             });
         }),
         a, deposit_recipients(kDestination), d.fee, unreviewed},
        {"change without its lock entry",
         tampered([&](tx::SpendsV1& s) {
             for_each_seed(s, [&](tx::SeedV1& seed) {
                 // The lock root still belongs to the signer here; the missing lock entry alone is
                 // enough for a refusal.
                 if (is_change(seed, pkh_a)) seed.note_data = tx::NoteData();
             });
         }),
         a, deposit_recipients(kDestination), d.fee, unreviewed},
        {"reviewed by another signer", d.blob, test_vault().address_b, deposit_recipients(kDestination), d.fee, unreviewed},
        {"fee one nick more", d.blob, a, deposit_recipients(kDestination), d.fee + 1, mismatch},
        {"fee one nick less", d.blob, a, deposit_recipients(kDestination), d.fee - 1, mismatch},
        {"amount one nick more", d.blob, a, deposit_recipients(kDestination, kDeposit + 1), d.fee, mismatch},
        {"output with a source",
         tampered([&](tx::SpendsV1& s) {
             // Locks, gifts and note data stay as reviewed, so this reaches the separate check on
             // output sources.
             for_each_seed(s, [&](tx::SeedV1& seed) { seed.output_source = tx::Source{digest_of(1), false}; });
         }),
         a, deposit_recipients(kDestination), d.fee, "unexpected bridge output source"},
        {"no destination", d.blob, a, Json::array({Json{{"address", a}, {"gift", 5}}}), d.fee,
         "one bridge destination is required"},
        {"deposit plus a payment", d.blob, a,
         Json::array({deposit_recipients(kDestination)[0], Json{{"address", a}, {"gift", 5}}}), d.fee,
         "bridge transactions require one deposit and no additional recipients"},
        {"deposit below the minimum", d.blob, a, deposit_recipients(kDestination, kDeposit - 1), d.fee,
         "bridge deposit requires at least 100,000 NOCK"},
        {"signer out of the field", d.blob, Hash{{0, 0, 0, 0, GOLDILOCKS_P}}.to_b58(), deposit_recipients(kDestination),
         d.fee, "hash exceeds field size"},
        {"not a blob", "@@", a, deposit_recipients(kDestination), d.fee,
         "failed to decode base64 jam: Invalid input length."},
    };
    for (const auto& c : cases) {
        // The trace adds the label to a failure of either assertion below.
        SCOPED_TRACE(c.label);
        auto r = verify_bridge_intent(c.blob, c.signer, recipients_of(c.recipients), c.fee);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(VerifyBridgeIntent, OperationAnswersNothingOnSuccess) {
    OpTable table;
    register_engine_ops(table);
    OpContext ctx;
    const Deposit& d = deposit();
    Json ok = table.call("verifyBridgeIntent",
                         Json{{"base64Tx", d.blob}, {"signerAddress", test_vault().address_a},
                              {"recipients", deposit_recipients(kDestination)}, {"expectedFee", d.fee}},
                         ctx);
    EXPECT_EQ(ok["success"], true) << ok.dump();
    // A successful call may leave out the data field or set it to null; callers should read
    // nothing from it.
    EXPECT_TRUE(!ok.contains("data") || ok["data"].is_null()) << ok.dump();
    Json bad = table.call("verifyBridgeIntent",
                          Json{{"base64Tx", d.blob}, {"signerAddress", test_vault().address_a},
                               {"recipients", deposit_recipients(kDestination)}, {"expectedFee", d.fee + 1}},
                          ctx);
    // Comparing the whole object also shows that a refusal carries no data field.
    EXPECT_EQ(bad, (Json{{"success", false}, {"error", "bridge transaction does not match the reviewed amounts and fee"}}));
}

}  // namespace
}  // namespace pellacor::engine
