// Transaction blob tools: inspecting and signing a 50-spend blob, against the
// same run's 50 bare Schnorr verifications / signatures (the work the tools
// cannot avoid), so the ratios show the tools' own overhead.

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "pellacor/common/base64.hpp"
#include "pellacor/engine/blob.hpp"
#include "pellacor/engine/signing.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/txid.hpp"

namespace {

using namespace pellacor;
using namespace pellacor::engine;

// The blob builder, the bare loops and the result checks share this count, so both sides of each
// comparison handle the same number of signatures.
constexpr int kSpends = 50;

// Five consecutive numbers starting at k: digest_of(900) is {900, 901, 902, 903, 904}. Different k
// give different digests, and runs repeat exactly.
Hash digest_of(std::uint64_t k) { return Hash{{k, k + 1, k + 2, k + 3, k + 4}}; }

SignerKeys signer() {
    SecretBytes secret(32);
    secret[0] = 0x21;
    secret[31] = 7;
    return signer_keys_from_secret(std::move(secret)).value();
}

// 50 spends under the signer's standard lock, two seeds each (one with the
// "lock" entry), every spend signed or not.
std::string blob_of_spends(const SignerKeys& k, bool signed_spends) {
    // This lock guards the notes being spent and also receives the change; dest receives the
    // payments.
    tx::SpendCondition mine{{tx::LockPrimitive::pkh(1, {k.pkh})}};
    tx::SpendCondition dest{{tx::LockPrimitive::pkh(1, {digest_of(900)})}};
    tx::SpendsV1 spends;
    for (int i = 0; i < kSpends; ++i) {
        tx::SpendV1 s;
        s.witness.lock_merkle_proof = tx::build_lock_merkle_proof(mine, 1).value();
        tx::SeedV1 pay;
        pay.lock_root = dest.to_hash();
        pay.gift = 1000 + i;
        // Both seeds of a spend name the same parent, and i keeps the parents of different spends
        // apart.
        pay.parent_hash = digest_of(100 + i);
        (void)pay.note_data.put_lock(dest);
        tx::SeedV1 change;
        change.lock_root = mine.to_hash();
        change.gift = 50 + i;
        change.parent_hash = digest_of(100 + i);
        (void)s.seeds.put(pay);
        (void)s.seeds.put(change);
        s.fee = 4096;
        (void)spends.put(tx::NName::of(tx::NName::first_v1(mine.to_hash()), digest_of(5000 + i)), tx::Spend::v1(s));
    }
    // Signing replaces the whole set, so it comes before the id and the noun, which are both built
    // from the final spends.
    if (signed_spends) spends = sign_spends_v1(spends, k.private_key, k.public_key, k.pkh).value().spends;
    NounSlab slab;
    // A pair: the transaction id as base58 text, then the spends.
    Noun n = slab.cell(slab.cord(tx::compute_tx_id_v1(spends).value().to_b58()),
                       tx::build_canonical_spends_noun(spends, slab));
    // The noun is built in the local slab, so it is turned into text before the slab goes away.
    return encode_base64(n);
}

void BM_InspectTxJam50(benchmark::State& state) {
    const SignerKeys k = signer();
    const std::string blob = blob_of_spends(k, true);
    for (auto _ : state) {
        auto r = inspect_tx_jam(blob);
        // A result with fewer spends also counts as a failure, since it would time less work than
        // the 50 verifications it is compared with.
        if (!r.ok() || r->spends.size() != kSpends) state.SkipWithError("inspect failed");
        benchmark::DoNotOptimize(r);
    }
    state.counters["blob_chars"] = static_cast<double>(blob.size());
}
BENCHMARK(BM_InspectTxJam50)->Unit(benchmark::kMillisecond);

void BM_BareVerify50(benchmark::State& state) {
    const SignerKeys k = signer();
    std::vector<Hash> digests;
    std::vector<SchnorrSignature> sigs;
    for (int i = 0; i < kSpends; ++i) {
        // Digests and signatures are prepared before the loop, so verification alone is timed.
        digests.push_back(digest_of(i));
        sigs.push_back(sign_digest(k.private_key, k.public_key, digests.back()).value());
    }
    for (auto _ : state) {
        bool all = true;
        // The &= evaluates its right side even when all is already false, so all 50 verifications
        // run.
        for (int i = 0; i < kSpends; ++i) all &= schnorr_verify_digest(k.public_key, digests[i], sigs[i]);
        if (!all) state.SkipWithError("verify failed");
    }
}
BENCHMARK(BM_BareVerify50)->Unit(benchmark::kMillisecond);

void BM_SignTxJam50(benchmark::State& state) {
    const SignerKeys k = signer();
    // The unsigned blob is const and reused, so each iteration has all 50 signatures to make.
    const std::string blob = blob_of_spends(k, false);
    for (auto _ : state) {
        auto r = sign_tx_jam_with_key(k.private_key, blob, std::nullopt);
        if (!r.ok() || r->spends_signed != kSpends) state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SignTxJam50)->Unit(benchmark::kMillisecond);

void BM_BareSign50(benchmark::State& state) {
    const SignerKeys k = signer();
    for (auto _ : state) {
        for (int i = 0; i < kSpends; ++i) {
            // Signs the same 50 digests that BM_BareVerify50 verifies.
            auto s = sign_digest(k.private_key, k.public_key, digest_of(i));
            benchmark::DoNotOptimize(s);
        }
    }
}
BENCHMARK(BM_BareSign50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
