// SPDX-License-Identifier: MIT
// Source bytes -> entries -> index and data bytes, read back and checked.
#include <algorithm>
#include <glib.h>
#include <string>
#include <vector>

#include "dict_reader.h"
#include "dict_writer.h"
#include "dsl_entries.h"
#include "dsl_trace.h"
#include "fuzz_check.h"
#include "headword_order.h"
#include "info_file.h"
#include "run_values.h"

namespace {
bool valid_text(std::string_view s) {
    return s.data()[s.size()] == '\0' && s.find('\0') == s.npos &&
           g_utf8_validate_len(s.data(), s.size(), nullptr);
}

std::vector<std::pair<std::string_view, std::string_view>> pairs(std::span<Entry const> v) {
    std::vector<std::pair<std::string_view, std::string_view>> p;
    for (Entry const& e : v) p.emplace_back(e.headword, e.definition);
    std::sort(p.begin(), p.end());
    return p;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static FILE* const sink = std::fopen("/dev/null", "w");
    dsl_set_trace_stream(sink);
    dsl_reset_run_values();

    EntryList list;
    dsl_parse({data, size}, list);
    for (Entry const& e : list.entries)
        FUZZ_CHECK(valid_text(e.headword) && valid_text(e.definition));
    auto const parsed = pairs(list.entries);

    sort_entries(list.entries);
    FUZZ_CHECK(pairs(list.entries) == parsed);

    std::string idx, dict, words;
    OutFile index, data_file, word_list;
    out_open_memory(index, "idx", &idx);
    out_open_memory(data_file, "dict", &dict);
    out_open_memory(word_list, "words", &words);
    BigVector<uint32_t> in_place(list.entries.size());
    for (size_t i = 0; i < in_place.size(); ++i) in_place[i] = static_cast<uint32_t>(i);
    write_dictionary_records(list.entries, in_place, index, data_file, word_list);
    FUZZ_CHECK(out_close(index) && out_close(data_file) && out_close(word_list));

    std::string const ifo = info_file_text(list.entries.size(), idx.size(), "2026.01.01");
    Dictionary d{idx, dict, ifo, {}, {}, {}};
    ReadResult const checked = check_dictionary(d);
    if (checked.status != ReadStatus::ok) std::fprintf(stderr, "%s\n", checked.message.c_str());
    FUZZ_CHECK(checked.status == ReadStatus::ok);
    FUZZ_CHECK(d.records.size() == list.entries.size());
    std::string expected_words;
    for (size_t i = 0; i < d.records.size(); ++i) {
        FUZZ_CHECK(d.records[i].headword == list.entries[i].headword);
        FUZZ_CHECK(record_definition(d, d.records[i]) == list.entries[i].definition);
        expected_words.append(list.entries[i].headword).append("\n");
    }
    FUZZ_CHECK(words == expected_words);
    return 0;
}
