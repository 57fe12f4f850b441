// Tip5 on x86-64 with AVX-512 IFMA (with AVX-512 F, BW and VBMI, which every
// processor with IFMA has): the whole state in two registers, the byte
// lookup by in-register permutes, and the linear layer split into two
// half-size products with 52-bit multiply-adds.

#include <algorithm>
#include <utility>

#include "tip5_internal.hpp"

#if PELLACOR_X86_64
#include <immintrin.h>

// GCC 12's own AVX-512 headers trip -Wuninitialized (their shift intrinsics
// start from an undefined vector); nothing of ours is affected.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"

#define PELLACOR_IFMA_ENTRY __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512ifma")))
#define PELLACOR_IFMA PELLACOR_IFMA_ENTRY __attribute__((always_inline)) inline

namespace pellacor::tip5::detail {
namespace {

// A + B 2^32 modulo p as one 64-bit word, for signed A, B with
// 2^32 - 2^64 <= A + B 2^32 <= 2^65 - 2^32. With k = floor((A + B 2^32) / 2^64)
// in {-1, 0, 1}, computed as (B + (A >> 32)) >> 32 with arithmetic shifts,
// the result is (A + B 2^32 mod 2^64) + k (2^32 - 1), using 2^64 = 2^32 - 1;
// the bounds keep it inside 64 bits. There is no compare: on this hardware
// a compare into a mask register and its use cost several additions.
PELLACOR_IFMA __m512i fold_limbs_avx512(__m512i a, __m512i b) {
    const __m512i w = _mm512_add_epi64(a, _mm512_slli_epi64(b, 32));
    const __m512i k = _mm512_srai_epi64(_mm512_add_epi64(b, _mm512_srai_epi64(a, 32)), 32);
    return _mm512_add_epi64(_mm512_sub_epi64(w, k), _mm512_slli_epi64(k, 32));
}

// a * b modulo p, lazily reduced (any 64-bit word), in eight lanes. With
// a = a1 2^32 + a0 and b = b1 2^32 + b0 the product is
// ll + (lh + hl) 2^32 + hh 2^64 = p0 + p1 2^32 + (u + c) 2^64, where
// t = (ll >> 32) + lh0 + hl0 = p1 + c 2^32 and u = hh + lh1 + hl1 (x0, x1 the
// 32-bit halves of x). With u = p3 2^32 + p2, 2^64 = 2^32 - 1 and
// 2^96 = -1 that is (p0 - p2 - p3 - c) + (p1 + p2 + c) 2^32 modulo p, and as
// p1 + c <= 2^32 the sum lies in (-2^34, 2^65 - 2^32].
PELLACOR_IFMA __m512i mul_lazy_avx512(__m512i a, __m512i b) {
    const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFFLL);
    const __m512i a1 = _mm512_srli_epi64(a, 32);
    const __m512i b1 = _mm512_srli_epi64(b, 32);
    const __m512i ll = _mm512_mul_epu32(a, b);
    const __m512i lh = _mm512_mul_epu32(a, b1);
    const __m512i hl = _mm512_mul_epu32(a1, b);
    const __m512i hh = _mm512_mul_epu32(a1, b1);
    const __m512i t = _mm512_add_epi64(_mm512_srli_epi64(ll, 32),
                                       _mm512_add_epi64(_mm512_and_si512(lh, low32), _mm512_and_si512(hl, low32)));
    const __m512i c = _mm512_srli_epi64(t, 32);
    const __m512i p0 = _mm512_and_si512(ll, low32);
    const __m512i p1 = _mm512_and_si512(t, low32);
    const __m512i u = _mm512_add_epi64(hh, _mm512_add_epi64(_mm512_srli_epi64(lh, 32), _mm512_srli_epi64(hl, 32)));
    const __m512i p2 = _mm512_and_si512(u, low32);
    const __m512i p3 = _mm512_srli_epi64(u, 32);
    const __m512i lo = _mm512_sub_epi64(_mm512_sub_epi64(p0, c), _mm512_add_epi64(p2, p3));
    const __m512i hi = _mm512_add_epi64(_mm512_add_epi64(p1, c), p2);
    return fold_limbs_avx512(lo, hi);
}

PELLACOR_IFMA __m512i pow7_avx512(__m512i x) {
    const __m512i x2 = mul_lazy_avx512(x, x);
    const __m512i x3 = mul_lazy_avx512(x2, x);
    const __m512i x4 = mul_lazy_avx512(x2, x2);
    return mul_lazy_avx512(x3, x4);
}

// ---- the linear layer split in two halves, with IFMA ----------------------
//
// Write the state as s0 + x^8 s1 and the circulant's first column as
// c0 + x^8 c1 (polynomials of degree below 8). The product modulo x^16 - 1
// is o0 + x^8 o1 with o0 + o1 = P = (c0 + c1)(s0 + s1) mod x^8 - 1 and
// o0 - o1 = N = (c0 - c1)(s0 - s1) mod x^8 + 1: two products of half the
// size, so half the multiplications. Each is a sum over j of a coefficient
// times the half rotated by j lanes (for x^8 + 1 the lanes that wrap round
// change sign: a rotation through the negated half).
//
// Everything is exact integer arithmetic on the 64-bit words, in 32-bit
// halves: s0 + s1 as two sums below 2^33, s0 - s1 and s1 - s0 as differences
// lifted by 2^32 in each half so that the unsigned multiplier can take them.
// Coefficients are below 2^17, so a product is below 2^50 and the eight-term
// sums stay exact. The accumulators start from constants that take the lift
// back off and put in twice the round constants, so that P + N and P - N are
// exactly twice the new words of each half.
constexpr std::array<std::uint64_t, 8> make_sum_coefficients() {
    std::array<std::uint64_t, 8> a{};
    for (int j = 0; j < 8; ++j) a[j] = MDS_COLUMN[j] + MDS_COLUMN[j + 8];
    return a;
}
constexpr std::array<long long, 8> make_difference_coefficients() {
    std::array<long long, 8> m{};
    for (int j = 0; j < 8; ++j)
        m[j] = static_cast<long long>(MDS_COLUMN[j]) - static_cast<long long>(MDS_COLUMN[j + 8]);
    return m;
}
constexpr auto SUM_COEFF = make_sum_coefficients();
constexpr auto DIFF_COEFF = make_difference_coefficients();

// The multipliers as vectors: |coefficient| in every lane, the eight sums
// first, then the eight differences.
constexpr std::array<std::array<std::uint64_t, 8>, 16> make_coefficient_vectors() {
    std::array<std::array<std::uint64_t, 8>, 16> v{};
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            v[j][i] = SUM_COEFF[j];
            v[8 + j][i] = static_cast<std::uint64_t>(DIFF_COEFF[j] < 0 ? -DIFF_COEFF[j] : DIFF_COEFF[j]);
        }
    return v;
}
alignas(64) constexpr auto COEFF_VECTORS = make_coefficient_vectors();

