// Transaction id and signing digests of a 50-spend transaction (2 seeds per
// spend, one signature per spend), and the share of that time spent in Tip5
// permutations: permutations per transaction (counted through link-time
// wrappers of the sponge entry points) times the per-permutation time of the
// same run, over the time per transaction.
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/tx/spend.hpp"
#include "pellacor/tx/txid.hpp"

using namespace pellacor;
using namespace pellacor::tx;

// ---- permutation counting ------------------------------------------------------
// Every permutation of the hashing code goes through one of these entry points
// (hash_ten_cell and hash_10: one permutation; hash_varlen of n elements:
// n / 10 + 1). The linker routes calls from other objects here (--wrap).

namespace {
std::atomic<std::uint64_t> g_permutations{0};
}

extern "C" {
pellacor::Hash __real__ZN8pellacor13hash_ten_cellERKNS_4HashES2_(const pellacor::Hash& a, const pellacor::Hash& b);
pellacor::Hash __wrap__ZN8pellacor13hash_ten_cellERKNS_4HashES2_(const pellacor::Hash& a, const pellacor::Hash& b) {
    g_permutations.fetch_add(1, std::memory_order_relaxed);
    return __real__ZN8pellacor13hash_ten_cellERKNS_4HashES2_(a, b);
}
pellacor::Hash __real__ZN8pellacor7hash_10ERKSt5arrayImLm10EE(const std::array<std::uint64_t, 10>& in);
pellacor::Hash __wrap__ZN8pellacor7hash_10ERKSt5arrayImLm10EE(const std::array<std::uint64_t, 10>& in) {
    g_permutations.fetch_add(1, std::memory_order_relaxed);
    return __real__ZN8pellacor7hash_10ERKSt5arrayImLm10EE(in);
}
pellacor::Hash __real__ZN8pellacor11hash_varlenESt4spanIKmLm18446744073709551615EE(std::span<const std::uint64_t> in);
pellacor::Hash __wrap__ZN8pellacor11hash_varlenESt4spanIKmLm18446744073709551615EE(std::span<const std::uint64_t> in) {
    g_permutations.fetch_add(in.size() / 10 + 1, std::memory_order_relaxed);
    return __real__ZN8pellacor11hash_varlenESt4spanIKmLm18446744073709551615EE(in);
}
}

namespace {

Hash digest_of(std::uint64_t k) { return Hash{{k, k + 1, k + 2, k + 3, k + 4}}; }

struct Tx {
    SpendsV1 spends;
};

// 50 spends of notes under the signer's standard lock, each paying one
// recipient and the change (2 seeds, both carrying the "lock" note data), each
// signed once.
const Tx& sample_tx() {
    static const Tx tx = [] {
        std::array<std::uint8_t, 32> be{};
        be[0] = 0x21;
        be[31] = 0x07;
        T8 sk = T8::from_be32(be);
        SchnorrPubkey pk{cheetah_pub_from_sk(be)};
        Hash me = pk.to_hash();
        SpendCondition mine{{LockPrimitive::pkh(1, {me})}};
        SpendCondition theirs{{LockPrimitive::pkh(1, {digest_of(424242)})}};
        Tx t;
        for (std::uint64_t i = 0; i < 50; ++i) {
            SpendV1 sp;
            sp.witness.lock_merkle_proof = build_lock_merkle_proof(mine, 1).value();
            SeedV1 pay;
            pay.lock_root = theirs.to_hash();
            (void)pay.note_data.put_lock(theirs);
            pay.gift = 1000 + i;
            pay.parent_hash = digest_of(100 * i);
            SeedV1 change;
            change.lock_root = mine.to_hash();
            (void)change.note_data.put_lock(mine);
            change.gift = 5000 + i;
            change.parent_hash = digest_of(100 * i);
            (void)sp.seeds.put(pay);
            (void)sp.seeds.put(change);
            sp.fee = 300;
            Spend signed_spend = sign_spend_v1(sp, sk, pk).value();
            (void)t.spends.put(NName::of(NName::first_v1(mine.to_hash()), digest_of(7000 + i)), signed_spend);
        }
        sk.wipe();
        return t;
    }();
    return tx;
}

// The work measured: the id and every spend's signing digest.
std::size_t id_and_digests(const SpendsV1& spends) {
    Hash id = compute_tx_id_v1(spends).value();
    benchmark::DoNotOptimize(id);
    std::size_t n = 0;
    for (const auto& [name, spend] : spends.tap()) {
        Hash d = spend.body.sig_hash();
        benchmark::DoNotOptimize(d);
        ++n;
    }
    return n;
}

void BM_TxIdAndSigningDigests(benchmark::State& state) {
    const Tx& tx = sample_tx();
    g_permutations = 0;
    id_and_digests(tx.spends);
    std::uint64_t per_tx = g_permutations.load();
    for (auto _ : state) id_and_digests(tx.spends);
    state.counters["permutations"] = static_cast<double>(per_tx);
}
BENCHMARK(BM_TxIdAndSigningDigests)->Unit(benchmark::kMillisecond);

void BM_TxIdOnly(benchmark::State& state) {
    const Tx& tx = sample_tx();
    for (auto _ : state) benchmark::DoNotOptimize(compute_tx_id_v1(tx.spends));
}
BENCHMARK(BM_TxIdOnly)->Unit(benchmark::kMillisecond);

void BM_SigningDigestsOnly(benchmark::State& state) {
    const Tx& tx = sample_tx();
    for (auto _ : state)
        for (const auto& [name, spend] : tx.spends.tap()) benchmark::DoNotOptimize(spend.body.sig_hash());
}
BENCHMARK(BM_SigningDigestsOnly)->Unit(benchmark::kMillisecond);

void BM_Permute(benchmark::State& state) {
    tip5::State s{};
    for (int i = 0; i < 16; ++i) s[i] = static_cast<std::uint64_t>(i) * 0x9e3779b97f4a7c15ULL % 0xFFFFFFFF00000001ULL;
    for (auto _ : state) {
        tip5::permute(s);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_Permute);

// Collects each benchmark's CPU time per iteration (ns) and its counters.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            double ns = r.GetAdjustedCPUTime() * multiplier(r.time_unit);  // CPU time: the machine may be shared
            times[r.benchmark_name()] = ns;
            auto it = r.counters.find("permutations");
            if (it != r.counters.end()) permutations = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    static double multiplier(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1;
        }
    }
    std::map<std::string, double> times;
    double permutations = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto tx = reporter.times.find("BM_TxIdAndSigningDigests");
    auto perm = reporter.times.find("BM_Permute");
    if (tx != reporter.times.end() && perm != reporter.times.end() && tx->second > 0) {
        double hashing = reporter.permutations * perm->second;
        std::printf("\n50-spend transaction, id + 50 signing digests: %.3f ms per transaction\n", tx->second / 1e6);
        std::printf("Tip5 permutations per transaction: %.0f x %.1f ns = %.3f ms\n", reporter.permutations, perm->second, hashing / 1e6);
        std::printf("share of the time spent in permutations: %.1f %%\n", 100.0 * hashing / tx->second);
    }
    benchmark::Shutdown();
    return 0;
}
