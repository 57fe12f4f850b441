// The base64 text carrier on arbitrary text: it must fail with one of its
// error texts or return a based noun whose re-encoding is canonical: encoding
// the noun gives a text that decodes to the same noun and the canonical jam
// bytes, and re-encodes to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pellacor/common/base64.hpp"
#include "pellacor/noun/jam.hpp"

using namespace pellacor;

namespace {
bool starts_with(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = decode_base64(text, "blob");
    if (!r.ok()) {
        const std::string& e = r.error();
        bool known = e == "blob exceeds size limit" || starts_with(e, "failed to decode base64 for blob: ") ||
                     e == std::string("invalid noun for blob: ") + CUE_BAD_BACKREF ||
                     e == std::string("invalid noun for blob: ") + CUE_BACKREF_TOO_BIG ||
                     e == std::string("invalid noun for blob: ") + CUE_TRUNCATED || e == "noun exceeds size limit" ||
                     e == "noun atom exceeds field size";
        if (!known) std::abort();
        return 0;
    }
    Noun n = r->noun();
    if (!check_based(n).ok()) std::abort();
    // The bytes handed back decode to the same noun.
    auto from_bytes = cue(r->bytes);
    if (!from_bytes.ok() || !(from_bytes->root() == n)) std::abort();
    std::string canonical = encode_base64(n);
    auto again = decode_base64(canonical, "blob");
    if (!again.ok()) std::abort();
    if (!(again->noun() == n)) std::abort();
    if (again->bytes != jam(n)) std::abort();
    if (encode_base64(again->noun()) != canonical) std::abort();
    return 0;
}
