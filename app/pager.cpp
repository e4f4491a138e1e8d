// SPDX-License-Identifier: MIT
#include "pager.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <glib.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

void flush(Output& out) {
    size_t done = 0;
    while (done < out.buffer.size() && !out.error) {
        ssize_t const n = write(STDOUT_FILENO, out.buffer.data() + done, out.buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) out.error = errno;
        if (n > 0) done += static_cast<size_t>(n);
    }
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

size_t screen_lines(std::string_view text, size_t columns) {
    if (columns == 0) columns = 80;
    constexpr size_t tab_stop = 8;
    size_t lines = 0, column = 0;
    bool open_line = false;
    size_t p = 0;
    while (p < text.size()) {
        unsigned char const b = static_cast<unsigned char>(text[p]);
        if (b == '\n') {
            ++lines, column = 0, open_line = false, ++p;
            continue;
        }
        if (b == 0x1b) { // an escape sequence: ESC [ parameters final-byte
            ++p;
            if (p < text.size() && text[p] == '[') {
                ++p;
                while (p < text.size() && !(text[p] >= 0x40 && text[p] <= 0x7e)) ++p;
            }
            ++p;
            continue;
        }
        size_t width = 1, size = 1;
        if (b == '\t') {
            width = tab_stop - column % tab_stop;
        } else if (b >= 0x80) {
            gunichar const c =
                g_utf8_get_char_validated(text.data() + p, static_cast<gssize>(text.size() - p));
            if (c < 0x80000000u) {
                size = static_cast<size_t>(g_utf8_skip[b]);
                width = g_unichar_iszerowidth(c) ? 0 : g_unichar_iswide(c) ? 2 : 1;
            }
        }
        if (column + width > columns) ++lines, column = 0;
        column += width, open_line = true, p += size;
    }
    return lines + open_line;
}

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

bool show_in_pager(std::string const& command, std::string_view text) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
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
    // A reader who quits the pager early closes the pipe: that is no error.
    void (*const previous)(int) = signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t const n = write(pipe_ends[1], text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(pipe_ends[1]);
    signal(SIGPIPE, previous);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The shell's statuses for a command it could not find or run: the
    // text was not shown, so the caller shows it.
    constexpr int not_found = 127, not_runnable = 126;
    bool const ran = !WIFEXITED(status) ||
                     (WEXITSTATUS(status) != not_found && WEXITSTATUS(status) != not_runnable);
    return ran;
}
