// SPDX-License-Identifier: MIT
// The sort key of a headword, made by the source reader as each headword is
// read (its bytes are in cache then) and ordered by the dictionary writer.
//
// The index orders headwords code point by code point on their lower-case
// forms (g_unichar_tolower), then on their exact code points. The lower-case
// form as UTF-8 compares bytewise as its code points do, so the first sixteen
// bytes of it, as two big-endian numbers, order most headwords without a look
// at their text.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <glib.h>
#include <string_view>

// What the sort moves: small, so that it stays in cache. Most headwords fit
// their lower-case form in the sixteen bytes of the prefix, so the sort
// rarely looks at the text itself: only for longer forms, and for case
// variants, whose exact bytes then decide.
struct SortKey {
    uint64_t prefix[2]; // the first 16 bytes of the lower-case form, big-endian, zero-padded
    uint32_t index;     // the entry's place in source order
    uint32_t length;    // of the lower-case form, at most `long_key`; with `own_lower`
};

inline constexpr size_t prefix_bytes = sizeof(SortKey::prefix);
// A length above the prefix says only "longer than the prefix".
inline constexpr uint32_t long_key = prefix_bytes + 1;
// The headword is its own lower-case form: two such with equal forms are
// identical, and the index alone orders them.
inline constexpr uint32_t own_lower = uint32_t{1} << 31;

// The lower-case form of one code point, as g_unichar_tolower gives it, with
// ASCII answered without a call.
inline char32_t headword_lower(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return g_unichar_tolower(c);
}

// Eight bytes from `bytes` as a big-endian number, so that comparing numbers
// orders them as their bytes.
inline uint64_t key_prefix_word(unsigned char const* bytes) {
    uint64_t word = 0;
    for (size_t i = 0; i < sizeof word; ++i) word = word << 8 | bytes[i];
    return word;
}

// The code point of the valid UTF-8 sequence of `length` bytes at `p`, and
// its form written back at `out` (room for four bytes), returning its
// length: what g_utf8_get_char and g_unichar_to_utf8 give for valid text,
// without a call for each character.
inline char32_t key_code_point(unsigned char const* p, size_t length) {
    switch (length) {
    case 2:
        return char32_t{p[0] & 0x1Fu} << 6 | (p[1] & 0x3Fu);
    case 3:
        return char32_t{p[0] & 0x0Fu} << 12 | char32_t{p[1] & 0x3Fu} << 6 | (p[2] & 0x3Fu);
    case 4:
        return char32_t{p[0] & 0x07u} << 18 | char32_t{p[1] & 0x3Fu} << 12 |
               char32_t{p[2] & 0x3Fu} << 6 | (p[3] & 0x3Fu);
    default: // not the start of a valid sequence: GLib decides, as before
        return g_utf8_get_char(reinterpret_cast<char const*>(p));
    }
}

inline size_t key_put_utf8(char32_t c, unsigned char* out) {
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | c >> 6);
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | c >> 12);
        out[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    if (c < 0x110000) {
        out[0] = static_cast<unsigned char>(0xF0 | c >> 18);
        out[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 4;
    }
    return static_cast<size_t>(
        g_unichar_to_utf8(static_cast<gunichar>(c), reinterpret_cast<char*>(out)));
}

// The key of `headword` (valid UTF-8), the `index`-th entry of the source.
// Only as much of the lower-case form is made as the key holds; the rest of
// the headword is only asked whether it is its own lower case.
inline SortKey headword_sort_key(std::string_view headword, uint32_t index) {
    // Room for the prefix, the byte that says "longer", and the widest
    // character that can follow them. As no form holds a zero byte, padding
    // with zeros puts a form before its extensions.
    constexpr size_t widest_character = 6; // what g_unichar_to_utf8 may write
    unsigned char form[long_key + widest_character] = {};
    size_t length = 0;
    bool own = true;
    char const* p = headword.data();
    char const* const end = p + headword.size();
    while (p < end) {
        auto const c = static_cast<unsigned char>(*p);
        char32_t lower;
        if (c < 0x80) {
            lower = headword_lower(c);
            own = own && lower == c;
            ++p;
            if (length < long_key) form[length++] = static_cast<unsigned char>(lower);
        } else {
            auto const skip = static_cast<size_t>(g_utf8_skip[c]); // the sequence's length
            char32_t const u = key_code_point(reinterpret_cast<unsigned char const*>(p), skip);
            lower = headword_lower(u);
            own = own && lower == u;
            p += skip;
            if (length < long_key) length += key_put_utf8(lower, form + length);
        }
        if (length >= long_key && !own) break;
    }
    uint32_t const kept = static_cast<uint32_t>(std::min<size_t>(length, long_key));
    return {
        {key_prefix_word(form), key_prefix_word(form + 8)}, index, own ? kept | own_lower : kept};
}
