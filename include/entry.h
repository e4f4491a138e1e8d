// Records shared by the source reader (dsl/) and the dictionary writer (dict/).
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// One dictionary entry. Both views point at NUL-terminated UTF-8 text owned by
// the EntryList's text store; several entries of one card share one definition.
struct Entry {
    std::string_view headword;
    std::string_view definition;
};

// Append-only storage for the text of all entries. Text never moves once
// written, so views into it stay valid until the list is destroyed; one
// allocation serves thousands of strings.
struct TextStore {
    std::vector<std::unique_ptr<char[], void (*)(char*)>> blocks;
    char* cursor = nullptr;
    size_t room = 0;
};

// Blocks grow from the first to the largest size, so a small dictionary
// stays small and a large one needs few allocations.
inline constexpr size_t text_first_block = size_t{64} << 10;
inline constexpr size_t text_largest_block = size_t{16} << 20;

// Large blocks ask for transparent huge pages: the writer reads the text in
// sorted order, all over the store, and small pages would miss the TLB.
char* text_allocate_block(size_t size);
void text_free_block(char* block);

// Room for at least `n` bytes plus a terminating NUL at the returned address.
inline char* text_reserve(TextStore& store, size_t n) {
    if (n + 1 > store.room) {
        size_t const blocks = store.blocks.size();
        size_t const step = blocks < 8 ? text_first_block << blocks : text_largest_block;
        size_t const size = n + 1 > step / 4 ? n + 1 : step;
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

// For the large arrays of a run (entries, sort keys): huge pages where they
// are large, as the text store has, for a page fault costs as much as
// clearing the page it brings.
template <class T> struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <class U> HugePageAllocator(HugePageAllocator<U> const&) {}
    T* allocate(size_t n) { return reinterpret_cast<T*>(text_allocate_block(n * sizeof(T))); }
    void deallocate(T* p, size_t) { text_free_block(reinterpret_cast<char*>(p)); }
    template <class U> bool operator==(HugePageAllocator<U> const&) const { return true; }
};

template <class T> using BigVector = std::vector<T, HugePageAllocator<T>>;

inline std::string_view text_copy(TextStore& store, std::string_view s) {
    char* const p = text_reserve(store, s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return text_commit(store, p, s.size());
}

// The entry list of one run: the entries in source order (sorted by the
// writer) and the text they point into.
struct EntryList {
    BigVector<Entry> entries;
    TextStore text;
};

inline constexpr size_t entry_list_reserve = 40000;

inline void entry_list_init(EntryList& list) {
    list.entries.reserve(entry_list_reserve);
}
