// Buffered output files that remember their first failure, so a full disk or
// a failed close is reported rather than taken for success.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct OutFile {
    int fd = -1;
    std::string path;
    std::unique_ptr<char[]> buffer;
    size_t used = 0;
    int error = 0;                 // errno of the first failure, 0 while all is well
    std::string* memory = nullptr; // when set, the bytes go here instead
};

// Creates or truncates `path` for writing. False (with `error` set) when the
// file cannot be created.
[[nodiscard]] bool out_open(OutFile& file, std::string path);

// An output that collects its bytes in `memory` (for tests and fuzzing).
void out_open_memory(OutFile& file, std::string name, std::string* memory);

void out_write(OutFile& file, void const* bytes, size_t size);

// Writes what is buffered and closes the file. False when any write, the
// flush or the close failed.
[[nodiscard]] bool out_close(OutFile& file);

// "cannot write PATH: REASON", for a file whose `error` is set.
std::string out_failure(OutFile const& file);
