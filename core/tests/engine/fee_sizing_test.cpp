// The fee convergence sizes each trial plan without building its spends; it
// must give exactly what planning and measuring every trial in full gives.
// The reference below is that straightforward loop over plan_spends and
// signed_fee, run on random note sets and outputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "pellacor/engine/planner.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/fee.hpp"

namespace pellacor::engine {
namespace {

using namespace pellacor::engine::testing;
using tx::NNoteV1;

const Hash kSigner = some_hash(11);

// A plan's outcome in comparable form: the error text, or fee and spends noun.
struct Outcome {
    std::string error;
    std::uint64_t fee = 0;
    std::vector<std::uint8_t> spends_jam{};
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome outcome_of(const tx::SpendsV1& spends, std::uint64_t fee) {
    NounSlab slab;
    return Outcome{"", fee, jam(tx::build_canonical_spends_noun(spends, slab))};
}

// Plans and measures every trial in full.
Outcome reference_converge(const std::vector<NNoteV1>& notes, const std::vector<Output>& outputs,
                           const PlanOptions& options) {
    std::uint64_t fee = tx::MIN_NETWORK_FEE;
    for (int i = 0; i < FEE_CONVERGENCE_ITERATIONS; ++i) {
        auto spends = plan_spends(notes, outputs, fee, kSigner, options.private_outputs, options.chain_height);
        if (!spends.ok()) return Outcome{spends.error()};
        const std::uint64_t required = signed_fee(*spends, kSigner);
        if (required <= fee) return outcome_of(*spends, fee);
        std::uint64_t inputs = 0;
        for (const NNoteV1& n : notes)
            if (spends->contains(n.name)) inputs += n.assets;
        std::uint64_t payments = 0;
        for (const Output& o : outputs) payments += o.amount;
        if (inputs < payments) return Outcome{planner_error::INSUFFICIENT_FUNDS};
        const std::uint64_t surplus = inputs - payments;
        if (surplus >= tx::MIN_NETWORK_FEE && surplus <= required) {
            auto exact = plan_spends(notes, outputs, surplus, kSigner, options.private_outputs, options.chain_height);
            if (!exact.ok()) return Outcome{exact.error()};
            if (signed_fee(*exact, kSigner) <= surplus) return outcome_of(*exact, surplus);
        }
        fee = required;
    }
    return Outcome{planner_error::UNABLE_TO_CONVERGE};
}

Outcome reference_max(const std::vector<NNoteV1>& notes, const Hash& recipient, const PlanOptions& options) {
    std::uint64_t total = 0;
    for (const NNoteV1& n : notes)
        if (spendable_lock(n, kSigner, options.chain_height)) total += n.assets;
    std::uint64_t fee = tx::MIN_NETWORK_FEE;
    for (int i = 0; i < FEE_CONVERGENCE_ITERATIONS; ++i) {
        if (total <= fee) return Outcome{planner_error::BALANCE_BELOW_FEE};
        const std::vector<Output> outputs{payment(recipient, total - fee, options.private_outputs)};
        auto spends = plan_spends(notes, outputs, fee, kSigner, options.private_outputs, options.chain_height);
        if (!spends.ok()) return Outcome{spends.error()};
        const std::uint64_t required = signed_fee(*spends, kSigner);
        if (required <= fee) return Outcome{"", total - fee, {}};
        fee = required;
    }
    return Outcome{planner_error::UNABLE_TO_CONVERGE};
}

NNoteV1 own_note(std::uint64_t assets, std::uint64_t salt, bool with_lock_entry) {
    const tx::SpendCondition lock = pkh_lock(kSigner);
    NNoteV1 n;
    n.origin_page = 5;
    n.name = tx::NName::of(tx::NName::first_v1(lock.to_hash()), some_hash(90'000 + salt));
    if (with_lock_entry) {
        EXPECT_TRUE(n.note_data.put_lock(lock).ok());
    }
    n.assets = assets;
    return n;
}

TEST(FeeSizing, ConvergenceMatchesPlanningEveryTrialInFull) {
    std::mt19937_64 rng(61216);
    int planned = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const std::string label = "trial " + std::to_string(trial);
        std::vector<NNoteV1> notes;
        const std::size_t count = 1 + rng() % 12;
        std::uint64_t balance = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // Small notes make the fee spread over several of them; equal
            // amounts keep the caller's order.
            const std::uint64_t assets = (rng() % 3 == 0) ? 50'000'000 : 1'000'000 + rng() % 400'000'000;
            notes.push_back(own_note(assets, trial * 100 + i, rng() % 2 == 0));
            balance += assets;
        }
        const bool private_outputs = rng() % 4 == 0;
        std::vector<Output> outputs;
        const std::size_t out_count = 1 + rng() % 3;
        for (std::size_t i = 0; i < out_count; ++i) {
            const std::uint64_t kind = rng() % 8;
            // Mostly other recipients; sometimes the signer itself (the change's
            // lock root), and sometimes the signer without note data (the same
            // root as the change with different note data).
            const Hash to = kind == 0 ? kSigner : some_hash(500 + rng() % 4);
            const bool bare = kind == 1 ? true : private_outputs;
            Output o = payment(kind == 1 ? kSigner : to, 1 + rng() % std::max<std::uint64_t>(1, balance / 4), bare);
            outputs.push_back(std::move(o));
        }
        const PlanOptions options{std::optional<std::uint64_t>(100), private_outputs};

        const Outcome want = reference_converge(notes, outputs, options);
        auto got = converge_fee(notes, outputs, kSigner, options);
        const Outcome have = got.ok() ? outcome_of(got->spends, got->fee) : Outcome{got.error()};
        // Where the rounds do not settle, the search behind them must find a
        // plan (checked on wallets of many small notes below).
        if (want.error == planner_error::UNABLE_TO_CONVERGE) continue;
        EXPECT_EQ(have.error, want.error) << label;
        EXPECT_EQ(have.fee, want.fee) << label;
        EXPECT_TRUE(have.spends_jam == want.spends_jam) << label;
        if (want.error.empty()) ++planned;

        const Hash recipient = some_hash(600 + trial);
        const Outcome max_want = reference_max(notes, recipient, options);
        auto max_got = max_payment(kSigner, notes, recipient, options);
        EXPECT_EQ(max_got.ok() ? std::string() : max_got.error(), max_want.error) << label;
        if (max_got.ok()) {
            EXPECT_EQ(*max_got, max_want.fee) << label;
        }
    }
    // The table must exercise successful plans, not only errors.
    EXPECT_GT(planned, 20);
}

// What a converged plan must be: it pays every output in full, states a fee
// that covers its signed size, and (when `lowest`) no fee one nick lower would do.
void expect_sound_plan(const std::vector<NNoteV1>& notes, const std::vector<Output>& outputs, const Plan& plan,
                       const PlanOptions& options, bool lowest, const std::string& label) {
    EXPECT_GE(plan.fee, tx::MIN_NETWORK_FEE) << label;
    EXPECT_LE(signed_fee(plan.spends, kSigner), plan.fee) << label;
    std::map<std::vector<Hash>, std::uint64_t> assets;
    for (const NNoteV1& n : notes) assets[n.name.hashes] = n.assets;
    std::uint64_t fees = 0, in = 0, out = 0, to_outputs = 0;
    for (auto& [name, spend] : plan.spends.tap()) {
        fees += spend.as_v1()->fee;
        in += assets.at(name.hashes);
        for (const tx::SeedV1& seed : spend.as_v1()->seeds.tap()) {
            out += seed.gift;
            if (seed.lock_root == outputs[0].lock_root) to_outputs += seed.gift;
        }
    }
    EXPECT_EQ(fees, plan.fee) << label;
    EXPECT_EQ(in, out + fees) << label;
    EXPECT_EQ(to_outputs, outputs[0].amount) << label;
    if (notes.size() > 138) return;  // planning in full again takes long on large wallets
    auto spends = plan_spends(notes, outputs, plan.fee, kSigner, options.private_outputs, options.chain_height);
    ASSERT_TRUE(spends.ok()) << label;
    EXPECT_TRUE(outcome_of(*spends, plan.fee) == outcome_of(plan.spends, plan.fee)) << label << ": not the planner's layout";
    if (lowest && plan.fee > tx::MIN_NETWORK_FEE) {
        auto lower = plan_spends(notes, outputs, plan.fee - 1, kSigner, options.private_outputs, options.chain_height);
        if (lower.ok()) {
            EXPECT_GT(signed_fee(*lower, kSigner), plan.fee - 1) << label << ": a lower fee would do";
        }
    }
}

// Wallets of many notes close to the cost of a spend: the fee rounds alone
// stop short, yet every amount up to the maximum send amount has a plan.
TEST(FeeSizing, EveryAmountUpToTheMaximumIsSendable) {
    struct Wallet {
        std::string label;
        std::vector<NNoteV1> notes;
        bool equal;
    };
    std::vector<Wallet> wallets;
    for (std::size_t count : {1u, 10u, 138u, 500u, 2000u}) {
        // Notes of 240,000 nicks are worth a little more than the spend that
        // spends them costs; notes of 2,000,000 are comfortable.
        Wallet equal{"equal 240000 x" + std::to_string(count), {}, true};
        Wallet large{"equal 2000000 x" + std::to_string(count), {}, true};
        Wallet skewed{"skewed x" + std::to_string(count), {}, false};
        for (std::size_t i = 0; i < count; ++i) {
            equal.notes.push_back(own_note(240'000, count * 10'000 + i, false));
            large.notes.push_back(own_note(2'000'000, count * 30'000 + i, false));
            // A few large notes, then a long tail, partly below what a spend costs.
            skewed.notes.push_back(own_note(150'000 + 20'000'000 / (i + 1) + (i % 7) * 1'000, count * 20'000 + i, i % 3 == 0));
        }
        wallets.push_back(std::move(equal));
        wallets.push_back(std::move(large));
        wallets.push_back(std::move(skewed));
    }
    const Hash recipient = some_hash(777);
    int hard = 0;     // amounts the rounds alone could not plan
    int sendable = 0;  // wallets with a maximum send amount
    for (const Wallet& w : wallets) {
        for (bool private_outputs : {false, true}) {
            const PlanOptions options{std::optional<std::uint64_t>(100), private_outputs};
            const std::string wlabel = w.label + (private_outputs ? " private" : "");
            auto max = max_payment(kSigner, w.notes, recipient, options);
            if (!max.ok()) {
                // A few notes of 240,000 nicks cannot pay for the seeds of a payment.
                EXPECT_EQ(max.error(), planner_error::BALANCE_BELOW_FEE) << wlabel;
                if (w.equal) {
                    EXPECT_FALSE(converge_fee(w.notes, {payment(recipient, 1, private_outputs)}, kSigner, options).ok());
                }
                continue;
            }
            ++sendable;
            std::vector<std::uint64_t> amounts{1, *max / 3, *max / 2, *max - 1, *max};
            if (1'000'000 < *max) amounts.push_back(1'000'000);
            for (std::uint64_t amount : amounts) {
                if (amount == 0) continue;
                const std::string label = wlabel + " amount " + std::to_string(amount);
                const std::vector<Output> outputs{payment(recipient, amount, private_outputs)};
                auto plan = converge_fee(w.notes, outputs, kSigner, options);
                ASSERT_TRUE(plan.ok()) << label << ": " << plan.error();
                // Wherever the rounds settle, the plan is theirs; elsewhere it
                // is the lowest fee.
                bool searched = true;
                if (w.notes.size() <= 138) {
                    const Outcome rounds = reference_converge(w.notes, outputs, options);
                    if (rounds.error.empty()) {
                        searched = false;
                        EXPECT_EQ(plan->fee, rounds.fee) << label;
                        EXPECT_TRUE(outcome_of(plan->spends, plan->fee) == rounds) << label;
                    } else {
                        ++hard;
                    }
                }
                expect_sound_plan(w.notes, outputs, *plan, options, searched && w.notes.size() <= 138, label);
            }
            if (w.equal) {
                // Equal notes worth more than a spend costs: spending all of them
                // is the best, so one nick more has no plan.
                auto over = converge_fee(w.notes, {payment(recipient, *max + 1, private_outputs)}, kSigner, options);
                EXPECT_FALSE(over.ok()) << wlabel;
            }
        }
    }
    EXPECT_GT(hard, 0);  // the table reaches the case the rounds alone miss
    EXPECT_GE(sendable, 20);
}

}  // namespace
}  // namespace pellacor::engine
