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
#include <vector>

#include "dict_format.h"
#include "dict_lookup.h"
#include "dict_reader.h"
#include "dsl_entries.h"
#include "dsl_trace.h"
#include "fuzz_check.h"
#include "headword_order.h"
#include "info_file.h"

namespace {
// Walks from the first record not before `word` while records follow, as
// lexaloom-dump does; whatever the bytes, it must stop inside the index.
size_t walk(IndexView v, RecordTable const& table, std::string_view word, Match how) {
    Lookup const first = find_first(v, table, word, how);
    if (!status_ok(first.status) || first.position >= v.idx.size()) return 0;
    IndexRecord r;
    if (read_index_record(v, first.position, true, 0, r).code != StatusCode::ok) return 0;
    size_t seen = 1;
    while (r.next < v.idx.size() && seen < 64) {
        IndexRecord next;
        if (read_index_record(v, r.next, true, 0, next).code != StatusCode::ok) break;
        if (check_follows(r, next, true, 0).code != StatusCode::ok) break;
        FUZZ_CHECK(next.offset + uint64_t{next.size} <= v.data_size);
        r = next;
        ++seen;
    }
    return seen;
}

// Any bytes: the checks and the lookups stay inside the files; a lookup
// through the table of another index (`other`) may only say it is stale.
void read_any(std::string_view ifo, std::string_view idx, std::string_view dict,
              RecordTable const& other) {
    Dictionary d{idx, dict, ifo, {}, {}, {}};
    (void)check_dictionary(d);
    IndexView const v{idx, dict.size()};
    RecordTable table;
    bool const sound = build_record_table(v, table).code == StatusCode::ok;
    for (std::string_view word : {std::string_view(""), std::string_view("a"), idx.substr(0, 3)}) {
        if (!g_utf8_validate_len(word.data(), word.size(), nullptr)) continue;
        for (Match how : {Match::exact, Match::ignoring_case}) {
            if (sound) walk(v, table, word, how);
            walk(v, other, word, how);
        }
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
    read_any(ifo, idx, dict, {});
}

// The index and data files of the entries in `order`, laid out as the
// format says. Made here rather than by the writer, whose three buffers of a
// megabyte, allocated for each input, took most of the time of a run (the
// pipeline target checks the writer's own files against the source).
void lay_out(EntryList const& list, BigVector<uint32_t> const& order, std::string& idx,
             std::string& dict) {
    for (uint32_t const i : order) {
        Entry const& e = list.entries[i];
        idx.append(e.headword);
        char tail[smallest_record];
        tail[0] = '\0';
        put_be32(tail + 1, static_cast<uint32_t>(dict.size()));
        put_be32(tail + 5, static_cast<uint32_t>(e.definition.size()));
        idx.append(tail, sizeof tail);
        dict.append(e.definition);
    }
}

void read_converted(uint8_t const* data, size_t size) {
    EntryList list;
    SourceValues const values = dsl_parse({data, size}, list);
    BigVector<uint32_t> const order = sorted_order(list.entries);
    std::string idx, dict;
    lay_out(list, order, idx, dict);
    std::string const ifo =
        info_file_text(list.entries.size(), idx.size(), "2026.01.01", values.book_name);

    // Sound: every headword is found at its first record, in its own case
    // and in any case, and by every prefix of it, as a plain scan finds them.
    IndexView const v{idx, dict.size()};
    RecordTable table;
    FUZZ_CHECK(build_record_table(v, table).code == StatusCode::ok);
    FUZZ_CHECK(table.count == order.size());
    size_t position = 0;
    std::vector<std::pair<std::string_view, size_t>> firsts; // headword, first record
    for (size_t k = 0; k < order.size(); ++k) {
        std::string_view const hw = list.entries[order[k]].headword;
        if (k == 0 || hw != firsts.back().first) firsts.push_back({hw, position});
        position = idx.find('\0', position) + smallest_record;
    }
    // Headwords equal in lower case, and those that start with one
    // character in lower case, stand together in the index: where each such
    // group starts is kept while walking forward.
    size_t case_start = 0, char_start = 0;
    for (size_t k = 0; k < firsts.size(); ++k) {
        auto const [hw, at] = firsts[k];
        Lookup const exact = find_first(v, table, hw, Match::exact);
        FUZZ_CHECK(status_ok(exact.status) && exact.position == at);
        if (k == 0 || compare_lower_forms(firsts[k - 1].first, hw) != 0) case_start = k;
        Lookup const any_case = find_first(v, table, hw, Match::ignoring_case);
        FUZZ_CHECK(status_ok(any_case.status) && any_case.position == firsts[case_start].second);
        std::string_view const first_char =
            hw.substr(0, hw.empty() ? 0 : utf8_char_size(hw.data()));
        if (k == 0 || !lower_form_starts_with(firsts[k - 1].first, first_char)) char_start = k;
        if (k > 0 && compare_lower_forms(firsts[k - 1].first, hw) < 0) {
            // Its first character alone: the first record of that prefix.
            Lookup const prefix = find_first(v, table, first_char, Match::ignoring_case);
            FUZZ_CHECK(prefix.position == firsts[char_start].second);
        }
    }
    read_any(ifo, idx, dict, table);

    // Definitions handed over in pieces are the stored bytes, whole.
    DefinitionSource const source{-1, dict.size(), dict};
    uint64_t offset = 0;
    for (uint32_t const i : order) {
        std::string_view const expected = list.entries[i].definition;
        std::string got;
        FUZZ_CHECK(
            status_ok(read_definition(source, offset, expected.size(), [&](std::string_view p) {
                FUZZ_CHECK(!p.empty() && p.size() <= definition_piece);
                got.append(p);
                return true;
            })));
        FUZZ_CHECK(got == expected);
        offset += expected.size();
    }

    // Damaged: cut short, and one byte changed, where the input says.
    if (idx.empty()) return;
    size_t const at = (size * 2654435761u) % idx.size();
    read_any(ifo, std::string(idx.substr(0, at)), dict, table);
    std::string flipped = idx;
    flipped[at] = static_cast<char>(flipped[at] ^ (size > 0 ? data[0] | 1 : 1));
    read_any(ifo, flipped, dict, table);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static FILE* const sink = std::fopen("/dev/null", "w");
    dsl_set_trace_stream(sink);
    if (size > 0 && data[0] == 'D')
        read_packed(data, size);
    else
        read_converted(data, size);
    return 0;
}
