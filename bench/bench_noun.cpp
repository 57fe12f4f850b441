// Nouns: cue then jam of a 1 MiB noun of mixed shape, jam of an 8 KiB one, and the base64 carrier
// on a text of the largest accepted length. Baselines in the same run: the
// plain base64 decoder on the same text, and jam and cue as a textbook
// writes them (textbook_jam.hpp) on the same noun, alternated with ours:
// there "ratio" is the textbook's time over ours (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "pellacor/common/base64.hpp"
#include "pellacor/noun/jam.hpp"
#include "alternate.hpp"
#include "textbook_jam.hpp"

using namespace pellacor;

namespace {

// A long list of small cells, with repeats (shared and rebuilt copies) and
// some 64-bit atoms, jammed to at least `target` bytes.
std::vector<std::uint8_t> mixed_blob(std::size_t target) {
    NounSlab slab;
    std::mt19937_64 rng(42);
    std::vector<Noun> pool;
    std::vector<Noun> items;
    std::size_t estimate = 0;
    while (estimate < target * 8) {
        Noun item;
        switch (rng() % 6) {
            case 0:
            case 1:
                item = slab.cell(Noun::direct(rng() % 1000), Noun::direct(rng() % 50));
                estimate += 30;
                break;
            case 2:
                item = slab.tuple({Noun::direct(rng() % 7), slab.atom(rng() % GOLDILOCKS_P), Noun::direct(0)});
                estimate += 100;
                break;
            case 3:  // the same cell again, by handle
                item = pool.empty() ? Noun::direct(1) : pool[rng() % pool.size()];
                estimate += 25;
                break;
            case 4: {  // an equal cell built afresh
                std::uint64_t a = rng() % 20, b = rng() % 20;
                item = slab.cell(Noun::direct(a), slab.cell(Noun::direct(b), Noun::direct(a + b)));
                estimate += 28;
                break;
            }
            default:
                item = slab.atom(rng() >> 1);
                estimate += 80;
                break;
        }
        if (item.is_cell() && pool.size() < 4096) pool.push_back(item);
        items.push_back(item);
    }
    std::vector<std::uint8_t> bytes = jam(slab.list(items));
    return bytes;
}

const std::vector<std::uint8_t>& blob_1mib() {
    static const std::vector<std::uint8_t> b = mixed_blob(1 << 20);
    return b;
}

// Carrier texts of exactly CARRIER_MAX_CHARS characters, the base64 of a
// jammed list of atoms below p followed by zero bytes (bits after the root
// noun are ignored). With `items` = 49,999 the noun has 99,999 nouns and is
// accepted; with more it is cued whole and then refused by the "based"
// check, the most work a rejected text can cause.
std::string carrier_text(std::size_t items_count) {
    std::size_t bytes_wanted = CARRIER_MAX_CHARS / 4 * 3;
    NounSlab slab;
    std::mt19937_64 rng(7);
    std::vector<Noun> items;
    for (std::size_t i = 0; i < items_count; ++i) items.push_back(slab.atom(rng() % GOLDILOCKS_P));
    std::vector<std::uint8_t> j = jam(slab.list(items));
    j.resize(bytes_wanted, 0);
    return base64_encode(j);
}
const std::string& accepted_text() {
    static const std::string t = carrier_text(49'999);
    return t;
}
const std::string& refused_text() {
    static const std::string t = carrier_text(100'000);
    return t;
}

void BM_CueThenJam(benchmark::State& state) {
    const auto& b = blob_1mib();
    for (auto _ : state) {
        auto n = cue(b);
        auto out = jam(n->root());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
    state.counters["blob_bytes"] = static_cast<double>(b.size());
}
BENCHMARK(BM_CueThenJam)->Unit(benchmark::kMillisecond);

void BM_Cue(benchmark::State& state) {
    const auto& b = blob_1mib();
    for (auto _ : state) {
        auto n = cue(b);
        benchmark::DoNotOptimize(n->root());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_Cue)->Unit(benchmark::kMillisecond);

// Jams the noun of `b` over and over; throughput in the blob's bytes.
void jam_blob(benchmark::State& state, const std::vector<std::uint8_t>& b) {
    auto n = cue(b);
    for (auto _ : state) {
        auto out = jam(n->root());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

void BM_Jam(benchmark::State& state) { jam_blob(state, blob_1mib()); }
BENCHMARK(BM_Jam)->Unit(benchmark::kMillisecond);

// A noun the size of a signed transaction of some 50 spends: here the cost
// is per call (working memory, output), not cache misses.
void BM_Jam_8KiB(benchmark::State& state) {
    static const std::vector<std::uint8_t> b = mixed_blob(8 << 10);
    jam_blob(state, b);
}
BENCHMARK(BM_Jam_8KiB)->Unit(benchmark::kMicrosecond);

// Ours and the textbook's alternated on the same noun (thread CPU time, see
// alternate.hpp); the outputs are checked to agree before timing.
void jam_against_textbook(benchmark::State& state, const std::vector<std::uint8_t>& b) {
    state.SetLabel("ratio = textbook jam time / ours");
    auto n = cue(b);
    if (textbook::jam(n->root()) != jam(n->root())) return state.SkipWithError("textbook jam disagrees");
    pellacor::bench::alternate(state,
                               {"textbook_us",
                                [&] {
                                    benchmark::DoNotOptimize(textbook::jam(n->root()).data());
                                    return true;
                                }},
                               {"ours_us", [&] {
                                    benchmark::DoNotOptimize(jam(n->root()).data());
                                    return true;
                                }});
}

void BM_JamAgainstTextbook(benchmark::State& state) { jam_against_textbook(state, blob_1mib()); }
BENCHMARK(BM_JamAgainstTextbook)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_JamAgainstTextbook_8KiB(benchmark::State& state) {
    static const std::vector<std::uint8_t> b = mixed_blob(8 << 10);
    jam_against_textbook(state, b);
}
BENCHMARK(BM_JamAgainstTextbook_8KiB)->Unit(benchmark::kMicrosecond);

void BM_CueAgainstTextbook(benchmark::State& state) {
    state.SetLabel("ratio = textbook cue time / ours");
    const auto& b = blob_1mib();
    {
        NounSlab slab;
        const std::optional<Noun> theirs = textbook::cue(b, slab);
        if (!theirs || !(*theirs == cue(b)->root())) return state.SkipWithError("textbook cue disagrees");
    }
    pellacor::bench::alternate(state,
                               {"textbook_us",
                                [&] {
                                    NounSlab slab;
                                    benchmark::DoNotOptimize(textbook::cue(b, slab));
                                    return true;
                                }},
                               {"ours_us", [&] {
                                    auto n = cue(b);
                                    benchmark::DoNotOptimize(n->root());
                                    return true;
                                }});
}
BENCHMARK(BM_CueAgainstTextbook)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DecodeBase64Carrier(benchmark::State& state, const std::string& (*text)(), bool accepted) {
    const std::string& t = text();
    if (decode_base64(t, "rawTx").ok() != accepted) state.SkipWithError("unexpected carrier outcome");
    for (auto _ : state) {
        auto r = decode_base64(t, "rawTx");
        benchmark::DoNotOptimize(r.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
    state.counters["chars"] = static_cast<double>(t.size());
}
BENCHMARK_CAPTURE(BM_DecodeBase64Carrier, accepted_99999_nouns, accepted_text, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeBase64Carrier, refused_200001_nouns, refused_text, false)->Unit(benchmark::kMillisecond);

void BM_Base64DecodeBaseline(benchmark::State& state) {
    const std::string& t = accepted_text();
    for (auto _ : state) {
        auto r = base64_decode(t);
        benchmark::DoNotOptimize(r.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Base64DecodeBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
