// The Tip5 permutation and its two sponges.

#include "pellacor/crypto/tip5.hpp"

#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace pellacor {
namespace {

using belt::u128;

// T[x] = ((x + 1)^3 - 1) mod 257: a permutation of the bytes.
constexpr std::array<std::uint8_t, 256> make_lookup() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned x = 0; x < 256; ++x) {
        unsigned y = x + 1;
        t[x] = static_cast<std::uint8_t>((y * y % 257 * y % 257 + 256) % 257);
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> LOOKUP = make_lookup();
static_assert(LOOKUP[0] == 0 && LOOKUP[255] == 255);

// First column of the circulant linear layer.
constexpr std::array<std::uint64_t, 16> MDS_COLUMN = {61402, 1108,  28750, 33823, 7454,  43244, 53865, 12034,
                                                       56951, 27521, 41351, 40901, 12021, 59689, 26798, 17845};

// The published round constants, as field values, round 0 first.
constexpr std::array<std::uint64_t, 112> ROUND_CONSTANTS = {
    1332676891236936200ULL,  16607633045354064669ULL, 12746538998793080786ULL, 15240351333789289931ULL,
    10333439796058208418ULL, 986873372968378050ULL,   153505017314310505ULL,   703086547770691416ULL,
    8522628845961587962ULL,  1727254290898686320ULL,  199492491401196126ULL,   2969174933639985366ULL,
    1607536590362293391ULL,  16971515075282501568ULL, 15401316942841283351ULL, 14178982151025681389ULL,
    2916963588744282587ULL,  5474267501391258599ULL,  5350367839445462659ULL,  7436373192934779388ULL,
    12563531800071493891ULL, 12265318129758141428ULL, 6524649031155262053ULL,  1388069597090660214ULL,
    3049665785814990091ULL,  5225141380721656276ULL,  10399487208361035835ULL, 6576713996114457203ULL,
    12913805829885867278ULL, 10299910245954679423ULL, 12980779960345402499ULL, 593670858850716490ULL,
    12184128243723146967ULL, 1315341360419235257ULL,  9107195871057030023ULL,  4354141752578294067ULL,
    8824457881527486794ULL,  14811586928506712910ULL, 7768837314956434138ULL,  2807636171572954860ULL,
    9487703495117094125ULL,  13452575580428891895ULL, 14689488045617615844ULL, 16144091782672017853ULL,
    15471922440568867245ULL, 17295382518415944107ULL, 15054306047726632486ULL, 5708955503115886019ULL,
    9596017237020520842ULL,  16520851172964236909ULL, 8513472793890943175ULL,  8503326067026609602ULL,
    9402483918549940854ULL,  8614816312698982446ULL,  7744830563717871780ULL,  14419404818700162041ULL,
    8090742384565069824ULL,  15547662568163517559ULL, 17314710073626307254ULL, 10008393716631058961ULL,
    14480243402290327574ULL, 13569194973291808551ULL, 10573516815088946209ULL, 15120483436559336219ULL,
    3515151310595301563ULL,  1095382462248757907ULL,  5323307938514209350ULL,  14204542692543834582ULL,
    12448773944668684656ULL, 13967843398310696452ULL, 14838288394107326806ULL, 13718313940616442191ULL,
    15032565440414177483ULL, 13769903572116157488ULL, 17074377440395071208ULL, 16931086385239297738ULL,
    8723550055169003617ULL,  590842605971518043ULL,   16642348030861036090ULL, 10708719298241282592ULL,
    12766914315707517909ULL, 11780889552403245587ULL, 113183285481780712ULL,   9019899125655375514ULL,
    3300264967390964820ULL,  12802381622653377935ULL, 891063765000023873ULL,   15939045541699412539ULL,
    3240223189948727743ULL,  4087221142360949772ULL,  10980466041788253952ULL, 18199914337033135244ULL,
    7168108392363190150ULL,  16860278046098150740ULL, 13088202265571714855ULL, 4712275036097525581ULL,
    16338034078141228133ULL, 1455012125527134274ULL,  5024057780895012002ULL,  9289161311673217186ULL,
    9401110072402537104ULL,  11919498251456187748ULL, 4173156070774045271ULL,  15647643457869530627ULL,
    15642078237964257476ULL, 1405048341078324037ULL,  3059193199283698832ULL,  1605012781983592984ULL,
    7134876918849821827ULL,  5796994175286958720ULL,  7251651436095127661ULL,  4565856221886323991ULL,
};

// The state holds Montgomery forms, so the constants are added in that form.
constexpr std::array<std::uint64_t, 112> make_round_constants_mont() {
    std::array<std::uint64_t, 112> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = belt::to_montgomery(belt::canon(ROUND_CONSTANTS[i]));
    return out;
}
constexpr std::array<std::uint64_t, 112> ROUND_CONSTANTS_MONT = make_round_constants_mont();

inline std::uint64_t lookup_word(std::uint64_t x) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= std::uint64_t{LOOKUP[(x >> (8 * i)) & 0xFF]} << (8 * i);
    return r;
}