// Per round: the starting values of the four accumulators (P low, P high,
// N low, N high halves), eight lanes each. With A, B the round constants of
// rows r and r + 8: P starts at A + B and N at A - B - S 2^32 (per half,
// wrapping), S = sum |m_j| being what the lift adds to N.
struct SplitStart {
    alignas(64) std::uint64_t p_lo[8], p_hi[8], n_lo[8], n_hi[8];
};
constexpr std::array<SplitStart, 7> make_split_starts() {
    std::uint64_t abs_sum = 0;
    for (long long m : DIFF_COEFF) abs_sum += static_cast<std::uint64_t>(m < 0 ? -m : m);
    std::array<SplitStart, 7> out{};
    for (int round = 0; round < 7; ++round) {
        for (int r = 0; r < 8; ++r) {
            const std::uint64_t a = ROUND_CONSTANTS_MONT[16 * round + r];
            const std::uint64_t b = ROUND_CONSTANTS_MONT[16 * round + r + 8];
            out[round].p_lo[r] = (a & 0xFFFFFFFFULL) + (b & 0xFFFFFFFFULL);
            out[round].p_hi[r] = (a >> 32) + (b >> 32);
            out[round].n_lo[r] = (a & 0xFFFFFFFFULL) - (b & 0xFFFFFFFFULL) - (abs_sum << 32);
            out[round].n_hi[r] = (a >> 32) - (b >> 32) - (abs_sum << 32);
        }
    }
    return out;
}
constexpr std::array<SplitStart, 7> SPLIT_STARTS = make_split_starts();

