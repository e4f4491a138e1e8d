// SPDX-License-Identifier: MIT
#include "out_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
// Temporary files still to be removed should a signal stop the run: fixed
// storage, so that the handler needs no allocation. A run has four outputs;
// the rest is room to spare.
struct Pending {
    int dir;
    char name[NAME_MAX + 1];
};
constexpr int pending_slots = 8;
Pending pending[pending_slots];
volatile sig_atomic_t pending_used[pending_slots];

sigset_t stopping_set() {
    sigset_t set;
    sigemptyset(&set);
    for (StopSignal const& s : stop_signals) sigaddset(&set, s.signal);
    return set;
}

int register_pending(int dir, std::string const& name) {
    if (name.size() > NAME_MAX) return -1;
    for (int i = 0; i < pending_slots; ++i) {
        if (pending_used[i]) continue;
        pending[i].dir = dir;
        std::memcpy(pending[i].name, name.c_str(), name.size() + 1);
        pending_used[i] = 1;
        return i;
    }
    return -1;
}

void unregister_pending(OutFile& file) {
    if (file.slot >= 0) pending_used[file.slot] = 0;
    file.slot = -1;
}

// Whether a signal should remove the name in `slot` now: not while it holds
// an earlier file the commit took out of its place.
void mark_pending(int slot, bool remove) {
    if (slot >= 0) pending_used[slot] = remove ? 1 : 0;
}

FileId id_of(struct stat const& st) {
    return {st.st_dev, st.st_ino};
}

bool id_at(int dir, std::string const& name, FileId& id) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    id = id_of(st);
    return true;
}

