// Tip5 and Cheetah Schnorr: per-call times; signing and verification on the
// fast paths against the plain affine method in the same run.

#include <benchmark/benchmark.h>

#include "alternate.hpp"


#include <array>
#include <cstring>
#include <random>

#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "tip5_testing.hpp"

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

// Each permutation kernel this build has (see tip5_testing.hpp), registered
// in main(): its time per permutation alone, then alternated with the
// portable kernel, where "ratio" is the portable kernel's time over this
// one's (above 1: this kernel is that many times faster). Each piece runs
// 64 permutations, so the clock reads weigh little; "_us" are per 64.
tip5::State kernel_start() {
    tip5::State s{};
    for (int i = 0; i < 16; ++i) s[i] = belt::to_montgomery(i);
    return s;
}

void permute_kernel(benchmark::State& state, const std::string& kernel) {
    tip5::State s = kernel_start();
    if (!tip5::testing::permute_with_kernel(s, kernel)) {
        state.SkipWithError("kernel not supported by this processor");
        return;
    }
    for (auto _ : state) {
        tip5::testing::permute_with_kernel(s, kernel);
        benchmark::DoNotOptimize(s);
    }
}

void permute_kernel_against_portable(benchmark::State& state, const std::string& kernel) {
    tip5::State a = kernel_start(), b = kernel_start();
    if (!tip5::testing::kernel_supported(kernel)) {
        state.SkipWithError("kernel not supported by this processor");
        return;
    }
    const auto run = [&state](tip5::State& s, const std::string& name) {
        for (int i = 0; i < 64; ++i) tip5::testing::permute_with_kernel(s, name);
        benchmark::DoNotOptimize(s);
        return true;
    };
    state.SetLabel("ratio = portable kernel time / this kernel's");
    pellacor::bench::alternate(state, {"portable_us", [&] { return run(a, "portable"); }},
                               {"kernel_us", [&] { return run(b, kernel); }});
    if (a != b) state.SkipWithError("kernel disagrees with the portable one");
}

void register_kernel_benchmarks() {
    for (const std::string& kernel : tip5::testing::kernel_names()) {
        benchmark::RegisterBenchmark(("BM_PermuteKernel/" + kernel).c_str(), permute_kernel, kernel);
        if (kernel == "portable") continue;
        benchmark::RegisterBenchmark(("BM_PermuteKernelAgainstPortable/" + kernel).c_str(),
                                     permute_kernel_against_portable, kernel);
    }
}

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
    state.SetLabel("ratio = affine verification time / fast path's");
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


// ---- digest text ------------------------------------------------------------

// 256 digests with elements below p, and their texts, taken in turn.
struct DigestTexts {
    std::vector<Hash> digests;
    std::vector<std::string> texts;
    DigestTexts() {
        std::mt19937_64 r(3);
        for (int i = 0; i < 256; ++i) {
            Hash h;
            for (auto& x : h.d) x = r() % belt::P;
            digests.push_back(h);
            texts.push_back(h.to_b58());
        }
    }
};
const DigestTexts& digest_texts() {
    static const DigestTexts t;
    return t;
}

