// SPDX-License-Identifier: MIT
// dsl2lexaloom: converts one DSL dictionary source into a Lexaloom dictionary
// (BASE.idx, BASE.dict, BASE.ifo) and a word list "words" in the working
// directory.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>

#include "dict_writer.h"
#include "dsl_load.h"
#include "dsl_parse.h"
#include "entry.h"
#include "headword_order.h"
#include "info_file.h"
#include "out_file.h"
#include "stop_signals.h"
#include "terminal_text.h"

namespace {
constexpr int status_bad_arguments = -1;
constexpr int status_failure = 1;

// The end of a run cut short from a handler: the temporary files go, one
// line is said, and the process ends. Only async-signal-safe calls.
[[noreturn]] void stop_now(char const* const (&parts)[3], int status) {
    out_discard_all_from_signal();
    for (char const* part : parts) {
        ssize_t const ignored = write(STDERR_FILENO, part, std::strlen(part));
        (void)ignored;
    }
    _exit(status);
}

// Everything that does not fit in memory ends here: the converter keeps no
// allocation it could give back, so it says so and stops, leaving the earlier
// dictionary as it was.
void on_out_of_memory() {
    stop_now({"dsl2lexaloom: out of memory", "", "\n"}, status_failure);
}

// A mapped source that shrinks under us, or whose disk fails to give a page,
// raises SIGBUS on the first page it cannot have. Nothing has been written by
// then, so the run can simply fail, saying which of the two it was.
char bus_shrank[PATH_MAX + 128]; // the path and the sentence around it
char bus_io_error[PATH_MAX + 128];

void on_bus_error(int) {
    stop_now({dsl_mapped_source_shrank() ? bus_shrank : bus_io_error, "", ""}, status_failure);
}

// Stopped from outside (Ctrl-C, a closed terminal, kill, a closed pipe): the
// temporary files go, so the earlier dictionary stays as it was; once the new
// one is in place, it stays.
volatile sig_atomic_t dictionary_committed = 0;

void on_stop(int signal) {
    char const* what = "stopped";
    for (StopSignal const& s : stop_signals)
        if (s.signal == signal) what = s.what;
    char const* const outcome = dictionary_committed ? " after the new dictionary was written\n"
                                                     : "; no dictionary file was changed\n";
    constexpr int killed_by_signal = 128; // the shell's status for a process a signal ended
    stop_now({"dsl2lexaloom: ", what, outcome}, killed_by_signal + signal);
}

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigfillset(&action.sa_mask);
    for (StopSignal const& s : stop_signals) sigaction(s.signal, &action, nullptr);
    // Past a file-size limit (ulimit -f) a write fails with EFBIG and is
    // reported like any failed write, rather than ending the run unannounced.
    std::signal(SIGXFSZ, SIG_IGN);
}

// SIGBUS means the mapped source failed us while it is read, and only then:
// the handler is in place from the start of reading to every way out of it.
struct SourceGuard {
    explicit SourceGuard(char const* path) {
        std::string const shown = printable(path, printable_whole);
        std::snprintf(bus_shrank, sizeof bus_shrank,
                      "dsl2lexaloom: cannot read %s: the file shrank while it was read\n",
                      shown.c_str());
        std::snprintf(bus_io_error, sizeof bus_io_error, "dsl2lexaloom: cannot read %s: %s\n",
                      shown.c_str(), std::strerror(EIO));
        struct sigaction action {};
        action.sa_handler = on_bus_error;
        sigaction(SIGBUS, &action, nullptr);
    }
    ~SourceGuard() { std::signal(SIGBUS, SIG_DFL); }
    SourceGuard(SourceGuard const&) = delete;
    SourceGuard& operator=(SourceGuard const&) = delete;
};

// Loads and reads the source into `list` and `values`; the source's memory
// is gone when this returns.
Status read_source(char const* path, EntryList& list, SourceValues& values) {
    SourceGuard const guard(path);
    SourceBuffer source;
    if (Status loaded = dsl_load_source(path, source); !status_ok(loaded)) return loaded;
    values = dsl_parse({source.data, source.size, true}, list);
    return {};
}

void say_waiting(std::string_view directory) {
    std::string const shown = printable(directory, printable_whole);
    std::fprintf(stderr, "dsl2lexaloom: waiting for another conversion writing in %s\n",
                 shown.c_str());
}

// The stages in turn; the first that does not go well ends the run. The
// sort and the limits come before anything is written.
Status convert(char const* path, std::string const& base) {
    catch_stop_signals();
    EntryList list;
    SourceValues values;
    if (Status r = read_source(path, list, values); !status_ok(r)) return r;

    DictionaryFiles files;
    if (Status r = open_dictionary_files(base, files); !status_ok(r)) return r;
    if (Status r = check_dictionary_limits(base, list); !status_ok(r)) return r;
    BigVector<uint32_t> const order = sorted_order(list);
    uint64_t index_size = 0;
    if (Status r = write_index_and_data(list.entries, order, files, index_size); !status_ok(r))
        return r;
    if (Status r = write_info_file(files.info, list.entries.size(), index_size, values);
        !status_ok(r))
        return r;
    return commit_dictionary(files, dictionary_committed, say_waiting);
}

void say_warnings(std::string const& lines) {
    for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
        std::fprintf(stderr, "dsl2lexaloom: warning: %.*s\n", static_cast<int>(end - at),
                     lines.data() + at);
}

int finish(Status const& r) {
    switch (r.code) {
    case StatusCode::ok:
        say_warnings(r.message);
        return 0;
    case StatusCode::source_missing:
        std::fputs("file not exist!\n", stdout);
        return status_failure;
    case StatusCode::failed:
    case StatusCode::unreadable:
    case StatusCode::damaged:
    case StatusCode::stale:
        break;
    }
    std::fprintf(stderr, "dsl2lexaloom: %s\n", r.message.c_str());
    return status_failure;
}

// Descriptors 0 to 2 left closed by the caller would be taken by the files
// the run opens, and a message meant for standard error would be written
// into a dictionary: they are pointed at /dev/null first.
void open_standard_descriptors() {
    for (int fd = open("/dev/null", O_RDWR | O_CLOEXEC); fd >= 0;
         fd = open("/dev/null", O_RDWR | O_CLOEXEC)) {
        if (fd > STDERR_FILENO) {
            close(fd);
            break;
        }
        fcntl(fd, F_SETFD, 0); // a standard descriptor stays open across exec
    }
}
} // namespace

int main(int argc, char** argv) {
    open_standard_descriptors();
    std::set_new_handler(on_out_of_memory);
    char const* const program = argc > 0 ? argv[0] : "dsl2lexaloom";
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s dictionary.dsl\n", program);
        return status_bad_arguments;
    }
    auto const base = dsl_base_name(argv[1]);
    if (!base) {
        std::fputs("Wrong dictionary file name.\n", stderr);
        return status_bad_arguments;
    }
    return finish(convert(argv[1], *base));
}
