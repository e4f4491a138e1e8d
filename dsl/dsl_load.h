// SPDX-License-Identifier: MIT
// Finding and loading the source: the name rules, the whole file in memory
// (mapped, or read as a stream), decompression of .dsl.dz and decoding of
// UTF-8 and code-page sources into UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "status.h"

// The output base name: the path without its ".dsl" (or ".dsl.dz") ending,
// directories kept. Nothing when the path is no longer than the ending or
// does not end in it (compared byte by byte, lower case).
std::optional<std::string> dsl_base_name(std::string_view path);

// Memory that holds a source, mapped privately so that read pages can be
// given back while the rest is still being read. A source file mapped as it
// is keeps its descriptor open in `fd` for as long as the mapping lives, so
// that a fault while reading it can be explained (dsl_mapped_source_shrank).
struct SourceBuffer {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    int fd = -1;

    SourceBuffer() = default;
    SourceBuffer(SourceBuffer const&) = delete;
    SourceBuffer& operator=(SourceBuffer const&) = delete;
    ~SourceBuffer();
};

// Loads the file at `path` into `buffer` as UTF-16 text: the raw bytes, or
// for a ".dsl.dz" path the decompressed ones. A source that is not UTF-16 is
// decoded to UTF-16LE with a byte-order mark: from UTF-8, or from the code
// page its header declares (see dsl_source_text); the encoding, and any
// bytes that became U+FFFD, are traced. `source_missing` when there is no
// such file (ENOENT, or ENOTDIR for a directory part that is none); `failed`,
// with a message naming the path, when it cannot be opened or read in full,
// or does not decompress.
[[nodiscard]] Status dsl_load_source(char const* path, SourceBuffer& buffer);

// For a SIGBUS handler: whether the source file mapped now is shorter than
// it was when mapped, which tells a file that shrank while it was read from
// one that could not be read (an I/O error). False when no file is mapped.
// Async-signal-safe.
bool dsl_mapped_source_shrank();

// Gives back the whole pages of a source buffer in [from, upto), `from` being
// where the last call ended (0 at first); they read as zero afterwards.
// Returns where this call ended: `upto` rounded down to a page.
size_t dsl_source_discard(uint8_t const* data, size_t from, size_t upto);

// Maps the pages of [from, from + length) of a source buffer of `size` bytes
// in one go, ahead of the reader, rather than one fault at a time. Only a
// hint: nothing happens where the system cannot do it.
void dsl_source_prefetch(uint8_t const* data, size_t size, size_t from, size_t length);