bool same_directory(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && id_of(sa) == id_of(sb);
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void write_all(OutFile& file, char const* bytes, size_t size) {
    while (size && !file.error) {
        ssize_t const n = write(file.fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            file.error = errno;
            return;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

void flush(OutFile& file) {
    write_all(file, file.buffer.get(), file.used);
    file.used = 0;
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

mode_t new_file_mode() {
    mode_t const mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Where an output name leads, as this user's open for writing reaches it.
struct Target {
    int fd = -1;          // the file reached, open for writing; -1 for a free name
    struct stat st = {};  // its status
    int dir = -1;         // the directory holding it (or the free name)
    std::string dir_name; // that directory as a whole path
    std::string name;     // its name there
    bool created = false; // the open made it, at the end of a dangling link
    int error = 0;
    std::string reason;
    // While a file the open made is not yet noted for removal, signals wait.
    std::optional<HeldSignals> held;

    Target() = default;
    Target(Target const&) = delete;
    Target& operator=(Target const&) = delete;
    ~Target() {
        close_fd(fd);
        close_fd(dir);
    }
};

bool open_directory(std::string const& dir, Target& t) {
    t.dir = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (t.dir < 0) t.error = errno;
    return t.dir >= 0;
}

// The regular file behind `t.fd`. A name that is no link holds it itself;
// through a link, the descriptor says where it is, so that no link is
// followed twice. Either way the directory found must hold that very file
// under that name.
void locate_file(std::string const& path, bool is_link, Target& t) {
    std::string where = path;
    if (is_link) {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", t.fd);
        where.assign(PATH_MAX, '\0');
        ssize_t const n = readlink(proc, where.data(), where.size());
        if (n < 0 && errno != ENOENT) {
            t.error = errno;
            return;
        }
        if (n <= 0 || static_cast<size_t>(n) >= where.size() || where[0] != '/') {
            t.reason = "cannot tell where its symbolic link leads (is /proc mounted?)";
            return;
        }
        where.resize(static_cast<size_t>(n));
    }
    auto [dir, name] = split_path(where);
    if (!open_directory(dir, t)) return;
    t.dir_name = whole_path(dir);
    t.name = std::move(name);
    FileId here;
    if (!id_at(t.dir, t.name, here))
        t.error = errno;
    else if (here != id_of(t.st))
        t.reason = "it was moved while it was opened";
}

// Opens `path` as an ordinary open for writing would (without truncating),
// so that the kernel decides about links and files in sticky directories.
// A link to a missing file makes that file, as a shell's "> NAME" would,
// but only when `creating`: at the commit, a name that became such a link
// has changed, and nothing is made through it.
void resolve(std::string const& path, bool creating, Target& t) {
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT) {
            t.error = errno;
            return;
        }
        auto [dir, name] = split_path(path);
        if (!open_directory(dir, t)) return;
        t.dir_name = whole_path(dir);
        t.name = std::move(name);
        return;
    }
    int const flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    bool const is_link = S_ISLNK(link.st_mode);
    if (is_link) {
        t.fd = open(path.c_str(), flags);
        if (t.fd < 0 && (errno != ENOENT || !creating)) {
            t.error = errno;
            return;
        }
        t.created = t.fd < 0; // the link leads to no file yet
        if (t.created) t.held.emplace();
    }
    // With O_CREAT, as the shell's open, so that the kernel's rules for files
    // in sticky directories apply to the file a link leads to as well.
    int const reached = t.fd;
    t.fd = open(path.c_str(), flags | O_CREAT, 0666);
    struct stat first;
    bool const moved = reached >= 0 && (fstat(reached, &first) != 0 || t.fd < 0 ||
                                        fstat(t.fd, &t.st) != 0 || id_of(first) != id_of(t.st));
    if (reached >= 0) close(reached);
    if (t.fd < 0 || fstat(t.fd, &t.st) != 0) {
        t.error = errno;
        return;
    }
    if (moved) {
        t.reason = "it was moved while it was opened";
        return;
    }
    if (S_ISREG(t.st.st_mode)) locate_file(path, is_link, t);
}

bool failed(Target const& t) {
    return t.error || !t.reason.empty();
}

void take_failure(OutFile& file, Target const& t) {
    file.error = t.error;
    file.reason = t.reason;
}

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
// ".dsl2lexaloom.XXXXXX" where that would be too long a name.
bool open_temporary(OutFile& file) {
    constexpr int attempts = 100;
    std::string prefix = "." + file.name + ".";
    bool short_form = false;
    for (int i = 0; i < attempts; ++i) {
        std::string temp = prefix + random_suffix();
        int fd, saved = 0;
        {
            // A signal between creating the file and noting its name would leave it.
            HeldSignals const held;
            fd = openat(file.dir, temp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            saved = errno;
            if (fd >= 0) {
                file.slot = register_pending(file.dir, temp);
                if (file.slot < 0) {
                    unlinkat(file.dir, temp.c_str(), 0);
                    close_fd(fd);
                    saved = ENAMETOOLONG;
                }
            }
        }
        if (fd >= 0) {
            file.fd = fd;
            // The file's own descriptor for its owner and bits at the commit:
            // its name could be swapped for a link by the directory's owner.
            file.keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            file.temp = std::move(temp);
            return true;
        }
        if (saved == EEXIST) continue;
        if (saved == ENAMETOOLONG && !short_form) {
            prefix = ".dsl2lexaloom.";
            short_form = true;
            continue;
        }
        file.error = saved;
        break;
    }
    if (!file.error) file.error = EEXIST;
    file.no_temp = true;
    return false;
}

// The owner and mode of the file being replaced, for the file replacing it.
void take_metadata(OutFile const& file, struct stat const& old) {
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
        int const ignored = fchown(file.keep, old.st_uid, old.st_gid);
        (void)ignored; // only root may give a file away; the bits stay
    }
    fchmod(file.keep, old.st_mode & 07777);
}

// The directories of the outputs, each locked in turn, in an order every run
// shares, so that two runs commit one after the other and never deadlock.
// Closing a descriptor releases its lock. Only advisory, and only where the
// directory can be opened and locked; elsewhere the runs do not wait.
struct DirectoryLocks {
    std::vector<int> fds;
    DirectoryLocks() = default;
    DirectoryLocks(DirectoryLocks const&) = delete;
    DirectoryLocks& operator=(DirectoryLocks const&) = delete;
    ~DirectoryLocks() {
        for (int& fd : fds) close_fd(fd);
    }
};

void lock_directories(std::span<OutFile* const> files, DirectoryLocks& locks) {
    std::vector<std::pair<std::pair<dev_t, ino_t>, int>> dirs;
    for (OutFile const* f : files) {
        struct stat st;
        if (f->dir >= 0 && fstat(f->dir, &st) == 0)
            dirs.push_back({{st.st_dev, st.st_ino}, f->dir});
    }
    std::sort(dirs.begin(), dirs.end());
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (i > 0 && dirs[i].first == dirs[i - 1].first) continue;
        int fd = openat(dirs[i].second, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        // A commit takes milliseconds: a lock held for long is no run of
        // ours, and is not waited for beyond that.
        constexpr int tries = 1000;
        constexpr useconds_t pause_us = 10000;
        for (int t = 0; t < tries && flock(fd, LOCK_EX | LOCK_NB) != 0; ++t) usleep(pause_us);
        locks.fds.push_back(fd);
    }
}

bool exchange_unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

bool changed(OutFile& f) {
    f.reason = "it changed during the conversion";
    return false;
}

// Puts one closed output in place: exchanged with the file its name leads to
// now, or renamed into the name where it is free. The name is looked up
// again, as an open for writing would, and must still lead into the same
// directory under the same name, and the temporary file must be the one
// written.
bool place(OutFile& f) {
    Target now;
    resolve(f.path, false, now);
    if (now.error == ENOENT) return changed(f); // a link to nothing, where there was a file
    if (failed(now)) {
        take_failure(f, now);
        return false;
    }
    bool const replacing = now.fd >= 0;
    FileId temp;
    if ((replacing && !S_ISREG(now.st.st_mode)) || !same_directory(now.dir, f.dir) ||
        now.name != f.name || !id_at(f.dir, f.temp, temp) || temp != f.written)
        return changed(f);
    if (!replacing)
        fchmod(f.keep, new_file_mode());
    else if (f.placeholder_slot < 0)
        take_metadata(f, now.st);
    unsigned const how = replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (renameat2(f.dir, f.temp.c_str(), f.dir, f.name.c_str(), how) == 0) {
        if (!replacing) {
            f.placed = Placed::added;
            return true;
        }
        f.placed = Placed::exchanged;
        f.replaced = id_of(now.st);
        // The temporary name holds the earlier file now (or the empty
        // placeholder, which may still go).
        mark_pending(f.slot, f.placeholder_slot >= 0);
        mark_pending(f.placeholder_slot, false);
        FileId out;
        return (id_at(f.dir, f.temp, out) && out == f.replaced) || changed(f);
    }
    if (!exchange_unsupported(errno)) {
        f.error = errno;
        return false;
    }
    // A file system that cannot exchange names: the earlier file goes now.
    if (renameat(f.dir, f.temp.c_str(), f.dir, f.name.c_str()) != 0) {
        f.error = errno;
        return false;
    }
    f.placed = replacing ? Placed::renamed : Placed::added;
    return true;
}

// The temporary name holds nothing of this run's any more.
void forget_temporary(OutFile& f) {
    f.placed = Placed::not_yet;
    f.temp.clear();
    unregister_pending(f);
}

std::string in_dir(OutFile const& f, std::string const& name) {
    return (f.dir_name == "/" ? "" : f.dir_name) + "/" + name;
}

// Takes one output back out of its place; says what could not be undone.
std::string undo(OutFile& f) {
    switch (f.placed) {
    case Placed::not_yet:
        return {};
    case Placed::exchanged: {
        FileId here;
        if (!id_at(f.dir, f.name, here) || here != f.written) {
            // Another run's file took the place since: it stays, and the
            // earlier file it replaced goes.
            unlinkat(f.dir, f.temp.c_str(), 0);
            forget_temporary(f);
            return {};
        }
        if (renameat2(f.dir, f.temp.c_str(), f.dir, f.name.c_str(), RENAME_EXCHANGE) == 0) {
            f.placed = Placed::not_yet; // the new file is the temporary one again
            mark_pending(f.slot, true);
            mark_pending(f.placeholder_slot, true);
            return {};
        }
        // The earlier file stays under the temporary name, never to be removed.
        unregister_pending(f);
        return "; the earlier " + f.path + " could not be put back (" + std::strerror(errno) +
               ") and is kept as " + in_dir(f, f.temp);
    }
    case Placed::added: {
        FileId here;
        forget_temporary(f);
        if (id_at(f.dir, f.name, here) && here == f.written &&
            unlinkat(f.dir, f.name.c_str(), 0) != 0)
            return "; the new " + f.path + " could not be removed (" + std::strerror(errno) + ")";
        return {};
    }
    case Placed::renamed:
        forget_temporary(f);
        return "; the earlier " + f.path + " was already replaced";
    }
    return {};
}

// After a whole commit: the earlier files, now under the temporary names, go.
std::string settle(OutFile& f) {
    std::string warning;
    if (f.placed == Placed::exchanged && unlinkat(f.dir, f.temp.c_str(), 0) != 0)
        warning = "cannot remove the earlier " + f.path + ", kept as " + in_dir(f, f.temp) + ": " +
                  std::strerror(errno) + "\n";
    if (f.placed != Placed::not_yet) {
        forget_temporary(f);
        if (f.placeholder_slot >= 0) pending_used[f.placeholder_slot] = 0;
        f.placeholder_slot = -1;
    }
    return warning;
}
} // namespace

HeldSignals::HeldSignals() {
    sigset_t const held = stopping_set();
    sigprocmask(SIG_BLOCK, &held, &before);
}

HeldSignals::~HeldSignals() {
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool out_open(OutFile& file, std::string path) {
    file.path = std::move(path);
    Target t;
    resolve(file.path, true, t);
    if (failed(t)) {
        take_failure(file, t);
        return false;
    }
    if (t.fd >= 0 && !S_ISREG(t.st.st_mode)) {
        // A device or a pipe: there is nothing to replace.
        file.in_place = true;
        std::swap(file.fd, t.fd);
    } else {
        std::swap(file.dir, t.dir);
        file.dir_name = std::move(t.dir_name);
        file.name = std::move(t.name);
        if (t.created) {
            // The file the open made at the end of the link: removed again
            // unless the new one takes its place.
            file.placeholder = id_of(t.st);
            file.placeholder_slot = register_pending(file.dir, file.name);
        }
        t.held.reset();
        if (!open_temporary(file)) return false;
        // Until the commit settles them, the bits of the file to be replaced,
        // so that no one reads the new text who could not read the old.
        if (t.fd < 0)
            fchmod(file.fd, new_file_mode());
        else
            fchmod(file.fd, t.st.st_mode & 07777);
        struct stat st;
        if (fstat(file.fd, &st) == 0) file.written = id_of(st);
    }
    file.buffer = std::make_unique_for_overwrite<char[]>(out_buffer_size);
    return true;
}

void out_open_memory(OutFile& file, std::string name, std::string* memory) {
    file.path = std::move(name);
    file.memory = memory;
}

void out_write(OutFile& file, void const* bytes, size_t size) {
    if (file.error) return;
    if (file.memory) {
        file.memory->append(static_cast<char const*>(bytes), size);
        return;
    }
    if (file.used + size > out_buffer_size) flush(file);
    if (size >= out_buffer_size) {
        write_all(file, static_cast<char const*>(bytes), size);
        return;
    }
    std::memcpy(file.buffer.get() + file.used, bytes, size);
    file.used += size;
}

bool out_close(OutFile& file) {
    if (file.memory) return true;
    if (file.fd < 0) return false;
    flush(file);
    if (close(file.fd) != 0 && !file.error) file.error = errno;
    file.fd = -1;
    file.buffer.reset();
    return file.error == 0;
}

CommitResult out_commit_together(std::span<OutFile* const> files,
                                 volatile sig_atomic_t& committed) {
    DirectoryLocks locks;
    lock_directories(files, locks);
    HeldSignals const held;
    size_t done = 0;
    while (done < files.size() && (files[done]->in_place || place(*files[done]))) ++done;
    if (done < files.size()) {
        std::string message = out_failure(*files[done]);
        for (size_t i = done + 1; i-- > 0;) message += undo(*files[i]);
        return {false, message, {}};
    }
    committed = 1;
    std::string warning;
    for (OutFile* f : files) warning += settle(*f);
    return {true, {}, warning};
}

void out_discard(OutFile& file) {
    close_fd(file.fd);
    close_fd(file.keep);
    // An exchanged file's temporary name holds the earlier file.
    if (!file.temp.empty() && file.placed == Placed::not_yet)
        unlinkat(file.dir, file.temp.c_str(), 0);
    file.temp.clear();
    unregister_pending(file);
    if (file.placeholder_slot >= 0) {
        struct stat st;
        if (fstatat(file.dir, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            id_of(st) == file.placeholder && st.st_size == 0)
            unlinkat(file.dir, file.name.c_str(), 0);
        pending_used[file.placeholder_slot] = 0;
        file.placeholder_slot = -1;
    }
    close_fd(file.dir);
}

void out_discard_all_from_signal() {
    for (int i = 0; i < pending_slots; ++i)
        if (pending_used[i]) unlinkat(pending[i].dir, pending[i].name, 0);
}

std::string out_failure(OutFile const& file) {
    std::string const why = file.reason.empty() ? std::strerror(file.error) : file.reason;
    if (file.no_temp) return "cannot create a temporary file in " + file.dir_name + ": " + why;
    return "cannot write " + file.path + ": " + why;
}
