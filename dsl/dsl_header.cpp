// SPDX-License-Identifier: MIT
#include "dsl_header.h"

#include <cstring>
#include <glib.h>
#include <string_view>

#include "dsl_text.h"
#include "dsl_trace.h"

// The value runs from just after the first double quote to the last one, so inner quotes stay: a
// rest of ` "a"b" x` gives `a"b`. Fewer than two quotes give no value.
std::optional<std::string> dsl_read_header_value(char const* rest) {
    char const* const first = std::strchr(rest, '"');
    char const* const last = std::strrchr(rest, '"');
    if (!first || first == last) return std::nullopt;
    char const* const value = first + 1;
    trace_value_addresses(value, last);
    trace_spos(value);
    size_t const len = static_cast<size_t>(last - value);
    trace_param_length(len);
    trace_param_blank();
    std::string result(value, len);
    trace_param_value(result.c_str());
    return result;
}

namespace {
constexpr char16_t unit_number_sign = u'#';

// `value` points at a member of SourceValues, so one loop can fill whichever field the matching
// key names.
struct HeaderKey {
    std::string_view key;
    std::optional<std::string> SourceValues::*value;
    void (*trace_value)(char const*);
    bool is_name; // the book's name, whose line is traced more fully
};

// Tested in this order; a key matches as a prefix of the line, and only when
// the line holds more characters than the key.
HeaderKey const header_keys[] = {
    {"NAME", &SourceValues::book_name, trace_name, true},
    {"INDEX_LANGUAGE", &SourceValues::index_language, trace_from_lang, false},
    {"CONTENTS_LANGUAGE", &SourceValues::contents_language, trace_to_lang, false},
};

// The length test compares UTF-8 characters with the key's bytes, which agree for these ASCII
// keys: a bare "NAME" line, four characters long, matches no key and is traced as unknown. The
// first key that matches ends the search.
void read_header_line(std::string const& line, SourceValues& values) {
    long const characters = g_utf8_strlen(line.c_str(), -1);
    trace_header_string(characters, line.c_str());
    for (HeaderKey const& k : header_keys) {
        if (characters <= static_cast<long>(k.key.size()) || !line.starts_with(k.key)) continue;
        char const* const rest = line.c_str() + k.key.size();
        if (k.is_name) {
            trace_this_is_name();
            trace_get_param_in(rest);
        }
        // A matched key without a quoted value leaves any value an earlier line set.
        if (auto value = dsl_read_header_value(rest)) {
            std::optional<std::string>& kept = values.*k.value;
            kept = std::move(value);
            k.trace_value(kept->c_str());
        }
        return;
    }
    trace_unknown_parameter(line.c_str());
}
} // namespace

// Reads each consecutive line that starts with a '#' unit, and returns the offset of the first
// line that does not, or `end`. A single byte left before `end` also stops the loop.
size_t dsl_parse_header(uint8_t const* data, size_t position, size_t end, SourceValues& values) {
    bool const little = values.little_endian != 0;
    size_t p = position;
    while (p + 2 <= end && dsl_read_unit(data + p, little) == unit_number_sign) {
        size_t const content = p + 2;
        size_t const lf = dsl_find_lf(data, content, end, little);
        size_t const content_end = dsl_line_content_end(data, content, lf, end, little);
        read_header_line(dsl_units_to_utf8(data + content, (content_end - content) / 2, little),
                         values);
        p = dsl_after_line(lf, end);
    }
    return p;
}
