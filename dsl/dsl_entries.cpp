// SPDX-License-Identifier: MIT
#include "dsl_entries.h"

#include <cstring>
#include <string>
#include <vector>

#include "dsl_load.h"
#include "dsl_text.h"
#include "dsl_trace.h"
#include "dsl_transcription.h"

size_t dsl_unescape_headword(char* text, size_t length) {
    // Most headwords hold no backslash, and nothing moves before the first.
    void const* const first = std::memchr(text, '\\', length);
    if (!first) return length;
    size_t w = static_cast<size_t>(static_cast<char const*>(first) - text);
    for (size_t r = w; r < length;) {
        if (text[r] == '\\') {
            ++r;
            // The escaped byte is kept unexamined; UTF-8 continuation bytes
            // are never a backslash, so byte steps equal character steps.
            if (r < length) text[w++] = text[r++];
        } else {
            text[w++] = text[r++];
        }
    }
    return w;
}

namespace {
// Buffers reused from one card to the next.
struct EntryScratch {
    std::u16string units;
    std::u16string definition;
    std::vector<std::string_view> headwords;
};

template <bool Little> UnitRange trim_line(uint8_t const* data, size_t begin, size_t end) {
    while (begin < end && dsl_is_space(read_unit<Little>(data + begin))) begin += 2;
    while (end > begin && dsl_is_space(read_unit<Little>(data + end - 2))) end -= 2;
    return {begin, end};
}

enum class Unescape { no, yes };

template <Paths P>
std::string_view store_text(EntryList& list, std::u16string_view units, Unescape unescape,
                            bool& replaced) {
    char* const out = text_reserve(list.text, utf8_room(units.size()));
    Utf8Encoded const encoded = encode_utf8(units.data(), units.size(), out, P);
    replaced = replaced || encoded.replaced;
    size_t const length =
        unescape == Unescape::yes ? dsl_unescape_headword(out, encoded.bytes) : encoded.bytes;
    return text_commit(list.text, out, length);
}

// The headword line at `p`; returns the position of the next line.
template <bool Little, Paths P>
size_t read_headword(uint8_t const* data, size_t p, size_t end, EntryList& list,
                     EntryScratch& scratch, bool& replaced) {
    size_t const lf = find_lf<Little, P>(data, p, end);
    size_t const count = (line_content_end<Little>(data, p, lf, end) - p) / 2;
    scratch.units.resize(count);
    copy_units_native(data + p, count, Little, scratch.units.data());
    scratch.headwords.push_back(store_text<P>(list, scratch.units, Unescape::yes, replaced));
    return dsl_after_line(lf, end);
}

// Appends the trimmed line and a line feed to the definition.
template <bool Little>
void append_definition_line(uint8_t const* data, size_t begin, size_t end, std::u16string& def) {
    UnitRange const kept = trim_line<Little>(data, begin, end);
    size_t const count = (kept.end - kept.begin) / 2;
    size_t const old = def.size();
    def.resize(old + count + 1);
    copy_units_native(data + kept.begin, count, Little, def.data() + old);
    def[old + count] = unit_lf;
}

template <bool Little, Paths P>
size_t parse_entry(uint8_t const* data, size_t p, size_t end, EntryList& list,
                   EntryScratch& scratch) {
    while (p < end && dsl_is_space(read_unit<Little>(data + p)))
        p = dsl_after_line(find_lf<Little, P>(data, p, end), end);
    if (p >= end) return end;

    scratch.headwords.clear();
    scratch.definition.clear();
    bool replaced = false;
    bool have_definition = false;
    while (p < end) {
        if (!dsl_is_space(read_unit<Little>(data + p))) {
            if (have_definition) break;
            p = read_headword<Little, P>(data, p, end, list, scratch, replaced);
            continue;
        }
        size_t const lf = find_lf<Little, P>(data, p, end);
        if (lf - p > 2) {
            append_definition_line<Little>(data, p, lf, scratch.definition);
            have_definition = true;
        }
        p = dsl_after_line(lf, end);
    }

    dsl_convert_transcription(scratch.definition, P);
    std::string_view const definition =
        store_text<P>(list, scratch.definition, Unescape::no, replaced);
    if (replaced) trace_invalid_text(scratch.headwords.front().data());
    for (std::string_view headword : scratch.headwords) {
        // Made now, while the headword's bytes are in cache. The index is
        // only used once the number of entries has been checked against
        // what the sort can number.
        list.keys.push_back(
            headword_sort_key(headword, static_cast<uint32_t>(list.entries.size())));
        list.entries.push_back({headword, definition});
    }
    return p;
}

// How much of the source is read before its pages are given back, and how
// far ahead of the reader it is mapped. What is made of the source (the text,
// the entries, their keys) grows beside it, so every page of the source kept
// after it is read adds to the peak: a small step keeps at most three of them
// while each call still covers hundreds of pages.
constexpr size_t discard_step = size_t{1} << 20;

template <bool Little, Paths P>
void parse_entries(SourceBytes source, size_t p, size_t end, EntryList& list) {
    EntryScratch scratch;
    // A generous guess at the number of entries, so that the list rarely
    // moves; pages the guess leaves unused are never touched.
    constexpr size_t fewest_bytes_per_entry = 64;
    list.entries.reserve(list.entries.size() + (end - p) / fewest_bytes_per_entry);
    list.keys.reserve(list.entries.capacity());
    // At each step of source read, the pages read since the last step are
    // given back and the source is mapped up to two steps ahead of the reader.
    size_t discarded = 0, mapped = p;
    auto map_ahead = [&] {
        dsl_source_prefetch(source.data, end, mapped, p + 2 * discard_step - mapped);
        mapped = p + 2 * discard_step;
    };
    if (source.discardable) map_ahead();
    while (p < end) {
        p = parse_entry<Little, P>(source.data, p, end, list, scratch);
        if (source.discardable && p - discarded >= discard_step) {
            discarded = dsl_source_discard(source.data, discarded, p);
            map_ahead();
        }
    }
}
} // namespace

UnitRange dsl_trim_line(uint8_t const* data, size_t begin, size_t end, bool little) {
    return little ? trim_line<true>(data, begin, end) : trim_line<false>(data, begin, end);
}

void dsl_parse_entries(SourceBytes source, size_t position, size_t end, bool little,
                       EntryList& list, Paths paths) {
    size_t const before = list.entries.size();
    // The byte order and the paths are chosen here, once: the loops below
    // are made for each of the four.
    if (little && paths == Paths::fast)
        parse_entries<true, Paths::fast>(source, position, end, list);
    else if (little)
        parse_entries<true, Paths::plain>(source, position, end, list);
    else if (paths == Paths::fast)
        parse_entries<false, Paths::fast>(source, position, end, list);
    else
        parse_entries<false, Paths::plain>(source, position, end, list);
    trace_word_count(static_cast<long>(list.entries.size() - before));
}
