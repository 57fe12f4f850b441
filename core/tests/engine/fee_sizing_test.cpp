// The fee convergence sizes each trial plan without building its spends; it
// must give exactly what planning and measuring every trial in full gives.
// The reference below is that straightforward loop over plan_spends and
// signed_fee, run on random note sets and outputs.

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace pellacor::engine
