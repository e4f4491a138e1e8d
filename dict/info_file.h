// SPDX-License-Identifier: MIT
// The information file (.ifo): seven text lines naming the format, the book
// and the index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "out_file.h"
#include "write_result.h"

// The file's text for a conversion on the local date `date` ("%Y.%m.%d").
// The book name comes from dsl_book_name; CR and LF in it become spaces.
std::string info_file_text(uint64_t wordcount, uint64_t idxfilesize, std::string_view date);

// Writes the information file dated today into `file`, opened with the
// others (write_index_and_data), and closes it. `failed` when it cannot be
// written in full.
[[nodiscard]] WriteResult write_info_file(OutFile& file, uint64_t wordcount, uint64_t idxfilesize);
