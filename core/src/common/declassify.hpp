#pragma once
// Marks a value derived from a secret as public, on purpose, for the
// constant-time check (core/tests/ctime): run under valgrind with the secret
// marked undefined, memcheck reports every branch and memory index that
// depends on it, except on what was declassified here. Declassified are the
// outcomes of validity and zero checks (revealed anyway: the operation fails
// or retries) and a signature's nonce point (revealed by the signature),
// never a secret itself.
//
// Outside valgrind the client request costs a few instructions.

#include <cstddef>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define PELLACOR_HAVE_MEMCHECK 1
#endif
#endif

namespace pellacor {

template <class T>
inline T declassify(T value) {
#ifdef PELLACOR_HAVE_MEMCHECK
    (void)VALGRIND_MAKE_MEM_DEFINED(&value, sizeof(value));
#endif
    return value;
}

// The same for a value that is public by design once computed (a nonce
// point that the signature reveals anyway).
inline void declassify_bytes(const void* p, std::size_t n) {
#ifdef PELLACOR_HAVE_MEMCHECK
    (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}

}  // namespace pellacor
