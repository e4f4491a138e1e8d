// SPDX-License-Identifier: MIT
// Without libFuzzer: runs every file named on the command line (or every file
// in a named directory) through the target once, then the built-in seeds.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_seeds.h"

namespace {
void run_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
}
} // namespace

int main(int argc, char** argv) {
    size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path const p = argv[i];
        if (std::filesystem::is_directory(p)) {
            for (auto const& e : std::filesystem::directory_iterator(p)) {
                run_file(e.path());
                ++runs;
            }
        } else {
            run_file(p);
            ++runs;
        }
    }
    for (std::string const& seed : fuzz_seeds()) {
        LLVMFuzzerTestOneInput(reinterpret_cast<uint8_t const*>(seed.data()), seed.size());
        ++runs;
    }
    std::printf("%zu inputs passed\n", runs);
    return 0;
}
