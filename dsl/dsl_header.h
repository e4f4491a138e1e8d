// SPDX-License-Identifier: MIT
// The header lines that open a source: #KEY "value" lines, each traced, three
// of them kept (see source_values.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "source_values.h"

// Reads header lines from `position` while the line starts with '#', in units
// of the byte order in `values`, keeping their values there; returns the
// position of the first line that does not. A line ends at its first LF (a CR
// just before the LF is not content) or at `end`.
size_t dsl_parse_header(uint8_t const* data, size_t position, size_t end, SourceValues& values);

// The text between the first and the last double quote of `rest` (the header
// line after its key), traced as it is found. Nothing when `rest` holds fewer
// than two double quotes.
std::optional<std::string> dsl_read_header_value(char const* rest);
