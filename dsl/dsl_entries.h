// Entries: the headword lines that start in the first column and the
// indented definition lines after them; and the top of source reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "entry.h"

// The source bytes handed to the reader. When `discardable` is set, the
// reader may give the pages it has read back to the system (the buffer is an
// anonymous or file mapping that nobody reads again).
struct SourceBytes {
    uint8_t const* data;
    size_t size;
    bool discardable = false;
};

// Reads a whole source: byte order, header lines, then every entry into
// `list`. Traces as it goes; never fails.
void dsl_parse(SourceBytes source, EntryList& list);

// Reads entries from `position` to `end` and traces their number.
void dsl_parse_entries(SourceBytes source, size_t position, size_t end, EntryList& list);

// Buffers reused from one card to the next.
struct EntryScratch {
    std::u16string units;
    std::u16string definition;
    std::vector<std::string_view> headwords;
};

// Reads one card at `position`: its headword lines (every headword line before
// the first kept definition line) and its definition lines, and appends one
// entry per headword, all sharing the definition. Returns the position after
// the card. Appends nothing only when no headword line is left before `end`.
//
// Lines: a headword line ends at its first LF, a CR before the LF not being
// content; a definition line ends at its first LF and is trimmed of
// whitespace at both ends, and kept only when it is longer than one unit
// before trimming. Unpaired surrogates decode as U+FFFD, with a warning.
size_t dsl_parse_entry(uint8_t const* data, size_t position, size_t end, EntryList& list,
                       EntryScratch& scratch);

struct UnitRange {
    size_t begin, end; // byte offsets
};

// The units of [begin, end) without the whitespace at either end.
UnitRange dsl_trim_line(uint8_t const* data, size_t begin, size_t end);

// Removes each escaping backslash in place: "\x" leaves x, unexamined; a
// trailing lone backslash goes. Returns the new length.
size_t dsl_unescape_headword(char* text, size_t length);
