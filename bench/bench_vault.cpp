// Vault key derivation and opening.
//
// BM_KdfRatio interleaves derive_kek (default cost: 128 MiB, t=3, p=1) with a
// direct libargon2 call on the same inputs and reports ours/direct (target
// <= 1.05). BM_OpenBeyondKdf measures unwrapping the VMK and decrypting the
// vault data once the KEK exists, and reports it as a fraction of one
// default-cost derivation (target: well under 1%). BM_FindWallet measures
// reading one wallet out of an unlocked vault, as every signing call does
// first.

#include <benchmark/benchmark.h>

#include <argon2.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "pellacor/common/bytes.hpp"
#include "pellacor/vault/operations.hpp"
#include "pellacor/vault/record.hpp"

using namespace pellacor;
using namespace pellacor::vault;

namespace {

using Clock = std::chrono::steady_clock;

// Wall and thread-CPU seconds of one call. On a shared machine the CPU time
// is the fairer comparison; both are reported.
struct Cost {
    double wall = 0, cpu = 0;
    Cost& operator+=(const Cost& o) {
        wall += o.wall;
        cpu += o.cpu;
        return *this;
    }
};

double thread_cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F>
Cost measure(F&& f) {
    double c0 = thread_cpu_now();
    auto t0 = Clock::now();
    f();
    auto t1 = Clock::now();
    double c1 = thread_cpu_now();
    return {std::chrono::duration<double>(t1 - t0).count(), c1 - c0};
}

const std::string kPassword = "correct horse battery staple";

KdfParams default_params() {
    KdfParams kdf;
    for (std::size_t i = 0; i < kdf.salt.size(); ++i) kdf.salt[i] = static_cast<std::uint8_t>(i * 7 + 1);
    kdf.cost = Argon2Cost{};  // 131072 KiB, 3 passes, 1 lane
    return kdf;
}

Cost ours(const KdfParams& kdf) {
    return measure([&] {
        auto kek = derive_kek(as_bytes(kPassword), kdf);
        if (!kek.ok()) std::abort();
        benchmark::DoNotOptimize(kek->data());
    });
}

Cost direct(const KdfParams& kdf) {
    return measure([&] {
        std::uint8_t out[32];
        int rc = argon2id_hash_raw(static_cast<std::uint32_t>(kdf.cost.t), static_cast<std::uint32_t>(kdf.cost.m),
                                   static_cast<std::uint32_t>(kdf.cost.p), kPassword.data(), kPassword.size(),
                                   kdf.salt.data(), kdf.salt.size(), out, sizeof out);
        if (rc != ARGON2_OK) std::abort();
        benchmark::DoNotOptimize(out);
    });
}

void BM_KdfRatio(benchmark::State& state) {
    const KdfParams kdf = default_params();
    Cost a, b;
    std::int64_t n = 0;
    for (auto _ : state) {
        // Alternate the order so neither side always runs on a warm cache.
        if (n % 2 == 0) {
            a += ours(kdf);
            b += direct(kdf);
        } else {
            b += direct(kdf);
            a += ours(kdf);
        }
        ++n;
    }
    const double k = 1e3 / static_cast<double>(n);
    state.counters["pellacor_cpu_ms"] = a.cpu * k;
    state.counters["libargon2_cpu_ms"] = b.cpu * k;
    state.counters["ratio_cpu"] = a.cpu / b.cpu;
    state.counters["ratio_wall"] = a.wall / b.wall;
}
BENCHMARK(BM_KdfRatio)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

// A record like a real one: a few wallets of ten members each.
struct OpenFixture {
    VmkSlots slots;
    VaultRecord record;
    SecretBytes kek;
};

void make_fixture(OpenFixture& f) {
    auto created = create_vault(as_bytes(kPassword), KdfType::Argon2id, f.slots);
    if (!created.ok()) std::abort();
    for (int i = 0; i < 5; ++i) {
        created->vault.data.wallets["wallet " + std::to_string(i)] = Json{
            {"publicKey", std::string(130, 'a')},        {"extendedPublicKey", std::string(150, 'b')},
            {"privateKey", std::string(64, 'c')},        {"extendedPrivateKey", std::string(150, 'd')},
            {"chainCode", std::string(64, 'e')},         {"depth", 0},
            {"index", 0},                                {"parentFingerprint", 0},
            {"version", 1},                              {"seedphrase", std::string(160, 'f')}};
    }
    auto rec = from_vault(created->vault, created->vault_key, f.slots);
    if (!rec.ok()) std::abort();
    f.record = std::move(rec).value();
    f.kek = derive_kek(as_bytes(kPassword), f.record.kdf).value();
}

void BM_OpenBeyondKdf(benchmark::State& state) {
    OpenFixture f;
    make_fixture(f);
    const Cost kdf = ours(default_params());
    Cost total;
    std::int64_t n = 0;
    for (auto _ : state) {
        total += measure([&] {
            auto vmk = unwrap_vmk(f.kek.span(), f.record.wrapped_vmk, f.record.kdf);
            if (!vmk.ok()) std::abort();
            auto data = decrypt_vault_data(f.record.data, vmk->span());
            if (!data.ok()) std::abort();
            benchmark::DoNotOptimize(data->wallets);
        });
        ++n;
    }
    const double per_cpu = total.cpu / static_cast<double>(n);
    state.counters["open_cpu_us"] = per_cpu * 1e6;
    state.counters["kdf_cpu_ms"] = kdf.cpu * 1e3;
    state.counters["percent_of_kdf_cpu"] = per_cpu / kdf.cpu * 100.0;
    state.counters["percent_of_kdf_wall"] = total.wall / static_cast<double>(n) / kdf.wall * 100.0;
}
BENCHMARK(BM_OpenBeyondKdf)->Unit(benchmark::kMicrosecond)->UseRealTime();

// An unlocked vault holding one wallet imported from a recovery phrase; the
// cheap KDF cost keeps set-up short and plays no part in the timed loop.
void BM_FindWallet(benchmark::State& state) {
    const std::string phrase =
        "clutch inmate mango seek attract credit illegal popular term loyal fiber output trumpet lucky garbage "
        "merge menu certain dynamic aim trip fantasy master unveil";
    VmkSlots slots;
    auto built = build_vault(as_bytes(std::string_view("pw")), slots, Argon2Cost{8, 1, 1});
    if (!built.ok()) std::abort();
    auto imported = import_wallet(built->vault, built->vault_key, "main", phrase, slots);
    if (!imported.ok()) std::abort();
    const VaultRecord record = imported->vault;
    const VaultKey key = imported->vault_key;
    for (auto _ : state) {
        auto wallet = find_wallet(record, key, "main", slots);
        if (!wallet.ok()) std::abort();
        benchmark::DoNotOptimize(wallet->private_key.data());
    }
}
BENCHMARK(BM_FindWallet)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
