// SPDX-License-Identifier: MIT
// The source as text, and the fast paths of reading it.
//
// Most of a conversion is spent turning UTF-16 into UTF-8 and finding line
// ends, so both have a fast path beside the plain one. Each must give exactly
// what the plain path gives, byte for byte, on every input; the plain paths
// are the reference (and agree with GLib: g_utf16_to_utf8, g_unichar_isspace).
// Paths::plain switches every fast path off, and tests/fast_path_test.cpp
// compares the two on random input on the machine it runs on.
//
// - encode_utf8: eight units at a time while they allow it. All ASCII and
//   none zero (SSE2): the low bytes are packed and stored. All below U+0800
//   and none zero (SSSE3, asked of the processor once): each unit becomes its
//   one or two bytes in a 16-bit lane, and a shuffle chosen by the bit pattern
//   of the two-byte units closes the gaps. Any other unit goes one at a time:
//   outside the surrogates, its one to three bytes are computed without a
//   branch on the length and stored four bytes wide (the caller leaves room);
//   a surrogate pair is joined, and a stray surrogate becomes U+FFFD. A zero
//   unit ends the text, in both paths.
// - find_lf: eight units compared with LF at once (SSE2), in the byte order
//   they lie in memory, so that no unit is read in two halves.
// - dsl_is_space (in the header) answers for the few whitespace units
//   directly, and a test runs it against g_unichar_isspace for all 65,536.
#include "dsl_text.h"

#include <bit>
#include <cstring>
#include <glib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define LEXALOOM_SSSE3 1
#endif

ByteOrder dsl_detect_byte_order(uint8_t const* data, size_t size) {
    if (size < 2) return {0, 0};
    if (data[1] == 0xFE) return {1, 2};
    if (data[0] == 0xFE && data[1] == 0xFF) return {0, 2};
    if (data[0] != 0 && data[1] == 0) return {1, 0};
    return {0, 0};
}

void copy_units_native(uint8_t const* src, size_t count, bool little, char16_t* dst) {
    if (little == (std::endian::native == std::endian::little)) {
        std::memcpy(dst, src, count * 2);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        dst[i] = little ? read_unit<true>(src + 2 * i) : read_unit<false>(src + 2 * i);
}

namespace {
constexpr char32_t replacement_character = 0xFFFD;

bool is_high_surrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

char* put_utf8(char* o, char32_t c) {
    if (c < 0x80) {
        *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *o++ = static_cast<char>(0xC0 | c >> 6);
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *o++ = static_cast<char>(0xE0 | c >> 12);
        *o++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *o++ = static_cast<char>(0xF0 | c >> 18);
        *o++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        *o++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return o;
}

// Eight units at once while they are all ASCII and non-zero: most of a
// dictionary's markup, and many of its languages, are.
bool put_ascii_run(char16_t const* units, char*& o) {
#if defined(__SSE2__)
    __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(units));
    __m128i const high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
    __m128i const bad = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_setzero_si128()),
                                     _mm_cmpgt_epi16(high, _mm_setzero_si128()));
    // cmpgt is signed: units of 0x8000 and up have their top bit set in `high`.
    if (_mm_movemask_epi8(bad) != 0 || _mm_movemask_epi8(high) != 0) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
    o += 8;
    return true;
#else
    (void)units;
    (void)o;
    return false;
#endif
}

#if defined(LEXALOOM_SSSE3)
// Eight units below U+0800 at once, ASCII and two-byte characters mixed (a
// Cyrillic or Greek text with its markup): each unit is made into its one or
// two bytes in a lane of its own, and a shuffle chosen by the pattern of
// two-byte units closes the gaps. Needs SSSE3, asked of the processor once.
struct ShuffleTable {
    alignas(16) uint8_t rows[256][16];
};

constexpr ShuffleTable make_shuffles() {
    ShuffleTable t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned n = 0;
        for (unsigned i = 0; i < 8; ++i) {
            t.rows[m][n++] = static_cast<uint8_t>(2 * i);
            if (m >> i & 1) t.rows[m][n++] = static_cast<uint8_t>(2 * i + 1);
        }
        while (n < 16) t.rows[m][n++] = 0x80; // a zero byte, past the end of the run
    }
    return t;
}

constexpr ShuffleTable short_run_shuffles = make_shuffles();

// POPCNT came with SSE4.2, after SSSE3; both are asked for, so that counting
// the two-byte units is one instruction rather than a library call.
bool const have_ssse3_and_popcnt = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0 && __builtin_cpu_supports("popcnt") != 0;
}();

