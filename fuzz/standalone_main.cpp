// A driver for the fuzz targets without libFuzzer (any compiler): runs every
// file of the given corpus folders, then mutates them (bit flips, byte
// changes, cuts, splices) for the given number of seconds. `make test` runs
// each target this way for a few seconds; `make fuzz` runs the libFuzzer
// builds for longer.
//
//   fuzz_x_replay SECONDS DIR...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SECONDS CORPUS_DIR...\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    std::vector<std::vector<std::uint8_t>> corpus;
    for (int i = 2; i < argc; ++i) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(argv[i], ec)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    if (corpus.empty()) corpus.emplace_back();
    for (const auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());
    std::mt19937_64 rng(20261216);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::size_t runs = corpus.size();
    while (std::chrono::steady_clock::now() < end) {
        std::vector<std::uint8_t> x = corpus[rng() % corpus.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            switch (rng() % 5) {
                case 0:
                    if (!x.empty()) x[rng() % x.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                    break;
                case 1:
                    if (!x.empty()) x[rng() % x.size()] = static_cast<std::uint8_t>(rng());
                    break;
                case 2:
                    if (!x.empty()) x.resize(rng() % x.size());
                    break;
                case 3:
                    x.insert(x.begin() + static_cast<long>(x.empty() ? 0 : rng() % x.size()), static_cast<std::uint8_t>(rng()));
                    break;
                default: {
                    const auto& other = corpus[rng() % corpus.size()];
                    if (!other.empty()) {
                        std::size_t from = rng() % other.size();
                        x.insert(x.end(), other.begin() + static_cast<long>(from), other.end());
                    }
                }
            }
        }
        LLVMFuzzerTestOneInput(x.data(), x.size());
        ++runs;
    }
    std::printf("%zu inputs run\n", runs);
    return 0;
}
