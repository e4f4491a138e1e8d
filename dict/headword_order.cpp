// SPDX-License-Identifier: MIT
#include "headword_order.h"

#include <algorithm>
#include <glib.h>
#include <string_view>
#include <vector>

namespace {
// g_utf8_next_char without its cast away from const.
char const* next_char(char const* p) {
    return p + g_utf8_skip[static_cast<unsigned char>(*p)];
}
} // namespace

int compare_headwords(char const* a, char const* b) {
    char const* p = a;
    char const* q = b;
    for (;;) {
        if (!*p) {
            if (!*q) break;
            return -1;
        }
        if (!*q) return 1;
        gunichar const x = g_unichar_tolower(g_utf8_get_char(p));
        gunichar const y = g_unichar_tolower(g_utf8_get_char(q));
        if (x != y) return static_cast<int>(x) - static_cast<int>(y);
        p = next_char(p);
        q = next_char(q);
    }
    for (p = a, q = b; *p && *q; p = next_char(p), q = next_char(q)) {
        gunichar const x = g_utf8_get_char(p);
        gunichar const y = g_utf8_get_char(q);
        if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    }
    return 0;
}

int compare_entries(Entry const& x, Entry const& y) {
    return compare_headwords(x.headword.data(), y.headword.data());
}

namespace {
std::string_view past_prefix(std::string_view text) {
    return text.size() > prefix_bytes ? text.substr(prefix_bytes) : std::string_view();
}

bool is_short_own(SortKey const& k) {
    return (k.length & own_lower) && (k.length & ~own_lower) != long_key;
}

// A key of a run that the text decides, beside its headword, so that the
// sort of the run reaches each headword's entry once rather than at every
// comparison.
struct RunKey {
    SortKey key;
    std::string_view headword;
};

// Two keys with equal prefixes.
bool run_key_before(RunKey const& x, RunKey const& y) {
    std::string_view const a = x.headword;
    std::string_view const b = y.headword;
    uint32_t const xl = x.key.length, yl = y.key.length;
    bool const longer = (xl & ~own_lower) == long_key || (yl & ~own_lower) == long_key;
    if (xl & yl & own_lower) {
        // Each is its own lower-case form: their bytes decide, and equal
        // bytes are equal headwords.
        if (int const c = longer ? past_prefix(a).compare(past_prefix(b)) : 0) return c < 0;
    } else if (longer) {
        // Rare: a case variant whose form goes past the prefix.
        if (int const c = compare_headwords(a.data(), b.data())) return c < 0;
    } else if (int const c = a.compare(b)) {
        // Equal short forms: the exact bytes decide.
        return c < 0;
    }
    return x.key.index < y.key.index;
}
} // namespace

