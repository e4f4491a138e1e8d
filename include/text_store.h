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
struct TextStore {
    std::vector<std::unique_ptr<char[], void (*)(char*)>> blocks;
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
        size_t const blocks = store.blocks.size();
        size_t const step =
            blocks < text_doublings ? text_first_block << blocks : text_largest_block;
        size_t const size = n + 1 > step / text_own_block_share ? n + 1 : step;
        store.blocks.push_back({text_allocate_block(size), text_free_block});
        store.cursor = store.blocks.back().get();
        store.room = size;
    }
    return store.cursor;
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
