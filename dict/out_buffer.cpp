// SPDX-License-Identifier: MIT
#include "out_buffer.h"
#include "write_all.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
// Returns 0 or the failure's error number. The bytes go in chunks only when they are longer than
// `piece`.
int write_out(OutBuffer const& b, std::string_view bytes) {
    return b.piece < bytes.size() ? write_all_in_pieces(b.fd, bytes, b.piece)
                                  : write_all(b.fd, bytes);
}

// Once an error is kept, later gathered bytes are dropped unwritten. `used` still returns to 0 so
// the buffer can take more.
void flush(OutBuffer& b) {
    if (!b.error) b.error = write_out(b, {b.bytes.get(), b.used});
    b.used = 0;
}
} // namespace

void buffer_start(OutBuffer& b, int fd) {
    b.fd = fd;
    b.bytes = std::make_unique_for_overwrite<char[]>(out_buffer_size);
    b.used = 0;
}

void buffer_write(OutBuffer& b, void const* bytes, size_t size) {
    if (b.error) return;
    if (b.memory) {
        b.memory->append(static_cast<char const*>(bytes), size);
        return;
    }
    // Flushing first keeps the bytes in order. A write of out_buffer_size or more then goes
    // straight to the file.
    if (b.used + size > out_buffer_size) flush(b);
    if (size >= out_buffer_size) {
        if (!b.error) b.error = write_out(b, {static_cast<char const*>(bytes), size});
        return;
    }
    std::memcpy(b.bytes.get() + b.used, bytes, size);
    b.used += size;
}

bool buffer_finish(OutBuffer& b) {
    if (b.memory) return true;
    // Returns false for a buffer never started or already finished. A close failure is kept only
    // when no earlier error was.
    if (b.fd < 0) return false;
    flush(b);
    if (close(b.fd) != 0 && !b.error) b.error = errno;
    b.fd = -1;
    b.bytes.reset();
    return b.error == 0;
}
