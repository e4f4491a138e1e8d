// SPDX-License-Identifier: MIT
// The header stage on any bytes: it stops where it should and keeps only
// what lies between quotes.
#include <cstring>
#include <glib.h>
#include <string>

#include "dsl_header.h"
#include "dsl_text.h"
#include "dsl_trace.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static FILE* const sink = std::fopen("/dev/null", "w");
    dsl_set_trace_stream(sink);

    ByteOrder const order = dsl_detect_byte_order(data, size);
    SourceValues values;
    values.little_endian = order.little;
    size_t const end = dsl_text_end(size, order.start);
    size_t const p = dsl_parse_header(data, order.start, end, values);
    FUZZ_CHECK(p >= order.start && p <= end && (p - order.start) % 2 == 0);
    if (p < end) FUZZ_CHECK(dsl_read_unit(data + p, order.little != 0) != u'#');
    for (auto const* value : {&values.book_name, &values.index_language, &values.contents_language})
        if (*value) FUZZ_CHECK(g_utf8_validate_len((*value)->data(), (*value)->size(), nullptr));

    // The value reader on the bytes taken as a line of text.
    std::string const rest(reinterpret_cast<char const*>(data),
                           strnlen(reinterpret_cast<char const*>(data), size));
    auto const value = dsl_read_header_value(rest.c_str());
    size_t const first = rest.find('"');
    size_t const last = rest.rfind('"');
    if (first == rest.npos || first == last)
        FUZZ_CHECK(!value);
    else
        FUZZ_CHECK(value && *value == rest.substr(first + 1, last - first - 1));
    return 0;
}
