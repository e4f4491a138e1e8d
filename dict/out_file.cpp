// SPDX-License-Identifier: MIT
// An output's life, from its opening to its place (see out_file.h). The
// functions follow that life: the names a signal removes, the opening, the
// temporary file, the directory locks, the placing of each output and how it
// is undone or settled, then the calls the header offers.
#include "out_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "terminal_text.h"

namespace {
// ---- The names a signal removes ----------------------------------------
// Fixed storage, so that a handler needs no allocation. A run has four
// outputs, each with a temporary file and perhaps a file its opening made;
// the rest is room to spare.
struct Cleanup {
    int dir;
    char name[NAME_MAX + 1];
};
constexpr int cleanup_slots = 16;
Cleanup cleanup[cleanup_slots];

enum class OnSignal {
    forget, // the slot is free: its name is no business of this run's
    remove, // the name holds something of this run's
    keep,   // the name holds an earlier file the commit took out of its place
};
volatile sig_atomic_t cleanup_state[cleanup_slots]; // an OnSignal

// A slot for `name` in `dir`, armed: a signal would remove it. -1 when the
// name is too long to note or every slot is taken.
int cleanup_note(int dir, std::string const& name) {
    if (name.size() > NAME_MAX) return -1;
    for (int i = 0; i < cleanup_slots; ++i) {
        if (cleanup_state[i] != static_cast<int>(OnSignal::forget)) continue;
        cleanup[i].dir = dir;
        std::memcpy(cleanup[i].name, name.c_str(), name.size() + 1);
        cleanup_state[i] = static_cast<int>(OnSignal::remove);
        return i;
    }
    return -1;
}

// The one way a noted slot changes; a forgotten one is free again.
void cleanup_set(int& slot, OnSignal what) {
    if (slot < 0) return;
    cleanup_state[slot] = static_cast<int>(what);
    if (what == OnSignal::forget) slot = -1;
}

// ---- Small helpers ------------------------------------------------------
FileId id_of(struct stat const& st) {
    return {st.st_dev, st.st_ino};
}

bool id_at(int dir, std::string const& name, FileId& id, bool want_regular = false) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    id = id_of(st);
    return !want_regular || S_ISREG(st.st_mode);
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// `path` as its directory and its last name; "." for a bare name.
std::pair<std::string, std::string> split_path(std::string const& path) {
    size_t const slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The directory as a whole path where it can be found, so that a message
// says which it is.
std::string whole_path(std::string const& dir) {
    char* const whole = realpath(dir.c_str(), nullptr);
    if (!whole) return dir;
    std::string name = whole;
    std::free(whole);
    return name;
}

std::string shown(std::string const& name) {
    return printable(name, printable_whole);
}

mode_t new_file_mode() {
    mode_t const mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool fail(OutFile& f, int error, std::string reason = {}) {
    f.out.error = error;
    f.reason = std::move(reason);
    return false;
}

// ---- Opening -------------------------------------------------------------
bool open_directory(OutFile& f, std::string const& dir) {
    f.found.dir = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (f.found.dir < 0) return fail(f, errno);
    f.found.dir_name = whole_path(dir);
    return true;
}

// A clock that never runs ahead of the times the kernel stamps on files.
timespec coarse_now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return t;
}

bool not_before(timespec const& a, timespec const& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// Whether the opening that began at `began` made the file it opened: an
// empty file of this user's, with no other name, changed since then. A file
// that was there already (another's, or with content, or older) is never
// taken for one, so a failing run never removes it.
bool made_by_opening(struct stat const& st, timespec const& began) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size == 0 && st.st_nlink == 1 &&
           not_before(st.st_ctim, began);
}

// The regular file the opening reached: where it is and under which name.
// A name that is no link holds it itself; through a link, the descriptor
// says where it is, so that no link is followed twice. Either way that
// directory must hold that very file under that name.
bool locate(OutFile& f, bool through_link) {
    std::string where = f.path;
    if (through_link) {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", f.found.earlier);
        where.assign(PATH_MAX, '\0');
        ssize_t const n = readlink(proc, where.data(), where.size());
        if (n < 0 && errno != ENOENT) return fail(f, errno);
        if (n <= 0 || static_cast<size_t>(n) >= where.size() || where[0] != '/')
            return fail(f, 0, "cannot tell where its symbolic link leads (is /proc mounted?)");
        where.resize(static_cast<size_t>(n));
    }
    auto [dir, name] = split_path(where);
    if (!open_directory(f, dir)) return false;
    f.found.name = std::move(name);
    FileId here;
    if (!id_at(f.found.dir, f.found.name, here)) return fail(f, errno);
    if (here != f.found.earlier_id) return fail(f, 0, "it was moved while it was opened");
    return true;
}

// The one opening of a name that exists: as a shell's "> NAME" opens it (so
// with O_CREAT, for the kernel's rules on links and sticky directories),
// without truncating and without waiting on a FIFO with signals held. A
// link to nothing makes the empty file at its end, as the shell would; that
// file is noted for removal before any signal can come.
bool open_existing(OutFile& f, bool through_link) {
    int const flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    int fd, saved;
    struct stat st;
    {
        HeldSignals const held;
        timespec const began = coarse_now();
        fd = open(f.path.c_str(), flags | O_CREAT | O_NONBLOCK, 0666);
        saved = errno;
        if (fd >= 0 && fstat(fd, &st) != 0) {
            close_fd(fd);
            return fail(f, errno);
        }
        if (fd >= 0 && made_by_opening(st, began)) {
            f.found.earlier = fd;
            f.found.earlier_id = id_of(st);
            f.found.made = true;
            // Where it cannot be found again, out_discard cannot remove it.
            if (!locate(f, through_link)) return false;
            f.found.made_slot = cleanup_note(f.found.dir, f.found.name);
            return true;
        }
    }
    if (fd < 0 && saved == ENXIO) {
        // A FIFO no one reads yet: waited for as the shell waits, signals
        // free; without O_CREAT this open cannot make anything.
        fd = open(f.path.c_str(), flags);
        saved = errno;
        if (fd >= 0 && fstat(fd, &st) != 0) {
            saved = errno;
            close_fd(fd);
        }
    }
    if (fd < 0) return fail(f, saved);
    if (!S_ISREG(st.st_mode)) {
        // A device or a pipe: there is nothing to replace.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        f.in_place = true;
        buffer_start(f.out, fd);
        return true;
    }
    f.found.earlier = fd;
    f.found.earlier_id = id_of(st);
    return locate(f, through_link);
}

bool open_name(OutFile& f) {
    struct stat link;
    if (lstat(f.path.c_str(), &link) == 0) return open_existing(f, S_ISLNK(link.st_mode));
    if (errno != ENOENT) return fail(f, errno);
    // A free name: nothing is made there before the commit.
    auto [dir, name] = split_path(f.path);
    if (!open_directory(f, dir)) return false;
    f.found.name = std::move(name);
    return true;
}

// ---- The temporary file ----------------------------------------------------
std::string random_suffix() {
    constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes) {
        unsigned long const seed = static_cast<unsigned long>(getpid()) * 2654435761u ^
                                   static_cast<unsigned long>(clock());
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> i * 5);
    }
    std::string s;
    for (unsigned char const b : bytes) s += letters[b % (sizeof letters - 1)];
    return s;
}

