// Wallet keys and vault unlocking.
//
// Unlocking is one Argon2id derivation plus an unwrap and a decryption of the
// wallet table; its cost should be the derivation's. BM_UnlockVsArgon2
// alternates the two in each iteration and reports unlock / direct as
// "ratio" (target: at most 1.05), so load changes on the machine hit both
// sides alike. BM_UnlockVault and BM_Argon2Direct time them separately.

#include <argon2.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "pellacor/common/bytes.hpp"
#include "pellacor/vault/keys.hpp"
#include "pellacor/vault/operations.hpp"

namespace {

using namespace pellacor;
using namespace pellacor::vault;

// Compares unlocking a vault with the bare Argon2id derivation inside it, and separately times
// making a wallet from its phrase. The shared fixture builds a vault, imports one wallet and keeps
// the resulting record; both sides then read their cost parameters and salt from that record, so
// they derive with the same settings. Setup failures throw instead of skipping, which ends the
// program.
constexpr std::string_view kPassword = "a reasonably long vault password";
// The literals are joined as they stand, so the space after "merge" is what keeps it apart from
// "menu".
const std::string kPhrase =
    "clutch inmate mango seek attract credit illegal popular term loyal fiber output trumpet lucky garbage merge "
    "menu certain dynamic aim trip fantasy master unveil";

struct Fixture {
    VmkSlots slots;
    VaultRecord record;
    std::array<std::uint8_t, 32> salt{};

    Fixture() {
        auto built = build_vault(as_bytes(kPassword), slots);  // default cost: 128 MiB, 3 passes
        if (!built.ok()) throw std::runtime_error(built.error());
        auto imported = import_wallet(built->vault, built->vault_key, "main", kPhrase, slots);
        if (!imported.ok()) throw std::runtime_error(imported.error());
        // Keeps the record from after the import, so that an unlock has a wallet to decrypt.
        record = imported->vault;
        auto decoded = decode_array(record.kdf.salt, "kdf.salt");
        if (!decoded.ok()) throw std::runtime_error(decoded.error());
        // Decoded once here, so that the direct derivation is not charged for it.
        salt = *decoded;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// A successful unlock hands out a key held in f.slots. It is freed on every call so that keys do
// not pile up over the iterations.
void unlock_once(Fixture& f) {
    auto r = unlock_vault(as_bytes(kPassword), f.record, f.slots);
    if (!r.ok()) throw std::runtime_error(r.error());
    (void)f.slots.free(r->vault_key);
    benchmark::DoNotOptimize(r->wallets.size());
}

void argon2_once(Fixture& f) {
    std::array<std::uint8_t, 32> out{};
    // libargon2 takes passes, then memory in KiB, then lanes: 128 MiB has to arrive as 131,072.
    int rc = argon2id_hash_raw(static_cast<std::uint32_t>(f.record.kdf.t), static_cast<std::uint32_t>(f.record.kdf.m),
                               static_cast<std::uint32_t>(f.record.kdf.p), kPassword.data(), kPassword.size(),
                               f.salt.data(), f.salt.size(), out.data(), out.size());
    if (rc != ARGON2_OK) throw std::runtime_error(argon2_error_message(rc));
    benchmark::DoNotOptimize(out);
}

void BM_UnlockVault(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) unlock_once(f);
}
BENCHMARK(BM_UnlockVault)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_Argon2Direct(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) argon2_once(f);
}
BENCHMARK(BM_Argon2Direct)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_UnlockVsArgon2(benchmark::State& state) {
    Fixture& f = fixture();
    using clock = std::chrono::steady_clock;
    double unlock_s = 0, direct_s = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        argon2_once(f);
        auto t1 = clock::now();
        unlock_once(f);
        // The middle stamp ends one side and starts the other, so no time falls between them.
        auto t2 = clock::now();
        direct_s += std::chrono::duration<double>(t1 - t0).count();
        unlock_s += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["direct_ms"] = 1000 * direct_s / state.iterations();
    state.counters["unlock_ms"] = 1000 * unlock_s / state.iterations();
    // A ratio of totals, so slow rounds weigh more: 110 and 300 ms over 100 and 300 ms gives 410 /
    // 400 = 1.025, not the 1.05 of averaged ratios.
    state.counters["ratio"] = unlock_s / direct_s;
}
// The library's own time column covers both sides together; the separate figures are in the
// counters.
BENCHMARK(BM_UnlockVsArgon2)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_WalletFromPhrase(benchmark::State& state) {
    for (auto _ : state) {
        auto w = Wallet::from_key(kPhrase);
        if (!w.ok()) throw std::runtime_error(w.error());
        benchmark::DoNotOptimize(w->public_key.data());
    }
}
BENCHMARK(BM_WalletFromPhrase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
