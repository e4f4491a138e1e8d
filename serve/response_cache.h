// SPDX-License-Identifier: MIT
// Answers of the JSON API kept for the requests that come again (the same
// prefixes while people type, the same words), least recently used out
// first, bounded in bytes, and forgotten whenever the shelf changes, so
// that an answer is never older than the dictionaries it came from.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

struct CachedAnswer {
    int status = 0;
    std::string body;
};

struct ResponseCache {
    size_t most_bytes = size_t{16} << 20; // 0: nothing is kept
    size_t bytes = 0;
    uint64_t generation = 0;                               // of the shelf the answers came from
    std::list<std::pair<std::string, CachedAnswer>> order; // most recent first
    std::unordered_map<std::string, std::list<std::pair<std::string, CachedAnswer>>::iterator>
        by_key;
};

// The answer kept for `key` from the shelf's `generation`, or null.
CachedAnswer const* cache_find(ResponseCache& cache, std::string const& key, uint64_t generation);

// Keeps `answer` for `key`; answers larger than a sixteenth of the cache are
// not kept.
void cache_keep(ResponseCache& cache, std::string const& key, CachedAnswer answer,
                uint64_t generation);
