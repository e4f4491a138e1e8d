// SPDX-License-Identifier: MIT
// Source bytes -> entries -> the order -> index and data bytes, as the
// program makes them, read back and checked.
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

namespace {
// This reads the byte just past the view. So it only suits views into storage that ends in a zero,
// such as the entries' strings. It also rejects any zero inside the text or any text that is not
// valid UTF-8.
bool valid_text(std::string_view s) {
    return s.data()[s.size()] == '\0' && s.find('\0') == s.npos &&
           g_utf8_validate_len(s.data(), s.size(), nullptr);
}

// Sorting lets two entry lists compare equal whatever their order, with duplicates counted. The
// pairs are views into `v`, so that span must outlive the result.
std::vector<std::pair<std::string_view, std::string_view>> pairs(std::span<Entry const> v) {
    std::vector<std::pair<std::string_view, std::string_view>> p;
    for (Entry const& e : v) p.emplace_back(e.headword, e.definition);
    std::sort(p.begin(), p.end());
    return p;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    // The sink opens once per process and is reused for every input, so the trace costs no output.
    static FILE* const sink = std::fopen("/dev/null", "w");
    dsl_set_trace_stream(sink);

    EntryList list;
    SourceValues const values = dsl_parse({data, size}, list);
    for (Entry const& e : list.entries)
        FUZZ_CHECK(valid_text(e.headword) && valid_text(e.definition));
    auto const parsed = pairs(list.entries);

    // The program's path: the limits, the order from the reader's keys, the
    // records written through the outputs.
    FUZZ_CHECK(status_ok(check_dictionary_limits("f", list)));
    // `order` holds indices into list.entries. Matching its size is checked here; the pairs
    // comparison below then shows that it is a rearrangement of the entries.
    BigVector<uint32_t> const order = sorted_order(list);
    FUZZ_CHECK(order.size() == list.entries.size());
    std::string idx, dict, words;
    DictionaryFiles files;
    // All three outputs write into memory strings, so the check reads back exactly the bytes the
    // program would write.
    out_open_memory(files.index, "idx", &idx);
    out_open_memory(files.data, "dict", &dict);
    out_open_memory(files.words, "words", &words);
    uint64_t index_size = 0;
    FUZZ_CHECK(status_ok(write_index_and_data(list.entries, order, files, index_size)));
    // The index size that is reported must equal the number of bytes that reached the idx output.
    FUZZ_CHECK(index_size == idx.size());

    // Source order rearranged as the index has it: the same entries, in the
    // order compare_entries gives.
    std::vector<Entry> in_order;
    for (uint32_t i : order) in_order.push_back(list.entries[i]);
    FUZZ_CHECK(pairs(in_order) == parsed);
    // Every adjacent pair must compare at most 0, so the order never goes down.
    for (size_t i = 1; i < in_order.size(); ++i)
        FUZZ_CHECK(compare_entries(in_order[i - 1], in_order[i]) <= 0);

    // A fixed date keeps the info text the same from run to run.
    std::string const ifo =
        info_file_text(list.entries.size(), index_size, "2026.01.01", values.book_name);
    Dictionary d{idx, dict, ifo, {}, {}, {}};
    Status const checked = check_dictionary(d);
    // The message is printed first, so an input that fails shows why before the abort.
    if (checked.code != StatusCode::ok) std::fprintf(stderr, "%s\n", checked.message.c_str());
    FUZZ_CHECK(checked.code == StatusCode::ok);
    FUZZ_CHECK(d.records.size() == list.entries.size());
    std::string expected_words;
    // Records come back in index order, so record i must match in_order[i] in both headword and
    // definition.
    for (size_t i = 0; i < d.records.size(); ++i) {
        FUZZ_CHECK(d.records[i].headword == in_order[i].headword);
        FUZZ_CHECK(record_definition(d, d.records[i]) == in_order[i].definition);
        // The words output is each headword followed by an LF, in index order. For example, "a"
        // then "b" gives "a\nb\n".
        expected_words.append(in_order[i].headword).append("\n");
    }
    FUZZ_CHECK(words == expected_words);
    return 0;
}
