// SPDX-License-Identifier: MIT
// Values read from the source's header and kept for the whole run. Written by
// the header reader, read by the information-file writer.
#pragma once

#include <optional>
#include <string>

// 1 when the source's code units are little-endian, 0 when big-endian.
inline int dsl_little_endian = 0;

// Values of the #NAME, #INDEX_LANGUAGE and #CONTENTS_LANGUAGE header lines;
// empty until such a line with a quoted value is read. The last one wins.
inline std::optional<std::string> dsl_book_name;
inline std::optional<std::string> dsl_index_language;
inline std::optional<std::string> dsl_contents_language;

// Back to the state of a new run (the tests convert many sources per process).
inline void dsl_reset_run_values() {
    dsl_little_endian = 0;
    dsl_book_name.reset();
    dsl_index_language.reset();
    dsl_contents_language.reset();
}