// ((x + 1)^3 - 1) mod 257 without a table; the divisions by the constant 257
// compile to multiplications.
inline std::uint64_t sbox_byte_ct(std::uint32_t x) {
    std::uint32_t y = x + 1;
    std::uint32_t y2 = (y * y) % 257;
    std::uint32_t y3 = (y2 * y) % 257;
    return (y3 + 256) % 257;
}

inline std::uint64_t lookup_word_ct(std::uint64_t x) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= sbox_byte_ct(static_cast<std::uint32_t>((x >> (8 * i)) & 0xFF)) << (8 * i);
    return r;
}

// x^7 on any 64-bit value. Intermediate products stay below 2^64 but are
// not brought into [0, p): the linear layer accepts any 64-bit word.
inline std::uint64_t mul_lazy(std::uint64_t a, std::uint64_t b) { return belt::reduce128_lazy(static_cast<u128>(a) * b); }

inline std::uint64_t pow7(std::uint64_t x) {
    std::uint64_t x2 = mul_lazy(x, x);
    std::uint64_t x3 = mul_lazy(x2, x);
    std::uint64_t x4 = mul_lazy(x2, x2);
    return mul_lazy(x3, x4);
}

// The linear layer s <- M s with M[r][k] = C[(r - k) mod 16], a circulant.
// Words are split into 32-bit halves; each product of a half and a 16-bit
// coefficient is below 2^48, so the sixteen-term sums of each half stay
// exact in 64 bits. Both sums are then combined and reduced once per row,
// with the round constant added on the way out.
constexpr std::array<std::array<std::uint64_t, 16>, 16> make_mds_columns() {
    std::array<std::array<std::uint64_t, 16>, 16> m{};
    for (int k = 0; k < 16; ++k)
        for (int r = 0; r < 16; ++r) m[k][r] = MDS_COLUMN[(r - k) & 15];
    return m;
}
alignas(64) constexpr auto MDS_BY_COLUMN = make_mds_columns();

// (hi * 2^32 + lo + rc) mod p, canonical, for hi, lo < 2^53 and rc < p.
inline std::uint64_t combine_halves(std::uint64_t lo, std::uint64_t hi, std::uint64_t rc) {
    // hi * 2^32 + lo = top * 2^64 + low with top < 2^22, and 2^64 = 2^32 - 1.
    const u128 v = (static_cast<u128>(hi) << 32) + lo;
    const std::uint64_t low = static_cast<std::uint64_t>(v);
    const std::uint64_t top = static_cast<std::uint64_t>(v >> 64);
    const std::uint64_t t = (top << 32) - top;
    std::uint64_t x = low + t;
    x += belt::EPSILON & belt::mask(static_cast<std::uint64_t>(x < t));
    std::uint64_t y = x + rc;
    y += belt::EPSILON & belt::mask(static_cast<std::uint64_t>(y < rc));
    return belt::canon(y);
}

using LinearLayer = void (*)(tip5::State&, const std::uint64_t* rc);