// Brings any 64-bit words into [0, p).
PELLACOR_IFMA __m512i canon_avx512(__m512i x) {
    const __m512i p = _mm512_set1_epi64(static_cast<long long>(belt::P));
    return _mm512_mask_sub_epi64(x, _mm512_cmpge_epu64_mask(x, p), x, p);
}

// (L + H 2^32) / 2 modulo p, any 64-bit word, for an even L + H 2^32 >= 0 with
// |L|, |H| < 2^55 (signed). With H = Hh 2^33 + Hl and 2^64 = 2^32 - 1 the value
// is (L/2 - Hh) + (Hl + 2 Hh) 2^31, folded like fold_limbs_avx512 but with a
// 31-bit low limb.
PELLACOR_IFMA __m512i finish_split_avx512(__m512i l, __m512i h) {
    const __m512i hh = _mm512_srai_epi64(h, 33);
    const __m512i a = _mm512_sub_epi64(_mm512_srai_epi64(l, 1), hh);
    const __m512i b = _mm512_add_epi64(_mm512_and_si512(h, _mm512_set1_epi64((1LL << 33) - 1)),
                                       _mm512_and_si512(_mm512_srai_epi64(h, 32), _mm512_set1_epi64(-2)));
    const __m512i k = _mm512_srai_epi64(_mm512_add_epi64(b, _mm512_srai_epi64(a, 31)), 33);
    // a + b 2^31 modulo 2^64, then k 2^64 = k (2^32 - 1).
    const __m512i w = _mm512_add_epi64(a, _mm512_slli_epi64(b, 31));
    return _mm512_add_epi64(_mm512_sub_epi64(w, k), _mm512_slli_epi64(k, 32));
}

// acc[J % 4] += coeff_J * (the half rotated by J lanes), for the low and high
// 32-bit halves. `lo`/`hi` hold s0 + s1 (cyclic) or s0 - s1 with its negation
// in `nlo`/`nhi` (negacyclic).
template <int J, bool Negacyclic>
PELLACOR_IFMA void split_term(__m512i (&acc_lo)[4], __m512i (&acc_hi)[4], __m512i lo, __m512i hi, __m512i nlo,
                              __m512i nhi) {
    constexpr long long coeff = Negacyclic ? DIFF_COEFF[J] : static_cast<long long>(SUM_COEFF[J]);
    constexpr bool flip = coeff < 0;
    // Read through a pointer the compiler cannot see into, so each
    // multiplier is a broadcast load folded into its multiply-add, not a
    // constant rebuilt in the shuffle units every round.
    const std::uint64_t* row = COEFF_VECTORS[Negacyclic ? 8 + J : J].data();
    asm("" : "+r"(row));
    const __m512i c = _mm512_set1_epi64(static_cast<long long>(row[0]));
    __m512i rl, rh;
    if constexpr (J == 0) {
        rl = flip ? nlo : lo;
        rh = flip ? nhi : hi;
    } else if constexpr (!Negacyclic) {
        rl = _mm512_alignr_epi64(lo, lo, 8 - J);
        rh = _mm512_alignr_epi64(hi, hi, 8 - J);
    } else if constexpr (!flip) {
        // Lane r takes d[r - J], or -d[r - J + 8] where that wraps.
        rl = _mm512_alignr_epi64(lo, nlo, 8 - J);
        rh = _mm512_alignr_epi64(hi, nhi, 8 - J);
    } else {
        rl = _mm512_alignr_epi64(nlo, lo, 8 - J);
        rh = _mm512_alignr_epi64(nhi, hi, 8 - J);
    }
    acc_lo[J % 4] = _mm512_madd52lo_epu64(acc_lo[J % 4], c, rl);
    acc_hi[J % 4] = _mm512_madd52lo_epu64(acc_hi[J % 4], c, rh);
}

