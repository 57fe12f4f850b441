// Tip5 and Cheetah Schnorr: per-call times; signing and verification on the
// fast paths against the plain affine method in the same run.

#include <benchmark/benchmark.h>

#include "alternate.hpp"


#include <random>

#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/crypto/tip5.hpp"

namespace {

using namespace pellacor;

void BM_Permute(benchmark::State& state) {
    tip5::State s{};
    for (int i = 0; i < 16; ++i) s[i] = belt::to_montgomery(i);
    for (auto _ : state) {
        tip5::permute(s);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_Permute);

void BM_PermuteConstantTime(benchmark::State& state) {
    tip5::State s{};
    for (int i = 0; i < 16; ++i) s[i] = belt::to_montgomery(i);
    for (auto _ : state) {
        tip5::permute_ct(s);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_PermuteConstantTime);

// Each permutation kernel in the same run, for the ratios between them.
void BM_PermuteKernel(benchmark::State& state) {
    static const char* const names[] = {"portable", "sse2", "avx2", "avx512", "avx512-vbmi", "avx512-ifma"};
    const auto kernel = static_cast<tip5::LinearKernel>(state.range(0));
    tip5::State s{};
    for (int i = 0; i < 16; ++i) s[i] = belt::to_montgomery(i);
    if (!tip5::permute_with_kernel(s, kernel)) {
        state.SkipWithError("kernel not supported by this processor");
        return;
    }
    state.SetLabel(names[state.range(0)]);
    for (auto _ : state) {
        tip5::permute_with_kernel(s, kernel);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_PermuteKernel)
    ->Arg(static_cast<int>(tip5::LinearKernel::Portable))
    ->Arg(static_cast<int>(tip5::LinearKernel::Avx512))
    ->Arg(static_cast<int>(tip5::LinearKernel::Avx512Vbmi))
    ->Arg(static_cast<int>(tip5::LinearKernel::Avx512Ifma));

void BM_Hash10(benchmark::State& state) {
    std::array<std::uint64_t, 10> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (auto _ : state) {
        Hash h = hash_10(in);
        benchmark::DoNotOptimize(h);
        in[0] = h.d[0];
    }
}
BENCHMARK(BM_Hash10);

void BM_HashVarlen100(benchmark::State& state) {
    std::vector<std::uint64_t> in(100);
    for (int i = 0; i < 100; ++i) in[i] = i * 7919ULL;
    for (auto _ : state) {
        Hash h = hash_varlen(in);
        benchmark::DoNotOptimize(h);
        in[0] = h.d[0];
    }
}
BENCHMARK(BM_HashVarlen100);

struct Fixture {
    T8 sk;
    SchnorrPubkey pk;
    Hash m;
    SchnorrSignature sig;
    Fixture() {
        std::array<std::uint8_t, 32> be;
        std::mt19937_64 r(1);
        for (auto& b : be) b = static_cast<std::uint8_t>(r());
        be[0] &= 0x3F;
        sk = T8::from_be32(be);
        pk = SchnorrPubkey{cheetah_pub_from_sk(be)};
        for (auto& d : m.d) d = r() % belt::P;
        sig = *schnorr_sign_digest(sk, pk, m);
    }
};
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_SignFast(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(schnorr_sign_digest(f.sk, f.pk, f.m));
}
BENCHMARK(BM_SignFast)->Unit(benchmark::kMicrosecond);

void BM_SignAffine(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(schnorr_sign_digest_affine(f.sk, f.pk, f.m));
}
BENCHMARK(BM_SignAffine)->Unit(benchmark::kMicrosecond);

void BM_VerifyFast(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(schnorr_verify_digest(f.pk, f.m, f.sig));
}
BENCHMARK(BM_VerifyFast)->Unit(benchmark::kMicrosecond);

struct FreshKeyItem {
    SchnorrPubkey pk;
    SchnorrSignature sig;
};

// 256 keys, each with a signature over the fixture's digest.
const std::vector<FreshKeyItem>& fresh_keys() {
    static const std::vector<FreshKeyItem> items = [] {
        std::vector<FreshKeyItem> v;
        const Fixture& f = fixture();
        std::mt19937_64 r(2);
        for (int i = 0; i < 256; ++i) {
            std::array<std::uint8_t, 32> be;
            for (auto& b : be) b = static_cast<std::uint8_t>(r());
            be[0] &= 0x3F;
            T8 sk = T8::from_be32(be);
            SchnorrPubkey pk{cheetah_pub_from_sk(be)};
            v.push_back({pk, *schnorr_sign_digest(sk, pk, f.m)});
        }
        return v;
    }();
    return items;
}

// A key the verifier has not seen recently on every call: a pool of 256
// signed keys, taken in turn, is far more than the 16 keys the verifier keeps
// (least recently used first out), so every call takes the first-sight path
// and no per-key table is ever built. Keys are made before timing starts.
void BM_VerifyFastFreshKey(benchmark::State& state) {
    const auto& items = fresh_keys();
    const Fixture& f = fixture();
    std::size_t i = 0;
    for (auto _ : state) {
        const FreshKeyItem& it = items[i++ % items.size()];
        benchmark::DoNotOptimize(schnorr_verify_digest(it.pk, f.m, it.sig));
    }
}
BENCHMARK(BM_VerifyFastFreshKey)->Unit(benchmark::kMicrosecond);

void BM_VerifyAffine(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(schnorr_verify_digest_affine(f.pk, f.m, f.sig));
}
BENCHMARK(BM_VerifyAffine)->Unit(benchmark::kMicrosecond);

// The two verifications above alternated (see alternate.hpp): "ratio" is the
// affine method's time over the fast path's with a new key.
void BM_VerifyFreshKeyAgainstAffine(benchmark::State& state) {
    const auto& items = fresh_keys();
    const Fixture& f = fixture();
    std::size_t i = 0;
    pellacor::bench::alternate(state,
                               {"affine_us",
                                [&] {
                                    benchmark::DoNotOptimize(schnorr_verify_digest_affine(f.pk, f.m, f.sig));
                                    return true;
                                }},
                               {"fast_us", [&] {
                                    const FreshKeyItem& it = items[i++ % items.size()];
                                    benchmark::DoNotOptimize(schnorr_verify_digest(it.pk, f.m, it.sig));
                                    return true;
                                }});
}
BENCHMARK(BM_VerifyFreshKeyAgainstAffine)->Unit(benchmark::kMicrosecond);

void BM_F6Mul(benchmark::State& state) {
    F6Element a{{1, 2, 3, 4, 5, 6}}, b{{7, 8, 9, 10, 11, 12}};
    for (auto _ : state) {
        a = a * b;
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_F6Mul);

void BM_F6Square(benchmark::State& state) {
    F6Element a{{1, 2, 3, 4, 5, 6}};
    for (auto _ : state) {
        a = a.square();
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_F6Square);

void BM_F6Inverse(benchmark::State& state) {
    F6Element a{{1, 2, 3, 4, 5, 6}};
    for (auto _ : state) {
        a = a.inverse();
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_F6Inverse);

}  // namespace

BENCHMARK_MAIN();