__attribute__((target("ssse3,popcnt"))) bool put_short_run_ssse3(char16_t const* units, char*& o) {
    __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(units));
    __m128i const zero = _mm_setzero_si128();
    __m128i const wide = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, zero)) != 0xFFFF) return false;
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)) != 0) return false;
    __m128i const two = _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7F));
    __m128i const lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
    __m128i const trail =
        _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
    __m128i const pair = _mm_or_si128(lead, _mm_slli_epi16(trail, 8));
    __m128i const lanes = _mm_or_si128(_mm_and_si128(two, pair), _mm_andnot_si128(two, v));
    unsigned const pattern =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(two, two))) & 0xFF;
    __m128i const shuffle =
        _mm_load_si128(reinterpret_cast<__m128i const*>(short_run_shuffles.rows[pattern]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(lanes, shuffle));
    o += 8 + std::popcount(pattern);
    return true;
}
#endif

bool put_short_run(char16_t const* units, char*& o) {
#if defined(LEXALOOM_SSSE3)
    return have_ssse3_and_popcnt && put_short_run_ssse3(units, o);
#else
    (void)units;
    (void)o;
    return false;
#endif
}
} // namespace

namespace {
// The code point of the surrogate `c` just read before `units[i]`: joined with
// the low surrogate there (and `i` moved past it), or U+FFFD for a stray.
char32_t join_surrogate(char32_t c, char16_t const* units, size_t count, size_t& i,
                        bool& replaced) {
    if (is_high_surrogate(c) && i < count && is_low_surrogate(units[i]))
        return 0x10000 + ((c - 0xD800) << 10) + (units[i++] - 0xDC00u);
    replaced = true;
    return replacement_character;
}

// The reference: one unit, or one surrogate pair, at a time.
Utf8Encoded encode_utf8_scalar(char16_t const* units, size_t count, char* out) {
    char* o = out;
    bool replaced = false;
    for (size_t i = 0; i < count;) {
        char32_t c = units[i++];
        if (c == 0) break;
        if (c >= 0xD800 && c <= 0xDFFF) c = join_surrogate(c, units, count, i, replaced);
        o = put_utf8(o, c);
    }
    return {static_cast<size_t>(o - out), replaced};
}

// One unit outside the surrogates in one to three bytes, without branching on
// the length: the store writes four, which the caller's room allows
// (utf8_room). Little-endian hosts only: the bytes lie in memory in order.
char* put_bmp_unit(char* o, uint32_t c) {
    uint32_t const two = (0xC0 | c >> 6) | (0x80 | (c & 0x3F)) << 8;
    uint32_t const three =
        (0xE0 | c >> 12) | (0x80 | (c >> 6 & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
    uint32_t const bytes = c < 0x80 ? c : c < 0x800 ? two : three;
    std::memcpy(o, &bytes, 4);
    return o + 1 + (c >= 0x80) + (c >= 0x800);
}

// Eight units below U+0800 at once, when they allow it.
bool put_run(char16_t const* units, char*& o) {
    return (units[0] < 0x80 && put_ascii_run(units, o)) || put_short_run(units, o);
}
} // namespace

Utf8Encoded encode_utf8(char16_t const* units, size_t count, char* out, Paths paths) {
    if (paths == Paths::plain || std::endian::native != std::endian::little)
        return encode_utf8_scalar(units, count, out);
    constexpr size_t run = 8; // units that put_run takes at once
    char* o = out;
    bool replaced = false;
    size_t i = 0;
    while (i < count) {
        if (i + run <= count && units[i] < 0x800 && put_run(units + i, o)) {
            i += run;
            continue;
        }
        char32_t c = units[i++];
        if (c == 0) break;
        if (c < 0xD800 || c > 0xDFFF)
            o = put_bmp_unit(o, c);
        else
            o = put_utf8(o, join_surrogate(c, units, count, i, replaced));
    }
    return {static_cast<size_t>(o - out), replaced};
}

std::string dsl_units_to_utf8(uint8_t const* start, size_t count, bool little) {
    std::u16string units(count, u'\0');
    if (count) copy_units_native(start, count, little, units.data());
    std::string text(utf8_room(count), '\0');
    text.resize(encode_utf8(units.data(), count, text.data()).bytes);
    return text;
}

namespace {
bool has_utf8_mark(uint8_t const* data, size_t size) {
    return size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
}
} // namespace

bool dsl_source_is_utf8(uint8_t const* data, size_t size) {
    if (has_utf8_mark(data, size)) return true;
    if (size < 2 || data[0] == 0 || data[1] == 0) return false;
    if (std::memchr(data, 0, size)) return false;
    return g_utf8_validate_len(reinterpret_cast<char const*>(data), size, nullptr);
}

SourceText dsl_source_text(uint8_t const* data, size_t size) {
    if (dsl_source_is_utf8(data, size)) return SourceText::utf8;
    if (size < 2) return SourceText::utf16;
    // A UTF-16 mark counts even without a zero byte (one line of CJK text).
    bool const utf16_mark = data[1] == 0xFE || (data[0] == 0xFE && data[1] == 0xFF);
    if (utf16_mark || std::memchr(data, 0, size)) return SourceText::utf16;
    return SourceText::not_utf8;
}

namespace {
// The range the second byte of a sequence must fall in, by lead byte; the
// later bytes are always 80..BF. This is what makes the subparts maximal.
struct LeadRule {
    int length;
    uint8_t low, high;
};

LeadRule lead_rule(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

uint8_t* put_utf16le(uint8_t* o, char32_t c) {
    auto put = [&o](char32_t u) {
        *o++ = static_cast<uint8_t>(u & 0xFF);
        *o++ = static_cast<uint8_t>(u >> 8);
    };
    if (c >= 0x10000) {
        put(0xD800 + ((c - 0x10000) >> 10));
        put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        put(c);
    }
    return o;
}
} // namespace

Decoded dsl_decode_utf8(uint8_t const* in, size_t size, uint8_t* out) {
    constexpr size_t utf8_mark_size = 3;
    size_t i = has_utf8_mark(in, size) ? utf8_mark_size : 0;
    uint8_t* o = out;
    *o++ = 0xFF;
    *o++ = 0xFE;
    size_t replaced = 0;
    size_t first_replaced = 0;
    auto replace = [&](size_t at) {
        if (replaced++ == 0) first_replaced = at;
        o = put_utf16le(o, replacement_character);
    };
    while (i < size) {
        uint8_t const b = in[i];
        if (b < 0x80) {
            *o++ = b;
            *o++ = 0;
            ++i;
            continue;
        }
        LeadRule const rule = lead_rule(b);
        if (rule.length == 0) {
            replace(i);
            ++i;
            continue;
        }
        char32_t c = b & (0xFF >> (rule.length + 1));
        size_t k = 1;
        for (; k < static_cast<size_t>(rule.length) && i + k < size; ++k) {
            uint8_t const t = in[i + k];
            uint8_t const low = k == 1 ? rule.low : 0x80;
            uint8_t const high = k == 1 ? rule.high : 0xBF;
            if (t < low || t > high) break;
            c = c << 6 | (t & 0x3F);
        }
        if (k == static_cast<size_t>(rule.length))
            o = put_utf16le(o, c);
        else
            replace(i);
        i += k;
    }
    return {static_cast<size_t>(o - out), replaced, first_replaced};
}

size_t dsl_utf8_to_utf16le(uint8_t const* in, size_t size, uint8_t* out) {
    return dsl_decode_utf8(in, size, out).bytes;
}

namespace {
struct NamedCodePage {
    std::string_view name;
    char const* charset;
};

constexpr NamedCodePage named_code_pages[] = {
    {"Latin", "WINDOWS-1252"}, {"Cyrillic", "WINDOWS-1251"}, {"EasternEuropean", "WINDOWS-1250"},
    {"Greek", "WINDOWS-1253"}, {"Turkish", "WINDOWS-1254"},  {"Baltic", "WINDOWS-1257"},
};

// One byte through the converter: the character it stands for, or U+FFFD.
char16_t code_page_character(GIConv converter, uint8_t byte) {
    gchar in = static_cast<gchar>(byte);
    gchar* in_at = &in;
    gsize in_left = 1;
    gchar utf8[8];
    gchar* out_at = utf8;
    gsize out_left = sizeof utf8;
    gsize const done = g_iconv(converter, &in_at, &in_left, &out_at, &out_left);
    g_iconv(converter, nullptr, nullptr, nullptr, nullptr); // back to the initial state
    if (done == static_cast<gsize>(-1) || in_left != 0) return replacement_character;
    gunichar const c = g_utf8_get_char_validated(utf8, out_at - utf8);
    bool const one_unit = c > 0 && c < 0x10000 && !(c >= 0xD800 && c <= 0xDFFF);
    return one_unit ? static_cast<char16_t>(c) : replacement_character;
}
} // namespace

char const* dsl_code_page_charset(std::string_view declared) {
    for (NamedCodePage const& p : named_code_pages)
        if (declared.size() == p.name.size() &&
            g_ascii_strncasecmp(declared.data(), p.name.data(), declared.size()) == 0)
            return p.charset;
    return nullptr;
}

bool dsl_code_page_table(char const* charset, CodePage& page) {
    GIConv const converter = g_iconv_open("UTF-8", charset);
    if (converter == reinterpret_cast<GIConv>(-1)) return false;
    constexpr unsigned first_high_byte = 0x80;
    for (unsigned b = first_high_byte; b <= 0xFF; ++b)
        page.high[b - first_high_byte] = code_page_character(converter, static_cast<uint8_t>(b));
    g_iconv_close(converter);
    return true;
}

Decoded dsl_decode_code_page(uint8_t const* in, size_t size, CodePage const& page, uint8_t* out) {
    uint8_t* o = out;
    *o++ = 0xFF;
    *o++ = 0xFE;
    size_t replaced = 0;
    size_t first_replaced = 0;
    for (size_t i = 0; i < size; ++i) {
        char16_t const c = in[i] < 0x80 ? in[i] : page.high[in[i] - 0x80];
        if (c == replacement_character && replaced++ == 0) first_replaced = i;
        o = put_utf16le(o, c);
    }
    return {static_cast<size_t>(o - out), replaced, first_replaced};
}
