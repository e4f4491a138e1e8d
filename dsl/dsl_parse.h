// SPDX-License-Identifier: MIT
// The top of source reading: byte order, header lines, entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsl_text.h"
#include "entry.h"
#include "source_values.h"

// The source bytes handed to the reader. When `discardable` is set, the
// reader may give the pages it has read back to the system (the buffer is an
// anonymous or file mapping that nobody reads again).
struct SourceBytes {
    uint8_t const* data;
    size_t size;
    bool discardable = false;
};

// Reads a whole source: byte order, header lines, then every entry into
// `list`; returns the byte order and the header's values. Traces as it goes;
// never fails.
SourceValues dsl_parse(SourceBytes source, EntryList& list, Paths paths = Paths::fast);
