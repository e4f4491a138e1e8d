// SPDX-License-Identifier: MIT
// Buffered output files that remember their first failure, so a full disk or
// a failed close is reported rather than taken for success.
//
// An output name is opened as an ordinary open for writing would open it, so
// the kernel decides whether a symbolic link may be followed and whether a
// file in a sticky directory may be written; nothing is truncated. Where the
// name leads to a regular file (or to nothing yet), the bytes go to a new
// temporary file in the same directory, and the group of outputs takes the
// place of the earlier files only in out_commit_together. A device, a pipe or
// the like is written in place, as there is nothing to replace.
#pragma once

#include <csignal>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <sys/types.h>

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(FileId const&) const = default;
};

// What the commit did with one output, so that it can be undone.
enum class Placed { not_yet, exchanged, renamed, added };

struct OutFile {
    int fd = -1;
    std::string path;     // the name as given, for messages
    int dir = -1;         // the directory that holds the final name (O_PATH)
    std::string dir_name; // the same as a whole path, for messages
    std::string name;     // the final name within `dir`
    std::string temp;     // the temporary file within `dir`, while there is one
    bool in_place = false;
    int slot = -1; // its place among the names removed on a signal
    int keep = -1; // the temporary file's own descriptor, for its owner and bits
    // The empty file an open made at the end of a link that led nowhere.
    int placeholder_slot = -1;
    FileId placeholder;
    Placed placed = Placed::not_yet;
    FileId written;  // the temporary file
    FileId replaced; // the earlier file it was exchanged with
    std::unique_ptr<char[]> buffer;
    size_t used = 0;
    int error = 0;                 // errno of the first failure, 0 while all is well
    std::string reason;            // a failure errno cannot say
    bool no_temp = false;          // the failure was making the temporary file
    std::string* memory = nullptr; // when set, the bytes go here instead
};

// Opens `path` for writing, through a temporary file where it can be
// replaced. False (with `error` or `reason` set) when the name may not be
// written or no temporary file can be made; nothing is left behind then.
[[nodiscard]] bool out_open(OutFile& file, std::string path);

// An output that collects its bytes in `memory` (for tests and fuzzing).
void out_open_memory(OutFile& file, std::string name, std::string* memory);

// What out_write gathers before writing; a piece of this size or more goes
// to the file as it is, without being copied.
inline constexpr size_t out_buffer_size = size_t{1} << 20;

void out_write(OutFile& file, void const* bytes, size_t size);

// Writes what is buffered and closes the file. False when any write, the
// flush or the close failed.
[[nodiscard]] bool out_close(OutFile& file);

struct CommitResult {
    bool ok;
    std::string message; // when not ok: "cannot write FILE: REASON"
    std::string warning; // an earlier file that could not be removed afterwards
};

// Puts the closed outputs in place of the earlier files, in the order given,
// as one step: each is exchanged with the file it replaces (or renamed into a
// free name), and should any step fail, every earlier file is put back and
// the new ones removed. Runs that commit into the same directories take
// turns. The stopping signals are held back from the first exchange on, and
// `committed` is set to 1 once all are in place, before they are let through.
[[nodiscard]] CommitResult out_commit_together(std::span<OutFile* const> files,
                                               volatile sig_atomic_t& committed);

// Closes the file if it is open and removes its temporary file, if any.
void out_discard(OutFile& file);

// Removes every temporary file not yet committed or discarded. Safe in a
// signal handler: it only unlinks names prepared in advance.
void out_discard_all_from_signal();

// The signals that stop a run from outside (Ctrl-C, a closed terminal, kill,
// a closed pipe), each with the words that say so: the one list of them, for
// the program's handlers and for HeldSignals.
struct StopSignal {
    int signal;
    char const* what;
};

inline constexpr StopSignal stop_signals[] = {
    {SIGINT, "interrupted (SIGINT)"},   {SIGTERM, "terminated (SIGTERM)"},
    {SIGHUP, "hung up (SIGHUP)"},       {SIGQUIT, "quit (SIGQUIT)"},
    {SIGPIPE, "broken pipe (SIGPIPE)"},
};

// Holds back the signals of stop_signals while it lives, so that a group of
// commits is never cut in two.
struct HeldSignals {
    sigset_t before;
    HeldSignals();
    ~HeldSignals();
    HeldSignals(HeldSignals const&) = delete;
    HeldSignals& operator=(HeldSignals const&) = delete;
};

// "cannot write PATH: REASON", or "cannot create a temporary file in DIR:
// REASON", for a file whose `error` or `reason` is set.
std::string out_failure(OutFile const& file);
