#include "tip5_testing.hpp"

#include "tip5_internal.hpp"

namespace pellacor::tip5::testing {
namespace {

// The kernel of that name when the build has it and the processor runs it.
const detail::Kernel* find(std::string_view name) {
    for (const detail::Kernel* k : detail::kernels())
        if (name == k->name) return k->supported() ? k : nullptr;
    return nullptr;
}

}  // namespace

std::vector<std::string> kernel_names() {
    std::vector<std::string> out;
    for (const detail::Kernel* k : detail::kernels()) out.emplace_back(k->name);
    return out;
}

std::string chosen_kernel() { return detail::kernel().name; }

bool kernel_supported(std::string_view kernel) { return find(kernel) != nullptr; }

bool permute_with_kernel(State& s, std::string_view kernel) {
    const detail::Kernel* k = find(kernel);
    if (k) k->permute(s);
    return k != nullptr;
}

bool permute_ct_with_kernel(State& s, std::string_view kernel) {
    const detail::Kernel* k = find(kernel);
    if (k) k->permute_ct(s);
    return k != nullptr;
}

std::optional<Hash> hash_10_with_kernel(std::string_view kernel, const std::array<std::uint64_t, 10>& input) {
    const detail::Kernel* k = find(kernel);
    if (!k) return std::nullopt;
    return k->hash_10(input);
}

std::optional<Hash> hash_varlen_with_kernel(std::string_view kernel, std::span<const std::uint64_t> input) {
    const detail::Kernel* k = find(kernel);
    if (!k) return std::nullopt;
    return k->hash_varlen(input);
}

}  // namespace pellacor::tip5::testing
