// Reading a written dictionary back: the index records, the information
// file's keys, and a check that the three files agree with each other.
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

// Splits index bytes into records. On malformed bytes returns false and says
// where in `problem`.
[[nodiscard]] bool parse_index(std::string_view idx, std::vector<IndexRecord>& records,
                               std::string& problem);

// The key=value lines of an information file after its first line; false when
// the first line is not the format's.
[[nodiscard]] bool parse_info(std::string_view ifo, std::map<std::string, std::string>& keys,
                              std::string& problem);

struct Dictionary {
    std::string idx, dict, ifo;
    std::vector<IndexRecord> records; // into `idx`
    std::map<std::string, std::string> info;
};

// Parses and checks a dictionary held in memory: records well formed,
// headwords valid UTF-8 and in the converter's order, offsets consecutive,
// sizes summing to the data size, wordcount and idxfilesize matching the
// index. Returns the first problem found, or an empty string.
std::string check_dictionary(Dictionary& d);

// Reads BASE.idx, BASE.dict and BASE.ifo for the information file `ifo_path`
// and checks them. Returns the first problem (a file that cannot be read
// included), or an empty string.
std::string load_dictionary(std::string const& ifo_path, Dictionary& d);

inline std::string_view record_definition(Dictionary const& d, IndexRecord const& r) {
    return std::string_view(d.dict).substr(r.offset, r.size);
}
