// SPDX-License-Identifier: MIT
// The table maps the transcription font's glyphs, which sit at 0x80..0xBF of
// Windows-1251 and so arrive as Cyrillic letters and punctuation, to what
// they stand for. Rows 1-5 are the long vowels: a vowel and a colon. 0xA8 and
// 0xB8 (Ё and ё) have no row; a transcription never uses them.
//
// Regions are found on the original text first, since nothing a conversion
// writes can open or close one; then the text is rewritten from the back, so
// that inserting the colons costs one move of each unit instead of a shift of
// the whole tail per colon.
#include "dsl_transcription.h"

#include <algorithm>
#include <array>
#include <vector>

#include "dsl_text.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr TranscriptionRule transcription_table[transcription_rule_count] = {
    {0x80, 0x0402, 0x0069, 0x003A}, {0x81, 0x0403, 0x0061, 0x003A}, {0x82, 0x201A, 0x0254, 0x003A},
    {0x83, 0x0453, 0x0075, 0x003A}, {0x84, 0x201E, 0x0259, 0x003A}, {0x85, 0x2026, 0x028C, 0},
    {0x86, 0x2020, 0x0259, 0},      {0x87, 0x2021, 0x00E6, 0},      {0x88, 0x20AC, 0x0254, 0},
    {0x89, 0x2030, 0x00F0, 0},      {0x8A, 0x0409, 0x0292, 0},      {0x8B, 0x2039, 0x02A4, 0},
    {0x8C, 0x040A, 0x014B, 0},      {0x8D, 0x040C, 0x0075, 0},      {0x8E, 0x040B, 0x019F, 0},
    {0x8F, 0x040F, 0x0283, 0},      {0x90, 0x0452, 0x0076, 0},      {0x91, 0x2018, 0x00A0, 0},
    {0x92, 0x2019, 0x0404, 0},      {0x93, 0x201C, 0x0454, 0},      {0x94, 0x201D, 0x0407, 0},
    {0x95, 0x2022, 0x0457, 0},      {0x96, 0x2013, 0x040E, 0},      {0x97, 0x2014, 0x045E, 0},
    {0x98, 0x0098, 0x00B0, 0},      {0x99, 0x2122, 0x002D, 0},      {0x9A, 0x0459, 0x00B4, 0},
    {0x9B, 0x203A, 0x221A, 0},      {0x9C, 0x045A, 0x00A0, 0},      {0x9D, 0x045C, 0x00A4, 0},
    {0x9E, 0x045B, 0x00A0, 0},      {0x9F, 0x045F, 0x00A0, 0},      {0xA0, 0x00A0, 0x02A7, 0},
    {0xA1, 0x040E, 0x0069, 0},      {0xA2, 0x045E, 0x0065, 0},      {0xA3, 0x0408, 0x0070, 0},
    {0xA4, 0x00A4, 0x0062, 0},      {0xA5, 0x0490, 0x006D, 0},      {0xA6, 0x00A6, 0x0077, 0},
    {0xA7, 0x00A7, 0x0066, 0},      {0xA9, 0x00A9, 0x0073, 0},      {0xAA, 0x0404, 0x007A, 0},
    {0xAB, 0x00AB, 0x0074, 0},      {0xAC, 0x00AC, 0x0064, 0},      {0xAD, 0x00AD, 0x006E, 0},
    {0xAE, 0x00AE, 0x006C, 0},      {0xAF, 0x0407, 0x0072, 0},      {0xB0, 0x00B0, 0x006B, 0},
    {0xB1, 0x00B1, 0x0067, 0},      {0xB2, 0x0406, 0x0068, 0},      {0xB3, 0x0456, 0x006A, 0},
    {0xB4, 0x0491, 0x025B, 0},      {0xB5, 0x00B5, 0x0061, 0},      {0xB6, 0x00B6, 0x00A0, 0},
    {0xB7, 0x00B7, 0x00A0, 0},      {0xB9, 0x2116, 0x00A0, 0},      {0xBA, 0x0454, 0x00A0, 0},
    {0xBB, 0x00BB, 0x00A0, 0},      {0xBC, 0x0458, 0x006A, 0},      {0xBD, 0x0405, 0x00A0, 0},
    {0xBE, 0x0455, 0x00A0, 0},      {0xBF, 0x0457, 0x00A0, 0},
};

