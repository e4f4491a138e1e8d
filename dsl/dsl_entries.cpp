// SPDX-License-Identifier: MIT
#include "dsl_entries.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
template <bool Little> UnitRange trim_line(uint8_t const* data, size_t begin, size_t end) {
    while (begin < end && dsl_is_space(read_unit<Little>(data + begin))) begin += 2;
    while (end > begin && dsl_is_space(read_unit<Little>(data + end - 2))) end -= 2;
    return {begin, end};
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
size_t body_units(uint8_t const* data, size_t p, size_t end, std::u16string& units) {
    units.clear();
    // The card goes on to the first line that starts with anything but
    // whitespace, which is the next card's headword.
    while (p < end && dsl_is_space(read_unit<Little>(data + p))) {
        size_t const lf = find_lf<Little, P>(data, p, end);
        if (lf - p > 2) append_definition_line<Little>(data, p, lf, units);
        p = dsl_after_line(lf, end);
    }
    dsl_convert_transcription(units, P);
    return p;
}

// Whether a unit of [p, end) is a surrogate: only then can a definition's
// text hold one that is unpaired.
template <bool Little, Paths P> bool has_surrogate(uint8_t const* data, size_t p, size_t end) {
#if defined(__SSE2__)
    if constexpr (P == Paths::fast) {
        constexpr size_t step = 16; // bytes per load
        __m128i const mask = _mm_set1_epi16(static_cast<short>(Little ? 0xF800 : 0x00F8));
        __m128i const surrogate = _mm_set1_epi16(static_cast<short>(Little ? 0xD800 : 0x00D8));
        for (; p + step <= end; p += step) {
            __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + p));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, mask), surrogate))) return true;
        }
    }
#endif
    for (; p + 2 <= end; p += 2)
        if ((read_unit<Little>(data + p) & 0xF800) == 0xD800) return true;
    return false;
}

// The headword's units as UTF-8 at `out` (utf8_room of them), unescaped;
// returns the length.
template <Paths P> size_t put_headword(std::u16string const& units, char* out, bool& replaced) {
    Utf8Encoded const encoded = encode_utf8(units.data(), units.size(), out, P);
    replaced = replaced || encoded.replaced;
    return dsl_unescape_headword(out, encoded.bytes);
}

// The units of the headword line at `p` into `units`; returns the next line.
template <bool Little, Paths P>
size_t headword_units(uint8_t const* data, size_t p, size_t end, std::u16string& units) {
    size_t const lf = find_lf<Little, P>(data, p, end);
    size_t const count = (line_content_end<Little>(data, p, lf, end) - p) / 2;
    units.resize(count);
    copy_units_native(data + p, count, Little, units.data());
    return dsl_after_line(lf, end);
}

struct CardScratch {
    std::u16string units;
    std::vector<char> bytes; // room for a definition's text, only to see what it holds
    std::vector<char const*> headwords;
};

// The headword line at `p`, stored; returns the next line.
template <bool Little, Paths P>
size_t read_headword(uint8_t const* data, size_t p, size_t end, SourceEntries& list,
                     CardScratch& scratch, bool& replaced) {
    size_t const next = headword_units<Little, P>(data, p, end, scratch.units);
    char* const out = text_reserve(list.text, utf8_room(scratch.units.size()));
    size_t const length = put_headword<P>(scratch.units, out, replaced);
    std::string_view const headword = text_commit(list.text, out, length);
    // The key is made now, while the headword's bytes are in cache. The index
    // is only used once the number of entries has been checked against what
    // the sort can number.
    auto const index = static_cast<uint32_t>(list.entries.size() + scratch.headwords.size());
    list.keys.push_back(headword_sort_key(headword, index));
    scratch.headwords.push_back(headword.data());
    return next;
}

template <bool Little, Paths P>
size_t parse_entry(uint8_t const* data, size_t p, size_t end, SourceEntries& list,
                   CardScratch& scratch) {
    while (p < end && dsl_is_space(read_unit<Little>(data + p)))
        p = dsl_after_line(find_lf<Little, P>(data, p, end), end);
    if (p >= end) return end;

    scratch.headwords.clear();
    bool replaced = false;
    bool surrogates = false;
    size_t body = end;
    while (p < end) {
        if (!dsl_is_space(read_unit<Little>(data + p))) {
            if (body != end) break;
            p = read_headword<Little, P>(data, p, end, list, scratch, replaced);
            continue;
        }
        size_t const lf = find_lf<Little, P>(data, p, end);
        if (lf - p > 2) {
            if (body == end) body = p;
            surrogates = surrogates || has_surrogate<Little, P>(data, p, lf);
        }
        p = dsl_after_line(lf, end);
    }

    if (surrogates) {
        // Rare: whether one is unpaired takes the definition as it is written.
        body_units<Little, P>(data, body, end, scratch.units);
        size_t const room = utf8_room(scratch.units.size());
        if (scratch.bytes.size() < room) scratch.bytes.resize(room);
        replaced = replaced ||
                   encode_utf8(scratch.units.data(), scratch.units.size(), scratch.bytes.data(), P)
                       .replaced;
    }
    if (replaced) trace_invalid_text(scratch.headwords.front());
    for (char const* headword : scratch.headwords) list.entries.push_back({headword, body});
    return p;
}

