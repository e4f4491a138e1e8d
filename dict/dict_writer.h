// SPDX-License-Identifier: MIT
// The index (.idx), the data file (.dict) and the word list ("words").
//
// Index record: the headword's UTF-8 bytes and a zero byte, then the
// definition's offset in the data file and its size, each 4 bytes big-endian.
// The data file holds the definitions end to end in index order.
#pragma once

#include <csignal>
#include <cstdint>
#include <span>
#include <string>

#include "entry.h"
#include "out_file.h"
#include "write_result.h"

// The largest data file whose offsets and sizes all fit the index's 32 bits.
inline constexpr uint64_t max_data_file_size = UINT32_MAX;

[[nodiscard]] bool data_fits_index(uint64_t data_size);

// Writes the records of `entries` in the order of `order` (sorted_order).
void write_dictionary_records(std::span<Entry const> entries, BigVector<uint32_t> const& order,
                              OutFile& index, OutFile& data, OutFile& words);

// The four outputs of a run, written beside the files they replace and put
// in their place together by commit_dictionary. Whatever was not committed
// is removed when this goes.
struct DictionaryFiles {
    OutFile index, data, words, info;
    DictionaryFiles() = default;
    DictionaryFiles(DictionaryFiles const&) = delete;
    DictionaryFiles& operator=(DictionaryFiles const&) = delete;
    ~DictionaryFiles();
};

// Opens all four outputs (BASE.idx, BASE.dict, "words" in the working
// directory, BASE.ifo) before anything is written, so that a name that may
// not be written is refused first; then sorts the entries, writes the index,
// the data file and the word list into `files` and reports the index file's
// size. `failed` when a name is refused or a file cannot be written in full
// or the data would not fit the index; `index_missing` when the index cannot
// be found after writing.
[[nodiscard]] WriteResult write_index_and_data(std::string const& base, EntryList& list,
                                               DictionaryFiles& files);

// Puts the written files in place of the earlier ones as one step (see
// out_commit_together), the information file last as it describes the
// others. `committed` becomes 1 once the new dictionary is in place.
[[nodiscard]] WriteResult commit_dictionary(DictionaryFiles& files,
                                            volatile sig_atomic_t& committed);
