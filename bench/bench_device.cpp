// Hardware-signer link against the simulated signer on its Unix socket.
//
// BM_PingRoundTrip: one "Ping" request and its answer over an open socket
// link (the time per iteration is the round trip).
// BM_SignDraft20_EndToEnd vs BM_BareSignatures20: signing a 20-spend draft
// through the device (connect, lock status, info, seed selection, fragments
// both ways, the device's signing, the core's verification and inspection)
// against the same run's 20 plain Schnorr signatures with the same key; the
// ratio of the two is the cost of the device path.

#include <benchmark/benchmark.h>

#include "pellacor/common/base64.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/device/socket_transport.hpp"
#include "pellacor/device/wallets.hpp"
#include "note_fixtures.hpp"
#include "pellacor/engine/builder.hpp"
#include "pellacor/engine/signing.hpp"
#include "pellacor/vault/keys.hpp"
#include "sim_process.hpp"

using namespace pellacor;
using namespace pellacor::device;
using namespace pellacor::device::testing;
using Json = nlohmann::json;

namespace {

const std::string PHRASE =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art";

SimProcess& sim() {
    static SimProcess s(sim_binary(), {"--phrase", PHRASE});
    return s;
}

const vault::Wallet& wallet() {
    static vault::Wallet w = std::move(vault::Wallet::from_key(PHRASE).value());
    return w;
}

std::string draft20() {
    static std::string blob = [] {
        Hash owner = Hash::from_b58(wallet().public_key).value();
        tx::SpendCondition lock{{tx::LockPrimitive::pkh(1, {owner})}};
        Json notes = Json::array();
        for (int i = 0; i < 20; ++i)
            notes.push_back(engine::make_note_record(lock, hash_atom(100 + static_cast<std::uint64_t>(i)), 990,
                                                     1000000000, Json::object(), false));
        std::string to = hash_atom(5).to_b58();
        std::uint64_t most = engine::max_send_amount(wallet().public_key, notes, to, false, 1000).value();
        Json recipients = Json::array({{{"address", to}, {"gift", most}}});
        return engine::compose_unsigned_tx(wallet().public_key, notes, recipients, 1000).value().base64_tx;
    }();
    return blob;
}

void BM_PingRoundTrip(benchmark::State& state) {
    DeviceClient client;
    if (!client.connect(std::make_unique<SocketTransport>(sim().socket())).ok()) {
        state.SkipWithError("cannot connect to the simulator");
        return;
    }
    for (auto _ : state) {
        auto r = client.ping();
        if (!r.ok()) {
            state.SkipWithError(r.error().c_str());
            break;
        }
    }
    state.SetLabel("us per round trip = time per iteration");
}
BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SignDraft20_EndToEnd(benchmark::State& state) {
    std::string draft = draft20();
    std::string path = sim().socket();
    std::vector<DeviceCandidate> cands = {
        {path, "sim", "socket", [path] { return std::make_unique<SocketTransport>(path); }}};
    for (auto _ : state) {
        auto r = sign_with_device(cands, wallet().public_key, draft);
        if (!r.ok()) {
            state.SkipWithError(r.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(r->signed_tx);
    }
    state.counters["draft_bytes"] = static_cast<double>(base64_decode(draft)->size());
}
BENCHMARK(BM_SignDraft20_EndToEnd)->Unit(benchmark::kMillisecond);

// The device's part alone: fragments out, the simulator's decoding and
// signing, fragments back, on a link that stays open.
void BM_SignDraft20_DeviceOnly(benchmark::State& state) {
    auto draft = base64_decode(draft20()).value();
    DeviceClient client;
    if (!client.connect(std::make_unique<SocketTransport>(sim().socket())).ok() || !client.select_seed(0).ok()) {
        state.SkipWithError("cannot connect to the simulator");
        return;
    }
    for (auto _ : state) {
        auto r = client.sign_draft(draft);
        if (!r.ok()) {
            state.SkipWithError(r.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(r->data());
    }
}
BENCHMARK(BM_SignDraft20_DeviceOnly)->Unit(benchmark::kMillisecond);

void BM_BareSignatures20(benchmark::State& state) {
    auto keys = engine::signer_keys_from_wallet(wallet()).value();
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < 20; ++i) {
            auto sig = engine::sign_digest(keys.private_key, keys.public_key, Hash{{i, 2, 3, 4, 5}});
            benchmark::DoNotOptimize(sig);
        }
    }
}
BENCHMARK(BM_BareSignatures20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