void linear_layer_portable(tip5::State& s, const std::uint64_t* rc) {
    std::uint64_t acc_lo[16] = {};
    std::uint64_t acc_hi[16] = {};
    for (int k = 0; k < 16; ++k) {
        const std::uint64_t lo = s[k] & 0xFFFFFFFFULL;
        const std::uint64_t hi = s[k] >> 32;
        const auto& col = MDS_BY_COLUMN[k];
        for (int r = 0; r < 16; ++r) {
            acc_lo[r] += col[r] * lo;
            acc_hi[r] += col[r] * hi;
        }
    }
    for (int r = 0; r < 16; ++r) s[r] = combine_halves(acc_lo[r], acc_hi[r], rc[r]);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four rows at a time with 32x32->64 vector multiplications.
__attribute__((target("avx2"))) void linear_layer_avx2(tip5::State& s, const std::uint64_t* rc) {
    __m256i l0 = _mm256_setzero_si256(), l1 = l0, l2 = l0, l3 = l0;
    __m256i h0 = l0, h1 = l0, h2 = l0, h3 = l0;
    for (int k = 0; k < 16; ++k) {
        // The multiplication reads the low 32 bits of each lane.
        const __m256i lo = _mm256_set1_epi64x(static_cast<long long>(s[k]));
        const __m256i hi = _mm256_srli_epi64(lo, 32);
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
    for (int r = 0; r < 16; ++r) s[r] = combine_halves(lo_out[r], hi_out[r], rc[r]);
}

// GCC 12's own AVX-512 headers trip -Wuninitialized (their shift intrinsics
// start from an undefined vector); nothing of ours is affected.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#define PELLACOR_AVX512 __attribute__((target("avx512f"), always_inline)) inline

// a + b, a carry out folded back in as 2^32 - 1 (b < 2^64 - 2^32).
PELLACOR_AVX512 __m512i add_fold_avx512(__m512i a, __m512i b) {
    const __m512i eps = _mm512_set1_epi64(static_cast<long long>(belt::EPSILON));
    const __m512i x = _mm512_add_epi64(a, b);
    return _mm512_mask_add_epi64(x, _mm512_cmplt_epu64_mask(x, b), x, eps);
}

// Eight rows: (hi * 2^32 + lo + rc) mod p, canonical, for hi, lo < 2^53.
PELLACOR_AVX512 void finish_rows_avx512(__m512i lo, __m512i hi, const std::uint64_t* rc, std::uint64_t* out) {
    const __m512i p = _mm512_set1_epi64(static_cast<long long>(belt::P));
    const __m512i hh = _mm512_srli_epi64(hi, 32);
    __m512i x = add_fold_avx512(lo, _mm512_slli_epi64(hi, 32));
    x = add_fold_avx512(x, _mm512_sub_epi64(_mm512_slli_epi64(hh, 32), hh));
    x = add_fold_avx512(x, _mm512_loadu_si512(rc));
    x = _mm512_mask_sub_epi64(x, _mm512_cmpge_epu64_mask(x, p), x, p);
    _mm512_storeu_si512(out, x);
}

// Eight rows at a time, and the final reduction in vector form too: with
// hi = hh * 2^32 + hl, hi * 2^32 + lo = lo + hl * 2^32 + hh * 2^64, and
// 2^64 = 2^32 - 1 modulo p. A carry out of a 64-bit sum is worth 2^32 - 1.
__attribute__((target("avx512f"))) void linear_layer_avx512(tip5::State& s, const std::uint64_t* rc) {
    __m512i l0 = _mm512_setzero_si512(), l1 = l0, h0 = l0, h1 = l0;
    for (int k = 0; k < 16; ++k) {
        const __m512i lo = _mm512_set1_epi64(static_cast<long long>(s[k]));
        const __m512i hi = _mm512_srli_epi64(lo, 32);
        const __m512i* col = reinterpret_cast<const __m512i*>(MDS_BY_COLUMN[k].data());
        const __m512i c0 = _mm512_load_si512(col), c1 = _mm512_load_si512(col + 1);
        l0 = _mm512_add_epi64(l0, _mm512_mul_epu32(c0, lo));
        h0 = _mm512_add_epi64(h0, _mm512_mul_epu32(c0, hi));
        l1 = _mm512_add_epi64(l1, _mm512_mul_epu32(c1, lo));
        h1 = _mm512_add_epi64(h1, _mm512_mul_epu32(c1, hi));
    }
    finish_rows_avx512(l0, h0, rc, s.data());
    finish_rows_avx512(l1, h1, rc + 8, s.data() + 8);
}

// A + B 2^32 modulo p as one 64-bit word, for signed A, B with
// 2^32 - 2^64 <= A + B 2^32 <= 2^65 - 2^32. With k = floor((A + B 2^32) / 2^64)
// in {-1, 0, 1}, computed as (B + (A >> 32)) >> 32 with arithmetic shifts,
// the result is (A + B 2^32 mod 2^64) + k (2^32 - 1), using 2^64 = 2^32 - 1;
// the bounds keep it inside 64 bits. There is no compare: on this hardware
// a compare into a mask register and its use cost several additions.
PELLACOR_AVX512 __m512i fold_limbs_avx512(__m512i a, __m512i b) {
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
PELLACOR_AVX512 __m512i mul_lazy_avx512(__m512i a, __m512i b) {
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

PELLACOR_AVX512 __m512i pow7_avx512(__m512i x) {
    const __m512i x2 = mul_lazy_avx512(x, x);
    const __m512i x3 = mul_lazy_avx512(x2, x);
    const __m512i x4 = mul_lazy_avx512(x2, x2);
    return mul_lazy_avx512(x3, x4);
}

#undef PELLACOR_AVX512
#pragma GCC diagnostic pop

// Two rows at a time with SSE2, which every x86-64 processor has.
void linear_layer_sse2(tip5::State& s, const std::uint64_t* rc) {
    __m128i lo_acc[8], hi_acc[8];
    for (int j = 0; j < 8; ++j) lo_acc[j] = hi_acc[j] = _mm_setzero_si128();
    for (int k = 0; k < 16; ++k) {
        const __m128i lo = _mm_set1_epi64x(static_cast<long long>(s[k]));
        const __m128i hi = _mm_set1_epi64x(static_cast<long long>(s[k] >> 32));
        const std::uint64_t* col = MDS_BY_COLUMN[k].data();
        for (int j = 0; j < 8; ++j) {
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
    for (int r = 0; r < 16; ++r) s[r] = combine_halves(lo_out[r], hi_out[r], rc[r]);
}

LinearLayer pick_linear_layer() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return linear_layer_avx512;
    return __builtin_cpu_supports("avx2") ? linear_layer_avx2 : linear_layer_sse2;
}
#else
LinearLayer pick_linear_layer() { return linear_layer_portable; }
#endif

// Chosen once, on first use (safe during static initialisation elsewhere).
inline LinearLayer linear_layer() {
    static const LinearLayer chosen = pick_linear_layer();
    return chosen;
}

template <bool ConstantTime>
inline void permute_with(tip5::State& s, LinearLayer layer) {
    for (int round = 0; round < tip5::ROUNDS; ++round) {
        for (int i = 0; i < 4; ++i) s[i] = ConstantTime ? lookup_word_ct(s[i]) : lookup_word(s[i]);
        for (int i = 4; i < 16; ++i) s[i] = pow7(s[i]);
        layer(s, ROUND_CONSTANTS_MONT.data() + 16 * round);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The whole round in vector form: the power map runs on all sixteen words in
// two vectors, and the four words that take the byte lookup are overwritten.
template <bool ConstantTime>
__attribute__((target("avx512f"))) void permute_avx512(tip5::State& s) {
    for (int round = 0; round < tip5::ROUNDS; ++round) {
        std::uint64_t looked[4];
        for (int i = 0; i < 4; ++i) looked[i] = ConstantTime ? lookup_word_ct(s[i]) : lookup_word(s[i]);
        const __m512i a = _mm512_loadu_si512(s.data());
        const __m512i b = _mm512_loadu_si512(s.data() + 8);
        _mm512_storeu_si512(s.data(), pow7_avx512(a));
        _mm512_storeu_si512(s.data() + 8, pow7_avx512(b));
        for (int i = 0; i < 4; ++i) s[i] = looked[i];
        linear_layer_avx512(s, ROUND_CONSTANTS_MONT.data() + 16 * round);
    }
}
#endif

// With byte permutes (VBMI) the lookup is four in-register table selections
// over all 64 bytes of eight words, with no memory access that depends on the
// state, so the same code serves the constant-time permutation.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void permute_avx512_vbmi(tip5::State& s) {
    const __m512i t0 = _mm512_loadu_si512(LOOKUP.data());
    const __m512i t1 = _mm512_loadu_si512(LOOKUP.data() + 64);
    const __m512i t2 = _mm512_loadu_si512(LOOKUP.data() + 128);
    const __m512i t3 = _mm512_loadu_si512(LOOKUP.data() + 192);
    for (int round = 0; round < tip5::ROUNDS; ++round) {
        const __m512i a = _mm512_loadu_si512(s.data());
        const __m512i b = _mm512_loadu_si512(s.data() + 8);
        // Bit 6 of each index byte picks the first or second table of a pair,
        // bit 7 the pair.
        const __m512i low_half = _mm512_permutex2var_epi8(t0, a, t1);
        const __m512i high_half = _mm512_permutex2var_epi8(t2, a, t3);
        const __m512i looked = _mm512_mask_blend_epi8(_mm512_movepi8_mask(a), low_half, high_half);
        _mm512_storeu_si512(s.data(), _mm512_mask_blend_epi64(0x0F, pow7_avx512(a), looked));
        _mm512_storeu_si512(s.data() + 8, pow7_avx512(b));
        linear_layer_avx512(s, ROUND_CONSTANTS_MONT.data() + 16 * round);
    }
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

#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#define PELLACOR_IFMA __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512ifma"), always_inline)) inline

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

#undef PELLACOR_IFMA

// The whole permutation in registers: byte lookup by VBMI permutes, the power
// map on words 8-15 in vector form and on words 4-7 in scalar form at the same
// time, the linear layer in two halves with IFMA. A round is one chain of
// dependent steps, so its length is what counts; words leave the linear layer
// unreduced, and only the lookup and the output wait for the reduction. No
// memory access or branch depends on the state (the scalar multiplications
// reduce with carries, not branches), so this serves both permutations.
// The state's two halves in registers, words in [0, p) on the way in and out.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512ifma"), always_inline)) inline void rounds_avx512_ifma(
    __m512i& a, __m512i& b) {
    const __m512i t0 = _mm512_loadu_si512(LOOKUP.data());
    const __m512i t1 = _mm512_loadu_si512(LOOKUP.data() + 64);
    const __m512i t2 = _mm512_loadu_si512(LOOKUP.data() + 128);
    const __m512i t3 = _mm512_loadu_si512(LOOKUP.data() + 192);
    // The lookup reads the bytes of canonical words (of the input words as
    // given in the first round); the power map takes any representative,
    // so it starts without waiting for the reduction.
    __m512i bytes = a;
    for (int round = 0; round < tip5::ROUNDS; ++round) {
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
        a = _mm512_inserti64x4(looked, _mm256_set_epi64x(static_cast<long long>(w7), static_cast<long long>(w6),
                                                         static_cast<long long>(w5), static_cast<long long>(w4)),
                               1);
        linear_layer_split_ifma(a, b, SPLIT_STARTS[round]);
        bytes = canon_avx512(a);
    }
    a = bytes;
    b = canon_avx512(b);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512ifma"))) void permute_avx512_ifma(tip5::State& s) {
    __m512i a = _mm512_loadu_si512(s.data());
    __m512i b = _mm512_loadu_si512(s.data() + 8);
    rounds_avx512_ifma(a, b);
    _mm512_storeu_si512(s.data(), a);
    _mm512_storeu_si512(s.data() + 8, b);
}

// x 2^64 modulo p, in [0, p), for any 64-bit words. With x = h 2^32 + l and
// 2^64 = 2^32 - 1 that is l 2^32 - l - h, which lies in [-2^33, p) as
// l 2^32 < p: only a borrow needs mending, by adding p.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512ifma"), always_inline)) inline __m512i to_montgomery_avx512(
    __m512i x) {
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
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512ifma"), always_inline)) inline Hash digest_avx512_ifma(
    __m512i a) {
    const __m512i out = canon_avx512(mul_lazy_avx512(a, _mm512_set1_epi64(static_cast<long long>(belt::R2))));
    Hash h;
    _mm512_mask_storeu_epi64(h.d.data(), 0x1F, out);
    return h;
}

// The fixed-length sponge in registers: ten words in the rate (lanes 0-7 of
// `lo`, 0-1 of `hi`), Montgomery 1 in the capacity, one permutation, and the
// first five words back out of Montgomery form.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512ifma"))) Hash hash_10_avx512_ifma(__m512i lo, __m512i hi) {
    __m512i a = to_montgomery_avx512(lo);
    __m512i b = _mm512_mask_blend_epi64(0x03, _mm512_set1_epi64(static_cast<long long>(belt::EPSILON)),
                                        to_montgomery_avx512(hi));
    rounds_avx512_ifma(a, b);
    return digest_avx512_ifma(a);
}

// The variable-length sponge in registers: each block of ten words (the
// input, then 1, then 0s) overwrites the rate and the state is permuted.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512ifma"))) Hash hash_varlen_avx512_ifma(
    std::span<const std::uint64_t> input) {
    const std::size_t n = input.size();
    const __m512i one = _mm512_set1_epi64(1);
    __m512i a = _mm512_setzero_si512();
    __m512i b = _mm512_setzero_si512();
    for (std::size_t start = 0; start <= n; start += tip5::RATE) {
        const std::size_t words = std::min<std::size_t>(n - start, tip5::RATE);  // of the input in this block
        const std::uint64_t* at = input.data() + start;
        __m512i lo = _mm512_maskz_loadu_epi64(static_cast<__mmask8>((1u << std::min<std::size_t>(words, 8)) - 1), at);
        __m512i hi = words > 8 ? _mm512_maskz_loadu_epi64(static_cast<__mmask8>((1u << (words - 8)) - 1), at + 8)
                               : _mm512_setzero_si512();
        if (words < 8)
            lo = _mm512_mask_mov_epi64(lo, static_cast<__mmask8>(1u << words), one);
        else if (words < tip5::RATE)
            hi = _mm512_mask_mov_epi64(hi, static_cast<__mmask8>(1u << (words - 8)), one);
        a = to_montgomery_avx512(lo);
        b = _mm512_mask_blend_epi64(0x03, b, to_montgomery_avx512(hi));
        rounds_avx512_ifma(a, b);
    }
    return digest_avx512_ifma(a);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512ifma"))) Hash hash_10_words_avx512_ifma(
    const std::array<std::uint64_t, 10>& in) {
    return hash_10_avx512_ifma(_mm512_loadu_si512(in.data()), _mm512_maskz_loadu_epi64(0x03, in.data() + 8));
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512ifma"))) Hash hash_ten_cell_avx512_ifma(const Hash& x,
                                                                                                  const Hash& y) {
    // x0..x4 y0..y2 | y3 y4
    const __m512i lo = _mm512_mask_expandloadu_epi64(_mm512_maskz_loadu_epi64(0x1F, x.d.data()), 0xE0, y.d.data());
    return hash_10_avx512_ifma(lo, _mm512_maskz_loadu_epi64(0x03, y.d.data() + 3));
}
#pragma GCC diagnostic pop
#endif

#if defined(__x86_64__) && defined(__GNUC__)
inline bool has_avx512_ifma() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512ifma");
}
#endif

using Permutation = void (*)(tip5::State&);

template <bool ConstantTime>
void permute_generic(tip5::State& s) {
    permute_with<ConstantTime>(s, linear_layer());
}

template <bool ConstantTime>
Permutation pick_permutation() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (has_avx512_ifma()) return permute_avx512_ifma;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
        return permute_avx512_vbmi;
    if (__builtin_cpu_supports("avx512f")) return permute_avx512<ConstantTime>;
#endif
    return permute_generic<ConstantTime>;
}

template <bool ConstantTime>
inline void permute_impl(tip5::State& s) {
    static const Permutation chosen = pick_permutation<ConstantTime>();
    chosen(s);
}

template <bool ConstantTime>
Hash sponge_varlen(std::span<const std::uint64_t> input) {
    tip5::State s{};
    std::size_t n = input.size();
    std::size_t chunks = n / tip5::RATE + 1;
    for (std::size_t c = 0; c < chunks; ++c) {
        for (int i = 0; i < tip5::RATE; ++i) {
            std::size_t j = c * tip5::RATE + i;
            std::uint64_t v = j < n ? input[j] : (j == n ? 1 : 0);
            s[i] = belt::to_montgomery(v);
        }
        permute_impl<ConstantTime>(s);
    }
    Hash h;
    for (int i = 0; i < tip5::DIGEST_SIZE; ++i) h.d[i] = belt::from_montgomery(s[i]);
    if constexpr (ConstantTime) {
        volatile std::uint64_t* w = s.data();
        for (int i = 0; i < tip5::STATE_SIZE; ++i) w[i] = 0;
    }
    return h;
}

}  // namespace

