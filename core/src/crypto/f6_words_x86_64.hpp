#pragma once
// F6 word arithmetic in x86-64 assembly: the functions of
// f6_words_portable.hpp (see there), in the fewest instructions.

namespace pellacor::f6_words {

// Σ x_i y_i for n = 3, 4 or 6 pairs as an exact 192-bit sum. Written out in
// assembly because the compiler spends more register moves than arithmetic on
// the 128-bit products (each pair here costs one load into rax, the
// multiplication and three additions).
#define PELLACOR_F6_FIRST(i) "movq %[x" #i "], %%rax\n\tmulq %[y" #i "]\n\tmovq %%rax, %[w0]\n\tmovq %%rdx, %[w1]\n\txorl %k[w2], %k[w2]\n\t"
#define PELLACOR_F6_NEXT(i) "movq %[x" #i "], %%rax\n\tmulq %[y" #i "]\n\taddq %%rax, %[w0]\n\tadcq %%rdx, %[w1]\n\tadcq $0, %[w2]\n\t"
#define PELLACOR_F6_PAIR(i) [x##i] "rm"(x##i), [y##i] "rm"(y##i)

inline W192 sum3(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1, std::uint64_t x2,
                 std::uint64_t y2) {
    W192 r;
    __asm__(PELLACOR_F6_FIRST(0) PELLACOR_F6_NEXT(1) PELLACOR_F6_NEXT(2)
            : [w0] "=&r"(r.w0), [w1] "=&r"(r.w1), [w2] "=&r"(r.w2)
            : PELLACOR_F6_PAIR(0), PELLACOR_F6_PAIR(1), PELLACOR_F6_PAIR(2)
            : "rax", "rdx", "cc");
    return r;
}

inline W192 sum4(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1, std::uint64_t x2,
                 std::uint64_t y2, std::uint64_t x3, std::uint64_t y3) {
    W192 r;
    __asm__(PELLACOR_F6_FIRST(0) PELLACOR_F6_NEXT(1) PELLACOR_F6_NEXT(2) PELLACOR_F6_NEXT(3)
            : [w0] "=&r"(r.w0), [w1] "=&r"(r.w1), [w2] "=&r"(r.w2)
            : PELLACOR_F6_PAIR(0), PELLACOR_F6_PAIR(1), PELLACOR_F6_PAIR(2), PELLACOR_F6_PAIR(3)
            : "rax", "rdx", "cc");
    return r;
}

inline W192 sum6(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1, std::uint64_t x2,
                 std::uint64_t y2, std::uint64_t x3, std::uint64_t y3, std::uint64_t x4, std::uint64_t y4,
                 std::uint64_t x5, std::uint64_t y5) {
    W192 r;
    __asm__(PELLACOR_F6_FIRST(0) PELLACOR_F6_NEXT(1) PELLACOR_F6_NEXT(2) PELLACOR_F6_NEXT(3) PELLACOR_F6_NEXT(4)
                PELLACOR_F6_NEXT(5)
            : [w0] "=&r"(r.w0), [w1] "=&r"(r.w1), [w2] "=&r"(r.w2)
            : PELLACOR_F6_PAIR(0), PELLACOR_F6_PAIR(1), PELLACOR_F6_PAIR(2), PELLACOR_F6_PAIR(3),
              PELLACOR_F6_PAIR(4), PELLACOR_F6_PAIR(5)
            : "rax", "rdx", "cc");
    return r;
}
// r += Σ x_i y_i for 6 pairs.
inline void acc6(W192& r, std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1, std::uint64_t x2,
                 std::uint64_t y2, std::uint64_t x3, std::uint64_t y3, std::uint64_t x4, std::uint64_t y4,
                 std::uint64_t x5, std::uint64_t y5) {
    __asm__(PELLACOR_F6_NEXT(0) PELLACOR_F6_NEXT(1) PELLACOR_F6_NEXT(2) PELLACOR_F6_NEXT(3) PELLACOR_F6_NEXT(4)
                PELLACOR_F6_NEXT(5)
            : [w0] "+&r"(r.w0), [w1] "+&r"(r.w1), [w2] "+&r"(r.w2)
            : PELLACOR_F6_PAIR(0), PELLACOR_F6_PAIR(1), PELLACOR_F6_PAIR(2), PELLACOR_F6_PAIR(3),
              PELLACOR_F6_PAIR(4), PELLACOR_F6_PAIR(5)
            : "rax", "rdx", "cc");
}
#undef PELLACOR_F6_FIRST
#undef PELLACOR_F6_NEXT
#undef PELLACOR_F6_PAIR

// a mod p for a < 2^136, with 2^64 = 2^32 - 1, 2^96 = -1, 2^128 = -2^32:
// a = lo + ml 2^64 + mh 2^96 + hi 2^128 = lo - (mh + hi 2^32) + ml (2^32 - 1).
inline Belt reduce192(const W192& a) {
    constexpr std::uint64_t EPS = belt::EPSILON;
    // The steps of the portable version, in the fewest instructions: s by a double
    // shift, each correction by a borrow or carry mask of 2^32 - 1 (a 32-bit
    // move of the mask), the final subtraction of p by a conditional move.
    std::uint64_t r = a.w0, s, x, t, m;
    __asm__("movq %[w1], %[s]\n\t"
            "shrdq $32, %[w2], %[s]\n\t"   // s = (w2:w1) >> 32
            "movl %k[w1], %k[x]\n\t"        // x = w1 mod 2^32
            "movq %[x], %[t]\n\t"
            "shlq $32, %[t]\n\t"
            "subq %[x], %[t]\n\t"           // t = x (2^32 - 1)
            "subq %[s], %[r]\n\t"
            "sbbq %[m], %[m]\n\t"
            "movl %k[m], %k[m]\n\t"
            "subq %[m], %[r]\n\t"           // r = w0 - s modulo p
            "addq %[t], %[r]\n\t"
            "sbbq %[m], %[m]\n\t"
            "movl %k[m], %k[m]\n\t"
            "addq %[m], %[r]\n\t"           // r += t modulo p
            "movq %[r], %[t]\n\t"
            "addq %[eps], %[t]\n\t"         // r - p, carry when r >= p
            "cmovcq %[t], %[r]\n\t"
            : [r] "+&r"(r), [s] "=&r"(s), [x] "=&r"(x), [t] "=&r"(t), [m] "=&r"(m)
            : [w1] "r"(a.w1), [w2] "r"(a.w2), [eps] "r"(EPS)
            : "cc");
    return r;
}

// k b modulo p for k < 2^32, as a word congruent to it (not always below p).
inline std::uint64_t times_small(std::uint64_t b, std::uint64_t k) {
    std::uint64_t lo = k, hi, t, m;
    __asm__("mulq %[b]\n\t"              // hi:lo = k b, hi < 2^32
            "movq %[hi], %[t]\n\t"
            "shlq $32, %[t]\n\t"
            "subq %[hi], %[t]\n\t"       // t = hi (2^32 - 1)
            "addq %[t], %[lo]\n\t"
            "sbbq %[m], %[m]\n\t"
            "movl %k[m], %k[m]\n\t"
            "addq %[m], %[lo]\n\t"       // a carry adds 2^64 = 2^32 - 1
            : [lo] "+&a"(lo), [hi] "=&d"(hi), [t] "=&r"(t), [m] "=&r"(m)
            : [b] "rm"(b)
            : "cc");
    return lo;
}

}  // namespace pellacor::f6_words
