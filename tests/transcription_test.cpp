// SPDX-License-Identifier: MIT
#include "dsl_transcription.h"
#include "test_support.h"

namespace {
// The font's 62 glyphs in code-page order (0x80..0xBF without 0xA8 and
// 0xB8), and what each stands for.
struct Row {
    char16_t glyph;
    std::u16string_view meaning;
};
// The test below requires exactly 62 rows. Some meanings are two units long, so converting them
// makes the text grow. Some glyphs also appear as another row's meaning.
Row const rows[] = {
    {u'\u0402', u"i:"},     {u'\u0403', u"a:"},      {u'\u201A', u"\u0254:"},
    {u'\u0453', u"u:"},     {u'\u201E', u"\u0259:"}, {u'\u2026', u"\u028C"},
    {u'\u2020', u"\u0259"}, {u'\u2021', u"\u00E6"},  {u'\u20AC', u"\u0254"},
    {u'\u2030', u"\u00F0"}, {u'\u0409', u"\u0292"},  {u'\u2039', u"\u02A4"},
    {u'\u040A', u"\u014B"}, {u'\u040C', u"u"},       {u'\u040B', u"\u019F"},
    {u'\u040F', u"\u0283"}, {u'\u0452', u"v"},       {u'\u2018', u"\u00A0"},
    {u'\u2019', u"\u0404"}, {u'\u201C', u"\u0454"},  {u'\u201D', u"\u0407"},
    {u'\u2022', u"\u0457"}, {u'\u2013', u"\u040E"},  {u'\u2014', u"\u045E"},
    {u'\u0098', u"\u00B0"}, {u'\u2122', u"-"},       {u'\u0459', u"\u00B4"},
    {u'\u203A', u"\u221A"}, {u'\u045A', u"\u00A0"},  {u'\u045C', u"\u00A4"},
    {u'\u045B', u"\u00A0"}, {u'\u045F', u"\u00A0"},  {u'\u00A0', u"\u02A7"},
    {u'\u040E', u"i"},      {u'\u045E', u"e"},       {u'\u0408', u"p"},
    {u'\u00A4', u"b"},      {u'\u0490', u"m"},       {u'\u00A6', u"w"},
    {u'\u00A7', u"f"},      {u'\u00A9', u"s"},       {u'\u0404', u"z"},
    {u'\u00AB', u"t"},      {u'\u00AC', u"d"},       {u'\u00AD', u"n"},
    {u'\u00AE', u"l"},      {u'\u0407', u"r"},       {u'\u00B0', u"k"},
    {u'\u00B1', u"g"},      {u'\u0406', u"h"},       {u'\u0456', u"j"},
    {u'\u0491', u"\u025B"}, {u'\u00B5', u"a"},       {u'\u00B6', u"\u00A0"},
    {u'\u00B7', u"\u00A0"}, {u'\u2116', u"\u00A0"},  {u'\u0454', u"\u00A0"},
    {u'\u00BB', u"\u00A0"}, {u'\u0458', u"j"},       {u'\u0405', u"\u00A0"},
    {u'\u0455', u"\u00A0"}, {u'\u0457', u"\u00A0"},
};

// Takes the text by value, so each call converts its own copy in place and the const case data
// stays untouched.
std::u16string converted(std::u16string text) {
    dsl_convert_transcription(text);
    return text;
}

// The x and y outside the tags, and the tags themselves, must come through unchanged, so only the
// region's content is converted.
TEST(Transcription, EveryRowInsideARegion) {
    ASSERT_EQ(std::size(rows), 62u);
    for (Row const& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.glyph));
        std::u16string const in = u"x[t]" + std::u16string(1, row.glyph) + u"[/t]y";
        std::u16string const out = u"x[t]" + std::u16string(row.meaning) + u"[/t]y";
        EXPECT_EQ(converted(in), out);
        // Outside a region nothing changes.
        EXPECT_EQ(converted(std::u16string(1, row.glyph)), std::u16string(1, row.glyph));
    }
}

