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
#include <new>
#include <string>
#include <unistd.h>

#include "dict_writer.h"
#include "dsl_load.h"
#include "dsl_parse.h"
#include "entry.h"
#include "info_file.h"
#include "out_file.h"

namespace {
// How a run ends: main turns each into its message and exit status, in one
// place (finish).
enum class Outcome {
    converted,
    usage,          // not exactly one argument
    wrong_name,     // not NAME.dsl or NAME.dsl.dz
    source_missing, // there is no such file
    index_missing,  // the index cannot be found after writing
    failed,         // `message` says what and why
};

struct RunResult {
    Outcome outcome;
    std::string message = {};
    std::string warning = {}; // said although the run succeeded
};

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

struct StopSignal {
    int signal;
    char const* what;
};

StopSignal const stop_signals[] = {
    {SIGINT, "interrupted (SIGINT)"},   {SIGTERM, "terminated (SIGTERM)"},
    {SIGHUP, "hung up (SIGHUP)"},       {SIGQUIT, "quit (SIGQUIT)"},
    {SIGPIPE, "broken pipe (SIGPIPE)"},
};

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

void guard_source(char const* path) {
    std::snprintf(bus_shrank, sizeof bus_shrank,
                  "dsl2lexaloom: cannot read %s: the file shrank while it was read\n", path);
    std::snprintf(bus_io_error, sizeof bus_io_error, "dsl2lexaloom: cannot read %s: %s\n", path,
                  std::strerror(EIO));
    struct sigaction action {};
    action.sa_handler = on_bus_error;
    sigaction(SIGBUS, &action, nullptr);
}

void unguard_source() {
    std::signal(SIGBUS, SIG_DFL);
}

// Loads and reads the source into `list`; the source's memory is gone when
// this returns.
RunResult read_source(char const* path, EntryList& list) {
    guard_source(path);
    SourceBuffer source;
    LoadResult const loaded = dsl_load_source(path, source);
    if (loaded.status == LoadStatus::missing) return {Outcome::source_missing};
    if (loaded.status == LoadStatus::failed) return {Outcome::failed, loaded.message};
    dsl_parse({source.data, source.size, true}, list);
    unguard_source();
    return {Outcome::converted};
}

RunResult failed(WriteResult const& r) {
    if (r.status == WriteStatus::index_missing) return {Outcome::index_missing};
    return {Outcome::failed, r.message};
}

RunResult convert(char const* path, std::string const& base) {
    catch_stop_signals();
    EntryList list;
    if (RunResult r = read_source(path, list); r.outcome != Outcome::converted) return r;

    DictionaryFiles files;
    WriteResult const written = write_index_and_data(base, list, files);
    if (written.status != WriteStatus::ok) return failed(written);
    WriteResult const info = write_info_file(files.info, list.entries.size(), written.index_size);
    if (info.status != WriteStatus::ok) return failed(info);
    WriteResult const committed = commit_dictionary(files, dictionary_committed);
    if (committed.status != WriteStatus::ok) return failed(committed);
    return {Outcome::converted, {}, committed.warning};
}

int finish(RunResult const& r, char const* program) {
    switch (r.outcome) {
    case Outcome::converted:
        for (size_t at = 0, end; (end = r.warning.find('\n', at)) != std::string::npos;
             at = end + 1)
            std::fprintf(stderr, "dsl2lexaloom: warning: %.*s\n", static_cast<int>(end - at),
                         r.warning.data() + at);
        return 0;
    case Outcome::usage:
        std::fprintf(stderr, "Usage: %s dictionary.dsl\n", program);
        return status_bad_arguments;
    case Outcome::wrong_name:
        std::fputs("Wrong dictionary file name.\n", stderr);
        return status_bad_arguments;
    case Outcome::source_missing:
        std::fputs("file not exist!\n", stdout);
        return status_failure;
    case Outcome::index_missing:
        std::fputs("index file does not exist!\n", stdout);
        return status_failure;
    case Outcome::failed:
        std::fprintf(stderr, "dsl2lexaloom: %s\n", r.message.c_str());
        return status_failure;
    }
    return status_failure;
}
} // namespace

int main(int argc, char** argv) {
    std::set_new_handler(on_out_of_memory);
    char const* const program = argc > 0 ? argv[0] : "dsl2lexaloom";
    if (argc != 2) return finish({Outcome::usage}, program);
    auto const base = dsl_base_name(argv[1]);
    if (!base) return finish({Outcome::wrong_name}, program);
    return finish(convert(argv[1], *base), program);
}
