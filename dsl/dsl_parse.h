// SPDX-License-Identifier: MIT
// The top of source reading: byte order, header lines, entries.
#pragma once

#include <cstddef>
#include <cstdint>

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
