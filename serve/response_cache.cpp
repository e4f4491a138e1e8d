// SPDX-License-Identifier: MIT
#include "response_cache.h"

namespace {

// Empties the cache and takes the caller's generation, so no answer made before the shelf changed
// is returned after it.
void forget_all(ResponseCache& cache, uint64_t generation) {
    cache.order.clear();
    cache.by_key.clear();
    cache.bytes = 0;
    cache.generation = generation;
}

// The key counts twice because both the list entry and the map hold a copy, and 64 bytes stand for
// overhead: a 20-byte key and a 1000-byte body cost 1104.
size_t cost(std::string const& key, CachedAnswer const& a) {
    return key.size() * 2 + a.body.size() + 64;
}

} // namespace

CachedAnswer const* cache_find(ResponseCache& cache, std::string const& key, uint64_t generation) {
    if (generation != cache.generation) forget_all(cache, generation);
    auto const it = cache.by_key.find(key);
    if (it == cache.by_key.end()) return nullptr;
    // Moves the hit to the front, keeping `order` from most to least recently used.
    cache.order.splice(cache.order.begin(), cache.order, it->second);
    return &it->second->second;
}

void cache_keep(ResponseCache& cache, std::string const& key, CachedAnswer answer,
                uint64_t generation) {
    if (generation != cache.generation) forget_all(cache, generation);
    size_t const size = cost(key, answer);
    // Nothing larger than a sixteenth of the budget is kept, and an existing key is not replaced.
    if (size > cache.most_bytes / 16 || cache.by_key.count(key)) return;
    // Evicts from the back, the least recently used, until the new entry fits.
    while (!cache.order.empty() && cache.bytes + size > cache.most_bytes) {
        auto const& last = cache.order.back();
        cache.bytes -= cost(last.first, last.second);
        cache.by_key.erase(last.first);
        cache.order.pop_back();
    }
    cache.order.emplace_front(key, std::move(answer));
    cache.by_key[key] = cache.order.begin();
    cache.bytes += size;
}
