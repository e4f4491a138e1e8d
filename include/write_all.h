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
