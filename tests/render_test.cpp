// SPDX-License-Identifier: MIT
// DSL markup rendered for a reader: each tag, nested, unbalanced, escaped
// and unknown, in text and with the terminal's escape sequences.
#include "json_text.h"
#include "markup_render.h"
#include "test_support.h"

namespace {
// One markup string and what a single style must make of it.
struct Case {
    std::string markup;
    std::string text;
};

// Control bytes, DEL, C1 controls and bytes that are not UTF-8 come out as \xNN escapes while tabs
// stay. Of twenty nested [b] tags the last four are shown as text, so sixteen levels are taken.
TEST(Render, Text) {
    // [mN] indents two spaces per level, six for [m3], only at the start of a line, and a margin
    // closes with its line, so a [/m] on the next line is shown as written. Unknown tags, known
    // tags with unexpected arguments and unmatched closing tags are shown as text; an unclosed
    // opening tag is dropped. A backslash makes the next bracket, brace, tilde or backslash
    // literal and is kept before other characters.
    Case const cases[] = {
        {"[b]bold[/b] [i]it[/i] [u]un[/u]", "bold it un"},
        {"[c darkblue]x[/c] [c]y[/c]", "x y"},
        {"[m]zero[/m] [m1]one[/m]", "zero one"}, // indents only at a line's start
        {"[m1]one[/m]", "  one"},
        {"[m3]deep[/m3]", "      deep"},
        {"[m1]a\nb[/m]\nc", "  a\nb[/m]\nc"}, // a margin ends with its card line
        {"[m1][/m]\n[m2]x[/m]", "\n    x"},
        {"[p]n[/p] [ex]example[/ex] [com]note[/com] [t]tr[/t]", "n example note tr"},
        {"[trn]a[/trn][!trs]b[/!trs][*]c[/*][lang id=1033]d[/lang][lang name=\"En\"]e[/lang]"
         "[']f[/'][sub]2[/sub][sup]3[/sup][s]x.wav[/s]",
         "abcdef₂³x.wav"},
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
        {"\xff\xfe[b]\xff[/b]", "\\xff\\xfe\\xff"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(render_markup(c.markup, RenderStyle::text), c.text) << c.markup;
    }
}

// Each change of style writes a full reset and then every attribute still open, so closing [b]
// inside [i] leaves only italic for "y". A colour name the renderer does not know gets the same
// code as a bare [c]; an empty styled span writes nothing; a style still open at the end of a line
// or of the text is reset there.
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
        {"[b]a\nb[/b]", "\x1b[0;1ma\x1b[0m\nb[/b]"}, // nothing leaks into the next line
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
    // Angle brackets, parentheses, Cyrillic, a tab and a newline carry no markup meaning and pass
    // through both styles untouched.
    std::string const plain = "an apple a day: яблоко, (n) <n> x > y; a\tb\nc";
    EXPECT_EQ(render_markup(plain, RenderStyle::text), plain);
    EXPECT_EQ(render_markup(plain, RenderStyle::color), plain);
    // render_plain leaves brackets alone but still escapes the control byte.
    EXPECT_EQ(render_plain("a[b]\x01"), "a[b]\\x01");
}

// The formats end to end: raw is the stored text, byte for byte; text and
// color rendered; on a pipe the default is raw.
TEST(Render, FormatsEndToEnd) {
    TempDir dir;
    write_file(dir.file("r.dsl"), utf16_source(u"#NAME \"R\"\nword\n\t[m1][b]w[/b] [p]n[/p][/m]\n"
                                               u"\t[m2][ex]an \\[x\\][/ex][/m]\n"));
    // The converter runs in dir and must leave r.ifo there for the dump; exit status 0 means it
    // succeeded.
    ASSERT_EQ(run_converter({"r.dsl"}, dir.path).status, 0);
    std::string const raw = "word\n\t[m1][b]w[/b] [p]n[/p][/m]\n\t[m2][ex]an \\[x\\][/ex][/m]\n";
    // Output is captured through a pipe, so with no --format the card comes back raw: the headword
    // line, then each stored card line with its tab.
    EXPECT_EQ(run_program(LEXALOOM_DUMP_BINARY, {"r.ifo", "word"}, dir.path).out, raw);
    EXPECT_EQ(run_program(LEXALOOM_DUMP_BINARY, {"--format=raw", "r.ifo", "word"}, dir.path).out,
              raw);
    // Without a word every entry is dumped; there is only one, so the text is the same.
    EXPECT_EQ(run_program(LEXALOOM_DUMP_BINARY, {"--format=raw", "r.ifo"}, dir.path).out, raw);
    // In text the tab stays and [m1] and [m2] add two and four spaces after it; escaped brackets
    // lose their backslashes.
    EXPECT_EQ(
        run_program(LEXALOOM_DUMP_BINARY, {"--format", "text", "r.ifo", "word"}, dir.path).out,
        "word\n\t  w n\n\t    an [x]\n");
    // The headword line gets its own bold sequence, without the reset that markup styles begin
    // with.
    EXPECT_EQ(run_program(LEXALOOM_DUMP_BINARY, {"--format=color", "r.ifo", "word"}, dir.path).out,
              "\x1b[1mword\x1b[0m\n\t  \x1b[0;1mw\x1b[0m \x1b[0;3;32mn\x1b[0m\n"
              "\t    \x1b[0;2man [x]\x1b[0m\n");
    // An unknown format is a usage error: exit status 2 and a message naming the format.
    RunResult const wrong = run_program(LEXALOOM_DUMP_BINARY, {"--format=html", "r.ifo"}, dir.path);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_TRUE(wrong.err.starts_with("lexaloom-dump: unknown format html")) << wrong.err;
}
} // namespace