// Creates the temporary file ".NAME.XXXXXX" beside the final name, or
// ".dsl2lexaloom.XXXXXX" where that would be too long a name: 0600, this
// user's, until the commit gives it its final owner and bits.
bool open_temporary(OutFile& f) {
    constexpr int attempts = 100;
    std::string prefix = "." + f.found.name + ".";
    bool short_form = false;
    for (int i = 0; i < attempts; ++i) {
        std::string temp = prefix + random_suffix();
        int fd, saved = 0;
        {
            // A signal between creating the file and noting its name would leave it.
            HeldSignals const held;
            fd = openat(f.found.dir, temp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            saved = errno;
            if (fd >= 0) {
                f.temp.slot = cleanup_note(f.found.dir, temp);
                if (f.temp.slot < 0) {
                    unlinkat(f.found.dir, temp.c_str(), 0);
                    close_fd(fd);
                    saved = ENAMETOOLONG;
                }
            }
        }
        if (fd >= 0) {
            buffer_start(f.out, fd);
            // Its own descriptor for the commit: its name could be swapped
            // for a link by the directory's owner.
            f.temp.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            struct stat st;
            if (f.temp.fd < 0 || fstat(fd, &st) != 0) {
                f.temp.name = std::move(temp);
                return fail(f, errno);
            }
            f.temp.id = id_of(st);
            f.temp.name = std::move(temp);
            return true;
        }
        if (saved == EEXIST) continue;
        if (saved == ENAMETOOLONG && !short_form) {
            prefix = ".dsl2lexaloom.";
            short_form = true;
            continue;
        }
        f.out.error = saved;
        break;
    }
    if (!f.out.error) f.out.error = EEXIST;
    f.no_temp = true;
    return false;
}

// ---- Directory locks ---------------------------------------------------------
// Each directory the outputs go to is locked, in an order every run shares
// (device and inode), so that two runs commit one after the other and never
// deadlock. The lock is on a file every writer of the directory can make
// and open, even in a directory it may not read; it is removed, still
// locked, when the commit ends, and a run that locked a file no longer
// under that name tries again. The directory itself is locked too where it
// can be read, so that a run of an earlier version, which locked only that,
// also takes turns.
struct Locks {
    struct Held {
        int dir; // not owned
        std::string dir_name;
        int fd;
        int slot; // the lock file's, among the names a signal removes; -1 for a directory
    };
    std::vector<Held> held;
    bool announced = false;
    timespec deadline{};
    Locks() = default;
    Locks(Locks const&) = delete;
    Locks& operator=(Locks const&) = delete;
    ~Locks();
};

std::string commit_lock_name_in(Locks::Held const& h) {
    return shown((h.dir_name == "/" ? "" : h.dir_name) + "/" + commit_lock_name);
}

// Lets go of every lock, removing each lock file while it is still held;
// says which could not be removed.
std::string release(Locks& locks) {
    std::string warning;
    for (Locks::Held& h : locks.held) {
        struct stat st;
        FileId named;
        if (h.slot >= 0 && fstat(h.fd, &st) == 0 && id_at(h.dir, commit_lock_name, named) &&
            named == id_of(st) && unlinkat(h.dir, commit_lock_name, 0) != 0)
            warning += "cannot remove the lock file " + commit_lock_name_in(h) + ": " +
                       std::strerror(errno) + "\n";
        cleanup_set(h.slot, OnSignal::forget);
        close_fd(h.fd);
    }
    locks.held.clear();
    return warning;
}

Locks::~Locks() {
    (void)release(*this);
}

bool past(timespec const& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return not_before(now, deadline);
}

// One step of waiting for a lock: said once, then a short pause; false once
// the deadline has passed.
bool wait_a_little(Locks& locks, std::string const& dir_name, LockWaitNotice waiting) {
    if (past(locks.deadline)) return false;
    if (!locks.announced && waiting) waiting(dir_name);
    locks.announced = true;
    usleep(20000);
    return true;
}

// Why a lock was not taken: 0 when the wait ran out, else what failed.
struct LockFailure {
    int error = 0;
};

// The directory itself, where it can be opened for reading.
bool lock_directory_itself(Locks& locks, int dir, std::string const& dir_name,
                           LockWaitNotice waiting, LockFailure& why) {
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true; // no read permission: the lock file alone serves
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) why.error = errno;
        if (why.error || !wait_a_little(locks, dir_name, waiting)) {
            close_fd(fd);
            return false;
        }
    }
    locks.held.push_back({dir, dir_name, fd, -1});
    return true;
}