// How much of the source is read before its pages are given back, and how
// far ahead of the reader it is mapped. What is made of the source (the
// entries, their keys) grows beside it, so every page of the source kept
// after it is read adds to the peak: a small step keeps at most three of them
// while each call still covers hundreds of pages.
constexpr size_t discard_step = size_t{1} << 20;

template <bool Little, Paths P>
void parse_entries(SourceBytes source, size_t p, size_t end, SourceEntries& list) {
    CardScratch scratch;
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

// The writer's pass through a discardable source, in the order of the
// source, as the first pass goes: the pages behind it given back a step at a
// time, and mapped two steps ahead of it, so that asking for a definition
// ahead of its turn finds its page there.
struct Sweep {
    size_t discarded;
    size_t mapped;
};

void sweep_to(SourceUnits const& source, Sweep& sweep, size_t at) {
    if (!source.discardable) return;
    if (at + discard_step > sweep.mapped) {
        size_t const from = std::max(sweep.mapped, at);
        dsl_source_prefetch(source.data, source.end, from, at + 2 * discard_step - from);
        sweep.mapped = at + 2 * discard_step;
    }
    if (at - sweep.discarded >= discard_step)
        sweep.discarded = dsl_source_discard(source.data, sweep.discarded, at);
}

template <bool Little, Paths P>
void decode_entries(SourceEntries& list, std::span<EntryWanted const> wanted,
                    std::string_view* definitions, TextStore& text) {
    SourceUnits& source = list.source;
    if (wanted.empty()) return;
    auto const page = static_cast<size_t>(sysconf(_SC_PAGESIZE)); // the sweep starts on a page
    size_t const first = std::min<size_t>(list.entries[wanted.front().index].body, source.end);
    Sweep sweep{first / page * page, first};
    std::u16string units;
    uint64_t last_body = UINT64_MAX;
    std::string_view definition;
    // The definitions asked for are far apart in the source: each is a miss
    // unless asked for ahead of its turn, its entry first.
    constexpr size_t entry_ahead = 16;
    constexpr size_t body_ahead = 8;
    constexpr size_t body_prefetched = 1024; // bytes of a definition asked for ahead
    constexpr size_t cache_line = 64;
    size_t const n = wanted.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + entry_ahead < n) __builtin_prefetch(&list.entries[wanted[i + entry_ahead].index]);
        if (i + body_ahead < n) {
            uint64_t const ahead = list.entries[wanted[i + body_ahead].index].body;
            uint64_t const last = std::min<uint64_t>(source.end, ahead + body_prefetched);
            for (uint64_t at = ahead; at < last; at += cache_line)
                __builtin_prefetch(source.data + at);
        }
        EntryWanted const& w = wanted[i];
        SourceEntry const& e = list.entries[w.index];
        // The entries of one card follow one another in source order, and
        // share one definition.
        if (e.body != last_body) {
            sweep_to(source, sweep, e.body);
            body_units<Little, P>(source.data, e.body, source.end, units);
            char* const out = text_reserve(text, utf8_room(units.size()));
            size_t const bytes = encode_utf8(units.data(), units.size(), out, P).bytes;
            definition = text_commit(text, out, bytes);
            last_body = e.body;
        }
        definitions[w.slot] = definition;
    }
}
} // namespace

UnitRange dsl_trim_line(uint8_t const* data, size_t begin, size_t end, bool little) {
    return little ? trim_line<true>(data, begin, end) : trim_line<false>(data, begin, end);
}

size_t dsl_body_units(uint8_t const* data, size_t body, size_t end, bool little,
                      std::u16string& units, Paths paths) {
    if (little)
        return paths == Paths::fast ? body_units<true, Paths::fast>(data, body, end, units)
                                    : body_units<true, Paths::plain>(data, body, end, units);
    return paths == Paths::fast ? body_units<false, Paths::fast>(data, body, end, units)
                                : body_units<false, Paths::plain>(data, body, end, units);
}

void dsl_decode_entries(SourceEntries& list, std::span<EntryWanted const> wanted,
                        std::string_view* definitions, TextStore& text) {
    bool const little = list.source.little;
    if (list.source.plain_paths)
        little ? decode_entries<true, Paths::plain>(list, wanted, definitions, text)
               : decode_entries<false, Paths::plain>(list, wanted, definitions, text);
    else
        little ? decode_entries<true, Paths::fast>(list, wanted, definitions, text)
               : decode_entries<false, Paths::fast>(list, wanted, definitions, text);
}

void dsl_decode_all(SourceEntries& list, EntryList& out) {
    size_t const n = list.entries.size();
    std::vector<EntryWanted> wanted(n);
    for (size_t i = 0; i < n; ++i) wanted[i] = {static_cast<uint32_t>(i), static_cast<uint32_t>(i)};
    std::vector<std::string_view> definitions(n);
    out.text = std::move(list.text); // the headwords
    dsl_decode_entries(list, wanted, definitions.data(), out.text);
    out.entries.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.entries.push_back({list.entries[i].headword, definitions[i]});
    out.keys = std::move(list.keys);
}

void dsl_parse_entries(SourceBytes source, size_t position, size_t end, bool little,
                       SourceEntries& list, Paths paths) {
    list.source = {source.data, end, little, source.discardable, paths == Paths::plain};
    list.decode = dsl_decode_entries;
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
