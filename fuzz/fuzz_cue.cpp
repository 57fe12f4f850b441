// cue on arbitrary bytes: it must either fail with one of its error texts or
// return a noun whose canonical encoding is a fixed point.
//
// "Canonical" here: jam's output for a noun is unique (its repeat decisions
// follow fixed rules), but cue also accepts encodings that made other repeat
// decisions, non-minimal atom lengths and trailing bits. So an accepted input
// x need not equal jam(cue(x)); what must hold is that c = jam(cue(x)) decodes
// to the same noun and re-encodes to exactly c. (c may even be longer than x:
// jam back-references every repeated cell, also where writing it again would
// take fewer bits.)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "pellacor/noun/jam.hpp"

using namespace pellacor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = cue(std::span<const std::uint8_t>(data, size));
    if (!r.ok()) {
        const std::string& e = r.error();
        if (e != CUE_BAD_BACKREF && e != CUE_BACKREF_TOO_BIG && e != CUE_TRUNCATED) std::abort();
        return 0;
    }
    Noun n = r->root();
    std::vector<std::uint8_t> canonical = jam(n);
    if (canonical.empty() || canonical.back() == 0) std::abort();  // a jam stream ends with a 1 bit
    auto again = cue(canonical);
    if (!again.ok()) std::abort();
    if (!(again->root() == n)) std::abort();
    if (jam(again->root()) != canonical) std::abort();
    (void)check_based(n);
    return 0;
}