// Errors of opening the lock file that another user's doing can cause (a
// link, or a file that may not be opened, at its name): they hold the
// directory as a lock would, until they go or the wait ends.
bool held_by_another(int error) {
    return error == ELOOP || error == EACCES || error == EPERM || error == ENXIO ||
           error == EEXIST || error == EWOULDBLOCK;
}

enum class LockFile { taken, held, failed };

// The lock file, opened where it is and made where it is not, then locked.
// Only a regular file of this user's serves: no one else may remove it
// while it is held (in a sticky directory its owner could, and two runs
// would then each hold a lock file of their own). Anything else at its
// name, a file of another user's among them, holds the directory as a
// lock would. A lock file this call made and could not lock goes again.
LockFile take_lock_file(int dir, int& fd, int& error) {
    int const flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    fd = openat(dir, commit_lock_name, flags);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        fd = openat(dir, commit_lock_name, flags | O_CREAT | O_EXCL, 0600);
        made = fd >= 0;
    }
    if (fd < 0) {
        error = errno;
        return held_by_another(error) ? LockFile::held : LockFile::failed;
    }
    struct stat st;
    LockFile result = LockFile::failed;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
        result = LockFile::held;
    else if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return LockFile::taken;
    else if ((error = errno) == EWOULDBLOCK)
        result = LockFile::held;
    FileId named;
    if (made && id_at(dir, commit_lock_name, named) && named == id_of(st))
        unlinkat(dir, commit_lock_name, 0);
    close_fd(fd);
    return result;
}

