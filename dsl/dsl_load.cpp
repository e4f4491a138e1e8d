// SPDX-License-Identifier: MIT
#include "dsl_load.h"
#include "terminal_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "dsl_text.h"
#include "dsl_trace.h"
#include "entry.h"

namespace {
constexpr std::string_view plain_ending = ".dsl";
constexpr std::string_view compressed_ending = ".dsl.dz";

bool has_ending(std::string_view path, std::string_view ending) {
    return path.size() > ending.size() && path.ends_with(ending);
}

// The source file mapped now, for dsl_mapped_source_shrank: written before
// the mapping is read, read by a signal handler on the same thread.
std::atomic<int> mapped_fd{-1};
std::atomic<uint64_t> mapped_size{0};

bool buffer_reserve(SourceBuffer& buffer, size_t capacity) {
    if (capacity <= buffer.capacity) return true;
    void* p;
    if (buffer.data)
        p = mremap(buffer.data, buffer.capacity, capacity, MREMAP_MAYMOVE);
    else
        p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    buffer.data = static_cast<uint8_t*>(p);
    buffer.capacity = capacity;
    return true;
}

void buffer_release(SourceBuffer& buffer) {
    if (buffer.data) munmap(buffer.data, buffer.capacity);
    if (buffer.fd >= 0) {
        if (mapped_fd == buffer.fd) mapped_fd = -1;
        close(buffer.fd);
    }
    buffer.data = nullptr;
    buffer.size = buffer.capacity = 0;
    buffer.fd = -1;
}

void buffer_swap(SourceBuffer& a, SourceBuffer& b) {
    std::swap(a.data, b.data);
    std::swap(a.size, b.size);
    std::swap(a.capacity, b.capacity);
    std::swap(a.fd, b.fd);
}

Status failure(char const* path, std::string const& reason) {
    return {StatusCode::failed, Part::source,
            "cannot read " + printable(path, printable_whole) + ": " + reason};
}

// A stream has no size to go by, so the buffer grows as it fills: the
// mapping moves rather than being copied, and pages not yet read into are
// not backed by memory.
constexpr size_t first_stream_capacity = size_t{1} << 20;
constexpr size_t read_step = size_t{1} << 30;

// A stream is read up to a bound, past which it is refused: what a
// dictionary can hold (a data file of at most 4 GiB - 1 bytes; a source
// longer than that would not convert on most machines anyway), or half of
// the machine's memory where that is less, as converting takes about the
// source's size again and a device such as /dev/zero never ends.
struct StreamBound {
    size_t bytes;
    char const* what; // which of the two it is, for the message
};

StreamBound stream_bound() {
    StreamBound const format{static_cast<size_t>(max_data_file_size),
                             "the most a dictionary's data file holds"};
    long const pages = sysconf(_SC_PHYS_PAGES);
    long const page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return format;
    size_t const half = static_cast<size_t>(pages) / 2 * static_cast<size_t>(page);
    return half < format.bytes ? StreamBound{half, "half of the memory"} : format;
}

size_t next_capacity(size_t capacity, size_t limit) {
    return std::min(limit, std::max(first_stream_capacity, capacity * 2));
}

// At the limit, one more byte tells a stream that ends there from one that
// goes on.
Status end_at_limit(int fd, char const* path, StreamBound bound) {
    uint8_t probe;
    ssize_t n;
    do n = read(fd, &probe, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0) return failure(path, std::strerror(errno));
    if (n == 0) return {};
    return failure(path, "no end within " + std::to_string(bound.bytes) + " bytes, " + bound.what);
}

// Reads until the end, whatever the descriptor reports as its size.
Status read_stream(int fd, char const* path, SourceBuffer& buffer) {
    StreamBound const bound = stream_bound();
    size_t const limit = bound.bytes;
    for (;;) {
        if (buffer.size == buffer.capacity) {
            if (buffer.size >= limit) return end_at_limit(fd, path, bound);
            if (!buffer_reserve(buffer, next_capacity(buffer.capacity, limit)))
                return failure(path, std::strerror(ENOMEM));
        }
        size_t const room = std::min(buffer.capacity - buffer.size, read_step);
        ssize_t const n = read(fd, buffer.data + buffer.size, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(path, std::strerror(errno));
        if (n == 0) return {};
        buffer.size += static_cast<size_t>(n);
    }
}

// A regular file is mapped rather than copied: no copy, and no page to
// clear. Should it shrink, or a block of it fail, while it is read, the
// reader gets SIGBUS, which the program turns into a failure (see app/); the
// descriptor stays open so that the handler can tell the two apart. A file
// the system cannot map is read instead. Takes `fd` over.
Status map_source_file(int fd, char const* path, uint64_t expected, SourceBuffer& buffer) {
    void* const p = mmap(nullptr, expected, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        Status const read = read_stream(fd, path, buffer);
        close(fd);
        return read;
    }
    madvise(p, expected, MADV_SEQUENTIAL);
    buffer.data = static_cast<uint8_t*>(p);
    buffer.size = buffer.capacity = expected;
    buffer.fd = fd;
    mapped_size = expected;
    mapped_fd = fd;
    return {};
}

// What the descriptor of the opened source leads to decides how it is read,
// so that nothing can be swapped in between a look at the name and the read.
// A regular file with a size is mapped; everything else (a pipe, a device, a
// /proc file that reports no size) is read as a stream. Takes `fd` over.
Status read_whole_file(int fd, char const* path, SourceBuffer& buffer) {
    struct stat st;
    Status result;
    if (fstat(fd, &st) != 0)
        result = failure(path, std::strerror(errno));
    else if (S_ISDIR(st.st_mode))
        result = failure(path, std::strerror(EISDIR));
    else if (S_ISREG(st.st_mode) && st.st_size > 0)
        return map_source_file(fd, path, static_cast<uint64_t>(st.st_size), buffer);
    else
        result = read_stream(fd, path, buffer);
    close(fd);
    return result;
}

// A gzip file of one or more members (dictzip writes one).
Status inflate_gzip(char const* path, SourceBuffer const& packed, SourceBuffer& out) {
    if (packed.size == 0) return failure(path, "not a gzip file (empty)");
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return failure(path, "zlib cannot start");
    size_t in_done = 0;
    // What a small file can unpack to is bounded as a stream is, so that a
    // file made to unpack without end fails with a message, not the machine.
    StreamBound const bound = stream_bound();
    size_t const limit = bound.bytes;
    size_t capacity = std::min(limit, std::max<size_t>(packed.size * 4, size_t{1} << 20));
    Status result{};
    for (;;) {
        if (out.size == out.capacity && out.capacity >= limit) {
            result = failure(path, "it unpacks to more than " + std::to_string(limit) + " bytes, " +
                                       bound.what);
            break;
        }
        if (out.size == out.capacity &&
            !buffer_reserve(out, std::min(limit, std::max(capacity, out.capacity * 2)))) {
            result = failure(path, std::strerror(ENOMEM));
            break;
        }
        constexpr size_t step = size_t{1} << 30; // zlib counts in 32 bits
        size_t const in_now = std::min(packed.size - in_done, step);
        size_t const out_now = std::min(out.capacity - out.size, step);
        zs.next_in = packed.data + in_done;
        zs.avail_in = static_cast<uInt>(in_now);
        zs.next_out = out.data + out.size;
        zs.avail_out = static_cast<uInt>(out_now);
        int const r = inflate(&zs, Z_NO_FLUSH);
        in_done += in_now - zs.avail_in;
        out.size += out_now - zs.avail_out;
        if (r == Z_STREAM_END) {
            if (in_done == packed.size) break;
            inflateReset(&zs);
            continue;
        }
        if (r == Z_OK) continue;
        if (r == Z_BUF_ERROR && in_done == packed.size) {
            result = failure(path, "the compressed data is truncated");
            break;
        }
        if (r == Z_BUF_ERROR) continue;
        result = failure(path, std::string("the compressed data is corrupt (") +
                                   (zs.msg ? zs.msg : "zlib error") + ")");
        break;
    }
    inflateEnd(&zs);
    return result;
}

// Line numbers count LF bytes, which every encoding read here shares with
// ASCII.
size_t line_of(uint8_t const* data, size_t offset) {
    return 1 + static_cast<size_t>(std::count(data, data + offset, uint8_t{'\n'}));
}

Status decode_utf8_source(char const* path, SourceBuffer& buffer) {
    SourceBuffer decoded;
    if (!buffer_reserve(decoded, 2 + 2 * buffer.size)) return failure(path, std::strerror(ENOMEM));
    Decoded const d = dsl_decode_utf8(buffer.data, buffer.size, decoded.data);
    decoded.size = d.bytes;
    trace_encoding("UTF-8");
    if (d.replaced) trace_invalid_utf8(path, d.replaced, line_of(buffer.data, d.first_replaced));
    buffer_swap(buffer, decoded);
    return {};
}

Status decode_code_page_source(char const* path, char const* charset, SourceBuffer& buffer) {
    CodePage page;
    if (!dsl_code_page_table(charset, page))
        return failure(path, std::string("the system cannot convert from ") + charset);
    SourceBuffer decoded;
    if (!buffer_reserve(decoded, 2 + 2 * buffer.size)) return failure(path, std::strerror(ENOMEM));
    Decoded const d = dsl_decode_code_page(buffer.data, buffer.size, page, decoded.data);
    decoded.size = d.bytes;
    trace_encoding(charset);
    if (d.replaced)
        trace_undefined_in_code_page(path, charset, d.replaced,
                                     line_of(buffer.data, d.first_replaced));
    buffer_swap(buffer, decoded);
    return {};
}

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\r";
    size_t const first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The value of a #SOURCE_CODE_PAGE line among the header lines (those that
// open the source with '#'), quoted or not; empty when there is none. The
// header is ASCII in every code page, so the bytes are read as they are.
std::string_view declared_code_page(uint8_t const* data, size_t size) {
    constexpr std::string_view key = "#SOURCE_CODE_PAGE";
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    for (size_t at = 0; at < text.size() && text[at] == '#';) {
        size_t const lf = std::min(text.find('\n', at), text.size());
        std::string_view const line = text.substr(at, lf - at);
        if (line.starts_with(key)) {
            std::string_view value = trimmed(line.substr(key.size()));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        at = lf + 1;
    }
    return {};
}

// A source that cannot be UTF-16 and is not valid UTF-8 is read in the code
// page its header declares, and otherwise as UTF-8 with replacements: a
// valid UTF-8 source stays UTF-8 whatever it declares.
Status decode_source(char const* path, SourceBuffer& buffer) {
    switch (dsl_source_text(buffer.data, buffer.size)) {
    case SourceText::utf16:
        return {};
    case SourceText::utf8:
        return decode_utf8_source(path, buffer);
    case SourceText::not_utf8:
        break;
    }
    char const* const charset = dsl_code_page_charset(declared_code_page(buffer.data, buffer.size));
    return charset ? decode_code_page_source(path, charset, buffer)
                   : decode_utf8_source(path, buffer);
}
} // namespace

SourceBuffer::~SourceBuffer() {
    buffer_release(*this);
}

std::optional<std::string> dsl_base_name(std::string_view path) {
    for (std::string_view ending : {compressed_ending, plain_ending})
        if (has_ending(path, ending))
            return std::string(path.substr(0, path.size() - ending.size()));
    return std::nullopt;
}

Status dsl_load_source(char const* path, SourceBuffer& buffer) {
    // Without O_NONBLOCK: a FIFO waits for its writer, as it would for cat.
    int const fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
        return {StatusCode::source_missing, Part::source};
    if (fd < 0) return failure(path, std::strerror(errno));
    Status loaded = read_whole_file(fd, path, buffer);
    if (!status_ok(loaded)) return loaded;
    if (has_ending(path, compressed_ending)) {
        SourceBuffer plain;
        loaded = inflate_gzip(path, buffer, plain);
        if (!status_ok(loaded)) return loaded;
        buffer_swap(buffer, plain);
    }
    return decode_source(path, buffer);
}

bool dsl_mapped_source_shrank() {
    int const fd = mapped_fd;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    return static_cast<uint64_t>(st.st_size) < mapped_size;
}

void dsl_source_prefetch(uint8_t const* data, size_t size, size_t from, size_t length) {
#if defined(MADV_POPULATE_READ)
    size_t const page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t const first = from / page * page;
    size_t const last = std::min(size, from + length);
    if (last > first) madvise(const_cast<uint8_t*>(data) + first, last - first, MADV_POPULATE_READ);
#else
    (void)data, (void)size, (void)from, (void)length;
#endif
}

size_t dsl_source_discard(uint8_t const* data, size_t from, size_t upto) {
    size_t const page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t const whole = upto / page * page;
    if (whole > from) madvise(const_cast<uint8_t*>(data) + from, whole - from, MADV_DONTNEED);
    return std::max(from, whole);
}
