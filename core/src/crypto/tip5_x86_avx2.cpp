// Tip5 on x86-64 with AVX2: the linear layer four rows at a time.

#include "tip5_internal.hpp"

#if PELLACOR_X86_64
#include <immintrin.h>

namespace pellacor::tip5::detail {
namespace {

// Four rows at a time with 32x32->64 vector multiplications.
__attribute__((target("avx2"))) void linear_layer_avx2(State& s, const std::uint64_t* rc) {
    // The l registers sum products with the low 32 bits of each state word, the h registers those
    // with the high 32 bits; l0 holds rows 0-3 and l3 rows 12-15. With coefficients below 2^17,
    // sixteen products stay below 2^17 * 2^32 * 16 = 2^53, so no lane carries over.
    __m256i l0 = _mm256_setzero_si256(), l1 = l0, l2 = l0, l3 = l0;
    __m256i h0 = l0, h1 = l0, h2 = l0, h3 = l0;
    for (int k = 0; k < 16; ++k) {
        // The multiplication reads the low 32 bits of each lane.
        const __m256i lo = _mm256_set1_epi64x(static_cast<long long>(s[k]));
        const __m256i hi = _mm256_srli_epi64(lo, 32);
        // Each column is sixteen 64-bit words, hence four vectors. The aligned loads fault unless
        // the table sits on a 32-byte boundary.
        const __m256i* col = reinterpret_cast<const __m256i*>(MDS_BY_COLUMN[k].data());
        const __m256i c0 = _mm256_load_si256(col), c1 = _mm256_load_si256(col + 1);
        const __m256i c2 = _mm256_load_si256(col + 2), c3 = _mm256_load_si256(col + 3);
        l0 = _mm256_add_epi64(l0, _mm256_mul_epu32(c0, lo));
        h0 = _mm256_add_epi64(h0, _mm256_mul_epu32(c0, hi));
        l1 = _mm256_add_epi64(l1, _mm256_mul_epu32(c1, lo));
        h1 = _mm256_add_epi64(h1, _mm256_mul_epu32(c1, hi));
        l2 = _mm256_add_epi64(l2, _mm256_mul_epu32(c2, lo));
        h2 = _mm256_add_epi64(h2, _mm256_mul_epu32(c2, hi));
        l3 = _mm256_add_epi64(l3, _mm256_mul_epu32(c3, lo));
        h3 = _mm256_add_epi64(h3, _mm256_mul_epu32(c3, hi));
    }
    alignas(32) std::uint64_t lo_out[16], hi_out[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lo_out), l0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lo_out + 4), l1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lo_out + 8), l2);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lo_out + 12), l3);
    _mm256_store_si256(reinterpret_cast<__m256i*>(hi_out), h0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(hi_out + 4), h1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(hi_out + 8), h2);
    _mm256_store_si256(reinterpret_cast<__m256i*>(hi_out + 12), h3);
    // The state is overwritten only here, because each old word feeds all sixteen rows and must
    // stay intact until the column loop ends.
    for (int r = 0; r < 16; ++r) s[r] = combine_halves(lo_out[r], hi_out[r], rc[r]);
}

// Both entries run the same linear layer and differ only in the flag given to permute_rounds; the
// hashes below use the false variant.
void permute_avx2(State& s) { permute_rounds<false, linear_layer_avx2>(s); }
void permute_avx2_ct(State& s) { permute_rounds<true, linear_layer_avx2>(s); }
Hash hash_10_avx2(const std::array<std::uint64_t, 10>& in) { return sponge_10(in, permute_avx2); }
Hash hash_varlen_avx2(std::span<const std::uint64_t> in) { return sponge_varlen(in, permute_avx2, false); }

// Call this before using the kernel's other entries: AVX2 instructions raise an
// illegal-instruction fault on a processor without them. The init call keeps the check valid even
// during static initialization.
bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace

const Kernel X86_AVX2_KERNEL = {
    .name = "x86-avx2",
    .supported = has_avx2,
    .permute = permute_avx2,
    .permute_ct = permute_avx2_ct,
    .hash_10 = hash_10_avx2,
    .hash_varlen = hash_varlen_avx2,
};

}  // namespace pellacor::tip5::detail
#endif