bool lock_file(Locks& locks, int dir, std::string const& dir_name, LockWaitNotice waiting,
               LockFailure& why) {
    for (;;) {
        int error = 0, fd = -1;
        LockFile got;
        {
            // Taken and noted for removal before any signal can come.
            HeldSignals const held;
            got = take_lock_file(dir, fd, error);
            struct stat st;
            FileId named;
            if (got == LockFile::taken && fstat(fd, &st) == 0 &&
                id_at(dir, commit_lock_name, named) && named == id_of(st)) {
                locks.held.push_back({dir, dir_name, fd, cleanup_note(dir, commit_lock_name)});
                return true;
            }
        }
        if (got == LockFile::taken) {
            close_fd(fd); // removed by the run that held it: again, at once
            continue;
        }
        if (got == LockFile::failed) {
            why.error = error;
            return false;
        }
        if (!wait_a_little(locks, dir_name, waiting)) return false;
    }
}

// Locks the directories of `files`; the output that could not be locked in
// time, or null.
OutFile* lock_directories(std::span<OutFile* const> files, Locks& locks, LockWaitNotice waiting,
                          LockFailure& why) {
    clock_gettime(CLOCK_MONOTONIC, &locks.deadline);
    locks.deadline.tv_sec += commit_lock_wait_s;
    std::vector<std::pair<std::pair<dev_t, ino_t>, OutFile*>> dirs;
    for (OutFile* f : files) {
        struct stat st;
        if (!f->in_place && f->found.dir >= 0 && fstat(f->found.dir, &st) == 0)
            dirs.push_back({{st.st_dev, st.st_ino}, f});
    }
    std::stable_sort(dirs.begin(), dirs.end(),
                     [](auto const& a, auto const& b) { return a.first < b.first; });
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (i > 0 && dirs[i].first == dirs[i - 1].first) continue;
        OutFile* const f = dirs[i].second;
        if (!lock_directory_itself(locks, f->found.dir, f->found.dir_name, waiting, why) ||
            !lock_file(locks, f->found.dir, f->found.dir_name, waiting, why))
            return f;
    }
    return nullptr;
}

// ---- Placing one output -------------------------------------------------------
bool changed(OutFile& f) {
    return fail(f, 0, "it changed during the conversion");
}

// The name as the commit finds it, looked at without following it anywhere
// new, waiting on it or creating anything: free as it was, or holding a
// regular file that the name as given still leads to: the one the opening
// found, or one of this user's that another run of theirs has put there
// since (runs writing the same names take turns; only this user, or root,
// can make such a file); and the temporary file still the one written. False
// when anything else is there: a file of someone else's that appeared
// meanwhile would otherwise lend its owner and bits to the new one.
struct AtCommit {
    bool free = true;
    struct stat st {}; // of the file there, when not free
};

bool same_file(int fd, struct stat const& st) {
    struct stat now;
    return fd >= 0 && fstat(fd, &now) == 0 && id_of(now) == id_of(st);
}

