// SPDX-License-Identifier: MIT
// Writes the seeds into a directory, as a starting corpus for libFuzzer.
#include <fstream>
#include <string>

#include "fuzz_seeds.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int n = 0;
    for (std::string const& seed : fuzz_seeds()) {
        std::ofstream out(std::string(argv[1]) + "/seed-" + std::to_string(n++), std::ios::binary);
        out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
    }
    return 0;
}
