// Buffered output files that remember their first failure, so a full disk or
// a failed close is reported rather than taken for success.
//
// A regular file (or a name not yet taken) is written to a new temporary file
// beside it, ".NAME.XXXXXX", and takes its place only when committed: until
// then the earlier file stays as it was. A name that is a symbolic link is
// followed, and the file it points to is replaced. A name that is a device, a
// pipe or the like is written in place, as there is nothing to replace.
#pragma once

#include <csignal>
#include <cstddef>
#include <memory>
#include <string>

struct OutFile {
    int fd = -1;
    std::string path;   // the name as given, for messages
    std::string target; // where the bytes end up, symbolic links followed
    std::string temp;   // the temporary file, while there is one
    int slot = -1;      // its place among the names removed on a signal
    std::unique_ptr<char[]> buffer;
    size_t used = 0;
    int error = 0;                 // errno of the first failure, 0 while all is well
    std::string no_temp_in;        // the directory where no temporary file could be made
    std::string* memory = nullptr; // when set, the bytes go here instead
};

// Opens `path` for writing, through a temporary file where it can be
// replaced. False (with `error` set) when no file can be created.
[[nodiscard]] bool out_open(OutFile& file, std::string path);

// An output that collects its bytes in `memory` (for tests and fuzzing).
void out_open_memory(OutFile& file, std::string name, std::string* memory);

void out_write(OutFile& file, void const* bytes, size_t size);

// Writes what is buffered and closes the file. False when any write, the
// flush or the close failed.
[[nodiscard]] bool out_close(OutFile& file);

// The name under which the written bytes can be found now: the temporary
// file until the commit.
std::string const& out_written_name(OutFile const& file);

// Renames a closed temporary file over its target. False (with `error` set)
// when the rename fails.
[[nodiscard]] bool out_commit(OutFile& file);

// Closes the file if it is open and removes its temporary file, if any.
void out_discard(OutFile& file);

// Removes every temporary file not yet committed or discarded. Safe in a
// signal handler: it only unlinks names prepared in advance.
void out_discard_all_from_signal();

// Holds back the signals that stop a run (SIGINT, SIGTERM, SIGHUP, SIGPIPE)
// while it lives, so that a group of commits is never cut in two.
struct HeldSignals {
    sigset_t before;
    HeldSignals();
    ~HeldSignals();
    HeldSignals(HeldSignals const&) = delete;
    HeldSignals& operator=(HeldSignals const&) = delete;
};

// "cannot write PATH: REASON", for a file whose `error` is set.
std::string out_failure(OutFile const& file);
