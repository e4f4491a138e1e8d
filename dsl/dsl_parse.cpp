// SPDX-License-Identifier: MIT
#include "dsl_parse.h"

#include "dsl_entries.h"
#include "dsl_header.h"
#include "dsl_text.h"
#include "dsl_trace.h"

// Detects the byte order, records it in the returned values and traces it, then reads header lines
// from just past any byte-order mark (two bytes when present). The entries start where the header
// stopped, so the header must be read first, and they run to the same end into `list`.
SourceValues dsl_parse(SourceBytes source, EntryList& list, Paths paths) {
    ByteOrder const order = dsl_detect_byte_order(source.data, source.size);
    SourceValues values;
    values.little_endian = order.little;
    trace_endian(order.little);
    size_t const start = order.start;
    size_t const end = dsl_text_end(source.size, start);
    size_t const body = dsl_parse_header(source.data, start, end, values);
    dsl_parse_entries(source, body, end, order.little != 0, list, paths);
    return values;
}
