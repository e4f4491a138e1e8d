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

// The lines text fills on a terminal `columns` wide, counted piece by
// piece: escape sequences take no room, wide characters two columns, a tab
// up to the next multiple of 8, and a line longer than the width wraps.
struct ScreenCount {
    size_t lines = 0, column = 0;
    bool open_line = false; // a line started and not yet ended
    int escape = 0;         // inside an escape sequence: 1 after ESC, 2 after ESC [
};
void count_screen(ScreenCount& c, std::string_view text, size_t columns);
size_t screen_lines(std::string_view text, size_t columns);

// The terminal's height and width when standard output is one; false
// otherwise.
bool terminal_size(size_t& rows, size_t& columns);

// The pager to use: `configured` when the configuration set one (empty for
// none), else $PAGER when set and not empty, else "less -FRX".
std::string pager_command(bool configured, std::string const& configured_value);

// A pager run by /bin/sh, fed through a pipe.
struct Pager {
    int pid = -1;
    int fd = -1;
    bool gone = false; // the reader left it: the rest is not wanted
};

[[nodiscard]] bool start_pager(std::string const& command, Pager& p);
void feed_pager(Pager& p, std::string_view text);
// Waits for the pager to end; false when the shell could not find or run
// it, so that the text was not shown. A pager the reader leaves early is
// not a failure.
bool end_pager(Pager& p);

// One answer on its way to the reader: on a terminal it is held until it is
// longer than the screen, then goes through the pager (what is held first);
// an answer that fits, and any answer elsewhere, goes to `out`. Memory
// stays bounded: what is held is at most a screenful, and what was fed to a
// pager is kept (for a pager the shell cannot run) up to kept_for_fallback.
inline constexpr size_t kept_for_fallback = size_t{1} << 20;

struct AnswerOut {
    Output* out = nullptr;
    enum class Way { holding, direct, paged } way = Way::direct;
    std::string pager;
    size_t rows = 0, columns = 0;
    std::string held;
    ScreenCount count;
    Pager p;
    std::string fed; // the start of what went to the pager
    bool fed_cut = false;
};

// `may_page`: a pager is allowed (not --no-pager, not JSON, one is set).
void answer_begin(AnswerOut& a, Output& out, bool may_page, std::string const& pager);
void answer_put(AnswerOut& a, std::string_view text);
void answer_end(AnswerOut& a);
