// SPDX-License-Identifier: MIT
// The one loop that writes a whole buffer to a descriptor, again after an
// interrupted or partial write.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <unistd.h>

// 0 once every byte of `bytes` is written, else the errno of the failure
// (EIO for a write that wrote nothing without saying why).
inline int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t const n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// The largest write to a file that readers map and read here and there.
// The page cache keeps a file in pieces (folios) the size of the writes
// that made it, and a page fault maps the whole piece the page lies in:
// a file written a megabyte at a time would make each record read count a
// megabyte (up to 2 MB) in the reader's resident memory.
inline constexpr size_t mapped_file_piece = size_t{64} << 10;

// write_all, in writes of at most `piece` bytes.
inline int write_all_in_pieces(int fd, std::string_view bytes, size_t piece = mapped_file_piece) {
    while (!bytes.empty()) {
        size_t const n = bytes.size() < piece ? bytes.size() : piece;
        if (int const error = write_all(fd, bytes.substr(0, n))) return error;
        bytes.remove_prefix(n);
    }
    return 0;
}
