// SPDX-License-Identifier: MIT
// Looking headwords up in an index without reading all of it: a binary
// search over the index bytes themselves.
//
// Records have no fixed size, so the search must find where one starts from
// any byte. Each record's offset is where the record before it ended in the
// data file (offset + size), so a zero byte that really ends a headword is
// followed by a chain of records whose places follow on from each other; a
// zero byte inside the 8-byte tail of a record almost never is. The search
// takes the first zero byte whose next records chain so.
//
// Everything touched is checked: a record's headword is valid UTF-8 with its
// zero byte and tail inside the index, its definition lies inside the data
// file, records met one after the other chain and are in order. What does
// not hold is reported as damage, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dict_reader.h"

struct IndexView {
    std::string_view idx;
    std::string_view dict;
};

struct LookupRecord {
    std::string_view headword;
    uint32_t offset = 0;
    uint32_t size = 0;
    size_t next = 0; // where the next record starts (idx.size() after the last)
};

struct Lookup {
    ReadStatus status = ReadStatus::ok; // ok or damaged
    DictPart part = DictPart::index;
    std::string message;
    size_t position = 0; // a record's start, or idx.size() for none
};

// The information file's values a lookup relies on (version, idxfilesize,
// a wordcount the index can hold), checked against the index's size.
[[nodiscard]] ReadResult check_info_for_lookup(std::string_view ifo, size_t index_size);

// Checks the ends of the index against the data file: the first record's
// offset is 0 and the last record's definition ends where the data file does.
[[nodiscard]] Lookup check_index_ends(IndexView v);

// Reads and checks the record that starts at `position`.
[[nodiscard]] Lookup read_record(IndexView v, size_t position, LookupRecord& out);

enum class Match {
    exact,        // the index's own order
    ignoring_case // the lower-case forms alone
};

// The first record, in index order, whose headword does not come before
// `word` (compared as `how` says). Its position is idx.size() when there is
// none. `word` must be valid UTF-8.
[[nodiscard]] Lookup find_first(IndexView v, std::string_view word, Match how);

// Reads the record at `position`, which follows `previous` (read before it),
// and checks that the two chain and are in order.
[[nodiscard]] Lookup read_next_record(IndexView v, LookupRecord const& previous, LookupRecord& out);
