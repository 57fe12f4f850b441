// libFuzzer target: digest text parsing. Every accepted text must re-encode
// canonically (the same text without surplus leading "1"s, "1" for zero) and
// parse back to the same digest.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pellacor/crypto/tip5.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto h = pellacor::Hash::from_b58(text);
    if (!h.ok()) {
        if (h.error().empty()) std::abort();
        return 0;
    }
    std::string out = h->to_b58();
    std::size_t first = text.find_first_not_of('1');
    std::string_view canonical = first == std::string_view::npos ? std::string_view("1") : text.substr(first);
    if (out != canonical) std::abort();
    auto again = pellacor::Hash::from_b58(out);
    if (!again.ok() || !(*again == *h)) std::abort();
    if (out.size() > 55) std::abort();
    return 0;
}
