// SPDX-License-Identifier: MIT
#include "dsl_trace.h"
#include "terminal_text.h"

#include <cinttypes>

namespace {
// Shared by every trace function in this file through out(). A null value means standard error.
// The stream is only borrowed: nothing here closes or flushes it.
FILE* trace_target = nullptr;

// The target is looked up on each call, so a new stream set by dsl_set_trace_stream applies from
// the next line written.
FILE* out() {
    return trace_target ? trace_target : stderr;
}
} // namespace

// Passing nullptr sends the trace back to standard error. The caller must keep a stream it passes
// open for as long as tracing may happen.
void dsl_set_trace_stream(FILE* stream) {
    trace_target = stream;
}

void trace_encoding(char const* charset) {
    std::fprintf(out(), "encoding: %s\n", charset);
}
// The noun follows the count: 1 gives "sequence" and 3 gives "sequences". The path passes through
// printable with printable_whole before it is printed.
void trace_invalid_utf8(char const* path, size_t count, size_t first_line) {
    std::fprintf(out(),
                 "dsl2lexaloom: warning: %s: %zu invalid UTF-8 sequence%s replaced by U+FFFD, the "
                 "first on line %zu\n",
                 printable(path, printable_whole).c_str(), count, count == 1 ? "" : "s",
                 first_line);
}
// The same plural rule, with "byte" and "bytes". The charset is printed exactly as given.
void trace_undefined_in_code_page(char const* path, char const* charset, size_t count,
                                  size_t first_line) {
    std::fprintf(out(),
                 "dsl2lexaloom: warning: %s: %zu byte%s undefined in %s replaced by U+FFFD, the "
                 "first on line %zu\n",
                 printable(path, printable_whole).c_str(), count, count == 1 ? "" : "s", charset,
                 first_line);
}
void trace_endian(int little) {
    // The space before the newline is part of the output.
    std::fprintf(out(), "endian: %d \n", little);
}
void trace_header_string(long characters, char const* text) {
    std::fprintf(out(), "string: %ld %s\n", characters, text);
}
void trace_this_is_name() {
    std::fputs("This is name\n", out());
}
void trace_get_param_in(char const* rest) {
    std::fprintf(out(), "Get param in: %s\n", rest);
}

// Whole addresses in lower-case hex without a prefix, whatever the width of a
// pointer on the platform.
void trace_value_addresses(void const* value_start, void const* last_quote) {
    std::fprintf(out(), "%" PRIxPTR " %" PRIxPTR "\n", reinterpret_cast<uintptr_t>(value_start),
                 reinterpret_cast<uintptr_t>(last_quote));
}
void trace_spos(char const* from_value_start) {
    std::fprintf(out(), "spos: %s\n", from_value_start);
}
// %zu matches size_t on every platform, so large byte counts print in full.
void trace_param_length(size_t bytes) {
    std::fprintf(out(), "param: %zu\n", bytes);
}
void trace_param_blank() {
    std::fputs("param: \n", out());
}
void trace_param_value(char const* value) {
    std::fprintf(out(), "param: %s\n", value);
}
void trace_name(char const* value) {
    std::fprintf(out(), "Name: %s\n", value);
}
void trace_from_lang(char const* value) {
    std::fprintf(out(), "From Lang: %s\n", value);
}
void trace_to_lang(char const* value) {
    std::fprintf(out(), "To Lang: %s\n", value);
}
void trace_unknown_parameter(char const* text) {
    std::fprintf(out(), "Unknow parameter in the header: %s\n", text);
}
void trace_word_count(long count) {
    std::fprintf(out(), "number of words: %ld\n", count);
}
// The headword goes out unchanged inside double quotes, unlike the path in the warnings above.
void trace_invalid_text(char const* headword) {
    std::fprintf(out(), "warning: entry \"%s\" holds invalid UTF-16, replaced by U+FFFD\n",
                 headword);
}