namespace {
// Every tag of the markup, the headword's stand-in, comments, sub-entries,
// nesting and broken markup, as each back end writes them (the headword
// being "house").
struct Rendering {
    // Markup may span several card lines; html expects one div of class "line" for each line
    // written.
    std::string markup;
    std::string text;
    std::string color;
    std::string html;
};

std::vector<Rendering> const& renderings() {
    // Built once on first call and shared by the three tests below. In HTML the https address
    // becomes a link while "javascript:" stays a span; media names are percent-encoded in src, a
    // .wav one as audio and a .PNG one as an image; a [ref] becomes a ?word= link with &amp;
    // before dict; an unknown colour name keeps only the plain c class. [sup] turns a digit into a
    // superscript character in text but leaves letters alone.
    static std::vector<Rendering> const table = {
        {"[b]b[/b][i]i[/i][u]u[/u]", "biu", "\x1b[0;1mb\x1b[0;3mi\x1b[0;4mu\x1b[0m",
         "<div class=\"line\"><b>b</b><i>i</i><u>u</u></div>\n"},
        {"[c]g[/c][c darkblue]b[/c][c Bad1]x[/c]", "gbx",
         "\x1b[0;32mg\x1b[0;34mb\x1b[0;32mx\x1b[0m",
         "<div class=\"line\"><span class=\"c\">g</span><span class=\"c c-darkblue\">b</span>"
         "<span class=\"c\">x</span></div>\n"},
        {"x[sup]2[/sup] H[sub]2[/sub]O [sup]ab[/sup]", "x\u00b2 H\u2082O ab", "x\u00b2 H\u2082O ab",
         "<div class=\"line\">x<sup>2</sup> H<sub>2</sub>O <sup>ab</sup></div>\n"},
        {"[m2]two[/m]", "    two", "    two",
         "<div class=\"line\"><span class=\"m m2\">two</span></div>\n"},
        {"[*]s[/*][ex]e[/ex][com]c[/com]", "sec", "s\x1b[0;2me\x1b[0;3;90mc\x1b[0m",
         "<div class=\"line\"><span class=\"secondary\">s</span><span class=\"ex\">e</span>"
         "<span class=\"com\">c</span></div>\n"},
        {"[trn]t[/trn][!trs]n[/!trs][p]l[/p][']a[/'][t]ˈt[/t]", "tnlaˈt",
         "tn\x1b[0;3;32ml\x1b[0ma\x1b[0;36mˈt\x1b[0m",
         "<div class=\"line\"><span class=\"trn\">t</span><span class=\"notrs\">n</span>"
         "<span class=\"label\">l</span><span class=\"stress\">a</span><span "
         "class=\"t\">ˈt</span></div>\n"},
        {"[s]a b.wav[/s] [s]p.PNG[/s]", "a b.wav p.PNG", "a b.wav p.PNG",
         "<div class=\"line\"><span class=\"media\"><audio controls preload=\"none\" "
         "src=\"a%20b.wav\"></audio>a b.wav</span> <span class=\"media\"><img src=\"p.PNG\" "
         "alt=\"\">p.PNG</span></div>\n"},
        {"[url]https://e.org/a b[/url] [url]javascript:x()[/url]",
         "https://e.org/a b javascript:x()",
         "\x1b[0;4mhttps://e.org/a b\x1b[0m \x1b[0;4mjavascript:x()\x1b[0m",
         "<div class=\"line\"><a class=\"url\" rel=\"nofollow noopener\" "
         "href=\"https://e.org/a%20b\">https://e.org/a b</a> <span class=\"url\">javascript:x()"
         "</span></div>\n"},
        {"<<hut>> [ref]shed[/ref] [ref dict=\"Other\"]third[/ref]", "hut shed third",
         "\x1b[0;4mhut\x1b[0m \x1b[0;4mshed\x1b[0m \x1b[0;4mthird\x1b[0m",
         "<div class=\"line\"><a class=\"ref\" href=\"?word=hut\">hut</a> <a class=\"ref\" "
         "href=\"?word=shed\">shed</a> <a class=\"ref\" href=\"?word=third&amp;dict=Other\">third"
         "</a></div>\n"},
        {"[lang id=1033]en[/lang][lang name=\"En\"]x[/lang]", "enx", "enx",
         "<div class=\"line\"><span class=\"lang\">en</span><span class=\"lang\">x</span></div>\n"},
        {"a[br]b", "a\nb", "a\nb", "<div class=\"line\">a<br>b</div>\n"},
        // The headword's stand-in, and a tilde escaped.
        {"[b]~[/b] <n> (human abode), \\~ /\u02c8~/", "house <n> (human abode), ~ /\u02c8house/",
         "\x1b[0;1mhouse\x1b[0m <n> (human abode), ~ /\u02c8house/",
         "<div class=\"line\"><b>house</b> &lt;n&gt; (human abode), ~ /\u02c8house/</div>\n"},
        // Comments hidden, an unclosed one shown.
        {"a{{note}}b {{open", "ab {{open", "ab {{open", "<div class=\"line\">ab {{open</div>\n"},
        // A sub-entry: its heading, its lines, and the lone "@" that ends it.
        {"main\n@ ~ boat\n[m1]a boat[/m]\n@\nafter", "main\nhouse boat\n  a boat\nafter",
         "main\n\x1b[0;1mhouse boat\x1b[0m\n  a boat\nafter",
         "<div class=\"line\">main</div>\n<div class=\"line\"><span class=\"subentry\">house boat"
         "</span></div>\n<div class=\"line\"><span class=\"m m1\">a boat</span></div>\n"
         "<div class=\"line\">after</div>\n"},
        {"a@b \\@c", "a@b @c", "a@b @c", "<div class=\"line\">a@b @c</div>\n"},
        // Nesting, closed out of order: HTML still nests.
        {"[b][i]x[/b]y[/i]", "xy", "\x1b[0;1;3mx\x1b[0;3my\x1b[0m",
         "<div class=\"line\"><b><i>x</i></b><i>y</i></div>\n"},
        // Styles end with their card line.
        {"[b]a\nb", "a\nb", "\x1b[0;1ma\x1b[0m\nb",
         "<div class=\"line\"><b>a</b></div>\n"
         "<div class=\"line\">b</div>\n"},
        // Broken and unknown markup shown as written.
        {"[foo]x[/foo] [b x]y [/i] [ <<a", "[foo]x[/foo] [b x]y [/i] [ <<a",
         "[foo]x[/foo] [b x]y [/i] [ <<a",
         "<div class=\"line\">[foo]x[/foo] [b x]y [/i] [ &lt;&lt;a</div>\n"},
        // Bytes that would drive a terminal or a page.
        {"<script>alert(1)</script> \x1b]0;t\x07 \u202e \"q' &",
         "<script>alert(1)</script> "
         "\\x1b]0;t\\x07 \\xe2\\x80\\xae \"q' &",
         "<script>alert(1)</script> \\x1b]0;t\\x07 \\xe2\\x80\\xae \"q' &",
         "<div class=\"line\">&lt;script&gt;alert(1)&lt;/script&gt; \\x1b]0;t\\x07 \\xe2\\x80\\xae "
         "&quot;q&#39; &amp;</div>\n"},
        {"[url]\" onmouseover=\"x[/url] [s]\" onerror=\"y.png[/s]",
         "\" onmouseover=\"x \" onerror=\"y.png",
         "\x1b[0;4m\" onmouseover=\"x\x1b[0m \" onerror=\"y.png",
         "<div class=\"line\"><span class=\"url\">&quot; onmouseover=&quot;x</span> <span "
         "class=\"media\"><img src=\"%22%20onerror%3D%22y.png\" alt=\"\">&quot; onerror=&quot;y.png"
         "</span></div>\n"},
    };
    return table;
}

TEST(Render, TableOfRenderings) {
    // Each row is checked in all three styles with the same headword.
    for (Rendering const& c : renderings()) {
        SCOPED_TRACE(c.markup);
        EXPECT_EQ(render_markup(c.markup, RenderStyle::text, "house"), c.text);
        EXPECT_EQ(render_markup(c.markup, RenderStyle::color, "house"), c.color);
        EXPECT_EQ(render_markup(c.markup, RenderStyle::html, "house"), c.html);
    }
}

// Fed in pieces of any size, the renderer writes what it writes for the
// whole: markup cut anywhere (inside a tag, a link, a comment, a character)
// is put together again.
TEST(Render, PiecesOfAnySizeRenderAsTheWhole) {
    std::string all;
    // Every rendering on its own line, then a 3000-byte comment, a 5000-byte bold run, a 250-byte
    // link and Cyrillic at the very end, so cuts fall inside long constructs and multi-byte
    // characters.
    for (Rendering const& c : renderings()) all += c.markup + "\n";
    all += "long {{" + std::string(3000, 'c') + "}} [b]" + std::string(5000, 'x') + "[/b] " +
           std::string(700, 'y') + " <<" + std::string(250, 'l') +
           ">> \u044f\u0431\u043b\u043e\u043a\u043e";
    for (RenderStyle style : {RenderStyle::text, RenderStyle::color, RenderStyle::html}) {
        std::string const whole = render_markup(all, style, "house");
        // Pieces of 1 to 3 bytes split every tag and character; 4099 and 65536 cut the long runs,
        // and 65536 exceeds the whole input, which then arrives in a single piece.
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{4099},
                             size_t{65536}}) {
            SCOPED_TRACE(piece);
            MarkupRender r;
            // The order is fixed: render_begin, then render_piece for each piece with out growing
            // across calls, then render_end to finish.
            render_begin(r, style, "house");
            std::string out;
            for (size_t at = 0; at < all.size(); at += piece)
                render_piece(r, std::string_view(all).substr(at, piece), out);
            render_end(r, out);
            EXPECT_EQ(out, whole);
        }
    }
}

