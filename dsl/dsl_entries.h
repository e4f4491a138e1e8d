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
//
// Reading a source is two steps: dsl_parse_entries finds the entries, makes
// each headword's text and sort key and says what the definitions hold (the
// warning), keeping only where each definition lies; dsl_decode_entries makes
// the definitions asked for, when the writer wants them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dsl_parse.h"
#include "dsl_text.h"
#include "entry.h"

// Reads entries from `position` to `end`, in units of the byte order given,
// and traces their number. Sets `list.source` and `list.decode`; the source
// must stay in memory for as long as the list's text is asked for.
void dsl_parse_entries(SourceBytes source, size_t position, size_t end, bool little,
                       SourceEntries& list, Paths paths = Paths::fast);

// The EntryDecoder of a list read by dsl_parse_entries. Gives back the pages
// of a discardable source as it goes, a few megabytes behind.
void dsl_decode_entries(SourceEntries& list, std::span<EntryWanted const> wanted,
                        std::string_view* definitions, TextStore& text);

// The definition whose first line is at `body`, as native units: each kept
// line trimmed and followed by LF, transcriptions rewritten. Returns where
// the card ends.
size_t dsl_body_units(uint8_t const* data, size_t body, size_t end, bool little,
                      std::u16string& units, Paths paths = Paths::fast);

// The text of every entry of `list`, in source order, into `out`, with the
// keys (which leave `list`).
void dsl_decode_all(SourceEntries& list, EntryList& out);

struct UnitRange {
    size_t begin, end; // byte offsets
};

// The units of [begin, end) without the whitespace at either end.
UnitRange dsl_trim_line(uint8_t const* data, size_t begin, size_t end, bool little);

// Removes each escaping backslash in place: "\x" leaves x, unexamined; a
// trailing lone backslash goes. Returns the new length.
size_t dsl_unescape_headword(char* text, size_t length);
