#include "out_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr size_t out_buffer_size = size_t{1} << 20;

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
} // namespace

bool out_open(OutFile& file, std::string path) {
    file.path = std::move(path);
    file.fd = open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) {
        file.error = errno;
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
    if (file.fd >= 0 && close(file.fd) != 0 && !file.error) file.error = errno;
    file.fd = -1;
    file.buffer.reset();
    return file.error == 0;
}

std::string out_failure(OutFile const& file) {
    return "cannot write " + file.path + ": " + std::strerror(file.error);
}
