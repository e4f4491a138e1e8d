/*
 * Allocates text blocks: those under 2 MiB with malloc, larger ones aligned to 2 MiB, rounded up
 * and advised for huge pages; std::free releases either kind.
 */
#include <cstdlib>
#include <new>
#include <sys/mman.h>

#include "entry.h"

namespace {
constexpr size_t huge_page = size_t{2} << 20;
}

char* text_allocate_block(size_t size) {
    if (size < huge_page) {
        char* const p = static_cast<char*>(std::malloc(size));
        if (!p) throw std::bad_alloc();
        return p;
    }
    // For example, a 5 MiB request rounds up to 6 MiB.
    size_t const rounded = (size + huge_page - 1) / huge_page * huge_page;
    char* const p = static_cast<char*>(std::aligned_alloc(huge_page, rounded));
    if (!p) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void text_free_block(char* block) {
    std::free(block);
}
