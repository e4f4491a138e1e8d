// SPDX-License-Identifier: MIT
#include <fstream>

#include "dsl_entries.h"
#include "dsl_load.h"
#include "test_support.h"

namespace {
using Entries = std::vector<ParsedEntry>;

struct EntryCase {
    char const* name;
    std::u16string body; // after the byte-order mark, "\n" as the chosen line end
    Entries entries;
};

// Cases whose result is the same with CR LF and with bare LF line ends.
EntryCase const portable_cases[] = {
    {"one_line", u"apple\n\tfruit\n", {{"apple", "fruit\n"}}},
    {"two_lines", u"apple\n\ta\n\tb\n", {{"apple", "a\nb\n"}}},
    {"trimmed_both_ends", u"x\n\t\tx  \n", {{"x", "x\n"}}},
    {"nbsp_trimmed", u"x\n\u00A0y\u00A0\n", {{"x", "y\n"}}},
    {"blank_line_adds_nothing", u"w\n\ta\n\n\tb\n", {{"w", "a\nb\n"}}},
    {"headword_not_trimmed", u"apple \t\n\tx\n", {{"apple \t", "x\n"}}},
    {"escapes", u"\\(a\\)\n\tx\n", {{"(a)", "x\n"}}},
    {"double_backslash", u"a\\\\b\n\tx\n", {{"a\\b", "x\n"}}},
    {"trailing_backslash", u"ab\\\n\tx\n", {{"ab", "x\n"}}},
    {"escaped_non_ascii", u"\\ёж\n\tx\n", {{"ёж", "x\n"}}},
    {"single_backslash_is_empty_headword", u"\\\n\tx\n", {{"", "x\n"}}},
    {"definition_keeps_markup",
     u"w\n\t[m1][b]\\[x\\][/b] {y}[/m1]\n",
     {{"w", "[m1][b]\\[x\\][/b] {y}[/m1]\n"}}},
    {"lines_before_first_headword_skipped", u"\n\tstray\n \nw\n\tx\n", {{"w", "x\n"}}},
    {"nbsp_led_line_is_definition", u"w\n\u00A0not a headword\n", {{"w", "not a headword\n"}}},
    {"trailing_blank_lines", u"a\n\tx\n\n\n", {{"a", "x\n"}}},
    {"header_line_after_blank_is_headword", u"#NAME \"a\"\n\n#x\n\td\n", {{"#x", "d\n"}}},
    {"tags_in_headword_untouched", u"[t]\u0402[/t]\n\tx\n", {{"[t]\u0402[/t]", "x\n"}}},
    {"several_entries", u"b\n\t1\na\n\t2\n", {{"b", "1\n"}, {"a", "2\n"}}},
    {"headword_group_shares_definition",
     u"colour\ncolor\n\tpaint\n",
     {{"colour", "paint\n"}, {"color", "paint\n"}}},
    {"group_across_blank_lines",
     u"a\n\nb\n\tx\nc\n\ty\n",
     {{"a", "x\n"}, {"b", "x\n"}, {"c", "y\n"}}},
    {"group_without_definition", u"a\nb", {{"a", ""}, {"b", ""}}},
    {"only_indented_lines", u"\n\tstray\n\n", {}},
    {"last_line_without_line_end", u"a\n\tx\nb", {{"a", "x\n"}, {"b", ""}}},
    {"definition_without_line_end", u"a\n\tx", {{"a", "x\n"}}},
    {"surrogate_in_headword", u"a\xD800\n\tx\n", {{"a\uFFFD", "x\n"}}},
    {"surrogate_in_definition", u"a\n\t\xDC00y\n", {{"a", "\uFFFDy\n"}}},
    {"beyond_bmp", u"\U0001F600\n\t\U0001D11E\n", {{"\U0001F600", "\U0001D11E\n"}}},
    {"zero_ends_definition", std::u16string(u"a\n\tx\0y\n", 7), {{"a", "x"}}},
    {"zero_first_is_empty_headword", std::u16string(u"\0z\n\tx\n", 6), {{"", "x\n"}}},
};

TEST(Entries, ReadAlikeInEveryLineEndAndByteOrder) {
    for (EntryCase const& c : portable_cases) {
        SCOPED_TRACE(c.name);
        for (Order order : {Order::le, Order::be})
            for (LineEnd le : {LineEnd::crlf, LineEnd::lf}) {
                Parsed const p = parse_source(utf16_source(c.body, {order, true, le}));
                EXPECT_EQ(p.entries, c.entries);
                EXPECT_TRUE(p.trace.ends_with(
                    "number of words: " + std::to_string(c.entries.size()) + "\n"));
            }
    }
}

TEST(Entries, CrLfOnlyRules) {
    // A line of one unit before its line end: with CR LF the CR is the second
    // unit, so a line holding one space is kept (as an empty line).
    EntryCase const cases[] = {
        {"space_line_adds_empty_line", u"w\r\n\ta\r\n \r\n\tb\r\n", {{"w", "a\n\nb\n"}}},
        {"tab_then_bare_lf_adds_nothing", u"w\r\n\ta\r\n\t\n\tb\r\n", {{"w", "a\nb\n"}}},
        {"definition_lines_may_end_in_bare_lf", u"w\r\n\ta\n\tb\n", {{"w", "a\nb\n"}}},
        {"headword_ends_at_bare_lf", u"apple\n\tx\r\n", {{"apple", "x\n"}}},
        {"lone_cr_in_headword_is_content", u"a\rb\r\n\tx\r\n", {{"a\rb", "x\n"}}},
    };
    for (EntryCase const& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed const p = parse_source(utf16_source(c.body, {Order::le, true, LineEnd::lf}));
        EXPECT_EQ(p.entries, c.entries);
    }
}

TEST(Entries, InvalidTextIsWarnedAboutOnce) {
    Parsed const p = parse_source(utf16_source(u"a\xD800\nb\n\t\xDC00\n"));
    EXPECT_EQ(p.trace, "endian: 1 \n"
                       "warning: entry \"a\uFFFD\" holds invalid UTF-16, replaced by U+FFFD\n"
                       "number of words: 2\n");
}

TEST(Entries, TrimLine) {
    struct Case {
        char const* name;
        std::u16string line;
        size_t begin, end; // in units
    } const cases[] = {
        {"inner_space_kept", u"\t a b \r", 2, 5},
        {"all_space", u" \t\u3000\u2028", 4, 4},
        {"nothing_to_trim", u"ab", 0, 2},
        {"vertical_tab_is_not_space", u"\vx\v", 0, 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const bytes = units_bytes(c.line, Order::le);
        UnitRange const r =
            dsl_trim_line(reinterpret_cast<uint8_t const*>(bytes.data()), 0, bytes.size(), true);
        EXPECT_EQ(r.begin, 2 * c.begin);
        EXPECT_EQ(r.end, 2 * c.end);
    }
}

TEST(Entries, UnescapeHeadword) {
    struct Case {
        std::string in, out;
    } const cases[] = {
        {"", ""},     {"abc", "abc"},   {"\\(", "("}, {"\\\\", "\\"},
        {"a\\", "a"}, {"\\\\\\", "\\"}, {"\\ё", "ё"}, {"\\", ""},
    };
    for (Case const& c : cases) {
        std::string s = c.in;
        s.resize(dsl_unescape_headword(s.data(), s.size()));
        EXPECT_EQ(s, c.out) << c.in;
    }
}

// Sanitizers keep shadow memory beside everything: memory is not measured.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memory_measured = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool memory_measured = false;
#else
constexpr bool memory_measured = true;
#endif
#else
constexpr bool memory_measured = true;
#endif

// A "Vm..." line of /proc/self/status, in kB; -1 when there is none.
long status_kb(std::string const& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
    return -1;
}

// What is made of a source (its text, the entries, their keys) grows while
// it is read, so the source's pages are given back as they are read, a few
// at a time: a run's peak is then near what it makes, not that plus the
// source. This source is mostly indentation, which makes nothing.
TEST(Entries, TheSourceIsGivenBackAsItIsRead) {
    if (!memory_measured) GTEST_SKIP() << "sanitized build";
    TempDir dir;
    size_t source_size = 0;
    {
        std::u16string text;
        std::u16string const indent(400, u'\t');
        for (int card = 0; card < 40000; ++card) text += u"w\n" + indent + u"x\n";
        std::string const source = utf16_source(text);
        source_size = source.size();
        write_file(dir.file("m.dsl"), source);
    }
    // From here on, the peak counts what reading adds.
    std::ofstream("/proc/self/clear_refs") << "5";
    long const before = status_kb("VmRSS");
    constexpr long slack_kb = 1024; // what reading the status itself may add
    if (status_kb("VmHWM") > before + slack_kb) GTEST_SKIP() << "the peak cannot be reset here";
    long peak = 0;
    {
        SourceBuffer source;
        ASSERT_TRUE(status_ok(dsl_load_source(dir.file("m.dsl").c_str(), source)));
        EntryList list;
        capture_trace([&] { dsl_parse({source.data, source.size, true}, list); });
        ASSERT_EQ(list.entries.size(), 40000u);
        peak = status_kb("VmHWM");
    }
    EXPECT_LT(static_cast<double>(peak - before) * 1024, static_cast<double>(source_size) / 3)
        << peak - before << " kB more at the peak, for a source of " << source_size << " bytes";
}
} // namespace
