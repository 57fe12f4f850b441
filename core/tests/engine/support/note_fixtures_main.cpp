// pellacor-note-fixtures OWNER OTHER THIRD TIP [SEED]: prints the explorer
// note records of make_note_fixtures as one JSON object, for scripts that
// build test vectors and for the worked examples. Built with the tests only.

#include <cstdio>
#include <string>

#include "note_fixtures.hpp"
#include "pellacor/engine/planner.hpp"

namespace {

bool read_count(const char* text, std::uint64_t& out) {
    std::string s = text;
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoull(s);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pellacor;
    std::uint64_t tip = 0, seed = 0;
    if (argc < 5 || argc > 6 || !read_count(argv[4], tip) || (argc == 6 && !read_count(argv[5], seed))) {
        std::fputs("usage: pellacor-note-fixtures OWNER OTHER THIRD TIP [SEED]  (addresses in base58, TIP >= 100)\n",
                   stderr);
        return 2;
    }
    if (tip < 100) {
        std::fputs("pellacor-note-fixtures: TIP must be at least 100\n", stderr);
        return 2;
    }
    Hash keys[3];
    for (int i = 0; i < 3; ++i) {
        auto h = engine::decode_field_hash(argv[1 + i]);
        if (!h.ok()) {
            std::fprintf(stderr, "pellacor-note-fixtures: %s: %s\n", argv[1 + i], h.error().c_str());
            return 1;
        }
        keys[i] = *h;
    }
    std::string out = engine::make_note_fixtures(keys[0], keys[1], keys[2], tip, seed).dump() + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