template <bool Negacyclic, int... J>
PELLACOR_IFMA void split_product(__m512i& out_lo, __m512i& out_hi, __m512i start_lo, __m512i start_hi, __m512i lo,
                                 __m512i hi, __m512i nlo, __m512i nhi, std::integer_sequence<int, J...>) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i acc_lo[4] = {start_lo, zero, zero, zero};
    __m512i acc_hi[4] = {start_hi, zero, zero, zero};
    (split_term<J, Negacyclic>(acc_lo, acc_hi, lo, hi, nlo, nhi), ...);
    out_lo = _mm512_add_epi64(_mm512_add_epi64(acc_lo[0], acc_lo[1]), _mm512_add_epi64(acc_lo[2], acc_lo[3]));
    out_hi = _mm512_add_epi64(_mm512_add_epi64(acc_hi[0], acc_hi[1]), _mm512_add_epi64(acc_hi[2], acc_hi[3]));
}

// The linear layer and round constants on the state in two registers; the
// new words are left as any 64-bit words congruent to them.
PELLACOR_IFMA void linear_layer_split_ifma(__m512i& s0, __m512i& s1, const SplitStart& start) {
    const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFFLL);
    const __m512i bit32 = _mm512_set1_epi64(1LL << 32);
    const __m512i a_lo = _mm512_and_si512(s0, low32);
    const __m512i a_hi = _mm512_srli_epi64(s0, 32);
    const __m512i b_lo = _mm512_and_si512(s1, low32);
    const __m512i b_hi = _mm512_srli_epi64(s1, 32);
    const __m512i w_lo = _mm512_add_epi64(a_lo, b_lo);
    const __m512i w_hi = _mm512_add_epi64(a_hi, b_hi);
    // (x & (2^32 - 1)) | 2^32 in one step.
    const __m512i d_lo = _mm512_sub_epi64(_mm512_ternarylogic_epi64(s0, low32, bit32, 0xEA), b_lo);
    const __m512i d_hi = _mm512_sub_epi64(_mm512_or_si512(a_hi, bit32), b_hi);
    const __m512i z_lo = _mm512_sub_epi64(_mm512_ternarylogic_epi64(s1, low32, bit32, 0xEA), a_lo);
    const __m512i z_hi = _mm512_sub_epi64(_mm512_or_si512(b_hi, bit32), a_hi);
    __m512i p_lo, p_hi, n_lo, n_hi;
    split_product<false>(p_lo, p_hi, _mm512_load_si512(start.p_lo), _mm512_load_si512(start.p_hi), w_lo, w_hi, w_lo,
                         w_hi, std::make_integer_sequence<int, 8>{});
    split_product<true>(n_lo, n_hi, _mm512_load_si512(start.n_lo), _mm512_load_si512(start.n_hi), d_lo, d_hi, z_lo,
                        z_hi, std::make_integer_sequence<int, 8>{});
    s0 = finish_split_avx512(_mm512_add_epi64(p_lo, n_lo), _mm512_add_epi64(p_hi, n_hi));
    s1 = finish_split_avx512(_mm512_sub_epi64(p_lo, n_lo), _mm512_sub_epi64(p_hi, n_hi));
}

