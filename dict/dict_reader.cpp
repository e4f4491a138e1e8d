// SPDX-License-Identifier: MIT
#include "dict_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dict_format.h"
#include "headword_order.h"

namespace {
ReadResult damaged(DictPart part, std::string message) {
    return {ReadStatus::damaged, part, std::move(message)};
}

// Walks the records in index order, keeping in expected_offset the sum of the sizes seen so far;
// each record must start exactly there. Example: sizes 5 and 3 need offsets 0 and 5, and a data
// file of 8 bytes.
ReadResult check_records(Dictionary const& d) {
    uint64_t expected_offset = 0;
    for (size_t i = 0; i < d.records.size(); ++i) {
        IndexRecord const& r = d.records[i];
        std::string const where =
            "record " + std::to_string(i + 1) + " (" + std::string(r.headword) + ")";
        // Checked before compare_headwords sees this headword, which steps through it by UTF-8
        // lead bytes. The previous headword passed this check one turn earlier.
        if (!g_utf8_validate_len(r.headword.data(), r.headword.size(), nullptr))
            return damaged(DictPart::index, where + ": the headword is not valid UTF-8");
        if (r.offset != expected_offset)
            return damaged(DictPart::index, where + ": offset " + std::to_string(r.offset) +
                                                ", expected " + std::to_string(expected_offset));
        // The sum is 64-bit, so adding a 32-bit size cannot wrap. Checking after each record
        // reports the first definition that runs past the data file's end.
        expected_offset += r.size;
        if (expected_offset > d.dict.size())
            return damaged(DictPart::index,
                           where + ": the definition runs past the end of the data file");
        // The headword's bytes sit in the index just before the zero byte parse_index found, so
        // comparing by pointer stops at the record's end. Equal headwords are allowed; only a
        // decrease is damage.
        if (i > 0 && compare_headwords(d.records[i - 1].headword.data(), r.headword.data()) > 0)
            return damaged(DictPart::index, where + ": out of order after \"" +
                                                std::string(d.records[i - 1].headword) + "\"");
    }
    // With no records the sum is 0, so the data file must then be empty.
    if (expected_offset != d.dict.size())
        return damaged(DictPart::data, "the definitions take " + std::to_string(expected_offset) +
                                           " bytes but the data file holds " +
                                           std::to_string(d.dict.size()));
    return {};
}

ReadResult check_info(Dictionary const& d) {
    if (ReadResult r = check_info_values(d.info, d.idx.size()); r.status != ReadStatus::ok)
        return r;
    // Compared as text, so an absent key, read as "(none)", or a count written with leading zeros
    // does not match.
    std::string const count = info_value(d.info, ifo_key_wordcount);
    if (count != std::to_string(d.records.size()))
        return damaged(DictPart::info, std::string(ifo_key_wordcount) + "=" + count +
                                           " but the index holds " +
                                           std::to_string(d.records.size()) + " records");
    return {};
}
} // namespace

// The map's keys are std::string, so `key` is copied into one to search.
std::string info_value(std::map<std::string, std::string> const& keys, std::string_view key) {
    auto const it = keys.find(std::string(key));
    return it == keys.end() ? std::string("(none)") : it->second;
}

ReadResult check_info_values(std::map<std::string, std::string> const& keys, size_t index_size) {
    auto const value = [&keys](std::string_view key) { return info_value(keys, key); };
    // The first value that fails is reported; the later ones are not looked at.
    if (value(ifo_key_version) != ifo_version)
        return damaged(DictPart::info, "unknown version " + value(ifo_key_version));
    if (value(ifo_key_idxfilesize) != std::to_string(index_size))
        return damaged(DictPart::info,
                       std::string(ifo_key_idxfilesize) + "=" + value(ifo_key_idxfilesize) +
                           " but the index file holds " + std::to_string(index_size) + " bytes");
    if (value(ifo_key_sametypesequence) != ifo_sametypesequence)
        return damaged(DictPart::info, std::string(ifo_key_sametypesequence) + "=" +
                                           value(ifo_key_sametypesequence));
    return {};
}

MappedFile::~MappedFile() {
    // An empty file was never mapped and leaves data null, so there is nothing to unmap.
    if (data) munmap(data, size);
}

