// SPDX-License-Identifier: MIT
// The outputs of a run and how they take the place of the files they
// replace, so that a run that fails or is stopped leaves the earlier
// dictionary as it was, and one that succeeds leaves the new one whole.
//
// An output's life:
//   opened     out_open looks at the name once, as an ordinary open for
//              writing would (the kernel decides whether a link may be
//              followed and whether a file in a sticky directory may be
//              written), and holds on to what it found: the directory that
//              holds the final name, the file there or the fact that the
//              name is free. The bytes go to a new temporary file beside
//              it, made 0600 and left so while it is written. A device or
//              a pipe is written in place: there is nothing to replace.
//   written    out_write, out_close.
//   exchanged  out_commit_together, under a lock of each directory and with
//   or added   the stop signals held: the name is looked at again, without
//              following it anywhere new, waiting on it or creating
//              anything, and must hold what the opening found; the new file
//              gets the owner and group of the file it replaces and its
//              permission bits (never set-id or sticky bits), or the usual
//              bits for a new name; then it is exchanged with that file, or
//              renamed into the free name.
//   settled    when every output is in place, the earlier files (now under
//              the temporary names) are removed.
//   undone     when any step fails, every output already in place is taken
//              back out and every earlier file put back.
//   discarded  whatever was not committed is removed: by out_discard, or by
//              out_discard_all_from_signal when a signal stops the run.
#pragma once

#include <csignal>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "out_buffer.h"

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(FileId const&) const = default;
};

// Where an output stands in its life (see above).
enum class Stage { opened, exchanged, renamed, added };

// What the opening found at an output's name.
struct OutFound {
    int dir = -1;         // the directory that holds the final name (O_PATH)
    std::string dir_name; // the same as a whole path, for messages
    std::string name;     // the final name within `dir`
    int earlier = -1;     // the file the name led to, held open; -1 for a free name
    FileId earlier_id;
    // The opening made `earlier` (an empty file at the end of a link that led
    // nowhere, as a shell's "> NAME" makes it); it goes again unless the new
    // file takes its place.
    bool made = false;
    int made_slot = -1; // its place among the names a signal removes
};

// The temporary file the bytes go to.
struct OutTemp {
    std::string name; // within the directory; empty when there is none
    int fd = -1;      // its own descriptor, for its owner and bits at the commit
    FileId id;
    int slot = -1; // its place among the names a signal removes
};

struct OutFile {
    std::string path; // the name as given, for messages
    OutBuffer out;
    bool in_place = false; // a device or a pipe, written where it is
    OutFound found;
    OutTemp temp;
    Stage stage = Stage::opened;
    FileId replaced;      // the earlier file, once exchanged
    std::string reason;   // a failure errno cannot say
    bool no_temp = false; // the failure was making the temporary file
};

// Opens `path` for writing (see above). False (with out.error or `reason`
// set) when the name may not be written or no temporary file can be made;
// nothing is left behind then.
[[nodiscard]] bool out_open(OutFile& file, std::string path);

// An output that collects its bytes in `memory` (for tests and fuzzing).
void out_open_memory(OutFile& file, std::string name, std::string* memory);

inline void out_write(OutFile& file, void const* bytes, size_t size) {
    buffer_write(file.out, bytes, size);
}

// Writes what is buffered and closes the file. False when any write, the
// flush or the close failed.
[[nodiscard]] bool out_close(OutFile& file);

struct CommitResult {
    bool ok;
    std::string message; // when not ok: "cannot write FILE: REASON"
    std::string warning; // an earlier file that could not be removed afterwards
};

// How long a commit waits for another run writing in the same directory
// before it gives up.
inline constexpr int commit_lock_wait_s = 30;

// The file every run takes a lock on, in each directory it writes to.
inline constexpr char commit_lock_name[] = ".dsl2lexaloom.lock";

// Told once, with the directory, when a commit has to wait for a lock.
using LockWaitNotice = void (*)(std::string_view directory);

// Puts the closed outputs in place of the earlier files, in the order given,
// as one step. Runs that commit into the same directory take turns: each
// directory is locked (the directory itself where it can be read, and its
// lock file always), waiting at most commit_lock_wait_s; the commit fails
// rather than going on without the lock. The stop signals are held back
// from the first exchange on, and `committed` is set to 1 once all are in
// place, before they are let through.
[[nodiscard]] CommitResult out_commit_together(std::span<OutFile* const> files,
                                               volatile sig_atomic_t& committed,
                                               LockWaitNotice waiting);

// Closes the file if it is open and removes what it made, if anything.
void out_discard(OutFile& file);

// Removes every temporary file not yet committed or discarded. Safe in a
// signal handler: it only unlinks names noted in advance.
void out_discard_all_from_signal();

// Holds back every signal that can come from outside while it lives (all
// but those a fault raises), so that a group of commits is never cut in two.
struct HeldSignals {
    sigset_t before;
    HeldSignals();
    ~HeldSignals();
    HeldSignals(HeldSignals const&) = delete;
    HeldSignals& operator=(HeldSignals const&) = delete;
};

// "cannot write PATH: REASON", or "cannot create a temporary file in DIR:
// REASON", for a file whose out.error or `reason` is set; names shown as
// printable() shows them.
std::string out_failure(OutFile const& file);