bool look_again(OutFile const& f, AtCommit& now) {
    FileId id;
    if (!id_at(f.found.dir, f.temp.name, id, true) || id != f.temp.id) return false;
    int const there = openat(f.found.dir, f.found.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (there < 0) {
        // Free now. A plain name must still be in the same directory; a
        // link that led to a file and now leads nowhere has changed.
        if (errno != ENOENT || f.found.earlier >= 0) return false;
        struct stat st;
        if (lstat(f.path.c_str(), &st) == 0 || errno != ENOENT) return false;
        int const dir = open(split_path(f.path).first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        bool const same = fstat(f.found.dir, &st) == 0 && same_file(dir, st);
        if (dir >= 0) close(dir);
        return same;
    }
    bool ok = fstat(there, &now.st) == 0 && S_ISREG(now.st.st_mode) &&
              (id_of(now.st) == f.found.earlier_id || now.st.st_uid == geteuid());
    close(there);
    now.free = false;
    if (!ok) return false;
    // The name as given must lead to that very file.
    int const given = open(f.path.c_str(), O_PATH | O_CLOEXEC);
    ok = same_file(given, now.st);
    if (given >= 0) close(given);
    return ok;
}

// The new file's owner and bits, owner first: those of the file it replaces
// (its permission bits alone: a dictionary is data, never set-id), or the
// usual ones for a new name and for the empty file the opening made.
bool give_final_form(OutFile& f, AtCommit const& now) {
    mode_t mode = new_file_mode();
    bool const made = f.found.made && id_of(now.st) == f.found.earlier_id;
    if (!now.free && !made) {
        struct stat const& old = now.st;
        if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
            fchown(f.temp.fd, old.st_uid, old.st_gid) != 0)
            return fail(
                f, 0,
                std::string("cannot give it the owner and group of the file it replaces (") +
                    std::strerror(errno) + ")");
        mode = old.st_mode & 0777;
    }
    if (fchmod(f.temp.fd, mode) != 0) return fail(f, errno);
    return true;
}

bool exchange_unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

// Puts one closed output in place: exchanged with the file its name holds,
// or renamed into the name where it is free.
bool place(OutFile& f) {
    AtCommit now;
    if (!look_again(f, now)) return changed(f);
    if (!give_final_form(f, now)) return false;
    int const dir = f.found.dir;
    bool const replacing = !now.free;
    unsigned const how = replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (renameat2(dir, f.temp.name.c_str(), dir, f.found.name.c_str(), how) == 0) {
        if (!replacing) {
            f.stage = Stage::added;
            cleanup_set(f.temp.slot, OnSignal::forget);
            return true;
        }
        f.stage = Stage::exchanged;
        f.replaced = id_of(now.st);
        // The temporary name holds the earlier file now: kept on a signal,
        // unless it is the empty file the opening made.
        bool const made = f.found.made && f.replaced == f.found.earlier_id;
        cleanup_set(f.temp.slot, made ? OnSignal::remove : OnSignal::keep);
        cleanup_set(f.found.made_slot, OnSignal::forget);
        FileId out;
        return (id_at(dir, f.temp.name, out) && out == f.replaced) || changed(f);
    }
    if (errno == EEXIST) return changed(f); // something took the free name
    if (!exchange_unsupported(errno)) return fail(f, errno);
    // A file system that cannot exchange names: the earlier file goes now.
    if (renameat(dir, f.temp.name.c_str(), dir, f.found.name.c_str()) != 0) return fail(f, errno);
    f.stage = replacing ? Stage::renamed : Stage::added;
    cleanup_set(f.temp.slot, OnSignal::forget);
    return true;
}

// ---- Undoing and settling ------------------------------------------------------
std::string in_dir(OutFile const& f, std::string const& name) {
    return shown((f.found.dir_name == "/" ? "" : f.found.dir_name) + "/" + name);
}

void forget_temporary(OutFile& f) {
    f.stage = Stage::opened;
    f.temp.name.clear();
    cleanup_set(f.temp.slot, OnSignal::forget);
}

// Takes one output back out of its place; says what could not be undone.
std::string undo(OutFile& f) {
    int const dir = f.found.dir;
    FileId here;
    switch (f.stage) {
    case Stage::opened:
        return {};
    case Stage::exchanged:
        if (!id_at(dir, f.found.name, here) || here != f.temp.id) {
            // Another run's file took the place since: it stays, and the
            // earlier file it replaced goes.
            unlinkat(dir, f.temp.name.c_str(), 0);
            forget_temporary(f);
            return {};
        }
        if (renameat2(dir, f.temp.name.c_str(), dir, f.found.name.c_str(), RENAME_EXCHANGE) == 0) {
            f.stage = Stage::opened; // the new file is the temporary one again
            cleanup_set(f.temp.slot, OnSignal::remove);
            if (f.found.made && f.replaced == f.found.earlier_id)
                f.found.made_slot = cleanup_note(dir, f.found.name);
            return {};
        }
        // The earlier file stays under the temporary name, never to be removed.
        cleanup_set(f.temp.slot, OnSignal::forget);
        return "; the earlier " + shown(f.path) + " could not be put back (" +
               std::strerror(errno) + ") and is kept as " + in_dir(f, f.temp.name);
    case Stage::added:
        forget_temporary(f);
        if (id_at(dir, f.found.name, here) && here == f.temp.id &&
            unlinkat(dir, f.found.name.c_str(), 0) != 0)
            return "; the new " + shown(f.path) + " could not be removed (" + std::strerror(errno) +
                   ")";
        return {};
    case Stage::renamed:
        forget_temporary(f);
        return "; the earlier " + shown(f.path) + " was already replaced";
    }
    return {};
}

// After a whole commit: the earlier files, now under the temporary names, go.
std::string settle(OutFile& f) {
    std::string warning;
    if (f.stage == Stage::exchanged && unlinkat(f.found.dir, f.temp.name.c_str(), 0) != 0)
        warning = "cannot remove the earlier " + shown(f.path) + ", kept as " +
                  in_dir(f, f.temp.name) + ": " + std::strerror(errno) + "\n";
    if (f.stage != Stage::opened) {
        forget_temporary(f);
        f.found.made = false; // it is the new file's place now
        cleanup_set(f.found.made_slot, OnSignal::forget);
    }
    return warning;
}

sigset_t outside_signals() {
    sigset_t set;
    sigfillset(&set);
    // Raised by a fault of this process, never from outside: blocked, they
    // would end it at once.
    for (int s : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, s);
    return set;
}
} // namespace