// The whole permutation in registers: byte lookup by VBMI permutes, the power
// map on words 8-15 in vector form and on words 4-7 in scalar form at the same
// time, the linear layer in two halves with IFMA. A round is one chain of
// dependent steps, so its length is what counts; words leave the linear layer
// unreduced, and only the lookup and the output wait for the reduction. No
// memory access or branch depends on the state (the scalar multiplications
// reduce with carries, not branches), so this serves both permutations.
// The state's two halves in registers, words in [0, p) on the way in and out.
PELLACOR_IFMA void rounds_avx512_ifma(__m512i& a, __m512i& b) {
    const __m512i t0 = _mm512_loadu_si512(LOOKUP.data());
    const __m512i t1 = _mm512_loadu_si512(LOOKUP.data() + 64);
    const __m512i t2 = _mm512_loadu_si512(LOOKUP.data() + 128);
    const __m512i t3 = _mm512_loadu_si512(LOOKUP.data() + 192);
    // The lookup reads the bytes of canonical words (of the input words as
    // given in the first round); the power map takes any representative,
    // so it starts without waiting for the reduction.
    __m512i bytes = a;
    for (int round = 0; round < ROUNDS; ++round) {
        const __m512i low_half = _mm512_permutex2var_epi8(t0, bytes, t1);
        const __m512i high_half = _mm512_permutex2var_epi8(t2, bytes, t3);
        const __m512i looked = _mm512_mask_blend_epi8(_mm512_movepi8_mask(bytes), low_half, high_half);
        // Words 4-7 take the power map in the scalar units, which are
        // otherwise idle, while the vector units do words 8-15.
        const __m256i upper = _mm512_extracti64x4_epi64(a, 1);
        const std::uint64_t w4 = pow7(static_cast<std::uint64_t>(_mm256_extract_epi64(upper, 0)));
        const std::uint64_t w5 = pow7(static_cast<std::uint64_t>(_mm256_extract_epi64(upper, 1)));
        const std::uint64_t w6 = pow7(static_cast<std::uint64_t>(_mm256_extract_epi64(upper, 2)));
        const std::uint64_t w7 = pow7(static_cast<std::uint64_t>(_mm256_extract_epi64(upper, 3)));
        b = pow7_avx512(b);
        a = _mm512_inserti64x4(looked,
                               _mm256_set_epi64x(static_cast<long long>(w7), static_cast<long long>(w6),
                                                 static_cast<long long>(w5), static_cast<long long>(w4)),
                               1);
        linear_layer_split_ifma(a, b, SPLIT_STARTS[round]);
        bytes = canon_avx512(a);
    }
    a = bytes;
    b = canon_avx512(b);
}

PELLACOR_IFMA_ENTRY void permute_avx512_ifma(State& s) {
    __m512i a = _mm512_loadu_si512(s.data());
    __m512i b = _mm512_loadu_si512(s.data() + 8);
    rounds_avx512_ifma(a, b);
    _mm512_storeu_si512(s.data(), a);
    _mm512_storeu_si512(s.data() + 8, b);
}

// x 2^64 modulo p, in [0, p), for any 64-bit words. With x = h 2^32 + l and
// 2^64 = 2^32 - 1 that is l 2^32 - l - h, which lies in [-2^33, p) as
// l 2^32 < p: only a borrow needs mending, by adding p.
PELLACOR_IFMA __m512i to_montgomery_avx512(__m512i x) {
    const __m512i l = _mm512_and_si512(x, _mm512_set1_epi64(0xFFFFFFFFLL));
    const __m512i h = _mm512_srli_epi64(x, 32);
    const __m512i high = _mm512_slli_epi64(l, 32);
    const __m512i low = _mm512_add_epi64(l, h);
    const __m512i t = _mm512_sub_epi64(high, low);
    const __mmask8 borrow = _mm512_cmplt_epu64_mask(high, low);
    return _mm512_mask_sub_epi64(t, borrow, t, _mm512_set1_epi64(static_cast<long long>(belt::EPSILON)));
}

