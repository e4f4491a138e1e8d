// SPDX-License-Identifier: MIT
// Records shared by the source reader (dsl/) and the dictionary writer (dict/).
#pragma once

#include <cstddef>
#include <string_view>

#include "headword_key.h"
#include "text_store.h"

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
