// SPDX-License-Identifier: MIT
// The source as text: byte order, code units, line ends, whitespace and the
// conversions between UTF-16, UTF-8 and the source's own bytes.
//
// Bad-input policy: an unpaired surrogate decodes as U+FFFD; a zero unit ends
// a conversion (the rest of that stretch is not text); a trailing odd byte of
// a source belongs to no unit and is never read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Which way the routines of source reading go: their SIMD or table-driven
// fast paths, or the plain paths those must agree with. Chosen once for a
// run; the programs always take the fast ones, and tests compare the two on
// one machine.
enum class Paths { fast, plain };

inline constexpr char16_t unit_lf = 0x000A;
inline constexpr char16_t unit_cr = 0x000D;

struct ByteOrder {
    int little;   // 1 for little-endian units, 0 for big-endian
    size_t start; // first byte of the text, past any byte-order mark
};

// Where the text of a source of `size` bytes starting at `start` ends: a
// trailing odd byte belongs to no unit.
inline size_t dsl_text_end(size_t size, size_t start) {
    return size < start ? start : start + ((size - start) & ~size_t{1});
}

// Decides the byte order from the first bytes: xx FE is little-endian from
// byte 2, FE FF big-endian from byte 2, a non-zero byte then a zero byte
// little-endian from byte 0, anything else big-endian from byte 0.
ByteOrder dsl_detect_byte_order(uint8_t const* data, size_t size);

template <bool Little> inline char16_t read_unit(uint8_t const* p) {
    if constexpr (Little)
        return static_cast<char16_t>(p[0] | p[1] << 8);
    else
        return static_cast<char16_t>(p[0] << 8 | p[1]);
}

// Reads the unit at `p` in the byte order given.
inline char16_t dsl_read_unit(uint8_t const* p, bool little) {
    return little ? read_unit<true>(p) : read_unit<false>(p);
}

// Whitespace exactly as g_unichar_isspace decides it for a single unit: tab,
// LF, CR, FF and the space, line and paragraph separators.
inline bool dsl_is_space(char32_t u) {
    if (u < 0x80) return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f';
    return u == 0x00A0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 ||
           u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

// Copies `count` units from the source bytes at `src` into native units.
void copy_units_native(uint8_t const* src, size_t count, bool little, char16_t* dst);

// Room for encoding `count` UTF-16 units: the most bytes they can take, and
// one more, for the encoder writes four bytes at a time (and sixteen for eight
// units, which the three bytes a unit may take always leave room for).
inline constexpr size_t utf8_room(size_t count) {
    return 3 * count + 1;
}

struct Utf8Encoded {
    size_t bytes;  // bytes written, without a terminator
    bool replaced; // an unpaired surrogate became U+FFFD
};

// Encodes native UTF-16 units as UTF-8 into `out` (utf8_room(count) bytes),
// stopping at the first zero unit.
Utf8Encoded encode_utf8(char16_t const* units, size_t count, char* out, Paths paths = Paths::fast);

// `count` units at `start` in the byte order given, as a UTF-8 string.
std::string dsl_units_to_utf8(uint8_t const* start, size_t count, bool little);

// A UTF-8 source is one that starts with EF BB BF, or one without a
// byte-order mark whose first two bytes are non-zero, that holds no zero byte
// and is valid UTF-8 throughout.
bool dsl_source_is_utf8(uint8_t const* data, size_t size);

// What the bytes of a source are, as far as their encoding goes.
enum class SourceText {
    utf16,    // a UTF-16 mark, a zero byte anywhere, or fewer than two bytes
    utf8,     // as dsl_source_is_utf8
    not_utf8, // no mark and no zero byte, so not UTF-16 (its line ends would be
              // zero bytes), yet not valid UTF-8: a code page, or damaged UTF-8
};

SourceText dsl_source_text(uint8_t const* data, size_t size);

// A source decoded into UTF-16LE: the bytes written, and how many stretches
// of the input became U+FFFD, the first starting at byte `first_replaced`.
struct Decoded {
    size_t bytes;
    size_t replaced;
    size_t first_replaced;
};

// Decodes UTF-8 (after any EF BB BF) into UTF-16LE units led by the mark
// FF FE, so the result reads as a little-endian source. Each maximal invalid
// subpart becomes one U+FFFD. `out` holds 2 + 2 * size bytes.
Decoded dsl_decode_utf8(uint8_t const* in, size_t size, uint8_t* out);

// dsl_decode_utf8, the bytes written only.
size_t dsl_utf8_to_utf16le(uint8_t const* in, size_t size, uint8_t* out);

// A single-byte code page whose lower half is ASCII: what each byte from
// 0x80 up stands for, U+FFFD where the code page leaves it undefined.
struct CodePage {
    char16_t high[128];
};

// The character set that a #SOURCE_CODE_PAGE value (without quotes) names,
// in any case: Latin, Cyrillic, EasternEuropean, Greek, Turkish or Baltic,
// the Windows code pages 1252, 1251, 1250, 1253, 1254 and 1257. Nothing for
// another name.
char const* dsl_code_page_charset(std::string_view declared);

// Asks GLib what each byte of `charset` stands for; false when the system
// cannot convert from it.
bool dsl_code_page_table(char const* charset, CodePage& page);

// Decodes bytes of the code page into UTF-16LE led by the mark FF FE; each
// undefined byte counts as replaced. `out` holds 2 + 2 * size bytes.
Decoded dsl_decode_code_page(uint8_t const* in, size_t size, CodePage const& page, uint8_t* out);

// Position of the first LF unit at or after `p`, or `end` when there is none.
// Positions are byte offsets into `data`, always even.
template <bool Little, Paths P = Paths::fast>
size_t find_lf(uint8_t const* data, size_t p, size_t end) {
    if constexpr (P == Paths::plain) {
        for (; p + 2 <= end; p += 2)
            if (read_unit<Little>(data + p) == unit_lf) return p;
        return end;
    }
#if defined(__SSE2__)
    // Eight units at a time, compared as they lie in memory: lines are short,
    // so a loop inline beats a call to memchr.
    constexpr size_t step = 16; // bytes per load
    __m128i const lf = _mm_set1_epi16(static_cast<short>(Little ? 0x000A : 0x0A00));
    for (; p + step <= end; p += step) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + p));
        auto const hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, lf)));
        if (hits) return p + static_cast<size_t>(__builtin_ctz(hits));
    }
#endif
    for (; p + 2 <= end; p += 2)
        if (read_unit<Little>(data + p) == unit_lf) return p;
    return end;
}

// Where the line whose LF (or the end) is at `lf` is followed by the next.
inline size_t dsl_after_line(size_t lf, size_t end) {
    return lf < end ? lf + 2 : end;
}

inline size_t dsl_find_lf(uint8_t const* data, size_t p, size_t end, bool little) {
    return little ? find_lf<true>(data, p, end) : find_lf<false>(data, p, end);
}

// Where the text of the line from `begin` whose LF (or the end) is at `lf`
// ends: a CR just before the LF is not content.
template <bool Little>
size_t line_content_end(uint8_t const* data, size_t begin, size_t lf, size_t end) {
    bool const cr = lf < end && lf > begin && read_unit<Little>(data + lf - 2) == unit_cr;
    return cr ? lf - 2 : lf;
}

inline size_t dsl_line_content_end(uint8_t const* data, size_t begin, size_t lf, size_t end,
                                   bool little) {
    return little ? line_content_end<true>(data, begin, lf, end)
                  : line_content_end<false>(data, begin, lf, end);
}
