// SPDX-License-Identifier: MIT
// What a stage of the output side reports.
#pragma once

#include <cstdint>
#include <string>

enum class WriteStatus { ok, index_missing, failed };

struct WriteResult {
    WriteStatus status;
    uint64_t index_size = 0;
    std::string message = {}; // for `failed`: which file and why, as "cannot write FILE: REASON"
    std::string warning = {}; // lines to say although all went well
};
