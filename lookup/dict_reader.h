// SPDX-License-Identifier: MIT
// Reading a written dictionary back: the files, the information file's keys,
// and the one reader of index records that every mode uses, from the pass
// that finds where records start to the full check.
//
// Problems are reported with the file they concern and a message that does
// not repeat its name; the program puts the two together. Every byte read is
// inside its file; headwords in messages have control characters escaped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"
#include "terminal_text.h"

// The three files of a dictionary, in the order of Dictionary::files and of
// the paths dictionary_paths gives.
inline constexpr Part dictionary_parts[3] = {Part::info, Part::index, Part::data};

// Where `part` (one of dictionary_parts) is among the three files.
constexpr int file_slot(Part part) {
    return part == Part::index ? 1 : part == Part::data ? 2 : 0;
}

// The largest information file a reader takes: seven short lines in practice.
inline constexpr size_t max_info_file_size = 64 * 1024;

// A whole regular file mapped read-only; an empty file needs no mapping.
// Used for the information file and the index, which lookups reach at
// random; the data file is read with pread (see DefinitionSource).
struct MappedFile {
    void* data = nullptr;
    size_t size = 0;
    int fd = -1;
    MappedFile() = default;
    MappedFile(MappedFile const&) = delete;
    MappedFile& operator=(MappedFile const&) = delete;
    ~MappedFile();
    std::string_view view() const { return {static_cast<char const*>(data), size}; }
};

// Unmaps and closes `file`, which is then empty.
void release_file(MappedFile& file);

// Opens `path` as a dictionary file (a link to one is followed): O_NONBLOCK
// so that a FIFO is never waited for, and anything but a regular file
// refused. The descriptor, or -1 with `error`.
[[nodiscard]] int open_dictionary_file(std::string const& path, std::string& error);

// Maps the regular file at `path`, refusing anything else at once. An empty
// message, or what is wrong.
[[nodiscard]] std::string map_dictionary_file(std::string const& path, MappedFile& file);

// Maps the regular file open as `fd` (which `file` then owns).
[[nodiscard]] std::string map_open_file(int fd, MappedFile& file);

// Whether the file under `file` is still as long as its mapping: a file cut
// short under a mapping faults where it is read, so a request asks this
// first and ends with a status instead. The check and the reads that follow
// are not one step; the converter never shortens a file in place (it puts a
// new one in its place), so only another program doing so can slip between.
[[nodiscard]] Status check_still_whole(MappedFile const& file, Part part);

// The key=value lines of an information file after its first line; false when
// the first line is not the format's.
[[nodiscard]] bool parse_info(std::string_view ifo, std::map<std::string, std::string>& keys,
                              std::string& problem);

// The value of `key` in an information file's keys, "(none)" when absent.
std::string info_value(std::map<std::string, std::string> const& keys, std::string_view key);

// The values every reader relies on: version, idxfilesize against the
// index's size, sametypesequence, and a wordcount the index can hold.
[[nodiscard]] Status check_info_values(std::map<std::string, std::string> const& keys,
                                       size_t index_size);

// The wordcount against the records the index was found to hold.
[[nodiscard]] Status check_wordcount(std::map<std::string, std::string> const& keys,
                                     uint64_t records);

// The length in bytes of the UTF-8 character that starts at `p`.
size_t utf8_char_size(char const* p);

// An index and the size of the data file its records point into.
struct IndexView {
    std::string_view idx;
    uint64_t data_size = 0;
};

struct IndexRecord {
    std::string_view headword; // points into the index bytes, its zero byte after it
    uint32_t offset = 0;
    uint32_t size = 0;
    size_t start = 0; // where the record starts in the index
    size_t next = 0;  // where the next one starts (idx.size() after the last)
};

// Reads the record that starts at `position`: its zero byte and tail inside
// the index, its headword valid UTF-8 when `check_text`, its definition
// inside the data file. `number` names it in a message (counted from 1), or
// 0 where only its byte is known.
[[nodiscard]] Status read_index_record(IndexView v, size_t position, bool check_text,
                                       uint64_t number, IndexRecord& out);

