// The vault message queue.
//
// BM_StatusRoundTrip: one "vault:status" posted to the worker and answered
// (reads the record from the desktop storage each time).
// BM_UnlockVsArgon2: "vault:unlock" through the queue (default key
// derivation cost) alternated with a direct libargon2 derivation of the same
// parameters; the "ratio" counter is unlock / direct (target: at most 1.05).

#include <argon2.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "pellacor/common/base64.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/messages/handler.hpp"

namespace {

using namespace pellacor;
namespace fs = std::filesystem;

// Measures requests that go through the vault worker: the caller posts a JSON message, then blocks
// on the returned future until the answer arrives. The shared fixture creates a vault in a
// temporary directory and reads its derivation parameters back from storage, so the direct
// Argon2id call can repeat the derivation that an unlock performs. Both benchmarks use the same
// worker and vault.
constexpr const char* kPassword = "a reasonably long vault password";

struct Fixture {
    // The random suffix keeps runs on one machine out of each other's storage.
    fs::path dir = fs::temp_directory_path() / ("pellacor-bench-msg-" + std::to_string(std::random_device{}()));
    std::unique_ptr<VaultWorker> worker;
    Json kdf;
    std::vector<std::uint8_t> salt;

    Fixture() {
        worker = std::make_unique<VaultWorker>(std::make_unique<VaultMessageHandler>(make_desktop_record_store(dir)));
        // Waiting for the answer matters: the storage read below needs the vault to exist already.
        Json made = worker->post(Json{{"type", "vault:newVault"}, {"password", kPassword}}).get();
        if (!made.value("success", false)) throw std::runtime_error(made.dump());
        OpContext ctx{dir};
        Json stored = operation_table().call("desktop_storage_get", Json{{"keys", {VAULT_STORAGE_KEY}}}, ctx);
        // Taken from the stored record, not written out again here, so the direct side follows the
        // default cost if that changes.
        kdf = stored["data"][VAULT_STORAGE_KEY]["kdf"];
        salt = base64_decode(kdf["salt"].get<std::string>()).value();
    }
    ~Fixture() {
        // The worker owns the store that works in this directory, so it goes before the directory
        // is deleted.
        worker.reset();
        fs::remove_all(dir);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_StatusRoundTrip(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Only one message is in flight at a time, so this is latency, including both thread
        // hand-offs, and not throughput.
        Json answer = f.worker->post(Json{{"type", "vault:status"}}).get();
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_StatusRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_UnlockVsArgon2(benchmark::State& state) {
    Fixture& f = fixture();
    using clock = std::chrono::steady_clock;
    double unlock_s = 0, direct_s = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        Json answer = f.worker->post(Json{{"type", "vault:unlock"}, {"password", kPassword}}).get();
        auto t1 = clock::now();
        if (!answer.value("success", false)) state.SkipWithError("unlock failed");
        std::array<std::uint8_t, 32> out{};
        int rc = argon2id_hash_raw(f.kdf["t"].get<std::uint32_t>(), f.kdf["m"].get<std::uint32_t>(),
                                   f.kdf["p"].get<std::uint32_t>(), kPassword, std::strlen(kPassword), f.salt.data(),
                                   f.salt.size(), out.data(), out.size());
        auto t2 = clock::now();
        if (rc != ARGON2_OK) state.SkipWithError("argon2 failed");
        unlock_s += std::chrono::duration<double>(t1 - t0).count();
        direct_s += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["unlock_ms"] = 1000 * unlock_s / static_cast<double>(state.iterations());
    state.counters["argon2_ms"] = 1000 * direct_s / static_cast<double>(state.iterations());
    // Everything beyond the derivation shows up here: 412 ms against 400 ms gives 1.03.
    state.counters["ratio"] = unlock_s / direct_s;
}
// The unlock runs on the worker's thread, which the calling thread's CPU time would miss; hence
// real time.
BENCHMARK(BM_UnlockVsArgon2)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
