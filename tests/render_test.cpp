// SPDX-License-Identifier: MIT
// DSL markup rendered for a reader: each tag, nested, unbalanced, escaped
// and unknown, in text and with the terminal's escape sequences.
#include "markup_render.h"
#include "test_support.h"

namespace {
struct Case {
    std::string markup;
    std::string text;
};

TEST(Render, Text) {
    Case const cases[] = {
        {"[b]bold[/b] [i]it[/i] [u]un[/u]", "bold it un"},
        {"[c darkblue]x[/c] [c]y[/c]", "x y"},
        {"[m]zero[/m] [m1]one[/m]", "zero one"}, // indents only at a line's start
        {"[m1]one[/m]", "  one"},
        {"[m3]deep[/m3]", "      deep"},
        {"[m1]a\nb[/m]\nc", "  a\n  b\nc"},
        {"[m1][/m]\n[m2]x[/m]", "\n    x"},
        {"[p]n[/p] [ex]example[/ex] [com]note[/com] [t]tr[/t]", "n example note tr"},
        {"[trn]a[/trn][!trs]b[/!trs][*]c[/*][lang id=1033]d[/lang][lang name=\"En\"]e[/lang]"
         "[']f[/'][sub]2[/sub][sup]3[/sup][s]x.wav[/s]",
         "abcdef23x.wav"},
        {"<<word>> and [ref]other[/ref] [url]http://x[/url]", "word and other http://x"},
        {"a[br]b", "a\nb"},
        {"\\[not a tag\\] \\\\ \\{x\\} \\~ \\q", "[not a tag] \\ {x} ~ \\q"},
        {"[foo]x[/foo] [b x]y[/b] [ex ample]", "[foo]x[/foo] [b x]y[/b] [ex ample]"},
        {"[b]open", "open"},
        {"close[/i]", "close[/i]"},
        {"[b [] a] [/] [", "[b [] a] [/] ["},
        {"[b][i]x[/b]y[/i]", "xy"},
        {"<<no end", "<<no end"},
        {"<<a\nb>>", "<<a\nb>>"},
        {"a\x1b[31mb\x7f \xc2\x9b", "a\\x1b[31mb\\x7f \\xc2\\x9b"},
        {"tab\there", "tab\there"},
        {std::string(20 * 3, ' ')
                 .replace(0, 60,
                          "[b][b][b][b][b][b][b][b][b][b][b][b][b][b][b][b][b]"
                          "[b][b][b]") +
             "x",
         "[b][b][b][b]x"}, // opened beyond the deepest nesting: shown
        {"\xff\xfe[b]\xff[/b]", "\xff\xfe\xff"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(render_markup(c.markup, RenderStyle::text), c.text) << c.markup;
    }
}

TEST(Render, Color) {
    Case const cases[] = {
        {"[b]bold[/b] plain", "\x1b[0;1mbold\x1b[0m plain"},
        {"[c darkblue]x[/c][c]y[/c][c gray]z[/c][c nosuch]w[/c]",
         "\x1b[0;34mx\x1b[0;32my\x1b[0;90mz\x1b[0;32mw\x1b[0m"},
        {"[b][i]x[/i][/b]", "\x1b[0;1;3mx\x1b[0m"},
        {"[b][i]x[/b]y[/i]z", "\x1b[0;1;3mx\x1b[0;3my\x1b[0mz"},
        {"[u]under[/u]", "\x1b[0;4munder\x1b[0m"},
        {"[p]n[/p] [ex]e[/ex] [com]c[/com] [t]t[/t]",
         "\x1b[0;3;32mn\x1b[0m \x1b[0;2me\x1b[0m \x1b[0;3;90mc\x1b[0m \x1b[0;36mt\x1b[0m"},
        {"<<w>> [ref]r[/ref] [url]u[/url]",
         "\x1b[0;4mw\x1b[0m \x1b[0;4mr\x1b[0m \x1b[0;4mu\x1b[0m"},
        {"[b]a\nb[/b]", "\x1b[0;1ma\x1b[0m\n\x1b[0;1mb\x1b[0m"},
        {"[m2][c red]x[/c][/m]", "    \x1b[0;91mx\x1b[0m"},
        {"[b]unclosed", "\x1b[0;1munclosed\x1b[0m"},
        {"[b][/b]", ""},
        {"[trn][b]x[/b][/trn]", "\x1b[0;1mx\x1b[0m"},
        {"[c green][b]x[/b][/c]", "\x1b[0;1;32mx\x1b[0m"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(render_markup(c.markup, RenderStyle::color), c.text) << c.markup;
    }
}

// Text without markup comes out as it went in.
TEST(Render, PlainTextUnchanged) {
    std::string const plain = "an apple a day: яблоко, (n) <n> x > y; a\tb\nc";
    EXPECT_EQ(render_markup(plain, RenderStyle::text), plain);
    EXPECT_EQ(render_markup(plain, RenderStyle::color), plain);
    EXPECT_EQ(render_plain("a[b]\x01"), "a[b]\\x01");
}

// The formats end to end: raw is the stored text, byte for byte; text and
// color rendered; on a pipe the default is raw.
TEST(Render, FormatsEndToEnd) {
    TempDir dir;
    write_file(dir.file("r.dsl"), utf16_source(u"#NAME \"R\"\nword\n\t[m1][b]w[/b] [p]n[/p][/m]\n"
                                               u"\t[m2][ex]an \\[x\\][/ex][/m]\n"));
    ASSERT_EQ(run_converter({"r.dsl"}, dir.path).status, 0);
    std::string const raw = "word\n\t[m1][b]w[/b] [p]n[/p][/m]\n\t[m2][ex]an \\[x\\][/ex][/m]\n";
    EXPECT_EQ(run_program(LEXALOOM_DUMP_BINARY, {"r.ifo", "word"}, dir.path).out, raw);
    EXPECT_EQ(run_program(LEXALOOM_DUMP_BINARY, {"--format=raw", "r.ifo", "word"}, dir.path).out,
              raw);
    EXPECT_EQ(run_program(LEXALOOM_DUMP_BINARY, {"--format=raw", "r.ifo"}, dir.path).out, raw);
    EXPECT_EQ(
        run_program(LEXALOOM_DUMP_BINARY, {"--format", "text", "r.ifo", "word"}, dir.path).out,
        "word\n\t  w n\n\t    an [x]\n");
    EXPECT_EQ(run_program(LEXALOOM_DUMP_BINARY, {"--format=color", "r.ifo", "word"}, dir.path).out,
              "\x1b[1mword\x1b[0m\n\t  \x1b[0;1mw\x1b[0m \x1b[0;3;32mn\x1b[0m\n"
              "\t    \x1b[0;2man [x]\x1b[0m\n");
    RunResult const wrong = run_program(LEXALOOM_DUMP_BINARY, {"--format=html", "r.ifo"}, dir.path);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_TRUE(wrong.err.starts_with("lexaloom-dump: unknown format html")) << wrong.err;
}
} // namespace
