// dsl2lexaloom: converts one DSL dictionary source into a Lexaloom dictionary
// (BASE.idx, BASE.dict, BASE.ifo) and a word list "words" in the working
// directory.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "dict_writer.h"
#include "dsl_entries.h"
#include "dsl_load.h"
#include "entry.h"
#include "info_file.h"
#include "out_file.h"

namespace {
constexpr int status_bad_arguments = -1;
constexpr int status_failure = 1;
constexpr int status_go_on = -2; // not an exit status: the run continues

int fail(std::string const& message) {
    std::fprintf(stderr, "dsl2lexaloom: %s\n", message.c_str());
    return status_failure;
}

// A mapped source that shrinks under us raises SIGBUS on the first missing
// page. Nothing has been written by then, so the run can simply fail.
char bus_message[4096];
size_t bus_message_length;

void on_bus_error(int) {
    out_discard_all_from_signal();
    ssize_t const ignored = write(STDERR_FILENO, bus_message, bus_message_length);
    (void)ignored;
    _exit(status_failure);
}

// Stopped from outside (Ctrl-C, a closed terminal, kill, a closed pipe): the
// temporary files go, so the earlier dictionary stays as it was; once the new
// one is in place, it stays.
volatile sig_atomic_t dictionary_committed = 0;

struct StopMessage {
    int signal;
    char const* before; // while the earlier dictionary is still in place
    char const* after;  // once the new one has replaced it
};

StopMessage const stop_messages[] = {
    {SIGINT, "dsl2lexaloom: interrupted (SIGINT); no dictionary file was changed\n",
     "dsl2lexaloom: interrupted (SIGINT) after the new dictionary was written\n"},
    {SIGTERM, "dsl2lexaloom: terminated (SIGTERM); no dictionary file was changed\n",
     "dsl2lexaloom: terminated (SIGTERM) after the new dictionary was written\n"},
    {SIGHUP, "dsl2lexaloom: hung up (SIGHUP); no dictionary file was changed\n",
     "dsl2lexaloom: hung up (SIGHUP) after the new dictionary was written\n"},
    {SIGPIPE, "dsl2lexaloom: broken pipe (SIGPIPE); no dictionary file was changed\n",
     "dsl2lexaloom: broken pipe (SIGPIPE) after the new dictionary was written\n"},
};

void on_stop(int signal) {
    out_discard_all_from_signal();
    for (StopMessage const& m : stop_messages) {
        if (m.signal != signal) continue;
        char const* const text = dictionary_committed ? m.after : m.before;
        ssize_t const ignored = write(STDERR_FILENO, text, std::strlen(text));
        (void)ignored;
    }
    constexpr int killed_by_signal = 128; // the shell's status for a process a signal ended
    _exit(killed_by_signal + signal);
}

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigfillset(&action.sa_mask);
    for (StopMessage const& m : stop_messages) sigaction(m.signal, &action, nullptr);
}

void guard_source(char const* path) {
    int const n =
        std::snprintf(bus_message, sizeof bus_message,
                      "dsl2lexaloom: cannot read %s: the file shrank while it was read\n", path);
    bus_message_length = std::min(sizeof bus_message - 1, static_cast<size_t>(n > 0 ? n : 0));
    struct sigaction action {};
    action.sa_handler = on_bus_error;
    sigaction(SIGBUS, &action, nullptr);
}

void unguard_source() {
    std::signal(SIGBUS, SIG_DFL);
}

// Loads and reads the source into `list`; the source's memory is gone when
// this returns.
int read_source(char const* path, EntryList& list) {
    guard_source(path);
    SourceBuffer source;
    LoadResult const loaded = dsl_load_source(path, source);
    if (loaded.status == LoadStatus::missing) {
        std::fputs("file not exist!\n", stdout);
        return status_failure;
    }
    if (loaded.status == LoadStatus::failed) return fail(loaded.message);
    dsl_parse({source.data, source.size, true}, list);
    unguard_source();
    return status_go_on;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s dictionary.dsl\n", argc > 0 ? argv[0] : "dsl2lexaloom");
        std::exit(status_bad_arguments);
    }
    auto const base = dsl_base_name(argv[1]);
    if (!base) {
        std::fputs("Wrong dictionary file name.\n", stderr);
        return status_bad_arguments;
    }

    catch_stop_signals();
    EntryList list;
    entry_list_init(list);
    if (int const status = read_source(argv[1], list); status != status_go_on) return status;

    DictionaryFiles files;
    WriteResult const written = write_index_and_data(*base, list, files);
    if (written.status == WriteStatus::index_missing) {
        std::fputs("index file does not exist!\n", stdout);
        return status_failure;
    }
    if (written.status == WriteStatus::failed) return fail(written.message);

    WriteResult const info =
        write_info_file(*base, list.entries.size(), written.index_size, files.info);
    if (info.status != WriteStatus::ok) return fail(info.message);
    HeldSignals const held; // until the message a signal gives is the right one
    WriteResult const committed = commit_dictionary(files);
    if (committed.status != WriteStatus::ok) return fail(committed.message);
    dictionary_committed = 1;
    return 0;
}
