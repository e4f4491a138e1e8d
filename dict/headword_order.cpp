#include "headword_order.h"

#include <algorithm>
#include <cstring>
#include <glib.h>
#include <string_view>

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
        p = g_utf8_next_char(p);
        q = g_utf8_next_char(q);
    }
    for (p = a, q = b; *p && *q; p = g_utf8_next_char(p), q = g_utf8_next_char(q)) {
        gunichar const x = g_utf8_get_char(p);
        gunichar const y = g_utf8_get_char(q);
        if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    }
    return 0;
}

char32_t headword_lower(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return g_unichar_tolower(c);
}

int compare_entries(Entry const& x, Entry const& y) {
    return compare_headwords(x.headword.data(), y.headword.data());
}

namespace {
// What the sort moves: small, so that it stays in cache. The full keys are
// looked at only when two prefixes tie, which sixteen bytes make rare even
// among the many headwords of a real dictionary that share a beginning.
struct SortKey {
    uint64_t prefix[2]; // the first 16 bytes of the lower-case form, big-endian, zero-padded
    size_t index;
};

// Comparing the prefixes as numbers orders them as their bytes.
uint64_t key_prefix(std::string_view lower, size_t from) {
    uint64_t p = 0;
    for (size_t i = from; i < from + 8; ++i)
        p = p << 8 | (i < lower.size() ? static_cast<unsigned char>(lower[i]) : 0u);
    return p;
}

bool needs_lowering(std::string_view s) {
    for (unsigned char const c : s)
        if (c >= 0x80 || (c >= 'A' && c <= 'Z')) return true;
    return false;
}

// The lower-case form of a headword, written into `keys`.
std::string_view lower_key(std::string_view headword, TextStore& keys) {
    // g_unichar_tolower may move a character out of or into ASCII (U+212A
    // KELVIN SIGN becomes k), so the room is the most any character needs.
    char* const out = text_reserve(keys, 4 * headword.size());
    char* o = out;
    for (char const* p = headword.data(); p < headword.data() + headword.size();) {
        unsigned char const c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            *o++ = static_cast<char>(headword_lower(c));
            ++p;
            continue;
        }
        o += g_unichar_to_utf8(headword_lower(g_utf8_get_char(p)), o);
        p = g_utf8_next_char(p);
    }
    return text_commit(keys, out, static_cast<size_t>(o - out));
}
} // namespace

// The lower-case form as UTF-8 compares bytewise exactly as the first pass of
// compare_headwords compares code points, and when the lower-case forms are
// equal the headwords have as many characters, so their bytes compare as the
// second pass does. The index breaks the remaining ties in source order.
void sort_entries(std::vector<Entry>& entries) {
    TextStore keys;
    std::vector<std::string_view> lower(entries.size());
    std::vector<SortKey> order(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string_view const hw = entries[i].headword;
        lower[i] = needs_lowering(hw) ? lower_key(hw, keys) : hw;
        order[i] = {{key_prefix(lower[i], 0), key_prefix(lower[i], 8)}, i};
    }
    std::sort(order.begin(), order.end(), [&](SortKey const& x, SortKey const& y) {
        if (x.prefix[0] != y.prefix[0]) return x.prefix[0] < y.prefix[0];
        if (x.prefix[1] != y.prefix[1]) return x.prefix[1] < y.prefix[1];
        if (int const c = lower[x.index].compare(lower[y.index])) return c < 0;
        if (int const c = entries[x.index].headword.compare(entries[y.index].headword))
            return c < 0;
        return x.index < y.index;
    });
    // Position k receives entries[order[k].index]: follow each cycle of that
    // permutation in place rather than copying the whole list.
    constexpr size_t placed = SIZE_MAX;
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start].index == placed) continue;
        Entry const first = entries[start];
        size_t k = start;
        for (;;) {
            size_t const from = order[k].index;
            order[k].index = placed;
            if (from == start) {
                entries[k] = first;
                break;
            }
            entries[k] = entries[from];
            k = from;
        }
    }
}
