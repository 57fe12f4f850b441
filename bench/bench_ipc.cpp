// The page's IPC channel against the direct call: one 50-note
// "vault:createAndSignTxWithOptions" dispatched as the page sends it (message
// text in: bounded parse, routing, the vault queue; reply envelope out and
// serialized), alternated with the same message handed straight to the vault
// handler in process. "ratio" is the channel's time over the direct time in
// the same run (target: at most 1.3), in process CPU time (all threads: the
// channel's work runs on the router's vault thread), so that time spent
// waiting for a busy machine's scheduler weighs on neither; "wall_ratio" is
// the same in elapsed time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <random>

#include "commands.hpp"
#include "page_json.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "note_fixtures.hpp"
#include "pellacor/engine/builder.hpp"
#include "pellacor/engine/planner.hpp"
#include "vault_handler.hpp"

namespace {

using namespace pellacor;
using namespace pellacor::shell;
namespace fs = std::filesystem;

const std::string kPhrase =
    "clutch inmate mango seek attract credit illegal popular term loyal fiber output trumpet lucky garbage merge "
    "menu certain dynamic aim trip fantasy master unveil";

struct Setup {
    fs::path dir = fs::temp_directory_path() / ("pellacor-bench-ipc-" + std::to_string(std::random_device{}()));
    std::unique_ptr<VaultMessageHandler> vault;
    std::unique_ptr<CommandRouter> router;
    Json message;
    std::string text;
    std::string error;

    Setup() {
        vault = make_vault_handler(dir);
        router = std::make_unique<CommandRouter>(ShellServices{dir, nullptr, nullptr, vault.get()});
        Json made = vault->handle(Json{{"type", "vault:newVault"}, {"password", "bench password"}});
        Json imported = vault->handle(Json{{"type", "vault:importWallet"}, {"nickname", "main"}, {"key", kPhrase}});
        if (!made.value("success", false) || !imported.value("success", false)) {
            error = "vault setup failed: " + imported.dump().substr(0, 200);
            return;
        }
        const std::string address = imported["data"]["wallet"]["publicKey"].get<std::string>();
        const Hash owner = Hash::from_b58(address).value();
        Json notes = Json::array();
        for (std::uint64_t i = 0; i < 50; ++i)
            notes.push_back(engine::make_note_record(engine::pkh_lock(owner), hash_atom(10'000 + i), 100,
                                                     2'000'000 + i, Json::object(), false));
        const std::string other = hash_atom(2).to_b58();
        const std::uint64_t max = engine::max_send_amount(address, notes, other, false, std::nullopt).value();
        const std::uint64_t part = (max - 3 * 200'000) / 3;
        Json recipients = Json::array({Json{{"address", other}, {"gift", part}},
                                       Json{{"address", hash_atom(3).to_b58()}, {"gift", part}},
                                       Json{{"address", hash_atom(4).to_b58()}, {"gift", part}}});
        message = Json{{"type", "vault:createAndSignTxWithOptions"},
                       {"nickname", "main"},
                       {"notes", std::move(notes)},
                       {"recipients", std::move(recipients)},
                       {"chainHeight", 1'000}};
        text = Json{{"cmd", "vault_message"}, {"args", {{"message", message}}}}.dump();
    }
    ~Setup() {
        router.reset();
        vault.reset();
        fs::remove_all(dir);
    }

    // As the page's channel: text in, envelope text out.
    bool through_channel() {
        std::promise<Json> done;
        router->dispatch_text(text, [&done](Json r) { done.set_value(std::move(r)); });
        Json reply = done.get_future().get();
        WipedString out = serialize_page_json(reply);
        bool ok = reply.value("ok", false) && out.size() > 100;
        wipe_json(reply);
        wipe_text(out);
        return ok;
    }
    // The same message on the handler in process.
    bool direct() {
        Json answer = vault->handle(message);
        return answer.value("success", false);
    }
};

double process_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

Setup& setup() {
    static Setup s;
    return s;
}

void BM_CreateAndSign50_ChannelVsDirect(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    using clock = std::chrono::steady_clock;
    clock::duration channel{}, direct{};
    double channel_cpu = 0, direct_cpu = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        double c0 = process_cpu_us();
        if (!s.through_channel()) return state.SkipWithError("channel call failed");
        auto t1 = clock::now();
        double c1 = process_cpu_us();
        if (!s.direct()) return state.SkipWithError("direct call failed");
        auto t2 = clock::now();
        double c2 = process_cpu_us();
        channel += t1 - t0;
        direct += t2 - t1;
        channel_cpu += c1 - c0;
        direct_cpu += c2 - c1;
    }
    const double n = static_cast<double>(state.iterations());
    const double c_us = std::chrono::duration<double, std::micro>(channel).count() / n;
    const double d_us = std::chrono::duration<double, std::micro>(direct).count() / n;
    state.counters["channel_cpu_us"] = channel_cpu / n;
    state.counters["direct_cpu_us"] = direct_cpu / n;
    state.counters["ratio"] = channel_cpu / direct_cpu;
    state.counters["wall_ratio"] = c_us / d_us;
    state.counters["message_bytes"] = static_cast<double>(s.text.size());
}
BENCHMARK(BM_CreateAndSign50_ChannelVsDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