// The digest: the first five words out of Montgomery form (times 2^-64,
// which is R2 = 2^128 modulo p), in [0, p).
PELLACOR_IFMA Hash digest_avx512_ifma(__m512i a) {
    const __m512i out = canon_avx512(mul_lazy_avx512(a, _mm512_set1_epi64(static_cast<long long>(belt::R2))));
    Hash h;
    _mm512_mask_storeu_epi64(h.d.data(), 0x1F, out);
    return h;
}

// The fixed-length sponge in registers: ten words in the rate (lanes 0-7 of
// `lo`, 0-1 of `hi`), Montgomery 1 in the capacity, one permutation, and the
// first five words back out of Montgomery form.
PELLACOR_IFMA_ENTRY Hash hash_10_avx512_ifma(__m512i lo, __m512i hi) {
    __m512i a = to_montgomery_avx512(lo);
    __m512i b = _mm512_mask_blend_epi64(0x03, _mm512_set1_epi64(static_cast<long long>(belt::EPSILON)),
                                        to_montgomery_avx512(hi));
    rounds_avx512_ifma(a, b);
    return digest_avx512_ifma(a);
}

// The variable-length sponge in registers: each block of ten words (the
// input, then 1, then 0s) overwrites the rate and the state is permuted.
PELLACOR_IFMA_ENTRY Hash hash_varlen_avx512_ifma(std::span<const std::uint64_t> input) {
    const std::size_t n = input.size();
    const __m512i one = _mm512_set1_epi64(1);
    __m512i a = _mm512_setzero_si512();
    __m512i b = _mm512_setzero_si512();
    for (std::size_t start = 0; start <= n; start += RATE) {
        const std::size_t words = std::min<std::size_t>(n - start, RATE);  // of the input in this block
        const std::uint64_t* at = input.data() + start;
        __m512i lo = _mm512_maskz_loadu_epi64(static_cast<__mmask8>((1u << std::min<std::size_t>(words, 8)) - 1), at);
        __m512i hi = words > 8 ? _mm512_maskz_loadu_epi64(static_cast<__mmask8>((1u << (words - 8)) - 1), at + 8)
                               : _mm512_setzero_si512();
        if (words < 8)
            lo = _mm512_mask_mov_epi64(lo, static_cast<__mmask8>(1u << words), one);
        else if (words < RATE)
            hi = _mm512_mask_mov_epi64(hi, static_cast<__mmask8>(1u << (words - 8)), one);
        a = to_montgomery_avx512(lo);
        b = _mm512_mask_blend_epi64(0x03, b, to_montgomery_avx512(hi));
        rounds_avx512_ifma(a, b);
    }
    return digest_avx512_ifma(a);
}

PELLACOR_IFMA_ENTRY Hash hash_10_words_avx512_ifma(const std::array<std::uint64_t, 10>& in) {
    return hash_10_avx512_ifma(_mm512_loadu_si512(in.data()), _mm512_maskz_loadu_epi64(0x03, in.data() + 8));
}

bool has_avx512_ifma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512ifma");
}

}  // namespace

// No memory access or branch depends on the state, so one permutation
// serves both.
const Kernel X86_AVX512_IFMA_KERNEL = {
    .name = "x86-avx512-ifma",
    .supported = has_avx512_ifma,
    .permute = permute_avx512_ifma,
    .permute_ct = permute_avx512_ifma,
    .hash_10 = hash_10_words_avx512_ifma,
    .hash_varlen = hash_varlen_avx512_ifma,
};

}  // namespace pellacor::tip5::detail

#undef PELLACOR_IFMA
#undef PELLACOR_IFMA_ENTRY
#pragma GCC diagnostic pop
#endif
