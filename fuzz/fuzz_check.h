// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: an always-on check, a sink for the trace, and
// a replay main so the targets also build without libFuzzer and run their
// seeds as an ordinary test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size);
