// SPDX-License-Identifier: MIT
// The bytes of one output on their way to its file: gathered a megabyte at a
// time and written with write(2), the first failure kept, so that a full disk
// or a failed close is reported rather than taken for success. Where the
// file comes from and how it takes its place is out_file.h's business.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

// What out_write gathers before writing; a piece of this size or more goes
// to the file as it is, without being copied.
inline constexpr size_t out_buffer_size = size_t{1} << 20;

struct OutBuffer {
    int fd = -1;
    std::unique_ptr<char[]> bytes; // out_buffer_size of them, while the file is open
    size_t used = 0;
    int error = 0; // errno of the first failure, 0 while all is well
    // The largest single write: a file that readers map is written in
    // mapped_file_piece (write_all.h), the others as they come.
    size_t piece = out_buffer_size;
    std::string* memory = nullptr; // when set, the bytes go here instead
};

// Starts writing to `fd`, which the buffer now owns.
void buffer_start(OutBuffer& b, int fd);

void buffer_write(OutBuffer& b, void const* bytes, size_t size);

// Writes what is gathered and closes the file; false when any write or the
// close failed (`error` says why).
[[nodiscard]] bool buffer_finish(OutBuffer& b);
