#pragma once
// Exact sums of 64x64-bit products (below 2^192) and their reduction modulo
// p, for f6.cpp: sum3, sum4, sum6, acc6, reduce192 and times_small, in
// portable C++ or in x86-64 assembly, chosen at build time.

#include <cstdint>

#include "cpu_config.hpp"
#include "pellacor/crypto/belt.hpp"

namespace pellacor::f6_words {

// An integer below 2^192 in three words, least significant first.
struct W192 {
    std::uint64_t w0 = 0, w1 = 0, w2 = 0;
};

}  // namespace pellacor::f6_words

#if PELLACOR_X86_64
#include "f6_words_x86_64.hpp"
#else
#include "f6_words_portable.hpp"
#endif
