// SPDX-License-Identifier: MIT
// Memory for the text and the large arrays of a run, shared by the source
// reader (dsl/) and the dictionary writer (dict/).
//
// Out of memory: an allocation that fails calls the C++ new-handler, as
// operator new does; the programs install one that says so and exits with
// status 1 (app/). Without a handler, std::bad_alloc is thrown.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <sys/mman.h>
#include <vector>

// Large blocks ask for transparent huge pages: the writer reads the text in
// index order, all over the store, and small pages would miss the TLB; and
// in a virtual machine a page fault costs about as much as clearing the page.
inline constexpr size_t huge_page = size_t{2} << 20;

// `size` bytes, never null: a failure goes to the new-handler.
inline char* text_allocate_block(size_t size) {
    for (;;) {
        char* p = nullptr;
        size_t rounded = size;
        if (size < huge_page) {
            p = static_cast<char*>(std::malloc(size ? size : 1));
        } else {
            rounded = (size + huge_page - 1) / huge_page * huge_page;
            p = static_cast<char*>(std::aligned_alloc(huge_page, rounded));
            if (p) madvise(p, rounded, MADV_HUGEPAGE);
        }
        if (p) return p;
        std::new_handler const handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler(); // frees memory and returns, or does not return
    }
}

inline void text_free_block(char* block) {
    std::free(block);
}

// Append-only storage for text. Text never moves once written, so views into
// it stay valid until the store is destroyed; one allocation serves thousands
// of strings.
//
// A store can be emptied and filled again (text_clear): its blocks are kept
// and filled from the first, so that text made in rounds (the writer's
// chunks) reuses memory that is already backed rather than asking for fresh
// pages each round.
struct TextStore {
    std::vector<std::unique_ptr<char[], void (*)(char*)>> blocks;
    std::vector<size_t> sizes; // of each block
    size_t used = 0;           // blocks in use; those after them are kept for reuse
    char* cursor = nullptr;
    size_t room = 0;
};

// Blocks grow from the first to the largest size, doubling, so a small
// dictionary stays small and a large one needs few allocations.
inline constexpr size_t text_first_block = size_t{64} << 10;
inline constexpr size_t text_largest_block = size_t{16} << 20;
inline constexpr size_t text_doublings = 8; // 64 KiB << 8 = 16 MiB
// A string larger than a quarter of a block gets a block of its own, so that
// little of a block is left unused behind it.
inline constexpr size_t text_own_block_share = 4;

// Room for at least `n` bytes plus a terminating NUL at the returned address.
inline char* text_reserve(TextStore& store, size_t n) {
    if (n + 1 > store.room) {
        size_t const used = store.used;
        if (used == store.blocks.size() || store.sizes[used] < n + 1) {
            size_t const step =
                used < text_doublings ? text_first_block << used : text_largest_block;
            size_t const size = n + 1 > step / text_own_block_share ? n + 1 : step;
            auto const at = static_cast<std::ptrdiff_t>(used);
            store.blocks.insert(store.blocks.begin() + at,
                                {text_allocate_block(size), text_free_block});
            store.sizes.insert(store.sizes.begin() + at, size);
        }
        store.cursor = store.blocks[used].get();
        store.room = store.sizes[used];
        store.used = used + 1;
    }
    return store.cursor;
}

// Forgets all text; the blocks stay, to be filled again.
inline void text_clear(TextStore& store) {
    store.used = 0;
    store.cursor = nullptr;
    store.room = 0;
}

// The bytes of the blocks in use, but for the room left in the last: what
// the text takes, with the ends of earlier blocks it did not fit.
inline size_t text_size(TextStore const& store) {
    size_t total = 0;
    for (size_t b = 0; b < store.used; ++b) total += store.sizes[b];
    return total - store.room;
}

// Keeps the first `len` bytes written at `p` (the last text_reserve result)
// and NUL-terminates them.
inline std::string_view text_commit(TextStore& store, char* p, size_t len) {
    p[len] = '\0';
    store.cursor = p + len + 1;
    store.room -= len + 1;
    return {p, len};
}

inline std::string_view text_copy(TextStore& store, std::string_view s) {
    char* const p = text_reserve(store, s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return text_commit(store, p, s.size());
}

// For the large arrays of a run (entries, sort keys): huge pages where they
// are large, as the text store has.
template <class T> struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <class U> HugePageAllocator(HugePageAllocator<U> const&) {}
    T* allocate(size_t n) { return reinterpret_cast<T*>(text_allocate_block(n * sizeof(T))); }
    void deallocate(T* p, size_t) { text_free_block(reinterpret_cast<char*>(p)); }
    template <class U> bool operator==(HugePageAllocator<U> const&) const { return true; }
};

template <class T> using BigVector = std::vector<T, HugePageAllocator<T>>;
