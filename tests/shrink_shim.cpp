// Preloaded into the converter by the failure tests to make its source
// shrink at a chosen moment: LEXALOOM_SHIM_SHRINK names the file, and
// LEXALOOM_SHIM_WHEN says when it loses its second half: "open" (between
// the size query and the read) or "map" (once it is mapped, while it is read).
// LEXALOOM_SHIM_HIDE names a file whose status query always fails.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string mapped_path;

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
    return next<int (*)(char const*, int, ...)>(name)(path, flags, mode);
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

extern "C" int stat(char const* path, struct stat* st) {
    char const* hidden = std::getenv("LEXALOOM_SHIM_HIDE");
    if (hidden && std::strcmp(path, hidden) == 0) {
        errno = ENOENT;
        return -1;
    }
    return next<int (*)(char const*, struct stat*)>("stat")(path, st);
}

extern "C" void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return mmap(addr, length, prot, flags, fd, offset);
}
