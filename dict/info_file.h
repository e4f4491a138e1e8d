// SPDX-License-Identifier: MIT
// The information file (.ifo): seven text lines naming the format, the book
// and the index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "out_file.h"
#include "source_values.h"
#include "status.h"

// The file's text for a conversion on the local date `date` ("%Y.%m.%d").
// CR and LF in the book name become spaces; without one, the name is empty.
std::string info_file_text(uint64_t wordcount, uint64_t idxfilesize, std::string_view date,
                           std::optional<std::string> const& book_name = std::nullopt);

// Writes the information file dated today into `file`, opened with the
// others (write_index_and_data), and closes it. `failed` when it cannot be
// written in full.
[[nodiscard]] Status write_info_file(OutFile& file, uint64_t wordcount, uint64_t idxfilesize,
                                     SourceValues const& values);