// The HTML of every rendering, and of hostile and random markup, parses
// with Python's html.parser without error, its elements balanced, with no
// script element and no event attribute.
TEST(Render, HtmlParsesAndHoldsNoScript) {
    std::vector<std::string> inputs;
    for (Rendering const& c : renderings()) inputs.push_back(c.markup);
    std::string const pieces[] = {
        "[b]",          "[/b]",        "[i]", "[/i]", "[url]",    "[/url]",       "[s]",  "[/s]",
        "[ref dict=\"", "[/ref]",      "<<",  ">>",   "<script>", "\" onload=\"", "'",    "&",
        "\n",           "@",           "~",   "{{",   "}}",       "[c red]",      "[/c]", "[m1]",
        "[/m]",         "javascript:", "x"};
    // A fixed seed and a 32-bit linear congruential step give the same 200 strings on every run;
    // bits 16 and up are used because the low bits of such a generator repeat with short periods.
    unsigned seed = 12345;
    for (int n = 0; n < 200; ++n) {
        std::string s;
        for (int k = 0; k < 12; ++k) {
            seed = seed * 1103515245u + 12345u;
            s += pieces[(seed >> 16) % std::size(pieces)];
        }
        inputs.push_back(s);
    }
    TempDir dir;
    std::string all;
    // Each rendering is wrapped in its own div, so an element it leaves open makes the wrapper's
    // end tag a mismatch for the checker.
    for (std::string const& in : inputs)
        all += "<div class=\"entry\">" + render_markup(in, RenderStyle::html, "w") + "</div>\n";
    write_file(dir.file("page.html"), all);
    // The checker asserts on any script element, any attribute whose name starts with "on", and
    // any end tag that does not close the innermost open element; br and img are void and never
    // pushed. It prints ok only when the whole page passed, and a failed assertion goes to
    // standard error.
    write_file(dir.file("check.py"),
               "import html.parser, sys\n"
               "class P(html.parser.HTMLParser):\n"
               "    void = {'br', 'img'}\n"
               "    def __init__(self):\n"
               "        super().__init__(convert_charrefs=True); self.stack = []\n"
               "    def handle_starttag(self, tag, attrs):\n"
               "        assert tag != 'script', tag\n"
               "        for name, value in attrs: assert not name.startswith('on'), name\n"
               "        if tag not in self.void: self.stack.append(tag)\n"
               "    def handle_endtag(self, tag):\n"
               "        assert self.stack and self.stack.pop() == tag, tag\n"
               "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()\n"
               "assert not p.stack, p.stack\n"
               "print('ok')\n");
    // Needs python3 at /usr/bin; an empty error stream and the single line ok mean every rendering
    // passed.
    RunResult const r = run_program("/usr/bin/python3", {"check.py", "page.html"}, dir.path);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "ok\n");
}
} // namespace

