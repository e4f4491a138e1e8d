// SPDX-License-Identifier: MIT
// What the source reader learns about a source beyond its entries: returned
// by it, and handed by the program to the writer of the information file.
#pragma once

#include <optional>
#include <string>

struct SourceValues {
    // 1 when the source's code units are little-endian, 0 when big-endian.
    int little_endian = 0;
    // Values of the #NAME, #INDEX_LANGUAGE and #CONTENTS_LANGUAGE header
    // lines; empty unless such a line with a quoted value was read. The last
    // one wins.
    std::optional<std::string> book_name;
    std::optional<std::string> index_language;
    std::optional<std::string> contents_language;
};
