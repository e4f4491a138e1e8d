// SPDX-License-Identifier: MIT
// How lexaloom's answers reach the reader: written to standard output, or,
// on a terminal when an answer is longer than the screen, through a pager
// as man and git do.
#pragma once

#include <string>
#include <string_view>

// Standard output, written with write(2) so that a failure is seen with its
// reason. A closed pipe ends the program as it ends cat, quietly.
struct Output {
    std::string buffer;
    int error = 0;
};

void flush(Output& out);
void put(Output& out, std::string_view bytes);

// The lines `text` fills on a terminal `columns` wide: escape sequences take
// no room, wide characters two columns, a tab up to the next multiple of 8,
// and a line longer than the width wraps.
size_t screen_lines(std::string_view text, size_t columns);

// The terminal's height and width when standard output is one; false
// otherwise.
bool terminal_size(size_t& rows, size_t& columns);

// The pager to use: `configured` when the configuration set one (empty for
// none), else $PAGER when set and not empty, else "less -FRX".
std::string pager_command(bool configured, std::string const& configured_value);

// Shows `text` through `command` (run by /bin/sh) and waits for it to end.
// False when the pager could not be started or the shell could not find
// it (the caller then writes the text itself); a pager the reader leaves early is not a failure.
bool show_in_pager(std::string const& command, std::string_view text);
