// SPDX-License-Identifier: MIT
// Records shared by the source reader (dsl/) and the dictionary writer (dict/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "headword_key.h"
#include "text_store.h"

// The largest data file whose offsets and sizes all fit the index's 32 bits:
// the writer's limit, and the bound of a source read as a stream.
inline constexpr uint64_t max_data_file_size = UINT32_MAX;

// One dictionary entry as text. Both views point at NUL-terminated UTF-8 text
// owned by a text store; several entries of one card share one definition.
struct Entry {
    std::string_view headword;
    std::string_view definition;
};

// Entries as text, in source order (for tools and tests that have the text
// already, and for a source read in full): the text they point into, and the
// sort key of each entry's headword when there is one (keys[i] for
// entries[i]).
struct EntryList {
    BigVector<Entry> entries;
    BigVector<SortKey> keys;
    TextStore text;
};

// One entry of a source as the converter keeps it between reading the source
// and writing the dictionary: its headword, which the sort needs, as
// NUL-terminated UTF-8 in the list's text store, and where its card's
// definition lines lie in the source, as a byte offset. The definition is
// made from the source only when it is written: holding the text of every
// definition, only to copy it once in sorted order, took more memory than the
// source itself.
struct SourceEntry {
    char const* headword;
    uint64_t body; // the card's first definition line; the text's end when it has none
};

// The source text the entries point into, which must stay in memory (or
// mapped) until the dictionary is written: UTF-16 code units in one byte
// order up to `end`. When `discardable` is set, pages read may be given back
// to the system at any time, to be read again from the file that is mapped.
struct SourceUnits {
    uint8_t const* data = nullptr;
    size_t end = 0;
    bool little = true;
    bool discardable = false;
    bool plain_paths = false; // the reader's plain paths, for tests that compare them
};

// An entry asked for, and where its text goes: the `slot`-th place of the
// caller's array.
struct EntryWanted {
    uint32_t index; // in source order
    uint32_t slot;
};

struct SourceEntries;

// Makes the definitions of the entries `wanted` (ordered by index) from the
// source into `text`, each viewed at its slot of `definitions`. Supplied by
// the source reader.
using EntryDecoder = void (*)(SourceEntries& list, std::span<EntryWanted const> wanted,
                              std::string_view* definitions, TextStore& text);

// The entry list of one conversion: the entries in source order, which the
// writer visits in the order it computes, the sort key of each entry's
// headword, made as it was read (keys[i] for entries[i]), the headwords'
// text, and how to make the definitions from the source.
struct SourceEntries {
    BigVector<SourceEntry> entries;
    BigVector<SortKey> keys;
    TextStore text;
    SourceUnits source;
    EntryDecoder decode = nullptr;
};