namespace {
BigVector<SortKey> make_keys(std::span<Entry const> entries) {
    BigVector<SortKey> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        keys.push_back(headword_sort_key(entries[i].headword, static_cast<uint32_t>(i)));
    return keys;
}

// A type rather than a function, so that std::sort makes its comparisons in
// line instead of calling through a pointer.
struct PrefixIndexBefore {
    bool operator()(SortKey const& x, SortKey const& y) const {
        if (x.prefix[0] != y.prefix[0]) return x.prefix[0] < y.prefix[0];
        if (x.prefix[1] != y.prefix[1]) return x.prefix[1] < y.prefix[1];
        return x.index < y.index;
    }
};
constexpr PrefixIndexBefore prefix_index_before;

// Byte `depth` of the prefix, the most significant first.
unsigned prefix_byte(SortKey const& k, unsigned depth) {
    constexpr unsigned bytes_per_word = 8;
    unsigned const shift = 8 * (bytes_per_word - 1 - depth % bytes_per_word);
    return static_cast<unsigned>(k.prefix[depth / bytes_per_word] >> shift) & 0xFF;
}

// Below this many keys, moving them one by one beats any other way; below
// radix_fewest, a comparison sort beats a pass whose 256 buckets cost as much
// to set up as the keys do to move.
constexpr size_t radix_smallest = 32;
constexpr size_t radix_fewest = 1024;
constexpr unsigned radix_buckets = 256;
constexpr size_t radix_ahead = 8; // keys, three cache lines

void insertion_sort(SortKey* first, SortKey* last) {
    if (last - first < 2) return; // also when there are no keys at all, and no array
    for (SortKey* i = first + 1; i < last; ++i) {
        SortKey const k = *i;
        SortKey* j = i;
        for (; j > first && prefix_index_before(k, j[-1]); --j) *j = j[-1];
        *j = k;
    }
}

// Keys whose prefixes are all equal: their places in the source decide.
void sort_by_index(SortKey* first, SortKey* last) {
    if (static_cast<size_t>(last - first) <= radix_smallest)
        insertion_sort(first, last);
    else
        std::sort(first, last,
                  [](SortKey const& x, SortKey const& y) { return x.index < y.index; });
}

// Most significant byte first, in place (each key is moved straight into its
// bucket, following the chain of keys it displaces), so that no second array
// of keys has to be found and cleared. Keys that agree on every byte so far
// are left in one bucket and sorted by the next byte; a zero byte is padding,
// after which the prefixes agree to the end.
void radix_sort(SortKey* first, SortKey* last, unsigned depth) {
    for (;;) {
        size_t const n = static_cast<size_t>(last - first);
        if (n <= radix_smallest) return insertion_sort(first, last);
        if (n <= radix_fewest) return std::sort(first, last, prefix_index_before);
        if (depth == prefix_bytes) return sort_by_index(first, last);
        size_t count[radix_buckets] = {};
        for (SortKey const* k = first; k < last; ++k) ++count[prefix_byte(*k, depth)];
        unsigned const only = prefix_byte(*first, depth);
        if (count[only] == n) {
            if (only == 0) return sort_by_index(first, last);
            ++depth;
            continue;
        }
        size_t next[radix_buckets], end[radix_buckets];
        for (size_t b = 0, at = 0; b < radix_buckets; ++b) {
            next[b] = at;
            at += count[b];
            end[b] = at;
        }
        for (unsigned b = 0; b < radix_buckets; ++b) {
            while (next[b] < end[b]) {
                SortKey k = first[next[b]];
                for (unsigned kb = prefix_byte(k, depth); kb != b; kb = prefix_byte(k, depth)) {
                    std::swap(k, first[next[kb]++]);
                    // Each bucket is filled from its front: asking for the
                    // keys a little ahead of it hides the wait for memory,
                    // which the chain of displaced keys cannot.
                    __builtin_prefetch(first + next[kb] + radix_ahead, 1);
                }
                first[next[b]++] = k;
            }
        }
        sort_by_index(first, first + count[0]);
        for (unsigned b = 1; b < radix_buckets; ++b)
            if (count[b] > 1) radix_sort(first + end[b] - count[b], first + end[b], depth + 1);
        return;
    }
}

// Orders a run of keys with equal prefixes, which are in source order, by
// their text. Most such runs are one headword repeated, in which case
// nothing moves.
void sort_run(SortKey* first, SortKey* last, std::span<Entry const> entries,
              std::vector<RunKey>& run) {
    constexpr size_t ahead = 8; // entries asked for ahead of their turn
    size_t const n = static_cast<size_t>(last - first);
    run.clear();
    bool identical = true;
    for (size_t i = 0; i < n; ++i) {
        if (i + ahead < n) __builtin_prefetch(&entries[first[i + ahead].index]);
        std::string_view const headword = entries[first[i].index].headword;
        identical = identical && headword == entries[first[0].index].headword;
        run.push_back({first[i], headword});
    }
    if (identical) return;
    std::sort(run.begin(), run.end(), run_key_before);
    for (size_t i = 0; i < n; ++i) first[i] = run[i].key;
}

// First by the prefixes alone, which never touches the text; then each run of
// equal prefixes that the text must decide, by the text. Runs of short forms
// that are their own lower case are identical headwords, already in source
// order.
void sort_keys(BigVector<SortKey>& keys, std::span<Entry const> entries, KeySort method) {
    if (method == KeySort::radix)
        radix_sort(keys.data(), keys.data() + keys.size(), 0);
    else
        std::sort(keys.begin(), keys.end(), prefix_index_before);
    std::vector<RunKey> run;
    for (size_t at = 0; at < keys.size();) {
        size_t end = at + 1;
        bool text_decides = !is_short_own(keys[at]);
        while (end < keys.size() && keys[end].prefix[0] == keys[at].prefix[0] &&
               keys[end].prefix[1] == keys[at].prefix[1]) {
            text_decides = text_decides || !is_short_own(keys[end]);
            ++end;
        }
        if (text_decides && end - at > 1)
            sort_run(keys.data() + at, keys.data() + end, entries, run);
        at = end;
    }
}
} // namespace

namespace {
// The lower-case form as UTF-8 compares bytewise exactly as the first pass of
// compare_headwords compares code points, and when the lower-case forms are
// equal the headwords have as many characters, so their bytes compare as the
// second pass does. The index breaks the remaining ties in source order.
BigVector<uint32_t> order_of_keys(BigVector<SortKey> keys, std::span<Entry const> entries,
                                  KeySort method) {
    sort_keys(keys, entries, method);
    BigVector<uint32_t> result;
    result.reserve(keys.size());
    for (SortKey const& k : keys) result.push_back(k.index);
    return result;
}
} // namespace

BigVector<uint32_t> sorted_order(std::span<Entry const> entries, KeySort method) {
    if (entries.size() > max_sorted_entries) return {}; // the caller checks first
    return order_of_keys(make_keys(entries), entries, method);
}

BigVector<uint32_t> sorted_order(EntryList& list, KeySort method) {
    if (list.entries.size() > max_sorted_entries) return {}; // the caller checks first
    if (list.keys.size() != list.entries.size()) list.keys = make_keys(list.entries);
    return order_of_keys(std::move(list.keys), list.entries, method);
}

void sort_entries(std::span<Entry> entries) {
    if (entries.size() > max_sorted_entries) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](Entry const& x, Entry const& y) { return compare_entries(x, y) < 0; });
        return;
    }
    BigVector<uint32_t> const order = sorted_order(entries);
    std::vector<Entry> const source_order(entries.begin(), entries.end());
    for (size_t k = 0; k < order.size(); ++k) entries[k] = source_order[order[k]];
}
