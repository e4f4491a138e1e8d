// SPDX-License-Identifier: MIT
#include "media_file.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Pairs a lowercase file-name ending with the content type sent for a file that has it.
struct Ending {
    char const* ending;
    char const* type;
};

// Searched in order, first match wins; each ending is written in lowercase because only the name's
// letters are folded when compared.
constexpr Ending media_types[] = {
    {".wav", "audio/wav"},   {".mp3", "audio/mpeg"},  {".ogg", "audio/ogg"}, {".oga", "audio/ogg"},
    {".opus", "audio/ogg"},  {".flac", "audio/flac"}, {".m4a", "audio/mp4"}, {".png", "image/png"},
    {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".bmp", "image/bmp"},
    {".webp", "image/webp"},
};

// Compares the last bytes of `name` to `ending`, turning only ASCII capitals in the name to
// lowercase, so "Photo.JPG" matches ".jpg"; any other byte must match exactly.
bool ends_with_ascii_folded(std::string_view name, std::string_view ending) {
    if (name.size() < ending.size()) return false;
    std::string_view const tail = name.substr(name.size() - ending.size());
    for (size_t i = 0; i < ending.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}

// Opens `name` beneath `dir`: openat2 keeps every step inside it and
// follows no link at all; where the kernel has no openat2, only a name
// without a slash is taken, opened without following a link.
int open_beneath(int dir, std::string const& name) {
    open_how how{};
    how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // openat2 is called through syscall, giving -1 and errno on failure; only ENOSYS (no openat2
    // in this kernel) leads to the fallback, and any other failure, such as a link or a step
    // outside `dir`, is returned as it is.
    long const fd = syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    // EACCES is set so that read_media answers refused, not not_found, for a name the fallback
    // will not open.
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        errno = EACCES;
        return -1;
    }
    return openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

} // namespace

char const* media_content_type(std::string_view name) {
    for (Ending const& e : media_types)
        if (ends_with_ascii_folded(name, e.ending)) return e.type;
    return nullptr;
}

MediaResult read_media(std::string const& folder, std::string_view name, MediaFile& out) {
    char const* type = media_content_type(name);
    // The ending is checked before anything is opened; a name with an embedded NUL is refused
    // because the C string passed to the kernel would end early.
    if (name.empty() || name.find('\0') != name.npos || name[0] == '/' || !type)
        return MediaResult::refused;
    int const dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return MediaResult::not_found;
    int const fd = open_beneath(dir, std::string(name));
    // errno is saved before close can change it: ENOENT becomes not_found, and every other failure
    // becomes refused.
    int const why = errno;
    close(dir);
    if (fd < 0) return why == ENOENT ? MediaResult::not_found : MediaResult::refused;
    struct stat st;
    MediaResult result = MediaResult::ok;
    // Only a regular file is read; O_NONBLOCK on the open keeps a FIFO from blocking before it is
    // refused here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = MediaResult::refused;
    } else if (static_cast<size_t>(st.st_size) > largest_media) {
        result = MediaResult::too_large;
    } else {
        out.bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // Reads until the buffer is full, retrying after EINTR; a file that shrank after fstat
        // stops at end of file, and the buffer is cut to what was read.
        while (got < out.bytes.size()) {
            ssize_t const n = read(fd, out.bytes.data() + got, out.bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        out.bytes.resize(got);
        out.content_type = type;
    }
    close(fd);
    return result;
}
