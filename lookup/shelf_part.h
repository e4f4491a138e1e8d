// SPDX-License-Identifier: MIT
// One dictionary's part of the shelf index: its distinct search keys in byte
// order, each with the positions in the index of the records that have it.
//
// On disk (native byte order; a file of another machine fails the magic):
//   PartHeader, the .ifo path it was made for (padded to 8 bytes),
//   uint64_t samples[(keys + 63) / 64]: the first 8 bytes (big-endian,
//   zero-padded) of every 64th key, so that a search reads a few pages of
//   samples and one block of keys rather than pages all over the part,
//   PartKey[keys + 1] (the last one closes the others' ranges),
//   PartKey[stems + 1]: the distinct first three characters of the keys,
//   each with the first key that starts with them (suggestions walk these
//   first, and enter only the keys under stems within reach),
//   uint32_t positions[postings], the keys' text (each ending in a zero
//   byte), then the stems' text likewise.
// Nothing read from a part is trusted beyond its bounds: every key and range
// is checked where it is read, so a damaged part gives wrong positions at
// worst, which the reader of the dictionary then refuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dict_lookup.h"
#include "headword_key.h"
#include "search_key.h"

struct PartKey {
    uint32_t text;  // where the key starts in the text
    uint32_t first; // its first position
};

// What a part was made from: it is used only while both files are these.
struct PartSource {
    IndexIdentity idx{};
    IndexIdentity dict{};
    uint64_t records = 0;
};

struct ShelfPart {
    std::string owned; // the bytes, when built here
    void* mapped = nullptr;
    size_t mapped_size = 0;
    std::string_view bytes;
    PartSource source;
    std::string_view path;
    uint64_t keys = 0, postings = 0, stems = 0;
    uint64_t const* samples = nullptr; // (keys + 63) / 64 of them
    PartKey const* key_table = nullptr;
    PartKey const* stem_table = nullptr; // `first` is a key's number here
    std::string_view stem_text;
    uint32_t const* positions = nullptr;
    std::string_view text;
    ShelfPart() = default;
    ShelfPart(ShelfPart const&) = delete;
    ShelfPart& operator=(ShelfPart const&) = delete;
    ~ShelfPart();
};

// Gives back the pages of a part mapped from the cache (they stay in the
// page cache; a later read maps them again); a part held in memory keeps
// its bytes.
void give_back_pages(ShelfPart const& part);

// Buffers a builder keeps from one part to the next, so that their memory
// is not asked of the system (and faulted in) again for each dictionary.
struct PartPosting {
    uint64_t prefix; // the key's first 8 bytes, big-endian: most comparisons end here
    uint32_t text;   // where the key is in the arena
    uint32_t length;
    uint32_t position;
};

struct PartScratch {
    std::vector<PartPosting> postings;
    std::string arena; // the keys, one after the other
    std::string bytes; // the part laid out
};

// Reads every record of the index (each checked as a lookup checks it,
// offsets chained, definitions filling the data file) and makes its part,
// saved in `cache_dir` (replacing the one saved before, at once) and read
// back from there; kept in memory where it cannot be saved.
[[nodiscard]] Status build_part(KeyFolder const& folder, IndexView v, PartSource const& source,
                                std::string const& ifo_path, std::string const& cache_dir,
                                PartScratch& scratch, ShelfPart& part);

// The part saved for `ifo_path` in `cache_dir` when it was made from
// `source`: false when there is none, or it is not the user's own regular
// file, or does not hold together.
[[nodiscard]] bool load_part(std::string const& cache_dir, std::string const& ifo_path,
                             PartSource const& source, ShelfPart& part);

// Parts whose dictionary no longer exists are removed.
void prune_parts(std::string const& cache_dir);

// The cache directory, made private where it is missing; false when it is
// not the user's own or others may write to it, and then it is not used.
[[nodiscard]] bool usable_cache_dir(std::string const& dir);

// The key at `k` (< part.keys) and its positions; false when the part does
// not hold together there.
[[nodiscard]] bool part_key(ShelfPart const& part, uint64_t k, std::string_view& key,
                            uint32_t const*& first, uint32_t const*& last);

// Characters of a key that make its stem.
inline constexpr size_t stem_characters = 3;

// The stem at `k` (< part.stems) and the keys under it, [first, last);
// false when the part does not hold together there.
[[nodiscard]] bool part_stem(ShelfPart const& part, uint64_t k, std::string_view& stem,
                             uint64_t& first, uint64_t& last);

// The first key not before `key` (byte order) at or after `from`, or
// part.keys; found by galloping from `from`, so a near one is found soon.
uint64_t part_lower_bound(ShelfPart const& part, std::string_view key, uint64_t from = 0);
