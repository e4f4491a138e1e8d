// SPDX-License-Identifier: MIT
#include "resident_pages.h"
#include "shelf_index.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Whether the mapped file at `path` is one this server reads answers from.
// Only those: a library's read-only pages may be relocated copies that
// would be lost.
bool answer_file(std::string_view path, std::string_view cache_dir) {
    for (std::string_view const end : {".ifo", ".idx", ".dict"})
        if (path.ends_with(end)) return true;
    return !cache_dir.empty() && path.size() > cache_dir.size() + 1 &&
           path.starts_with(cache_dir) && path[cache_dir.size()] == '/';
}

// Gives `advice` for every mapping release_dictionary_pages would release.
void advise_answer_files(std::string const& cache_dir, int advice) {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return;
    char line[4096 + 128];
    while (std::fgets(line, sizeof line, maps)) {
        uintptr_t start = 0, end = 0;
        char perms[8] = {};
        int path_at = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s %*s %*s %*s %n", &start, &end, perms,
                        &path_at) < 3 ||
            path_at == 0)
            continue;
        std::string_view path(line + path_at);
        while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.remove_suffix(1);
        // Read-only mappings of files alone: nothing here was ever written.
        if (perms[0] != 'r' || perms[1] != '-' || perms[2] != '-' || !path.starts_with('/'))
            continue;
        if (!answer_file(path, cache_dir)) continue;
        (void)madvise(reinterpret_cast<void*>(start), end - start, advice);
    }
    std::fclose(maps);
}

} // namespace

void release_dictionary_pages(std::string const& cache_dir) {
    advise_answer_files(cache_dir, MADV_DONTNEED);
}

void read_dictionaries_at_random(std::string const& cache_dir) {
    advise_answer_files(cache_dir, MADV_RANDOM);
}

void bound_resident_pages(std::string const& cache_dir) {
    if (mapped_resident_bytes() > resident_file_pages_kept) release_dictionary_pages(cache_dir);
}
