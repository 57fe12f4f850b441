#pragma once
// Test hooks for Tip5, outside the production library: run any one of the
// permutation kernels this build has, whichever the processor would choose.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pellacor/crypto/tip5.hpp"

namespace pellacor {

namespace tip5::testing {

// The names of the kernels this build has, fastest first; "portable" is last
// and always there.
std::vector<std::string> kernel_names();
// The name of the kernel `permute` and the sponges run on this processor.
std::string chosen_kernel();
// Whether this processor can run `kernel` (false for a name the build lacks).
bool kernel_supported(std::string_view kernel);

// Each runs `kernel`'s version; false or nullopt (state untouched) when the
// build or the processor lacks it.
bool permute_with_kernel(State& s, std::string_view kernel);
bool permute_ct_with_kernel(State& s, std::string_view kernel);
std::optional<Hash> hash_10_with_kernel(std::string_view kernel, const std::array<std::uint64_t, 10>& input);
std::optional<Hash> hash_varlen_with_kernel(std::string_view kernel, std::span<const std::uint64_t> input);

}  // namespace tip5::testing

// hash_10 of ten 64-bit values (taken modulo p).
inline Hash hash_10_from_values(const std::array<std::uint64_t, 10>& values) { return hash_10(values); }

}  // namespace pellacor