namespace tip5 {
void permute(State& s) { permute_impl<false>(s); }
void permute_ct(State& s) { permute_impl<true>(s); }

bool permute_with_kernel(State& s, LinearKernel kernel) {
    switch (kernel) {
        case LinearKernel::Portable:
            permute_with<false>(s, linear_layer_portable);
            return true;
#if defined(__x86_64__) && defined(__GNUC__)
        case LinearKernel::Sse2:
            permute_with<false>(s, linear_layer_sse2);
            return true;
        case LinearKernel::Avx2:
            if (!__builtin_cpu_supports("avx2")) return false;
            permute_with<false>(s, linear_layer_avx2);
            return true;
        case LinearKernel::Avx512:
            if (!__builtin_cpu_supports("avx512f")) return false;
            permute_avx512<false>(s);
            return true;
        case LinearKernel::Avx512Vbmi:
            if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
                !__builtin_cpu_supports("avx512vbmi"))
                return false;
            permute_avx512_vbmi(s);
            return true;
        case LinearKernel::Avx512Ifma:
            if (!has_avx512_ifma()) return false;
            permute_avx512_ifma(s);
            return true;
#endif
        default:
            return false;
    }
}
}  // namespace tip5

namespace {
#if defined(__x86_64__) && defined(__GNUC__)
const bool ifma_available = (__builtin_cpu_init(), has_avx512_ifma());
#endif
}  // namespace

