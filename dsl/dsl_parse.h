// SPDX-License-Identifier: MIT
// The top of source reading: byte order, header lines, entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsl_text.h"
#include "entry.h"
#include "source_values.h"

// The source bytes handed to the reader. When `discardable` is set, the
// reader may give the pages it has read back to the system at any time: the
// buffer is a mapping of a file, whose pages read back as they were.
struct SourceBytes {
    uint8_t const* data;
    size_t size;
    bool discardable = false;
};

// Reads a whole source: byte order, header lines, then where each entry lies
// into `list`, with its sort key; returns the byte order and the header's
// values. Traces as it goes; never fails. The source must stay in memory
// while the list's text is asked for.
SourceValues dsl_parse(SourceBytes source, SourceEntries& list, Paths paths = Paths::fast);

// The same, with the text of every entry made at once (for tools and tests).
SourceValues dsl_parse(SourceBytes source, EntryList& list, Paths paths = Paths::fast);
