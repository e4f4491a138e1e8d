#include "out_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr size_t out_buffer_size = size_t{1} << 20;

// Names of the temporary files still to be removed should a signal stop the
// run: fixed storage, so that the handler needs no allocation. A run has four
// outputs; the rest is room to spare.
constexpr int pending_slots = 8;
char pending_names[pending_slots][PATH_MAX];
volatile sig_atomic_t pending_used[pending_slots];

int const stopping_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t stopping_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int const s : stopping_signals) sigaddset(&set, s);
    return set;
}

int register_pending(std::string const& name) {
    if (name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < pending_slots; ++i) {
        if (pending_used[i]) continue;
        std::memcpy(pending_names[i], name.c_str(), name.size() + 1);
        pending_used[i] = 1;
        return i;
    }
    return -1;
}

void unregister_pending(OutFile& file) {
    if (file.slot >= 0) pending_used[file.slot] = 0;
    file.slot = -1;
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

// Follows symbolic links to the name that will be replaced; a link to a
// missing file gives that missing file's name. False (ELOOP) for a loop.
bool follow_links(std::string& path) {
    constexpr int most_links = 40; // as the kernel allows
    for (int i = 0; i < most_links; ++i) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string link(PATH_MAX, '\0');
        ssize_t const n = readlink(path.c_str(), link.data(), link.size());
        if (n <= 0) return true;
        link.resize(static_cast<size_t>(n));
        size_t const slash = path.rfind('/');
        path = link.starts_with('/') || slash == std::string::npos
                   ? link
                   : path.substr(0, slash + 1) + link;
    }
    return false;
}

// The directory `dir` ("" for the working one, else ending in '/'), as a
// whole path where it can be found, so that the message says which it is.
std::string directory_name(std::string const& dir) {
    std::string const given = dir.empty()      ? "."
                              : dir.size() > 1 ? dir.substr(0, dir.size() - 1)
                                               : dir;
    char* const whole = realpath(given.c_str(), nullptr);
    if (!whole) return given;
    std::string name = whole;
    std::free(whole);
    return name;
}

mode_t new_file_mode() {
    mode_t const mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Creates the temporary file beside `file.target`, with the metadata the
// file it replaces has (or a new file would get).
bool open_temporary(OutFile& file, struct stat const* existing) {
    size_t const slash = file.target.rfind('/');
    std::string const dir = slash == std::string::npos ? "" : file.target.substr(0, slash + 1);
    std::string const name =
        slash == std::string::npos ? file.target : file.target.substr(slash + 1);
    std::string temp = dir + "." + name + ".XXXXXX";
    int fd, saved;
    {
        // A signal between creating the file and noting its name would leave it.
        HeldSignals const held;
        fd = mkostemp(temp.data(), O_CLOEXEC);
        saved = errno;
        if (fd >= 0) {
            file.slot = register_pending(temp);
            if (file.slot < 0) unlink(temp.c_str());
        }
    }
    if (fd < 0 || file.slot < 0) {
        if (fd >= 0) close(fd);
        file.error = fd < 0 ? saved : ENAMETOOLONG;
        file.no_temp_in = directory_name(dir);
        return false;
    }
    file.fd = fd;
    file.temp = std::move(temp);
    if (existing) {
        if (existing->st_uid != geteuid() || existing->st_gid != getegid()) {
            int const ignored = fchown(fd, existing->st_uid, existing->st_gid);
            (void)ignored; // only root may give a file away; the bits stay
        }
        fchmod(fd, existing->st_mode & 07777);
    } else {
        fchmod(fd, new_file_mode());
    }
    return true;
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
    file.target = file.path;
    if (!follow_links(file.target)) {
        file.error = ELOOP;
        return false;
    }
    struct stat st;
    bool const exists = stat(file.target.c_str(), &st) == 0;
    // A file the user may not write stays as it is, as writing in place
    // would have left it.
    if (exists && S_ISREG(st.st_mode) && access(file.target.c_str(), W_OK) != 0) {
        file.error = errno;
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        file.fd = open(file.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (file.fd < 0) {
            file.error = errno;
            return false;
        }
    } else if (!open_temporary(file, exists ? &st : nullptr)) {
        return false;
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

std::string const& out_written_name(OutFile const& file) {
    return file.temp.empty() ? file.target : file.temp;
}

bool out_commit(OutFile& file) {
    if (file.temp.empty()) return file.error == 0;
    if (rename(file.temp.c_str(), file.target.c_str()) != 0) {
        file.error = errno;
        return false;
    }
    unregister_pending(file);
    file.temp.clear();
    return true;
}

void out_discard(OutFile& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    if (!file.temp.empty()) unlink(file.temp.c_str());
    file.temp.clear();
    unregister_pending(file);
}

void out_discard_all_from_signal() {
    for (int i = 0; i < pending_slots; ++i)
        if (pending_used[i]) unlink(pending_names[i]);
}

std::string out_failure(OutFile const& file) {
    if (!file.no_temp_in.empty())
        return "cannot create a temporary file in " + file.no_temp_in + ": " +
               std::strerror(file.error);
    return "cannot write " + file.path + ": " + std::strerror(file.error);
}