// Returns 0 for an empty file and leaves it unmapped. The descriptor is closed on every path after
// open succeeds; a mapping stays valid after its descriptor is closed.
int map_file(std::string const& path, MappedFile& file) {
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        // A directory can be opened read-only, so it is refused here.
        error = EISDIR;
    } else if (st.st_size > 0) {
        size_t const size = static_cast<size_t>(st.st_size);
        void* const p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            error = errno;
        } else {
            file.data = p;
            file.size = size;
        }
    }
    close(fd);
    return error;
}

bool parse_index(std::string_view idx, std::vector<IndexRecord>& records, std::string& problem) {
    records.clear();
    size_t p = 0;
    while (p < idx.size()) {
        size_t const nul = idx.find('\0', p);
        // A record needs its zero byte and the 8-byte tail after it. Example: "ab", a zero byte
        // and 8 tail bytes make 11 bytes; nul is 2 and 2 + 1 + 8 = 11 fits.
        if (nul == idx.npos || nul + 1 + record_tail_size > idx.size()) {
            problem = "index record " + std::to_string(records.size() + 1) + " at byte " +
                      std::to_string(p) + " is cut short";
            return false;
        }
        // The headword excludes its zero byte. The tail holds the offset and then the size, each
        // read big-endian.
        records.push_back({idx.substr(p, nul - p), get_be32(idx.data() + nul + 1),
                           get_be32(idx.data() + nul + 5)});
        p = nul + 1 + record_tail_size;
    }
    return true;
}

bool parse_info(std::string_view ifo, std::map<std::string, std::string>& keys,
                std::string& problem) {
    // If the file ends right after the first line, substr gives an empty view, so a first line
    // with no newline is refused.
    if (!ifo.starts_with(ifo_first_line) || ifo.substr(ifo_first_line.size(), 1) != "\n") {
        problem =
            "the information file does not start with \"" + std::string(ifo_first_line) + "\"";
        return false;
    }
    keys.clear();
    // Lines without '=' are skipped. The value starts after the first '=', a repeated key keeps
    // its last value, and a last line without a newline is still read.
    for (size_t p = ifo_first_line.size() + 1; p < ifo.size();) {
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

ReadResult check_dictionary(Dictionary& d) {
    std::string problem;
    // check_info compares wordcount with the number of records, so both files are parsed before
    // any value is checked.
    if (!parse_info(d.ifo, d.info, problem)) return damaged(DictPart::info, problem);
    if (!parse_index(d.idx, d.records, problem)) return damaged(DictPart::index, problem);
    if (ReadResult r = check_info(d); r.status != ReadStatus::ok) return r;
    return check_records(d);
}

bool dictionary_paths(std::string const& ifo_path, std::string (&paths)[3]) {
    std::string_view const ending = ".ifo";
    // A path of just ".ifo" is refused, since it would leave an empty base name.
    if (!std::string_view(ifo_path).ends_with(ending) || ifo_path.size() == ending.size())
        return false;
    std::string const base = ifo_path.substr(0, ifo_path.size() - ending.size());
    // Slots follow DictPart's order, so d.files can be indexed by the same casts.
    paths[static_cast<int>(DictPart::info)] = ifo_path;
    paths[static_cast<int>(DictPart::index)] = base + ".idx";
    paths[static_cast<int>(DictPart::data)] = base + ".dict";
    return true;
}

ReadResult load_dictionary(std::string const& ifo_path, Dictionary& d) {
    std::string paths[3];
    if (!dictionary_paths(ifo_path, paths))
        return {ReadStatus::unreadable, DictPart::info, "not an information file (.ifo)"};
    // Stops at the first file that cannot be mapped. Files already mapped stay in d.files until
    // the Dictionary goes.
    for (int part = 0; part < 3; ++part)
        if (int const error = map_file(paths[part], d.files[part]))
            return {ReadStatus::unreadable, static_cast<DictPart>(part), std::strerror(error)};
    // The views are set only once all three files are mapped.
    d.ifo = d.files[static_cast<int>(DictPart::info)].view();
    d.idx = d.files[static_cast<int>(DictPart::index)].view();
    d.dict = d.files[static_cast<int>(DictPart::data)].view();
    return check_dictionary(d);
}
