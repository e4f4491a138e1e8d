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
    ssize_t const ignored = write(STDERR_FILENO, bus_message, bus_message_length);
    (void)ignored;
    _exit(status_failure);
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

    EntryList list;
    entry_list_init(list);
    if (int const status = read_source(argv[1], list); status != status_go_on) return status;

    WriteResult const written = write_index_and_data(*base, list);
    if (written.status == WriteStatus::index_missing) {
        std::fputs("index file does not exist!\n", stdout);
        return status_failure;
    }
    if (written.status == WriteStatus::failed) return fail(written.message);

    WriteResult const info = write_info_file(*base, list.entries.size(), written.index_size);
    if (info.status != WriteStatus::ok) return fail(info.message);
    return 0;
}