// Checks that `r` may follow `previous`: its definition starts where the one
// before ended, and (when `check_order`) it does not sort before it.
[[nodiscard]] Status check_follows(IndexRecord const& previous, IndexRecord const& r,
                                   bool check_order, uint64_t number);

// Every record from the first to the last, one after the other: the one
// proof of where records start. `check_text` adds what only a full check
// needs (UTF-8 headwords, the order).
struct IndexScan {
    IndexView v;
    bool check_text = false;
    uint64_t count = 0; // records read so far
    IndexRecord last;   // the record read last, while count > 0
};

// Reads the next record into `scan.last`; false at the end of the index or
// at a problem, which `problem` then holds (it is left alone otherwise, so
// it starts out ok).
[[nodiscard]] bool scan_next(IndexScan& scan, Status& problem);

// After the last record: the definitions fill the data file exactly.
[[nodiscard]] Status scan_finish(IndexScan const& scan);

struct Dictionary {
    std::string_view idx, dict, ifo;  // the files' bytes, in `files` when loaded
    std::vector<IndexRecord> records; // into `idx`, filled by check_dictionary
    std::map<std::string, std::string> info;
    MappedFile files[3]; // by file_slot
};

// Parses and checks a dictionary held in memory: records well formed,
// headwords valid UTF-8 and in the converter's order, offsets consecutive,
// sizes summing to the data size, wordcount and idxfilesize matching the
// index. With `keep_records`, `records` lists them all.
[[nodiscard]] Status check_dictionary(Dictionary& d, bool keep_records = true);

// The paths of the three files for the information file `ifo_path`; false
// when it does not end in ".ifo".
[[nodiscard]] bool dictionary_paths(std::string const& ifo_path, std::string (&paths)[3]);

// Maps the three files for the information file `ifo_path` (nothing read).
[[nodiscard]] Status map_dictionary(std::string const& ifo_path, Dictionary& d);

// Reads the files for the information file `ifo_path` and checks them.
[[nodiscard]] Status load_dictionary(std::string const& ifo_path, Dictionary& d,
                                     bool keep_records = true);

inline std::string_view record_definition(Dictionary const& d, IndexRecord const& r) {
    return std::string_view(d.dict).substr(r.offset, r.size);
}

// Where definitions are read from: an open data file, read a piece at a time
// with pread, so that a definition of any length never lies whole in memory
// and a file that shrinks ends the request with a status instead of a fault;
// or bytes in memory (`fd` < 0). `size` is the data file's size when opened.
struct DefinitionSource {
    int fd = -1;
    uint64_t size = 0;
    std::string_view bytes;
};

// The most a definition is handed over at once.
inline constexpr size_t definition_piece = 64 * 1024;

// Hands the `size` bytes at `offset` to `take` in order, in pieces of at most
// definition_piece bytes (none for an empty definition); stops early, with
// ok, when `take` returns false. A file that ends before them is damaged
// ("the file shrank while it was read"); a read that fails is unreadable.
template <class Take>
[[nodiscard]] Status read_definition(DefinitionSource const& from, uint64_t offset, uint64_t size,
                                     Take&& take);

// The bytes of one piece, for read_definition: `into` receives at most
// definition_piece bytes from `offset`; an empty status or the failure.
[[nodiscard]] Status read_definition_piece(DefinitionSource const& from, uint64_t offset,
                                           size_t size, std::string& into);

template <class Take>
Status read_definition(DefinitionSource const& from, uint64_t offset, uint64_t size, Take&& take) {
    if (from.fd < 0) {
        if (offset > from.bytes.size() || size > from.bytes.size() - offset)
            return {StatusCode::damaged, Part::data, "the definition runs past the data"};
        for (uint64_t done = 0; done < size; done += definition_piece) {
            size_t const n = static_cast<size_t>(std::min<uint64_t>(definition_piece, size - done));
            if (!take(from.bytes.substr(static_cast<size_t>(offset + done), n))) return {};
        }
        return {};
    }
    std::string piece;
    for (uint64_t done = 0; done < size; done += definition_piece) {
        size_t const n = static_cast<size_t>(std::min<uint64_t>(definition_piece, size - done));
        if (Status s = read_definition_piece(from, offset + done, n, piece); !status_ok(s))
            return s;
        if (!take(std::string_view(piece))) return {};
    }
    return {};
}
