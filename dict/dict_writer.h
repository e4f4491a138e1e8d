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
#include "status.h"

[[nodiscard]] bool data_fits_index(uint64_t data_size);

// Writes the records of `entries` in the order of `order` (sorted_order);
// returns the number of bytes written to the index.
uint64_t write_dictionary_records(std::span<Entry const> entries, BigVector<uint32_t> const& order,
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
// not be written is refused first. `failed` when one is refused.
[[nodiscard]] Status open_dictionary_files(std::string const& base, DictionaryFiles& files);

// Whether the entries can be put in order and their definitions addressed
// by the index: `failed`, naming the file that could not hold them, when
// not.
[[nodiscard]] Status check_dictionary_limits(std::string const& base, EntryList const& list);

// Writes the index, the data file and the word list into `files`, the
// entries in the order of `order`, and closes them; `index_size` becomes the
// number of bytes the index holds. `failed` when a file cannot be written in
// full.
[[nodiscard]] Status write_index_and_data(std::span<Entry const> entries,
                                          BigVector<uint32_t> const& order, DictionaryFiles& files,
                                          uint64_t& index_size);

// Puts the written files in place of the earlier ones as one step (see
// out_commit_together), the information file last as it describes the
// others. `committed` becomes 1 once the new dictionary is in place;
// `waiting` is told when another run holds a directory. When ok, the
// message holds the warnings to say, if any.
[[nodiscard]] Status commit_dictionary(DictionaryFiles& files, volatile sig_atomic_t& committed,
                                       LockWaitNotice waiting);