Hash hash_varlen(std::span<const std::uint64_t> input) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (ifma_available) return hash_varlen_avx512_ifma(input);
#endif
    return sponge_varlen<false>(input);
}
Hash hash_varlen_ct(std::span<const std::uint64_t> input) { return sponge_varlen<true>(input); }

namespace {

Hash hash_10_portable(const std::array<std::uint64_t, 10>& input) {
    tip5::State s;
    for (int i = 0; i < 10; ++i) s[i] = belt::to_montgomery(input[i]);
    for (int i = 10; i < 16; ++i) s[i] = belt::EPSILON;
    permute_impl<false>(s);
    Hash h;
    for (int i = 0; i < 5; ++i) h.d[i] = belt::from_montgomery(s[i]);
    return h;
}
}  // namespace

Hash hash_10(const std::array<std::uint64_t, 10>& input) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (ifma_available) return hash_10_words_avx512_ifma(input);
#endif
    return hash_10_portable(input);
}

Result<Hash> hash_10_checked(std::span<const std::uint64_t> input) {
    if (input.size() != 10) return Err("hash_10 expects exactly 10 elements, got " + std::to_string(input.size()));
    std::array<std::uint64_t, 10> a;
    std::memcpy(a.data(), input.data(), sizeof(a));
    return hash_10(a);
}

Hash hash_ten_cell(const Hash& a, const Hash& b) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (ifma_available) return hash_ten_cell_avx512_ifma(a, b);
#endif
    std::array<std::uint64_t, 10> in;
    for (int i = 0; i < 5; ++i) {
        in[i] = a.d[i];
        in[5 + i] = b.d[i];
    }
    return hash_10_portable(in);
}

}  // namespace pellacor
