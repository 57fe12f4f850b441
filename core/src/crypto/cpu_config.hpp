#pragma once
// Which processor-specific code the build compiles.
//
// PELLACOR_PORTABLE (the CMake option of the same name) switches every
// processor-specific path off, so that the portable code alone is built and
// tested, as it runs on any other processor. Without it, an x86-64 build with
// GCC or Clang compiles the x86-64 kernels too; which of them runs is chosen
// once, at start-up, from what the processor has.
//
// Code for one processor family lives in a file of its own (tip5_x86_*.cpp,
// f6_words_x86_64.hpp), guarded as a whole by the macro below.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(PELLACOR_PORTABLE)
#define PELLACOR_X86_64 1
#else
#define PELLACOR_X86_64 0
#endif
