// SPDX-License-Identifier: MIT
// The terminal back end of the markup parser: styles as SGR escape
// sequences (colour) or nothing (text), margins as indents, superscript and
// subscript as the Unicode forms that exist, every byte shown through the
// one rule of terminal_text.h (tabs kept).
#pragma once

#include <string>
#include <vector>

#include "markup_parse.h"

struct TerminalLook {
    SpanKind kind;
    unsigned flags; // bold, dim, italic, underline
    int color;      // an SGR foreground code, or 0
    int indent;     // steps, for a margin; -1 otherwise
};

struct TerminalRender {
    bool color = false;
    std::vector<TerminalLook> open;
    TerminalLook shown{}; // what the terminal was last told (flags and color)
    bool line_start = true;
    std::string* out = nullptr; // where the bytes go
};

// The events that write to `TerminalRender::out`; the state is the `user`.
MarkupEvents const& terminal_events();

// After the last event: the terminal back to its plain style.
void terminal_finish(TerminalRender& t);