TEST(Transcription, Regions) {
    struct Case {
        char const* name;
        std::u16string in, out;
    } const cases[] = {
        {"long_vowel_grows", u"[t]\u0402[/t]", u"[t]i:[/t]"},
        {"no_growth", u"[t]\u2026\u0409[/t]", u"[t]\u028C\u0292[/t]"},
        {"two_long_vowels_keep_the_tail", u"[t]\u0402\u0403[/t] tail", u"[t]i:a:[/t] tail"},
        {"empty_region", u"[t][/t]", u"[t][/t]"},
        {"open_tag_at_end", u"\u0402[t]", u"\u0402[t]"},
        {"unclosed_stops_everything", u"[t]\u0402[/t][t]\u0402 \u0402",
         u"[t]i:[/t][t]\u0402 \u0402"},
        {"inner_open_tag_closes_at_first_close", u"[t]\u0402 [t]\u0402[/t]\u0402",
         u"[t]i: [t]i:[/t]\u0402"},
        {"unclosed_first", u"[t]\u0402", u"[t]\u0402"},
        {"between_regions_untouched", u"[t]\u00AB[/t] \u00AB\u2014\u2026\u00A0\u00BB [t]\u00AE[/t]",
         u"[t]t[/t] \u00AB\u2014\u2026\u00A0\u00BB [t]l[/t]"},
        {"converted_once", u"[t]\u2019[/t]", u"[t]\u0404[/t]"},
        {"capital_t_opens_nothing", u"[T]\u0402[/T]", u"[T]\u0402[/T]"},
        {"inner_open_tag_is_content", u"[t]a[t]\u0402[/t]", u"[t]a[t]i:[/t]"},
        {"spans_lines", u"[t]\u0402\n\u0403[/t]\n", u"[t]i:\na:[/t]\n"},
        {"ordinary_text", u"Ђ is a letter", u"Ђ is a letter"},
        {"close_tag_needs_four_units", u"[t]\u0402[/t", u"[t]\u0402[/t"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converted(c.in), c.out);
    }
}

TEST(Transcription, LinearInTheNumberOfLongVowels) {
    // A hundred thousand colons: quadratic insertion would take minutes.
    size_t const n = 100000;
    std::u16string in = u"[t]" + std::u16string(n, u'\u0402') + u"[/t]end";
    dsl_convert_transcription(in);
    // The expected size is 3 units of "[t]", plus 2n for the vowels with their colons, plus 4 of
    // "[/t]", plus 3 of "end": n units longer than the input.
    ASSERT_EQ(in.size(), 3 + 2 * n + 4 + 3);
    EXPECT_EQ(in.substr(3, 4), u"i:i:");
    EXPECT_TRUE(in.ends_with(u"i:[/t]end"));
}

// `{order}` keeps the default mark and CRLF line ends. The result is UTF-8 with the leading tab of
// each definition line removed. A region crossing a definition line break still converts on both
// sides.
TEST(Transcription, InDefinitionsOfBothByteOrders) {
    for (Order order : {Order::le, Order::be}) {
        Parsed const p = parse_source(utf16_source(
            u"apple\n\t[t]\u2021\u0408\u00AE[/t] fruit\n\t[t]\u0402\n\tx[/t]\n", {order}));
        ASSERT_EQ(p.entries.size(), 1u);
        EXPECT_EQ(p.entries[0].definition, "[t]æpl[/t] fruit\n[t]i:\nx[/t]\n");
    }
}

TEST(Transcription, NbspAtLineEndsIsTrimmedFirst) {
    Parsed const p = parse_source(utf16_source(u"w\n\t[t]a\u00A0b\u00A0\n\u00A0c[/t]\n"));
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].definition, "[t]a\u02A7b\nc[/t]\n");
}
} // namespace
