// SPDX-License-Identifier: MIT
// Entries: the headword lines that start in the first column and the
// indented definition lines after them.
//
// A card is its headword lines (every headword line before the first kept
// definition line) and its definition lines; it gives one entry per
// headword, all sharing the definition. A headword line ends at its first LF,
// a CR before the LF not being content; a definition line ends at its first
// LF and is trimmed of whitespace at both ends, and kept only when it is
// longer than one unit before trimming. Unpaired surrogates decode as U+FFFD,
// with a warning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dsl_parse.h"
#include "dsl_text.h"
#include "entry.h"

// Reads entries from `position` to `end`, in units of the byte order given,
// and traces their number.
void dsl_parse_entries(SourceBytes source, size_t position, size_t end, bool little,
                       EntryList& list, Paths paths = Paths::fast);

struct UnitRange {
    size_t begin, end; // byte offsets
};

// The units of [begin, end) without the whitespace at either end.
UnitRange dsl_trim_line(uint8_t const* data, size_t begin, size_t end, bool little);

// Removes each escaping backslash in place: "\x" leaves x, unexamined; a
// trailing lone backslash goes. Returns the new length.
size_t dsl_unescape_headword(char* text, size_t length);