namespace {
// JSON strings: what JSON must escape, what a terminal would obey (as
// \uXXXX, which decodes to the same text), bytes that are not UTF-8 as
// U+FFFD; in pieces cut anywhere, the same as the whole.
TEST(Render, JsonStrings) {
    struct JsonCase {
        std::string bytes;
        std::string json;
    } const cases[] = {
        {"plain \u044f", "\"plain \u044f\""},
        {"q\" b\\ n\n t\t r\r", "\"q\\\" b\\\\ n\\n t\\t r\\r\""},
        {std::string("z\0e\x1b\x7f", 5), "\"z\\u0000e\\u001b\\u007f\""},
        {"c1 \xc2\x9b bidi \u202e\u2066 ls \u2028",
         "\"c1 \\u009b bidi \\u202e\\u2066 ls \\u2028\""},
        {"bad \xff \xd0 end \xe2\x82",
         "\"bad \xef\xbf\xbd \xef\xbf\xbd end \xef\xbf\xbd\xef\xbf\xbd\""},
    };
    // Bytes that are not UTF-8 each become U+FFFD: the cut-off "\xe2\x82" at the end gives two,
    // one per byte, and "\xd0" before a space gives one.
    for (JsonCase const& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string whole;
        append_json_string(whole, c.bytes);
        EXPECT_EQ(whole, c.json);
        // Pieces of one to four bytes, four being the longest UTF-8 character, so every cut inside
        // a character is tried.
        for (size_t piece = 1; piece <= 4; ++piece) {
            JsonText j;
            std::string out;
            // json_begin, json_piece for each piece and json_end together must write the same
            // quoted string that append_json_string writes at once.
            json_begin(j, out);
            for (size_t at = 0; at < c.bytes.size(); at += piece)
                json_piece(j, std::string_view(c.bytes).substr(at, piece), out);
            json_end(j, out);
            EXPECT_EQ(out, c.json) << piece;
        }
    }
}
} // namespace
