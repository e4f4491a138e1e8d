// SPDX-License-Identifier: MIT
#include "headword_order.h"

#include <algorithm>
#include <bit>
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
// What the sort moves: small, so that it stays in cache. Most headwords fit
// their lower-case form in the sixteen bytes of the prefix, so the sort
// rarely looks at the text itself: only for longer forms, and for case
// variants, whose exact bytes then decide.
struct SortKey {
    uint64_t prefix[2]; // the first 16 bytes of the lower-case form, big-endian, zero-padded
    uint32_t index;     // the entry's place in source order
    uint32_t length;    // of the lower-case form, at most `long_key`; with `own_lower`
};

constexpr size_t prefix_bytes = sizeof(SortKey::prefix);
// A length above the prefix says only "longer than the prefix".
constexpr uint32_t long_key = prefix_bytes + 1;
// The headword is its own lower-case form: two such with equal forms are
// identical, and the index alone orders them.
constexpr uint32_t own_lower = uint32_t{1} << 31;

// Comparing the prefixes as numbers orders them as their bytes. As no form
// holds a zero byte, padding with zeros puts a form before its extensions.
uint64_t key_prefix(std::string_view lower, size_t from) {
    if (from + 8 <= lower.size() && std::endian::native == std::endian::little) {
        uint64_t p;
        std::memcpy(&p, lower.data() + from, 8);
        return __builtin_bswap64(p);
    }
    uint64_t p = 0;
    for (size_t i = from; i < from + 8; ++i)
        p = p << 8 | (i < lower.size() ? static_cast<unsigned char>(lower[i]) : 0u);
    return p;
}

bool needs_lowering(std::string_view s) {
    for (char const ch : s) {
        auto const c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || (c >= 'A' && c <= 'Z')) return true;
    }
    return false;
}

// The lower-case form of a headword, into `out` (reused from one to the next).
void lower_form(std::string_view headword, std::string& out) {
    // g_unichar_tolower may move a character out of or into ASCII (U+212A
    // KELVIN SIGN becomes k), so the room is the most any character needs.
    out.resize(4 * headword.size());
    char* const start = out.data();
    char* o = start;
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
    out.resize(static_cast<size_t>(o - start));
}

std::string_view past_prefix(std::string_view text) {
    return text.size() > prefix_bytes ? text.substr(prefix_bytes) : std::string_view();
}

bool is_short_own(SortKey const& k) {
    return (k.length & own_lower) && (k.length & ~own_lower) != long_key;
}

bool key_before(SortKey const& x, SortKey const& y, std::span<Entry const> entries) {
    if (x.prefix[0] != y.prefix[0]) return x.prefix[0] < y.prefix[0];
    if (x.prefix[1] != y.prefix[1]) return x.prefix[1] < y.prefix[1];
    std::string_view const a = entries[x.index].headword;
    std::string_view const b = entries[y.index].headword;
    bool const longer = (x.length & ~own_lower) == long_key || (y.length & ~own_lower) == long_key;
    if (x.length & y.length & own_lower) {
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
    return x.index < y.index;
}

} // namespace

std::string headword_lower_form(std::string_view headword) {
    std::string out;
    lower_form(headword, out);
    return out;
}

namespace {
BigVector<SortKey> make_keys(std::span<Entry const> entries) {
    BigVector<SortKey> keys;
    keys.reserve(entries.size());
    std::string lower;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string_view const hw = entries[i].headword;
        bool own = true;
        std::string_view form = hw;
        if (needs_lowering(hw)) {
            lower_form(hw, lower);
            form = lower;
            own = form == hw;
        }
        uint32_t const length = static_cast<uint32_t>(std::min<size_t>(form.size(), long_key));
        keys.push_back({{key_prefix(form, 0), key_prefix(form, 8)},
                        static_cast<uint32_t>(i),
                        own ? length | own_lower : length});
    }
    return keys;
}

// First by the prefixes alone, which never touches the text; then each run of
// equal prefixes that the text must decide, by the text. Runs of short forms
// that are their own lower case are identical headwords, already in source
// order.
void sort_keys(BigVector<SortKey>& keys, std::span<Entry const> entries) {
    std::sort(keys.begin(), keys.end(), [](SortKey const& x, SortKey const& y) {
        if (x.prefix[0] != y.prefix[0]) return x.prefix[0] < y.prefix[0];
        if (x.prefix[1] != y.prefix[1]) return x.prefix[1] < y.prefix[1];
        return x.index < y.index;
    });
    for (size_t run = 0; run < keys.size();) {
        size_t end = run + 1;
        bool text_decides = !is_short_own(keys[run]);
        while (end < keys.size() && keys[end].prefix[0] == keys[run].prefix[0] &&
               keys[end].prefix[1] == keys[run].prefix[1]) {
            text_decides = text_decides || !is_short_own(keys[end]);
            ++end;
        }
        if (text_decides && end - run > 1)
            std::sort(keys.begin() + static_cast<ptrdiff_t>(run),
                      keys.begin() + static_cast<ptrdiff_t>(end),
                      [entries](SortKey const& x, SortKey const& y) {
                          return key_before(x, y, entries);
                      });
        run = end;
    }
}
} // namespace

// The lower-case form as UTF-8 compares bytewise exactly as the first pass of
// compare_headwords compares code points, and when the lower-case forms are
// equal the headwords have as many characters, so their bytes compare as the
// second pass does. The index breaks the remaining ties in source order.
BigVector<uint32_t> sorted_order(std::span<Entry const> entries) {
    BigVector<uint32_t> result;
    if (entries.size() > max_sorted_entries) return result; // the caller checks first
    BigVector<SortKey> keys = make_keys(entries);
    sort_keys(keys, entries);
    result.reserve(keys.size());
    for (SortKey const& k : keys) result.push_back(k.index);
    return result;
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
