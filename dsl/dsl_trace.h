// SPDX-License-Identifier: MIT
// The running trace: every line the converter writes about what it reads.
// Kept in one place so the whole vocabulary is visible at once; the wording
// (misspellings included) is part of the program's behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Where the trace goes: standard error unless a test points it elsewhere.
void dsl_set_trace_stream(FILE* stream);

void trace_encoding(char const* charset);
// One line each for all the stretches of a source that were not text in its
// encoding, each now U+FFFD: how many, and the line of the first.
void trace_invalid_utf8(char const* path, size_t count, size_t first_line);
void trace_undefined_in_code_page(char const* path, char const* charset, size_t count,
                                  size_t first_line);
void trace_endian(int little);
void trace_header_string(long characters, char const* text);
void trace_this_is_name();
void trace_get_param_in(char const* rest);
void trace_value_addresses(void const* value_start, void const* last_quote);
void trace_spos(char const* from_value_start);
void trace_param_length(size_t bytes);
void trace_param_blank();
void trace_param_value(char const* value);
void trace_name(char const* value);
void trace_from_lang(char const* value);
void trace_to_lang(char const* value);
void trace_unknown_parameter(char const* text);
void trace_word_count(long count);
void trace_invalid_text(char const* headword);
