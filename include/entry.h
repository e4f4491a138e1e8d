// SPDX-License-Identifier: MIT
// Records shared by the source reader (dsl/) and the dictionary writer (dict/).
#pragma once

#include <cstddef>
#include <string_view>

#include "text_store.h"

// One dictionary entry. Both views point at NUL-terminated UTF-8 text owned by
// the EntryList's text store; several entries of one card share one definition.
struct Entry {
    std::string_view headword;
    std::string_view definition;
};

// The entry list of one run: the entries in source order (sorted by the
// writer) and the text they point into.
struct EntryList {
    BigVector<Entry> entries;
    TextStore text;
};

inline constexpr size_t entry_list_reserve = 40000;

inline void entry_list_init(EntryList& list) {
    list.entries.reserve(entry_list_reserve);
}
