// SPDX-License-Identifier: MIT
// Looking headwords up without reading the whole index each time.
//
// Records have no fixed size, and no byte pattern proves that a record starts
// at an arbitrary byte: a run of records read out of step can look like
// records. So a lookup starts only from positions known to start a record:
// one pass over the index from its first byte (scan_next) finds them, and
// keeps every 32nd in a table, which is saved in the user's cache and used
// again while the index is the same file, unchanged (device, inode, size,
// modification and change times). The cache is used only where it cannot
// be meddled with: a directory owned by the user and writable by no one
// else, tables that are regular files owned by the user, opened without
// following links or waiting on a FIFO. Even so a table is never trusted
// blindly: each record a lookup reads through it must carry the offset and
// headword hash the table noted, or the lookup says the table is stale
// (StatusCode::stale), and the caller builds it anew from the index.
//
// A lookup then reads O(log n) records through the table and at most 32 one
// after the other, each checked (zero byte and tail inside the index, UTF-8
// headword, definition inside the data file, chained and in order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "dict_reader.h"

// Records between two marks of a table.
inline constexpr uint64_t table_step = 32;

struct TableMark {
    uint64_t position; // where the record starts in the index
    uint32_t offset;   // its definition's offset, as a check
    uint32_t hash;     // of its headword, as a check
};

struct RecordTable {
    uint64_t count = 0;           // records in the index
    std::vector<TableMark> marks; // record k * table_step, for each k
};

// One pass over the whole index: checks that its records follow on from
// each other in the converter's order, with UTF-8 headwords, and fill the
// data file, and marks every table_step-th. A misordered index is damaged
// here, before any lookup could miss a headword placed out of order.
[[nodiscard]] Status build_record_table(IndexView v, RecordTable& table);

// What makes a saved table belong to an index file.
struct IndexIdentity {
    uint64_t device, inode, size;
    int64_t modified_s, modified_ns, changed_s, changed_ns;
    bool operator==(IndexIdentity const&) const = default;
};

IndexIdentity identity_of(struct stat const& st);

// Whether `cache_dir` may hold tables: a directory (not a link) owned by the
// user and writable by no one else. It is created, private, when missing
// (with its missing parents) if `create`.
[[nodiscard]] bool cache_directory_usable(std::string const& cache_dir, bool create);

// The table saved for `id` in `cache_dir`, checked for form and against the
// index's size; false when there is none, it does not hold together, or the
// directory or the file is not the user's alone.
[[nodiscard]] bool load_record_table(std::string const& cache_dir, IndexIdentity const& id,
                                     RecordTable& table);

// Saves the table for `id`, the index at `index_file`, in `cache_dir`
// (created, private, where it can be); nothing happens where it cannot be
// written. The cache then keeps one table per index still on the disk as
// it was made, and drops those of indexes removed or replaced.
void save_record_table(std::string const& cache_dir, IndexIdentity const& id,
                       RecordTable const& table, std::string const& index_file);

enum class Match {
    exact,        // the index's own order
    ignoring_case // the lower-case forms alone
};

struct Lookup {
    Status status;       // stale when the table does not describe this index
    size_t position = 0; // the first record not before the word; idx.size() for none
};

// The first record, in index order, whose headword does not come before
// `word` (compared as `how` says). `word` must be valid UTF-8.
[[nodiscard]] Lookup find_first(IndexView v, RecordTable const& table, std::string_view word,
                                Match how);

// Comparisons of lower-case forms, character by character, in place.
int compare_lower_forms(std::string_view a, std::string_view b);
bool lower_form_starts_with(std::string_view text, std::string_view prefix);
