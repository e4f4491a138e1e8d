// SPDX-License-Identifier: MIT
// Reading a written dictionary back: the index records, the information
// file's keys, and a check that the three files agree with each other.
// Problems are reported with the file they concern and a message that does
// not repeat its name; the program puts the two together.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct IndexRecord {
    std::string_view headword; // points into the index bytes
    uint32_t offset;
    uint32_t size;
};

// The three files of a dictionary.
enum class DictPart { info, index, data };

enum class ReadStatus { ok, unreadable, damaged };

struct ReadResult {
    ReadStatus status = ReadStatus::ok;
    DictPart part = DictPart::info; // the file the problem concerns
    std::string message;            // what is wrong, without the file's name
};

// Splits index bytes into records. On malformed bytes returns false and says
// where in `problem`.
[[nodiscard]] bool parse_index(std::string_view idx, std::vector<IndexRecord>& records,
                               std::string& problem);

// The key=value lines of an information file after its first line; false when
// the first line is not the format's.
[[nodiscard]] bool parse_info(std::string_view ifo, std::map<std::string, std::string>& keys,
                              std::string& problem);

// A whole file mapped read-only; an empty file needs no mapping.
struct MappedFile {
    void* data = nullptr;
    size_t size = 0;
    MappedFile() = default;
    MappedFile(MappedFile const&) = delete;
    MappedFile& operator=(MappedFile const&) = delete;
    ~MappedFile();
    std::string_view view() const { return {static_cast<char const*>(data), size}; }
};

// Maps the file at `path`; 0, or the errno of the failure.
[[nodiscard]] int map_file(std::string const& path, MappedFile& file);

// The value of `key` in an information file's keys, "(none)" when absent.
std::string info_value(std::map<std::string, std::string> const& keys, std::string_view key);

// The values every reader relies on: version, idxfilesize against the
// index's size, sametypesequence.
[[nodiscard]] ReadResult check_info_values(std::map<std::string, std::string> const& keys,
                                           size_t index_size);

struct Dictionary {
    std::string_view idx, dict, ifo;  // the files' bytes, in `files` when loaded
    std::vector<IndexRecord> records; // into `idx`
    std::map<std::string, std::string> info;
    MappedFile files[3]; // by DictPart
};

// Parses and checks a dictionary held in memory: records well formed,
// headwords valid UTF-8 and in the converter's order, offsets consecutive,
// sizes summing to the data size, wordcount and idxfilesize matching the
// index.
[[nodiscard]] ReadResult check_dictionary(Dictionary& d);

// The paths of the three files for the information file `ifo_path`; false
// when it does not end in ".ifo".
[[nodiscard]] bool dictionary_paths(std::string const& ifo_path, std::string (&paths)[3]);

// Reads the files for the information file `ifo_path` and checks them.
[[nodiscard]] ReadResult load_dictionary(std::string const& ifo_path, Dictionary& d);

inline std::string_view record_definition(Dictionary const& d, IndexRecord const& r) {
    return std::string_view(d.dict).substr(r.offset, r.size);
}
