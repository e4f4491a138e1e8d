// SPDX-License-Identifier: MIT
// Preloaded into the converter by the failure tests to make its source
// shrink at a chosen moment: LEXALOOM_SHIM_SHRINK names the file, and
// LEXALOOM_SHIM_WHEN says when it loses its second half: "open" (between
// the size query and the read), "map" (once it is mapped, while it is read)
// or "read" (at its first pread, for readers that read it in pieces).
// LEXALOOM_SHIM_HIDE names a file whose status query always fails.
// LEXALOOM_SHIM_FULL_AFTER=N: writes to files fail with ENOSPC once N bytes
// have been written to files in all.
// LEXALOOM_SHIM_FAIL_RENAME=N: the Nth call of renameat2 fails with EIO (the
// later ones, which undo the earlier, succeed).
// LEXALOOM_SHIM_AT_LOCK: what another user does in the working directory
// just before the commit (at the first flock): "temp_to_link=PATH" moves the
// index's temporary file away and leaves a link to PATH in its place;
// "link=NAME=PATH" makes NAME a link to PATH.
// LEXALOOM_SHIM_SLOW_RENAME=MS: every rename first waits up to MS
// milliseconds, a random time, so that the renames of runs started together
// overlap and interleave.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string mapped_path;
int read_fd = -1; // opened from the file that shrinks at its first pread

bool is_target(char const* path) {
    char const* target = std::getenv("LEXALOOM_SHIM_SHRINK");
    return target && path && std::strcmp(path, target) == 0;
}

bool when(char const* moment) {
    char const* w = std::getenv("LEXALOOM_SHIM_WHEN");
    return w && std::strcmp(w, moment) == 0;
}

void shrink(char const* path) {
    struct stat st;
    if (stat(path, &st) == 0) {
        int const ignored = truncate(path, st.st_size / 2);
        (void)ignored;
    }
}

template <class Fn> Fn next(char const* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int open_with(char const* name, char const* path, int flags, va_list args) {
    mode_t const mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    if (is_target(path)) {
        if (when("open")) shrink(path);
        if (when("map")) mapped_path = path;
    }
    int const fd = next<int (*)(char const*, int, ...)>(name)(path, flags, mode);
    if (fd >= 0 && is_target(path) && when("read")) read_fd = fd;
    return fd;
}
} // namespace

extern "C" int open(char const* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int const fd = open_with("open", path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int open64(char const* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int const fd = open_with("open64", path, flags, args);
    va_end(args);
    return fd;
}

extern "C" void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    void* const p = next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap")(addr, length, prot,
                                                                                 flags, fd, offset);
    if (p != MAP_FAILED && fd >= 0 && !mapped_path.empty()) {
        shrink(mapped_path.c_str());
        mapped_path.clear();
    }
    return p;
}

namespace {
// The file itself, or a temporary file written in its place (".NAME.XXXXXX").
bool is_hidden(char const* path) {
    char const* hidden = std::getenv("LEXALOOM_SHIM_HIDE");
    if (!hidden) return false;
    char const* slash = std::strrchr(path, '/');
    std::string const name = slash ? slash + 1 : path;
    return name == hidden || name.starts_with("." + std::string(hidden) + ".");
}
} // namespace

extern "C" int stat(char const* path, struct stat* st) {
    if (is_hidden(path)) {
        errno = ENOENT;
        return -1;
    }
    return next<int (*)(char const*, struct stat*)>("stat")(path, st);
}

extern "C" int fstatat(int dir, char const* path, struct stat* st, int flags) {
    if (is_hidden(path)) {
        errno = ENOENT;
        return -1;
    }
    return next<int (*)(int, char const*, struct stat*, int)>("fstatat")(dir, path, st, flags);
}

namespace {
int renames = 0;

void wait_before_rename() {
    if (char const* ms = std::getenv("LEXALOOM_SHIM_SLOW_RENAME")) {
        static unsigned seed = static_cast<unsigned>(getpid());
        usleep(static_cast<useconds_t>(rand_r(&seed) % (std::atoi(ms) * 1000 + 1)));
    }
}
} // namespace

extern "C" int rename(char const* from, char const* to) {
    wait_before_rename();
    return next<int (*)(char const*, char const*)>("rename")(from, to);
}

extern "C" int renameat2(int from_dir, char const* from, int to_dir, char const* to,
                         unsigned flags) {
    wait_before_rename();
    char const* fail = std::getenv("LEXALOOM_SHIM_FAIL_RENAME");
    if (fail && ++renames == std::atoi(fail)) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(int, char const*, int, char const*, unsigned)>("renameat2")(
        from_dir, from, to_dir, to, flags);
}

namespace {
long long written_to_files = 0;
}

extern "C" ssize_t write(int fd, void const* bytes, size_t size) {
    auto const real = next<ssize_t (*)(int, void const*, size_t)>("write");
    char const* limit = std::getenv("LEXALOOM_SHIM_FULL_AFTER");
    if (limit && fd > STDERR_FILENO) {
        long long const room = std::atoll(limit) - written_to_files;
        if (room <= 0) {
            errno = ENOSPC;
            return -1;
        }
        if (static_cast<long long>(size) > room) size = static_cast<size_t>(room);
        ssize_t const n = real(fd, bytes, size);
        if (n > 0) written_to_files += n;
        return n;
    }
    return real(fd, bytes, size);
}

namespace {
void shrink_before_read(int fd) {
    if (fd < 0 || fd != read_fd) return;
    read_fd = -1;
    // The reader's descriptor is read-only: the file is cut by its name.
    if (char const* target = std::getenv("LEXALOOM_SHIM_SHRINK")) shrink(target);
}
} // namespace

extern "C" ssize_t pread(int fd, void* bytes, size_t size, off_t offset) {
    shrink_before_read(fd);
    return next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, bytes, size, offset);
}

extern "C" ssize_t pread64(int fd, void* bytes, size_t size, off_t offset) {
    shrink_before_read(fd);
    return next<ssize_t (*)(int, void*, size_t, off_t)>("pread64")(fd, bytes, size, offset);
}

extern "C" void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return mmap(addr, length, prot, flags, fd, offset);
}

namespace {
void meddle(std::string const& plan) {
    if (plan.starts_with("temp_to_link=")) {
        std::string const target = plan.substr(plan.find('=') + 1);
        if (DIR* dir = opendir(".")) {
            while (dirent const* e = readdir(dir)) {
                std::string const name = e->d_name;
                if (!name.starts_with(".s.idx.")) continue;
                if (::rename(name.c_str(), "stolen") == 0) symlink(target.c_str(), name.c_str());
                break;
            }
            closedir(dir);
        }
    } else if (plan.starts_with("link=")) {
        size_t const second = plan.find('=', 5);
        std::string const name = plan.substr(5, second - 5);
        unlink(name.c_str());
        symlink(plan.substr(second + 1).c_str(), name.c_str());
    }
}
} // namespace

extern "C" int flock(int fd, int operation) {
    static bool done = false;
    if (char const* plan = std::getenv("LEXALOOM_SHIM_AT_LOCK"); plan && !done) {
        done = true;
        meddle(plan);
    }
    return next<int (*)(int, int)>("flock")(fd, operation);
}