HeldSignals::HeldSignals() {
    sigset_t const held = outside_signals();
    sigprocmask(SIG_BLOCK, &held, &before);
}

HeldSignals::~HeldSignals() {
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool out_open(OutFile& file, std::string path) {
    file.path = std::move(path);
    if (!open_name(file)) {
        out_discard(file);
        return false;
    }
    if (file.in_place) return true;
    if (!open_temporary(file)) {
        out_discard(file);
        return false;
    }
    return true;
}

void out_open_memory(OutFile& file, std::string name, std::string* memory) {
    file.path = std::move(name);
    file.out.memory = memory;
}

bool out_close(OutFile& file) {
    return buffer_finish(file.out);
}

CommitResult out_commit_together(std::span<OutFile* const> files, volatile sig_atomic_t& committed,
                                 LockWaitNotice waiting) {
    Locks locks;
    LockFailure why;
    if (OutFile* const late = lock_directories(files, locks, waiting, why)) {
        std::string const dir = shown(late->found.dir_name);
        return {false,
                "cannot write " + shown(late->path) + ": " +
                    (why.error ? "cannot lock " + dir + ": " + std::strerror(why.error)
                               : "another conversion held " + dir + " for " +
                                     std::to_string(commit_lock_wait_s) + " s"),
                {}};
    }
    HeldSignals const held;
    size_t done = 0;
    while (done < files.size() && (files[done]->in_place || place(*files[done]))) ++done;
    if (done < files.size()) {
        std::string message = out_failure(*files[done]);
        for (size_t i = done + 1; i-- > 0;) message += undo(*files[i]);
        (void)release(locks);
        return {false, message, {}};
    }
    committed = 1;
    std::string warning;
    for (OutFile* f : files) warning += settle(*f);
    // The lock files go before a signal held meanwhile can end the run.
    warning += release(locks);
    return {true, {}, warning};
}

void out_discard(OutFile& file) {
    if (file.out.fd >= 0) close_fd(file.out.fd);
    file.out.bytes.reset();
    close_fd(file.temp.fd);
    // An exchanged file's temporary name holds the earlier file.
    if (!file.temp.name.empty() && file.stage == Stage::opened)
        unlinkat(file.found.dir, file.temp.name.c_str(), 0);
    file.temp.name.clear();
    cleanup_set(file.temp.slot, OnSignal::forget);
    if (file.found.made) {
        struct stat st;
        if (fstatat(file.found.dir, file.found.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            id_of(st) == file.found.earlier_id && st.st_size == 0)
            unlinkat(file.found.dir, file.found.name.c_str(), 0);
        file.found.made = false;
    }
    cleanup_set(file.found.made_slot, OnSignal::forget);
    close_fd(file.found.earlier);
    close_fd(file.found.dir);
}

void out_discard_all_from_signal() {
    for (int i = 0; i < cleanup_slots; ++i)
        if (cleanup_state[i] == static_cast<int>(OnSignal::remove))
            unlinkat(cleanup[i].dir, cleanup[i].name, 0);
}

std::string out_failure(OutFile const& file) {
    std::string const why = file.reason.empty() ? std::strerror(file.out.error) : file.reason;
    if (file.no_temp)
        return "cannot create a temporary file in " + shown(file.found.dir_name) + ": " + why;
    return "cannot write " + shown(file.path) + ": " + why;
}
