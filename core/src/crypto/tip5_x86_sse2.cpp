// Tip5 on x86-64 with SSE2, which every x86-64 processor has: the linear
// layer two rows at a time.

#include "tip5_internal.hpp"

#if PELLACOR_X86_64
#include <immintrin.h>

namespace pellacor::tip5::detail {
namespace {

void linear_layer_sse2(State& s, const std::uint64_t* rc) {
    // Entry j of each array holds rows 2j and 2j + 1, so j = 3 covers rows 6 and 7. Low and high
    // halves are summed apart because _mm_mul_epu32 takes 32-bit factors.
    __m128i lo_acc[8], hi_acc[8];
    for (int j = 0; j < 8; ++j) lo_acc[j] = hi_acc[j] = _mm_setzero_si128();
    for (int k = 0; k < 16; ++k) {
        const __m128i lo = _mm_set1_epi64x(static_cast<long long>(s[k]));
        // The shift is done on the scalar before broadcasting, which puts the high half where the
        // multiplication reads it; the low half needs no mask, as the upper bits are ignored.
        const __m128i hi = _mm_set1_epi64x(static_cast<long long>(s[k] >> 32));
        const std::uint64_t* col = MDS_BY_COLUMN[k].data();
        for (int j = 0; j < 8; ++j) {
            // The aligned load requires columns on a 16-byte boundary.
            const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(col + 2 * j));
            lo_acc[j] = _mm_add_epi64(lo_acc[j], _mm_mul_epu32(c, lo));
            hi_acc[j] = _mm_add_epi64(hi_acc[j], _mm_mul_epu32(c, hi));
        }
    }
    alignas(16) std::uint64_t lo_out[16], hi_out[16];
    for (int j = 0; j < 8; ++j) {
        _mm_store_si128(reinterpret_cast<__m128i*>(lo_out + 2 * j), lo_acc[j]);
        _mm_store_si128(reinterpret_cast<__m128i*>(hi_out + 2 * j), hi_acc[j]);
    }
    // Writing back waits until all columns are summed, since the loop above still reads the old
    // words.
    for (int r = 0; r < 16; ++r) s[r] = combine_halves(lo_out[r], hi_out[r], rc[r]);
}

void permute_sse2(State& s) { permute_rounds<false, linear_layer_sse2>(s); }
// This differs from permute_sse2 only in the template flag; both hash functions use the false
// variant.
void permute_sse2_ct(State& s) { permute_rounds<true, linear_layer_sse2>(s); }
Hash hash_10_sse2(const std::array<std::uint64_t, 10>& in) { return sponge_10(in, permute_sse2); }
Hash hash_varlen_sse2(std::span<const std::uint64_t> in) { return sponge_varlen(in, permute_sse2, false); }
bool always() { return true; }

}  // namespace

const Kernel X86_SSE2_KERNEL = {
    .name = "x86-sse2",
    .supported = always,
    .permute = permute_sse2,
    .permute_ct = permute_sse2_ct,
    .hash_10 = hash_10_sse2,
    .hash_varlen = hash_varlen_sse2,
};

}  // namespace pellacor::tip5::detail
#endif
