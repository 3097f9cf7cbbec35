// Runs a fuzz target without the fuzzing engine, as a regression test in the normal sanitized
// build: every file of the committed seed corpus, then a fixed number of mutations of those seeds
// (a fixed random seed, so a failure repeats). Usage: <target> <corpus folder> [mutations]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::vector<std::uint8_t>& input) {
    // A copy of exactly the input's size, so a read past its end is seen by the sanitizer.
    std::vector<std::uint8_t> exact(input);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> in, std::mt19937& rng) {
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 5) {
            case 0:  // flip a byte
                if (!in.empty())
                    in[rng() % in.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
                break;
            case 1:  // set a byte to an edge value
                if (!in.empty()) {
                    static const std::uint8_t edge[] = {0, 1, 0x7F, 0x80, 0xFF, '0', '9', ' '};
                    in[rng() % in.size()] = edge[rng() % sizeof edge];
                }
                break;
            case 2:  // insert random bytes
                for (int n = static_cast<int>(rng() % 16); n > 0; --n) {
                    in.insert(in.begin() + static_cast<long>(rng() % (in.size() + 1)),
                              static_cast<std::uint8_t>(rng()));
                }
                break;
            case 3:  // cut
                if (!in.empty()) in.resize(rng() % in.size());
                break;
            default:  // repeat a piece
                if (!in.empty()) {
                    const std::size_t from = rng() % in.size();
                    const std::size_t n = std::min<std::size_t>(1 + rng() % 64, in.size() - from);
                    std::vector<std::uint8_t> piece(in.begin() + static_cast<long>(from),
                                                    in.begin() + static_cast<long>(from + n));
                    in.insert(in.end(), piece.begin(), piece.end());
                }
                break;
        }
    }
    return in;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder> [mutations]\n", argv[0]);
        return 2;
    }
    const long mutations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20000;
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", argv[1]);
        return 2;
    }
    std::sort(seeds.begin(), seeds.end());
    run({});
    for (const auto& seed : seeds) run(seed);
    std::mt19937 rng(20261213);
    for (long i = 0; i < mutations; ++i) run(mutate(seeds[rng() % seeds.size()], rng));
    std::printf("%zu seeds and %ld mutations passed\n", seeds.size(), mutations);
    return 0;
}
