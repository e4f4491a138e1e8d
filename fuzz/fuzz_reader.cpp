// SPDX-License-Identifier: MIT
// The dictionary reader and the lookups on any bytes: they never read outside
// the files, and on a sound dictionary every headword is found where it is.
//
// Input: "D" followed by the three files, each led by its length in 4 bytes
// (big-endian), taken as they are; or anything else, taken as a source,
// converted in memory, then read as written and with the index damaged at
// places the input chooses.
#include <cstring>
#include <glib.h>
#include <string>

#include "dict_format.h"
#include "dict_lookup.h"
#include "dict_reader.h"
#include "dict_writer.h"
#include "dsl_entries.h"
#include "dsl_trace.h"
#include "fuzz_check.h"
#include "headword_order.h"
#include "info_file.h"
#include "run_values.h"

namespace {
// Walks from the first record not before `word` while `same` holds, as
// lexaloom-dump does; whatever the bytes, it must stop inside the index.
size_t walk(IndexView v, std::string_view word, Match how) {
    Lookup const first = find_first(v, word, how);
    if (first.status != ReadStatus::ok || first.position >= v.idx.size()) return 0;
    LookupRecord r;
    if (read_record(v, first.position, r).status != ReadStatus::ok) return 0;
    size_t seen = 1;
    while (r.next < v.idx.size() && seen < 64) {
        LookupRecord next;
        if (read_next_record(v, r, next).status != ReadStatus::ok) break;
        FUZZ_CHECK(next.offset + uint64_t{next.size} <= v.dict.size());
        r = next;
        ++seen;
    }
    return seen;
}

void read_any(std::string_view ifo, std::string_view idx, std::string_view dict) {
    Dictionary d{idx, dict, ifo, {}, {}, {}};
    (void)check_dictionary(d);
    IndexView const v{idx, dict};
    (void)check_info_for_lookup(ifo, idx.size());
    (void)check_index_ends(v);
    for (std::string_view word : {std::string_view(""), std::string_view("a"), idx.substr(0, 3)}) {
        if (!g_utf8_validate_len(word.data(), word.size(), nullptr)) continue;
        walk(v, word, Match::exact);
        walk(v, word, Match::ignoring_case);
    }
}

uint32_t length_at(uint8_t const* p) {
    return get_be32(reinterpret_cast<char const*>(p));
}

void read_packed(uint8_t const* data, size_t size) {
    std::string_view parts[3];
    size_t p = 1;
    for (std::string_view& part : parts) {
        if (p + 4 > size) return;
        size_t const n = std::min<size_t>(length_at(data + p), size - p - 4);
        part = {reinterpret_cast<char const*>(data + p + 4), n};
        p += 4 + n;
    }
    // Copies, so that the sanitizer sees the exact ends of each file.
    std::string const ifo(parts[0]), idx(parts[1]), dict(parts[2]);
    read_any(ifo, idx, dict);
}

void read_converted(uint8_t const* data, size_t size) {
    EntryList list;
    dsl_parse({data, size}, list);
    BigVector<uint32_t> const order = sorted_order(list.entries);
    std::string idx, dict, words;
    OutFile index, data_file, word_list;
    out_open_memory(index, "idx", &idx);
    out_open_memory(data_file, "dict", &dict);
    out_open_memory(word_list, "words", &words);
    write_dictionary_records(list.entries, order, index, data_file, word_list);
    std::string const ifo = info_file_text(list.entries.size(), idx.size(), "2026.01.01");

    // Sound: every headword is found at its first record.
    IndexView const v{idx, dict};
    FUZZ_CHECK(check_index_ends(v).status == ReadStatus::ok);
    size_t position = 0;
    std::string_view previous;
    for (size_t k = 0; k < order.size(); ++k) {
        std::string_view const hw = list.entries[order[k]].headword;
        if (k == 0 || hw != previous) {
            Lookup const found = find_first(v, hw, Match::exact);
            FUZZ_CHECK(found.status == ReadStatus::ok && found.position == position);
        }
        previous = hw;
        position = idx.find('\0', position) + smallest_record;
    }
    read_any(ifo, idx, dict);

    // Damaged: cut short, and one byte changed, where the input says.
    if (idx.empty()) return;
    size_t const at = (size * 2654435761u) % idx.size();
    read_any(ifo, std::string(idx.substr(0, at)), dict);
    std::string flipped = idx;
    flipped[at] = static_cast<char>(flipped[at] ^ (size > 0 ? data[0] | 1 : 1));
    read_any(ifo, flipped, dict);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static FILE* const sink = std::fopen("/dev/null", "w");
    dsl_set_trace_stream(sink);
    dsl_reset_run_values();
    if (size > 0 && data[0] == 'D')
        read_packed(data, size);
    else
        read_converted(data, size);
    return 0;
}
