// SPDX-License-Identifier: MIT
#include <glib.h>
#include <random>

#include "dsl_text.h"
#include "test_support.h"

namespace {
// Copies the bytes of `s` into an unsigned-byte string, because the detection and decoding
// functions under test take `uint8_t` pointers; the copy outlives `s`.
std::basic_string<uint8_t> raw(std::string_view s) {
    return {reinterpret_cast<uint8_t const*>(s.data()), s.size()};
}

// Per the cases: a leading FF FE or FE FF is consumed as a mark (start 2). A second byte of FE
// alone also counts as a little-endian mark. Without a mark, a nonzero first byte followed by a
// zero byte means little-endian. Every other pair means big-endian, and so does input shorter than
// two bytes, both starting at 0.
TEST(ByteOrder, DecidedOnTheFirstBytes) {
    struct Case {
        char const* name;
        std::string bytes;
        int little;
        // Byte offset of the first text unit after detection: 2 when a mark was consumed,
        // otherwise 0.
        size_t start;
    } const cases[] = {
        {"le_mark", std::string("\xFF\xFE\x23\x00", 4), 1, 2},
        {"be_without_mark", std::string("\x00\x23\x00\x4E", 4), 0, 0},
        {"be_mark_consumed", std::string("\xFE\xFF\x00\x23", 4), 0, 2},
        {"second_byte_fe_alone_decides", std::string("\x41\xFE\x23\x00", 4), 1, 2},
        {"le_without_mark", std::string("\x23\x00\x4E\x00", 4), 1, 0},
        {"zero_zero_is_be", std::string("\x00\x00\x00\x41", 4), 0, 0},
        {"both_nonzero_is_be", std::string("\x04\x10\x04\x30", 4), 0, 0},
        {"empty", std::string(), 0, 0},
        {"one_byte", std::string("\xFF", 1), 0, 0},
    };
    for (Case const& c : cases) {
        // Labels any failure with the case name, since every failure inside the loop would
        // otherwise point at the same line.
        SCOPED_TRACE(c.name);
        auto const bytes = raw(c.bytes);
        ByteOrder const order = dsl_detect_byte_order(bytes.data(), bytes.size());
        EXPECT_EQ(order.little, c.little);
        EXPECT_EQ(order.start, c.start);
    }
}

// Covers all 65,536 BMP units, surrogates included. ASSERT stops at the first disagreement, and
// the streamed number names the unit that disagreed.
TEST(Whitespace, AgreesWithGlibOnEveryBmpUnit) {
    for (char32_t u = 0; u <= 0xFFFF; ++u)
        ASSERT_EQ(dsl_is_space(u), static_cast<bool>(g_unichar_isspace(u)))
            << static_cast<unsigned>(u);
}

// Reference conversion by glib. A null result means glib rejected the input, for example on an
// unpaired surrogate. It is mapped to the marker "<invalid>" so the caller can tell rejection
// apart from real output.
std::string glib_utf16_to_utf8(std::u16string const& units) {
    glong written = 0;
    gchar* s = g_utf16_to_utf8(reinterpret_cast<gunichar2 const*>(units.data()),
                               static_cast<glong>(units.size()), nullptr, &written, nullptr);
    if (!s) return "<invalid>";
    // `written` counts UTF-8 bytes, so the string is built from that count rather than from a
    // terminator.
    std::string r(s, static_cast<size_t>(written));
    g_free(s);
    return r;
}

// Sizes the buffer with utf8_room for the unit count, lets encode_utf8 fill it, then shrinks it to
// the byte count it reports. The optional `replaced` receives whether any unit became U+FFFD.
std::string our_utf16_to_utf8(std::u16string const& units, bool* replaced = nullptr) {
    std::string out(utf8_room(units.size()), '\0');
    Utf8Encoded const e = encode_utf8(units.data(), units.size(), out.data());
    out.resize(e.bytes);
    if (replaced) *replaced = e.replaced;
    return out;
}

TEST(Utf16ToUtf8, AgreesWithGlibOnRandomText) {
    // A fixed seed makes every round repeatable, so the round number printed on failure is enough
    // to reproduce it.
    std::mt19937 rng(12345);
    // Weighted towards the interesting places: ASCII runs, surrogates, zero.
    char16_t const pool[] = {u'a',   u'Z',   u' ',   u'\n',  0x7F,   0x80,   0x7FF,
                             0x800,  0x0451, 0xFFFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF,
                             0xD83D, 0xDE00, 0,      0xFEFF, 0x3000};
    for (int round = 0; round < 20000; ++round) {
        std::u16string units;
        size_t const n = rng() % 24;
        for (size_t i = 0; i < n; ++i)
            units += rng() % 3 ? pool[rng() % std::size(pool)] : static_cast<char16_t>(rng());
        bool replaced = false;
        std::string const ours = our_utf16_to_utf8(units, &replaced);
        std::string const glib = glib_utf16_to_utf8(units);
        // Where glib refuses the whole string, ours must instead report a replacement and contain
        // the UTF-8 bytes of U+FFFD. Everywhere else the bytes must match exactly, with nothing
        // replaced.
        if (glib == "<invalid>") {
            ASSERT_TRUE(replaced);
            ASSERT_NE(ours.find("\xEF\xBF\xBD"), std::string::npos);
        } else {
            ASSERT_FALSE(replaced);
            ASSERT_EQ(ours, glib) << "round " << round;
        }
    }
}

// Strings have 0 to 39 units. A draw of 0 out of 200 adds U+0800, the first three-byte unit, and 1
// out of 200 adds a zero. The rest come from the pool of one- and two-byte units. With no
// surrogates, glib never rejects, so the outputs must be equal.
TEST(Utf16ToUtf8, AgreesWithGlibOnMixedAsciiAndTwoByteRuns) {
    // The runs of eight that the encoder takes at once: ASCII, Cyrillic,
    // Greek and the edges of the two-byte range, with a rare zero or wide unit.
    std::mt19937 rng(2024);
    char16_t const pool[] = {u'a', u'[', u' ', 0x7F, 0x80, 0x7FF, 0x0451, 0x0410, 0x03C3, 0x05D0};
    for (int round = 0; round < 20000; ++round) {
        std::u16string units;
        for (size_t n = rng() % 40; n > 0; --n) {
            unsigned const r = static_cast<unsigned>(rng() % 200);
            units += r == 0   ? char16_t{0x800}
                     : r == 1 ? char16_t{0}
                              : pool[rng() % std::size(pool)];
        }
        ASSERT_EQ(our_utf16_to_utf8(units), glib_utf16_to_utf8(units)) << "round " << round;
    }
}

// A lone high surrogate becomes one U+FFFD and the unit after it is kept. A valid pair becomes one
// four-byte sequence. A reversed pair gives two replacements. A zero unit ends the output.
TEST(Utf16ToUtf8, UnpairedSurrogatesBecomeReplacementCharacters) {
    struct Case {
        char const* name;
        std::u16string units;
        std::string utf8;
    } const cases[] = {
        {"lone_high",
         u"a\xD800"
         u"b",
         "a\xEF\xBF\xBD"
         "b"},
        {"lone_low", u"\xDC00", "\xEF\xBF\xBD"},
        {"high_at_end", u"ab\xD83D", "ab\xEF\xBF\xBD"},
        {"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"reversed_pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"zero_stops", std::u16string(u"ab\0cd", 5), "ab"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(our_utf16_to_utf8(c.units), c.utf8);
    }
}

// Per the cases, a leading EF BB BF, or bytes that are valid UTF-8 with no zero byte, make a UTF-8
// source. Any zero byte rules it out, as the UTF-16 cases show. A single byte is not accepted even
// when it is ASCII.
TEST(Utf8Source, RecognisedByMarkOrByValidity) {
    struct Case {
        char const* name;
        std::string bytes;
        bool utf8;
    } const cases[] = {
        {"mark", "\xEF\xBB\xBF#NAME", true},
        {"plain_ascii", "#NAME \"x\"\r\n", true},
        {"cyrillic", "\xD1\x91\xD0\xB6\n", true},
        {"invalid_without_mark", "ab\xFF", false},
        {"zero_byte", std::string("ab\0c", 4), false},
        {"utf16le", std::string("\xFF\xFE#\0", 4), false},
        {"utf16le_without_mark", std::string("#\0N\0", 4), false},
        {"one_byte", "a", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const bytes = raw(c.bytes);
        EXPECT_EQ(dsl_source_is_utf8(bytes.data(), bytes.size()), c.utf8);
    }
}

// Two output bytes per input byte is enough: one to three input bytes yield one unit, four yield a
// surrogate pair. The extra 2 bytes leave room for what the converter writes first. The loop skips
// those first two output bytes and rebuilds each unit little-endian, dropping an odd trailing
// byte.
std::u16string decode_utf8(std::string_view in) {
    auto const bytes = raw(in);
    std::basic_string<uint8_t> out(2 + 2 * bytes.size(), 0);
    size_t const n = dsl_utf8_to_utf16le(bytes.data(), bytes.size(), out.data());
    std::u16string units;
    for (size_t i = 2; i + 1 < n; i += 2) units += static_cast<char16_t>(out[i] | out[i + 1] << 8);
    return units;
}

// Each maximal invalid subpart becomes one U+FFFD. E2 82 cut short by 'x' is one subpart, so it
// gives one replacement. C0 can never start a sequence, so C0 AF gives two. ED A0 would begin a
// surrogate, so each of the three bytes is replaced.
TEST(Utf8Source, DecodesWithOneReplacementPerMaximalSubpart) {
    // The cases of the Unicode standard's discussion of U+FFFD substitution.
    struct Case {
        char const* name;
        std::string in;
        std::u16string out;
    } const cases[] = {
        {"ascii", "ab", u"ab"},
        {"two_three_four", "\xD1\x91\xE2\x82\xAC\xF0\x9F\x98\x80", u"ё€\xD83D\xDE00"},
        {"truncated_three", "\xE2\x82x", u"\xFFFDx"},
        {"lone_continuation", "\x80\x80", u"\xFFFD\xFFFD"},
        {"overlong_c0", "\xC0\xAF", u"\xFFFD\xFFFD"},
        {"surrogate_ed_a0", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
        {"beyond_f4", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"f5", "\xF5", u"\xFFFD"},
        {"truncated_four_at_end", "a\xF0\x9F\x98", u"a\xFFFD"},
        {"unicode_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         u"a\xFFFD\xFFFD\xFFFD"
         u"b\xFFFD"
         u"c\xFFFD\xFFFD"
         u"d"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The leading mark must leave no unit in the decoded result.
        EXPECT_EQ(decode_utf8("\xEF\xBB\xBF" + c.in), c.out);
    }
}

TEST(Utf8Source, AgreesWithGlibOnValidText) {
    std::mt19937 rng(7);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        for (int i = rng() % 16; i > 0; --i) {
            gunichar c = static_cast<gunichar>(rng() % 0x110000);
            // Zero is excluded because glib reads `text` up to its terminator (length -1).
            // Surrogate values are excluded because they are not valid in UTF-8.
            if ((c >= 0xD800 && c <= 0xDFFF) || c == 0) c = 'x';
            char buf[6];
            text.append(buf, static_cast<size_t>(g_unichar_to_utf8(c, buf)));
        }
        glong n = 0;
        gunichar2* ref = g_utf8_to_utf16(text.c_str(), -1, nullptr, &n, nullptr);
        std::u16string const expected(reinterpret_cast<char16_t*>(ref), static_cast<size_t>(n));
        g_free(ref);
        ASSERT_EQ(decode_utf8(text), expected);
    }
}

// Little-endian bytes are 41 0A 0A 41 0A 00. 0A appears at offsets 1, 2 and 4, but only at 4 does
// it start a unit, at an even offset, with a zero partner. Big-endian gives 0A 41 41 0A 00 0A,
// whose LF unit also starts at 4. When none is found, the limit passed in comes back.
TEST(LineEnds, FindLfChecksThePartnerByteAndAlignment) {
    // 0x0A as the high byte of a unit, or as half of two other units, is no LF.
    std::string const le = units_bytes(u"\x0A41\x410A\n", Order::le);
    auto const bytes = raw(le);
    EXPECT_EQ(find_lf<true>(bytes.data(), 0, bytes.size()), 4u);
    std::string const be = units_bytes(u"\x0A41\x410A\n", Order::be);
    auto const bbytes = raw(be);
    EXPECT_EQ(find_lf<false>(bbytes.data(), 0, bbytes.size()), 4u);
    EXPECT_EQ(find_lf<true>(bytes.data(), 0, 4), 4u); // none before the end
}
} // namespace
