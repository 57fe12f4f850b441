// Transaction engine benchmarks. The build-and-sign figure is read against
// the same run's time for the bare Schnorr signatures it contains: the ratio
// (engine overhead) should stay at most 2.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "alternate.hpp"

#include "pellacor/common/bytes.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "note_fixtures.hpp"
#include "pellacor/engine/builder.hpp"
#include "pellacor/engine/planner.hpp"
#include "pellacor/engine/signing.hpp"
#include "pellacor/vault/operations.hpp"

namespace {

using namespace pellacor;
using namespace pellacor::engine;

// Times building and signing a transaction from 50 notes to three recipients, and sets it beside
// two of its parts: 50 bare signatures, and the same transaction composed unsigned. A separate
// case works out the largest sendable amount over 500 notes. One lazily built Setup gives the
// engine cases their vault, key and notes; the benchmarks assign nothing to it, so they can run in
// any order. Within it the order is fixed: wallet, then address, then notes, then gifts sized from
// what those notes can pay. The bare signatures use a key pair of their own, outside the vault.
const std::string kPhrase =
    "clutch inmate mango seek attract credit illegal popular term loyal fiber output trumpet lucky garbage merge "
    "menu certain dynamic aim trip fantasy master unveil";

struct Setup {
    Json vault;
    // Handed to every signing call, so it has to stay usable as long as this object does; nothing
    // here frees it.
    vault::VaultKey key = 0;
    std::string address;
    std::string other = hash_atom(2).to_b58();
    std::string third = hash_atom(3).to_b58();
    Json notes50 = Json::array();
    Json recipients3;
    Json notes500 = Json::array();

    Setup() {
        // The derivation cost is kept tiny because it only slows setup: the timed calls take the
        // resulting key, not the password.
        auto built = vault::build_vault(as_bytes(std::string_view("pw")), vault::vmk_slots(), vault::Argon2Cost{8, 1, 1});
        vault::VaultRecord rec = built.value().vault;
        key = built->vault_key;
        auto imported = vault::import_wallet(rec, key, "main", kPhrase);
        // The import returns a new record. The one from build_vault has no wallet "main", so it
        // must be replaced before the JSON is made.
        rec = imported.value().vault;
        address = imported->wallet.public_key;
        vault = vault::vault_record_to_json(rec);

        const Hash owner = Hash::from_b58(address).value();
        // The hash inputs run from 10,000 to 10,049 here and from 20,000 to 20,499 below, so they
        // repeat neither each other nor the recipients' 2, 3 and 4.
        for (std::uint64_t i = 0; i < 50; ++i)
            notes50.push_back(make_note_record(pkh_lock(owner), hash_atom(10'000 + i), 100, 2'000'000 + i,
                                               Json::object(), false));
        for (std::uint64_t i = 0; i < 500; ++i)
            notes500.push_back(make_note_record(pkh_lock(owner), hash_atom(20'000 + i), 100, 1'000'000 + i,
                                                Json::object(), false));
        // Send nearly everything so that all 50 notes are spent.
        const std::uint64_t max = max_send_amount(address, notes50, other, false, std::nullopt).value();
        // Holds back 200,000 per recipient, and the division drops up to 2 more. A max of
        // 99,000,001 gives 98,400,001 / 3 = 32,800,000. The subtraction is unsigned, so max must
        // be at least 600,000.
        const std::uint64_t part = (max - 3 * 200'000) / 3;
        recipients3 = Json::array({Json{{"address", other}, {"gift", part}}, Json{{"address", third}, {"gift", part}},
                                   Json{{"address", hash_atom(4).to_b58()}, {"gift", part}}});
    }
};

// Built on the first call. Benchmarks call this ahead of their loops, which keeps the construction
// out of the measured time.
Setup& setup() {
    static Setup s;
    return s;
}

void BM_CreateAndSignTx_50Notes_3Recipients(benchmark::State& state) {
    Setup& s = setup();
    std::size_t spends = 0;
    for (auto _ : state) {
        auto r = create_and_sign_tx_with_options(s.vault, s.key, "main", s.notes50, s.recipients3, BuildOptions{false, 1'000});
        if (!r.ok()) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        // Has to come out as 50 for the comparison with 50 signatures to be like for like.
        spends = r->input_notes.size();
        benchmark::DoNotOptimize(r->base64_tx);
    }
    state.counters["spends"] = static_cast<double>(spends);
}
BENCHMARK(BM_CreateAndSignTx_50Notes_3Recipients)->Unit(benchmark::kMillisecond);

// The baseline: the 50 Schnorr signatures alone.
struct BareSignatures {
    T8 sk;
    SchnorrPubkey pk;
    std::vector<Hash> digests;

    BareSignatures() {
        std::array<std::uint8_t, 32> be{};
        be[0] = 0x11;
        be[31] = 0x42;
        sk = T8::from_be32(be);
        // Derived from the same bytes as sk, so the two halves match; fixed bytes give every run
        // the same key.
        pk = SchnorrPubkey{cheetah_pub_from_sk(be)};
        for (std::uint64_t i = 0; i < 50; ++i) digests.push_back(hash_atom(i));
    }
    void sign_all() const {
        for (const Hash& d : digests) {
            auto sig = schnorr_sign_digest(sk, pk, d);
            benchmark::DoNotOptimize(sig);
        }
    }
};

void BM_Baseline_50SchnorrSignatures(benchmark::State& state) {
    const BareSignatures bare;
    for (auto _ : state) bare.sign_all();
}
BENCHMARK(BM_Baseline_50SchnorrSignatures)->Unit(benchmark::kMillisecond);

// The two above alternated (see alternate.hpp): "ratio" is the whole call's
// time over the bare signatures'.
void BM_CreateAndSignAgainstBareSignatures(benchmark::State& state) {
    Setup& s = setup();
    const BareSignatures bare;
    // The first entry is the numerator: 30 ms for the call against 20 ms of signatures reads 1.5.
    pellacor::bench::alternate(state,
                               {"create_us",
                                [&] {
                                    auto r = create_and_sign_tx_with_options(s.vault, s.key, "main", s.notes50,
                                                                        s.recipients3, BuildOptions{false, 1'000});
                                    if (!r.ok()) state.SkipWithError(r.error().c_str());
                                    return r.ok();
                                }},
                               {"signatures_us", [&] {
                                    bare.sign_all();
                                    return true;
                                }});
}
BENCHMARK(BM_CreateAndSignAgainstBareSignatures)->Unit(benchmark::kMillisecond);

// Planning alone (no signatures) for the same inputs, to show where time goes.
void BM_ComposeUnsignedTx_50Notes_3Recipients(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        // Takes an address instead of a vault and key, so the gap to the full call is not signing
        // alone.
        auto r = compose_unsigned_tx(s.address, s.notes50, s.recipients3, 1'000);
        if (!r.ok()) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->base64_tx);
    }
}
BENCHMARK(BM_ComposeUnsignedTx_50Notes_3Recipients)->Unit(benchmark::kMillisecond);

void BM_MaxSendAmount_500Notes(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        auto r = max_send_amount(s.address, s.notes500, s.other, false, std::nullopt);
        if (!r.ok()) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(*r);
    }
}
BENCHMARK(BM_MaxSendAmount_500Notes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
