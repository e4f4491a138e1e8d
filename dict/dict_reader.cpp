#include "dict_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <glib.h>
#include <sstream>

#include "headword_order.h"

namespace {
constexpr size_t place_size = 8; // offset and size, 4 bytes each

uint32_t get_be32(char const* p) {
    auto const* b = reinterpret_cast<unsigned char const*>(p);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

bool read_whole(std::string const& path, std::string& out, std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

std::string check_records(Dictionary const& d) {
    uint64_t expected_offset = 0;
    for (size_t i = 0; i < d.records.size(); ++i) {
        IndexRecord const& r = d.records[i];
        std::string const where =
            "record " + std::to_string(i + 1) + " (" + std::string(r.headword) + ")";
        if (!g_utf8_validate_len(r.headword.data(), r.headword.size(), nullptr))
            return where + ": the headword is not valid UTF-8";
        if (r.offset != expected_offset)
            return where + ": offset " + std::to_string(r.offset) + ", expected " +
                   std::to_string(expected_offset);
        expected_offset += r.size;
        if (expected_offset > d.dict.size())
            return where + ": the definition runs past the end of the data file";
        if (i > 0 && compare_headwords(d.records[i - 1].headword.data(), r.headword.data()) > 0)
            return where + ": out of order after \"" + std::string(d.records[i - 1].headword) +
                   "\"";
    }
    if (expected_offset != d.dict.size())
        return "the definitions take " + std::to_string(expected_offset) +
               " bytes but the data file holds " + std::to_string(d.dict.size());
    return {};
}

std::string check_info(Dictionary const& d) {
    auto value = [&d](char const* key) {
        auto const it = d.info.find(key);
        return it == d.info.end() ? std::string("(none)") : it->second;
    };
    if (value("version") != "2.4.2") return "unknown version " + value("version");
    if (value("wordcount") != std::to_string(d.records.size()))
        return "wordcount=" + value("wordcount") + " but the index holds " +
               std::to_string(d.records.size()) + " records";
    if (value("idxfilesize") != std::to_string(d.idx.size()))
        return "idxfilesize=" + value("idxfilesize") + " but the index file holds " +
               std::to_string(d.idx.size()) + " bytes";
    if (value("sametypesequence") != "a") return "sametypesequence=" + value("sametypesequence");
    return {};
}
} // namespace

bool parse_index(std::string_view idx, std::vector<IndexRecord>& records, std::string& problem) {
    records.clear();
    size_t p = 0;
    while (p < idx.size()) {
        size_t const nul = idx.find('\0', p);
        if (nul == idx.npos || nul + 1 + place_size > idx.size()) {
            problem = "index record " + std::to_string(records.size() + 1) + " at byte " +
                      std::to_string(p) + " is cut short";
            return false;
        }
        records.push_back({idx.substr(p, nul - p), get_be32(idx.data() + nul + 1),
                           get_be32(idx.data() + nul + 5)});
        p = nul + 1 + place_size;
    }
    return true;
}

bool parse_info(std::string_view ifo, std::map<std::string, std::string>& keys,
                std::string& problem) {
    constexpr std::string_view first_line = "Lexaloom's dict ifo file\n";
    if (!ifo.starts_with(first_line)) {
        problem = "the information file does not start with \"Lexaloom's dict ifo file\"";
        return false;
    }
    keys.clear();
    for (size_t p = first_line.size(); p < ifo.size();) {
        size_t end = ifo.find('\n', p);
        if (end == ifo.npos) end = ifo.size();
        std::string_view const line = ifo.substr(p, end - p);
        size_t const eq = line.find('=');
        if (eq != line.npos)
            keys[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
        p = end + 1;
    }
    return true;
}

std::string check_dictionary(Dictionary& d) {
    std::string problem;
    if (!parse_info(d.ifo, d.info, problem)) return problem;
    if (!parse_index(d.idx, d.records, problem)) return problem;
    if (problem = check_info(d); !problem.empty()) return problem;
    return check_records(d);
}

std::string load_dictionary(std::string const& ifo_path, Dictionary& d) {
    std::string problem;
    std::string_view const ending = ".ifo";
    if (!std::string_view(ifo_path).ends_with(ending) || ifo_path.size() == ending.size())
        return ifo_path + ": not an information file (.ifo)";
    std::string const base = ifo_path.substr(0, ifo_path.size() - ending.size());
    if (!read_whole(ifo_path, d.ifo, problem) || !read_whole(base + ".idx", d.idx, problem) ||
        !read_whole(base + ".dict", d.dict, problem))
        return problem;
    return check_dictionary(d);
}
