#pragma once
// The Tip5 permutation's constants, its scalar pieces and the sponges, shared
// by the portable kernel (tip5.cpp) and the processor-specific ones
// (tip5_x86_*.cpp), and the table of kernels that tip5.cpp chooses from.

#include <array>
#include <cstdint>
#include <span>

#include "cpu_config.hpp"
#include "pellacor/crypto/tip5.hpp"

namespace pellacor::tip5::detail {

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
inline constexpr std::array<std::uint8_t, 256> LOOKUP = make_lookup();
static_assert(LOOKUP[0] == 0 && LOOKUP[255] == 255);

// First column of the circulant linear layer.
inline constexpr std::array<std::uint64_t, 16> MDS_COLUMN = {61402, 1108,  28750, 33823, 7454,  43244, 53865, 12034,
                                                             56951, 27521, 41351, 40901, 12021, 59689, 26798, 17845};

// The published round constants, as field values, round 0 first.
inline constexpr std::array<std::uint64_t, 112> ROUND_CONSTANTS = {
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
inline constexpr std::array<std::uint64_t, 112> ROUND_CONSTANTS_MONT = make_round_constants_mont();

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
inline std::uint64_t mul_lazy(std::uint64_t a, std::uint64_t b) {
    return belt::reduce128_lazy(static_cast<u128>(a) * b);
}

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
alignas(64) inline constexpr auto MDS_BY_COLUMN = make_mds_columns();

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

// One round's linear layer and round constants, rc pointing at the round's 16.
using LinearLayer = void (*)(State&, const std::uint64_t* rc);

// The rounds on a state of Montgomery forms, words 0-3 through the byte
// lookup (computed without a table when ConstantTime), words 4-15 through
// x^7, then `Layer`.
template <bool ConstantTime, LinearLayer Layer>
void permute_rounds(State& s) {
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < 4; ++i) s[i] = ConstantTime ? lookup_word_ct(s[i]) : lookup_word(s[i]);
        for (int i = 4; i < 16; ++i) s[i] = pow7(s[i]);
        Layer(s, ROUND_CONSTANTS_MONT.data() + 16 * round);
    }
}

// The fixed-length sponge: ten words in the rate, Montgomery 1 in the
// capacity, one permutation, the first five words out of Montgomery form.
template <class Permute>
Hash sponge_10(const std::array<std::uint64_t, 10>& input, Permute permute) {
    State s;
    for (int i = 0; i < 10; ++i) s[i] = belt::to_montgomery(input[i]);
    for (int i = 10; i < 16; ++i) s[i] = belt::EPSILON;
    permute(s);
    Hash h;
    for (int i = 0; i < 5; ++i) h.d[i] = belt::from_montgomery(s[i]);
    return h;
}

// The variable-length sponge: the input, then 1, then 0s up to a multiple of
// ten words, each block overwriting the rate before a permutation. With
// `wipe` the state is cleared before returning (for secret input).
template <class Permute>
Hash sponge_varlen(std::span<const std::uint64_t> input, Permute permute, bool wipe) {
    State s{};
    const std::size_t n = input.size();
    const std::size_t chunks = n / RATE + 1;
    for (std::size_t c = 0; c < chunks; ++c) {
        for (int i = 0; i < RATE; ++i) {
            const std::size_t j = c * RATE + i;
            const std::uint64_t v = j < n ? input[j] : (j == n ? 1 : 0);
            s[i] = belt::to_montgomery(v);
        }
        permute(s);
    }
    Hash h;
    for (int i = 0; i < DIGEST_SIZE; ++i) h.d[i] = belt::from_montgomery(s[i]);
    if (wipe) {
        volatile std::uint64_t* w = s.data();
        for (int i = 0; i < STATE_SIZE; ++i) w[i] = 0;
    }
    return h;
}

// One way of computing the permutation and the sponges, for processors that
// have what `supported` checks. Every kernel gives the same results.
struct Kernel {
    const char* name;
    bool (*supported)();
    void (*permute)(State&);
    // No memory access or branch that depends on the state.
    void (*permute_ct)(State&);
    Hash (*hash_10)(const std::array<std::uint64_t, 10>&);
    Hash (*hash_varlen)(std::span<const std::uint64_t>);
};

// Each defined in its own file; the x86-64 ones only when PELLACOR_X86_64.
extern const Kernel PORTABLE_KERNEL;
#if PELLACOR_X86_64
extern const Kernel X86_SSE2_KERNEL;
extern const Kernel X86_AVX2_KERNEL;
extern const Kernel X86_AVX512_IFMA_KERNEL;
#endif

// Every kernel this build has, fastest first; the portable one is last.
std::span<const Kernel* const> kernels();
// The first of those the processor supports, chosen on first use.
const Kernel& kernel();

}  // namespace pellacor::tip5::detail
