// SPDX-License-Identifier: MIT
#include "pager.h"
#include "write_all.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the pager gets this process's environment.
extern char** environ;

// The first write error sticks, and later buffers are dropped unwritten. On EPIPE, the default
// SIGPIPE action is restored and the signal raised so the process ends as killed by it. _exit(2)
// runs only if the signal does not end the process.
void flush(Output& out) {
    if (!out.error) out.error = write_all(STDOUT_FILENO, out.buffer);
    out.buffer.clear();
    if (out.error == EPIPE) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
        _exit(2);
    }
}

void put(Output& out, std::string_view bytes) {
    constexpr size_t flush_at = 1 << 16;
    out.buffer.append(bytes);
    if (out.buffer.size() >= flush_at) flush(out);
}

// State in `c` carries across calls, so an escape sequence or a line split between two calls
// counts right. Escape bytes take no columns. A tab at column 3 takes 5 columns, up to column 8.
// In 80 columns at column 79, a wide character wraps and leaves the column at 2. Invalid UTF-8
// makes g_utf8_get_char_validated return a value of at least 0x80000000, so that byte counts as
// one byte and one column.
void count_screen(ScreenCount& c, std::string_view text, size_t columns) {
    if (columns == 0) columns = 80;
    constexpr size_t tab_stop = 8;
    size_t p = 0;
    while (p < text.size()) {
        unsigned char const b = static_cast<unsigned char>(text[p]);
        if (c.escape == 1) { // ESC: a CSI sequence, or one more byte
            c.escape = b == '[' ? 2 : 0;
            ++p;
            continue;
        }
        if (c.escape == 2) { // CSI: parameters up to the final byte
            if (b >= 0x40 && b <= 0x7e) c.escape = 0;
            ++p;
            continue;
        }
        if (b == 0x1b) {
            c.escape = 1;
            ++p;
            continue;
        }
        if (b == '\n') {
            ++c.lines, c.column = 0, c.open_line = false, ++p;
            continue;
        }
        size_t width = 1, size = 1;
        if (b == '\t') {
            width = tab_stop - c.column % tab_stop;
        } else if (b >= 0x80) {
            gunichar const u =
                g_utf8_get_char_validated(text.data() + p, static_cast<gssize>(text.size() - p));
            if (u < 0x80000000u) {
                size = static_cast<size_t>(g_utf8_skip[b]);
                width = g_unichar_iszerowidth(u) ? 0 : g_unichar_iswide(u) ? 2 : 1;
            }
        }
        if (c.column + width > columns) ++c.lines, c.column = 0;
        c.column += width, c.open_line = true, p += size;
    }
}

size_t screen_lines(std::string_view text, size_t columns) {
    ScreenCount c;
    count_screen(c, text, columns);
    // An unfinished last line counts as a line.
    return c.lines + c.open_line;
}

// Returns false only when stdout is not a terminal, and answer_begin then writes directly.
bool terminal_size(size_t& rows, size_t& columns) {
    if (!isatty(STDOUT_FILENO)) return false;
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row, columns = ws.ws_col;
        return true;
    }
    // A terminal that does not say its size: the size terminals start with.
    rows = 24, columns = 80;
    return true;
}

std::string pager_command(bool configured, std::string const& configured_value) {
    if (configured) return configured_value;
    char const* pager = std::getenv("PAGER");
    if (pager && *pager) return pager;
    return "less -FRX";
}

// Both pipe ends are close-on-exec, so the pager keeps no copy of the write end and sees end of
// input once it is closed here. Only the dup2'd standard input survives exec. On success, p.fd is
// the write end.
bool start_pager(std::string const& command, Pager& p) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
    char const* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    int const failed =
        posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[0]);
    if (failed) {
        close(pipe_ends[1]);
        return false;
    }
    p = {pid, pipe_ends[1], false};
    return true;
}

void feed_pager(Pager& p, std::string_view text) {
    // A reader who quits the pager early closes the pipe: the rest is not
    // wanted, and that is no error.
    void (*const previous)(int) = signal(SIGPIPE, SIG_IGN);
    if (!p.gone && write_all(p.fd, text) != 0) p.gone = true;
    signal(SIGPIPE, previous);
}

// Waits for the shell, retrying on EINTR. Returns false only when the shell exited with 126 or
// 127, so a pager that was killed or quit counts as having run.
bool end_pager(Pager& p) {
    close(p.fd);
    int status = 0;
    while (waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The shell's statuses for a command it could not find or run.
    constexpr int not_found = 127, not_runnable = 126;
    return !WIFEXITED(status) ||
           (WEXITSTATUS(status) != not_found && WEXITSTATUS(status) != not_runnable);
}

void answer_begin(AnswerOut& a, Output& out, bool may_page, std::string const& pager) {
    a = {};
    a.out = &out;
    a.pager = pager;
    a.way = may_page && terminal_size(a.rows, a.columns) ? AnswerOut::Way::holding
                                                         : AnswerOut::Way::direct;
}

namespace {
// Keeps at most kept_for_fallback bytes of what reached the pager, so they can be printed if the
// pager turns out not to have run. fed_cut records that more than that was fed.
void feed(AnswerOut& a, std::string_view text) {
    feed_pager(a.p, text);
    size_t const room = kept_for_fallback - a.fed.size();
    a.fed.append(text.substr(0, room));
    a.fed_cut = a.fed_cut || text.size() > room;
}
} // namespace

void answer_put(AnswerOut& a, std::string_view text) {
    switch (a.way) {
    case AnswerOut::Way::direct:
        put(*a.out, text);
        return;
    case AnswerOut::Way::paged:
        feed(a, text);
        return;
    case AnswerOut::Way::holding:
        break;
    }
    a.held.append(text);
    count_screen(a.count, text, a.columns);
    // The last line of the screen is the prompt's.
    if (a.count.lines + a.count.open_line < a.rows) return;
    // Earlier buffered output must reach the terminal before the pager takes the screen.
    flush(*a.out);
    if (start_pager(a.pager, a.p)) {
        a.way = AnswerOut::Way::paged;
        feed(a, a.held);
    } else {
        a.way = AnswerOut::Way::direct;
        put(*a.out, a.held);
    }
    a.held.clear();
}

void answer_end(AnswerOut& a) {
    // An answer that never filled the screen is printed as it is, with no pager.
    if (a.way == AnswerOut::Way::holding) put(*a.out, a.held);
    if (a.way == AnswerOut::Way::paged && !end_pager(a.p)) {
        // Only the kept start of the answer is printed, and the rest is lost when fed_cut is set.
        put(*a.out, a.fed);
        if (a.fed_cut)
            std::fputs("lexaloom: the pager could not be run; the end of the answer is left out\n",
                       stderr);
    }
    a.held.clear();
    a.fed.clear();
}
