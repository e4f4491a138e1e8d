// SPDX-License-Identifier: MIT
// Records shared by the source reader (dsl/) and the dictionary writer (dict/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "headword_key.h"
#include "text_store.h"

// The largest data file whose offsets and sizes all fit the index's 32 bits:
// the writer's limit, and the bound of a source read as a stream.
inline constexpr uint64_t max_data_file_size = UINT32_MAX;

// One dictionary entry. Both views point at NUL-terminated UTF-8 text owned by
// the EntryList's text store; several entries of one card share one definition.
struct Entry {
    std::string_view headword;
    std::string_view definition;
};

// The entry list of one run: the entries in source order, which the writer
// visits in the order it computes, the text they point into, and the sort key
// of each entry's headword, made as it was read (keys[i] for entries[i]).
struct EntryList {
    BigVector<Entry> entries;
    BigVector<SortKey> keys;
    TextStore text;
};