// The baseline: the same conversions on GMP big integers, from the definition
// V = d0 + d1*p + d2*p^2 + d3*p^3 + d4*p^4. GMP writes base 58 with its own
// digits ("0-9A-Za-v"); a table maps each to the base58 alphabet and back,
// as a careful programmer would, so the baseline pays no character search.
constexpr char B58_DIGITS[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr char GMP_DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv";

// to[c] for c in `from`; other bytes map to '?'.
constexpr std::array<char, 256> digit_map(const char* from, const char* to) {
    std::array<char, 256> m{};
    m.fill('?');
    for (int i = 0; i < 58; ++i) m[static_cast<unsigned char>(from[i])] = to[i];
    return m;
}
constexpr auto GMP_TO_B58 = digit_map(GMP_DIGITS, B58_DIGITS);
constexpr auto B58_TO_GMP = digit_map(B58_DIGITS, GMP_DIGITS);

mpz_class mpz_of_u64(std::uint64_t v) {
    mpz_class r;
    mpz_import(r.get_mpz_t(), 1, -1, sizeof(v), 0, 0, &v);
    return r;
}

std::string gmp_to_b58(const Hash& h) {
    static const mpz_class p = mpz_of_u64(belt::P);
    mpz_class v = mpz_of_u64(h.d[4]);
    for (int i = 3; i >= 0; --i) v = v * p + mpz_of_u64(h.d[i]);
    if (v == 0) return "1";
    std::string s = v.get_str(58);
    for (char& c : s) c = GMP_TO_B58[static_cast<unsigned char>(c)];
    return s;
}

Hash gmp_from_b58(std::string_view text) {
    static const mpz_class p = mpz_of_u64(belt::P);
    std::string g(text);
    for (char& c : g) c = B58_TO_GMP[static_cast<unsigned char>(c)];
    mpz_class v(g, 58), q, rem;
    Hash h;
    for (int i = 0; i < 5; ++i) {
        if (i < 4) {
            mpz_fdiv_qr(q.get_mpz_t(), rem.get_mpz_t(), v.get_mpz_t(), p.get_mpz_t());
        } else {
            rem = v;
        }
        std::size_t n = 0;
        mpz_export(&h.d[i], &n, -1, sizeof(std::uint64_t), 0, 0, rem.get_mpz_t());
        if (n == 0) h.d[i] = 0;
        v = q;
    }
    return h;
}

void BM_HashToB58(benchmark::State& state) {
    const auto& t = digest_texts();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(t.digests[i++ % t.digests.size()].to_b58());
}
BENCHMARK(BM_HashToB58);

void BM_HashFromB58(benchmark::State& state) {
    const auto& t = digest_texts();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(Hash::from_b58(t.texts[i++ % t.texts.size()]));
}
BENCHMARK(BM_HashFromB58);

// "ratio": the GMP baseline's time over the library's, per direction (above
// 1: ours is faster). Each piece converts the whole pool of 256, so the two
// clock reads per piece weigh little; the "_us" counters are per 256
// conversions. The baseline's results are checked against ours first.
bool gmp_agrees(const DigestTexts& t) {
    for (std::size_t i = 0; i < t.digests.size(); ++i)
        if (gmp_to_b58(t.digests[i]) != t.texts[i] || gmp_from_b58(t.texts[i]) != t.digests[i]) return false;
    return true;
}

void BM_HashToB58AgainstGmp(benchmark::State& state) {
    const auto& t = digest_texts();
    state.SetLabel("ratio = GMP baseline time / ours");
    if (!gmp_agrees(t)) return state.SkipWithError("GMP baseline disagrees");
    pellacor::bench::alternate(state,
                               {"gmp_us",
                                [&] {
                                    for (const Hash& h : t.digests) benchmark::DoNotOptimize(gmp_to_b58(h));
                                    return true;
                                }},
                               {"fixed_us", [&] {
                                    for (const Hash& h : t.digests) benchmark::DoNotOptimize(h.to_b58());
                                    return true;
                                }});
}
BENCHMARK(BM_HashToB58AgainstGmp);

void BM_HashFromB58AgainstGmp(benchmark::State& state) {
    const auto& t = digest_texts();
    state.SetLabel("ratio = GMP baseline time / ours");
    if (!gmp_agrees(t)) return state.SkipWithError("GMP baseline disagrees");
    pellacor::bench::alternate(state,
                               {"gmp_us",
                                [&] {
                                    for (const auto& s : t.texts) benchmark::DoNotOptimize(gmp_from_b58(s));
                                    return true;
                                }},
                               {"fixed_us", [&] {
                                    for (const auto& s : t.texts) benchmark::DoNotOptimize(Hash::from_b58(s));
                                    return true;
                                }});
}
BENCHMARK(BM_HashFromB58AgainstGmp);

}  // namespace

int main(int argc, char** argv) {
    register_kernel_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
