// The Tip5 permutation and its two sponges: the portable kernel, the table
// of kernels, and the public entry points, which run the kernel chosen once
// for this processor.

#include <cstring>
#include <string>

#include "tip5_internal.hpp"

namespace pellacor {
namespace tip5::detail {
namespace {

// Runs the Tip5 permutation and its sponges through a table of function pointers chosen once per
// process. Public calls reach the chosen kernel through kernel(), except that hash_varlen_ct wraps
// the shared sponge around that kernel's permute_ct. The portable kernel is built by plugging this
// linear layer into permute_rounds, and the result into the sponge templates. The layer sums all
// sixteen rows before writing any, because each output word depends on every input word.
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

void permute_portable(State& s) { permute_rounds<false, linear_layer_portable>(s); }
void permute_portable_ct(State& s) { permute_rounds<true, linear_layer_portable>(s); }
Hash hash_10_portable(const std::array<std::uint64_t, 10>& in) { return sponge_10(in, permute_portable); }
Hash hash_varlen_portable(std::span<const std::uint64_t> in) { return sponge_varlen(in, permute_portable, false); }
bool always() { return true; }

// Fastest first: the first one the processor supports is used.
constexpr const Kernel* KERNELS[] = {
#if PELLACOR_X86_64
    &X86_AVX512_IFMA_KERNEL,
    &X86_AVX2_KERNEL,
    &X86_SSE2_KERNEL,
#endif
    &PORTABLE_KERNEL,
};

// The table order decides the choice. The portable entry comes last and is always supported, so
// the loop finds a kernel on any processor.
const Kernel& pick_kernel() {
    for (const Kernel* k : KERNELS)
        if (k->supported()) return *k;
    return PORTABLE_KERNEL;
}

}  // namespace

const Kernel PORTABLE_KERNEL = {
    .name = "portable",
    .supported = always,
    .permute = permute_portable,
    .permute_ct = permute_portable_ct,
    .hash_10 = hash_10_portable,
    .hash_varlen = hash_varlen_portable,
};

std::span<const Kernel* const> kernels() { return KERNELS; }

// Chosen once, on first use (safe during static initialisation elsewhere).
const Kernel& kernel() {
    // A function-local static is initialised once even when several threads arrive together, and
    // later calls reuse the reference.
    static const Kernel& chosen = pick_kernel();
    return chosen;
}

}  // namespace tip5::detail

namespace tip5 {
void permute(State& s) { detail::kernel().permute(s); }
void permute_ct(State& s) { detail::kernel().permute_ct(s); }
}  // namespace tip5

Hash hash_varlen(std::span<const std::uint64_t> input) { return tip5::detail::kernel().hash_varlen(input); }

Hash hash_varlen_ct(std::span<const std::uint64_t> input) {
    // The final true makes the sponge clear its state, since the input here may be secret.
    return tip5::detail::sponge_varlen(input, tip5::detail::kernel().permute_ct, true);
}

Hash hash_10(const std::array<std::uint64_t, 10>& input) { return tip5::detail::kernel().hash_10(input); }

Result<Hash> hash_10_checked(std::span<const std::uint64_t> input) {
    // The length must be checked before the copy, which reads exactly 80 bytes.
    if (input.size() != 10) return Err("hash_10 expects exactly 10 elements, got " + std::to_string(input.size()));
    std::array<std::uint64_t, 10> a;
    std::memcpy(a.data(), input.data(), sizeof(a));
    return hash_10(a);
}

// The order of the two digests matters: a fills words 0 to 4 and b words 5 to 9.
Hash hash_ten_cell(const Hash& a, const Hash& b) {
    std::array<std::uint64_t, 10> in;
    for (int i = 0; i < 5; ++i) {
        in[i] = a.d[i];
        in[5 + i] = b.d[i];
    }
    return hash_10(in);
}

}  // namespace pellacor
