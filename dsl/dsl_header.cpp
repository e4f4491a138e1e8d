// SPDX-License-Identifier: MIT
#include "dsl_header.h"

#include <cstring>
#include <glib.h>
#include <string_view>

#include "dsl_text.h"
#include "dsl_trace.h"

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

struct HeaderKey {
    std::string_view key;
    std::optional<std::string>* value;
    void (*trace_value)(char const*);
};

// Tested in this order; a key matches as a prefix of the line, and only when
// the line holds more characters than the key.
HeaderKey const header_keys[] = {
    {"NAME", &dsl_book_name, trace_name},
    {"INDEX_LANGUAGE", &dsl_index_language, trace_from_lang},
    {"CONTENTS_LANGUAGE", &dsl_contents_language, trace_to_lang},
};

void read_header_line(std::string const& line) {
    long const characters = g_utf8_strlen(line.c_str(), -1);
    trace_header_string(characters, line.c_str());
    for (HeaderKey const& k : header_keys) {
        if (characters <= static_cast<long>(k.key.size()) || !line.starts_with(k.key)) continue;
        char const* const rest = line.c_str() + k.key.size();
        if (k.value == &dsl_book_name) {
            trace_this_is_name();
            trace_get_param_in(rest);
        }
        if (auto value = dsl_read_header_value(rest)) {
            *k.value = std::move(value);
            k.trace_value(k.value->value().c_str());
        }
        return;
    }
    trace_unknown_parameter(line.c_str());
}
} // namespace

size_t dsl_parse_header(uint8_t const* data, size_t position, size_t end) {
    size_t p = position;
    while (p + 2 <= end && dsl_read_unit(data + p) == unit_number_sign) {
        size_t const content = p + 2;
        size_t const lf = dsl_find_lf(data, content, end);
        size_t content_end = lf;
        if (lf < end && content_end > content && dsl_read_unit(data + lf - 2) == unit_cr)
            content_end -= 2;
        read_header_line(dsl_units_to_utf8(data + content, (content_end - content) / 2));
        p = dsl_after_line(lf, end);
    }
    return p;
}