namespace {
struct Region {
    size_t content; // first unit after "[t]"
    size_t close;   // position of "[/t]"
};

constexpr std::u16string_view open_tag = u"[t]";
constexpr std::u16string_view close_tag = u"[/t]";

// Row number + 1 for every unit that has a row, 0 for the rest. Filled from
// the last row up, so that the first row for a unit would win.
constexpr auto rule_by_unit = [] {
    std::array<uint8_t, 0x10000> rows{};
    for (int i = transcription_rule_count; i-- > 0;)
        rows[transcription_table[i].source] = static_cast<uint8_t>(i + 1);
    return rows;
}();

// The first row for `u`, as a search of the table in row order finds it.
TranscriptionRule const* find_rule(char16_t u, Paths paths) {
    if (paths == Paths::plain) {
        for (TranscriptionRule const& rule : transcription_table)
            if (rule.source == u) return &rule;
        return nullptr;
    }
    uint8_t const row = rule_by_unit[u];
    return row ? &transcription_table[row - 1] : nullptr;
}

// The first `tag` at or after `from`. Where SSE2 is there, eight places at a
// time are tested for the tag's first two units; markup is full of '[', so
// testing the first alone would stop far too often.
size_t find_tag(std::u16string_view text, std::u16string_view tag, size_t from, Paths paths) {
    char16_t const* const u = text.data();
    size_t const n = text.size();
    size_t i = from;
    auto matches = [&](size_t at) {
        return at + tag.size() <= n && text.substr(at, tag.size()) == tag;
    };
#if defined(__SSE2__)
    constexpr size_t lanes = 8; // units per 128-bit load
    __m128i const first = _mm_set1_epi16(static_cast<short>(tag[0]));
    __m128i const second = _mm_set1_epi16(static_cast<short>(tag[1]));
    // The second load reads one unit further than the first.
    for (; paths == Paths::fast && i + lanes + 1 <= n; i += lanes) {
        __m128i const here = _mm_loadu_si128(reinterpret_cast<__m128i const*>(u + i));
        __m128i const next = _mm_loadu_si128(reinterpret_cast<__m128i const*>(u + i + 1));
        __m128i const both =
            _mm_and_si128(_mm_cmpeq_epi16(here, first), _mm_cmpeq_epi16(next, second));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(both));
        while (mask) {
            size_t const at = i + static_cast<size_t>(__builtin_ctz(mask)) / 2;
            if (matches(at)) return at;
            mask &= mask - 1;
            mask &= mask - 1; // both bytes of the unit
        }
    }
#endif
    for (; i < n; ++i)
        if (u[i] == tag[0] && matches(i)) return i;
    return text.npos;
}

std::vector<Region> find_regions(std::u16string_view text, Paths paths) {
    std::vector<Region> regions;
    size_t s = 0;
    for (;;) {
        size_t const k = find_tag(text, open_tag, s, paths);
        if (k == text.npos || k + open_tag.size() >= text.size()) break;
        size_t const c = k + open_tag.size();
        size_t const j = find_tag(text, close_tag, c, paths);
        if (j == text.npos) break;
        regions.push_back({c, j});
        s = j + close_tag.size() - 1;
    }
    return regions;
}
} // namespace

void dsl_convert_transcription(std::u16string& units, Paths paths) {
    std::vector<Region> const regions = find_regions(units, paths);
    if (regions.empty()) return;
    size_t growth = 0;
    for (Region const& r : regions)
        for (size_t m = r.content; m < r.close; ++m)
            if (TranscriptionRule const* rule = find_rule(units[m], paths); rule && rule->appended)
                ++growth;

    size_t const old_size = units.size();
    units.resize(old_size + growth);
    char16_t* const u = units.data();
    // Walk from the back: `w` is one past where the next unit lands, `r` one
    // past the next unit to move. Stretches between regions move whole.
    size_t w = old_size + growth;
    size_t r = old_size;
    for (size_t i = regions.size(); i-- > 0;) {
        Region const& region = regions[i];
        if (w != r) std::copy_backward(u + region.close, u + r, u + w);
        w -= r - region.close;
        r = region.close;
        while (r > region.content) {
            TranscriptionRule const* rule = find_rule(u[--r], paths);
            if (!rule) {
                u[--w] = u[r];
                continue;
            }
            if (rule->appended) u[--w] = rule->appended;
            u[--w] = rule->replacement;
        }
    }
}
