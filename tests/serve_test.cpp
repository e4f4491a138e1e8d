// SPDX-License-Identifier: MIT
// The server's rules in process: the DICT command reader, text blocks, the
// answers to each command, the API's parameters and HTML, media names, and
// a shelf read again after its dictionaries change.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dict_command.h"
#include "dict_protocol.h"
#include "http_api.h"
#include "media_file.h"
#include "resident_pages.h"
#include "response_cache.h"
#include "serve_state.h"
#include "served_shelf.h"
#include "shelf_index.h"
#include "shelf_query.h"
#include "test_support.h"

namespace {

// Each row pairs a raw command line with the verb and parameter list that parse_dict_command must
// return; for verbs marked unknown, bad_params or syntax_error the expected params are empty.
struct CommandCase {
    char const* line;
    DictVerb verb;
    std::vector<std::string> params;
};

TEST(DictCommand, ReadsEachCommandAndItsParameters) {
    // The rows cover DICT's quoting: double quotes, single quotes (where 'it''s' reads as "its"),
    // backslash escapes, mixed tabs and spaces, and abbreviated verbs such as D and m. They also
    // show that a wrong parameter count gives bad_params, while an unclosed quote, a trailing
    // backslash or a control byte (0x01, CR, DEL) gives syntax_error.
    CommandCase const cases[] = {
        {"DEFINE * house", DictVerb::define, {"*", "house"}},
        {"define wn \"ice cream\"", DictVerb::define, {"wn", "ice cream"}},
        {"D ! 'it''s'", DictVerb::define, {"!", "its"}},
        {"define db a\\ b", DictVerb::define, {"db", "a b"}},
        {"define db \"say \\\"hi\\\"\"", DictVerb::define, {"db", "say \"hi\""}},
        {"\tMATCH  *\t.  hous ", DictVerb::match, {"*", ".", "hous"}},
        {"m db lev word", DictVerb::match, {"db", "lev", "word"}},
        {"SHOW DB", DictVerb::show_db, {}},
        {"show Databases", DictVerb::show_db, {}},
        {"SHOW STRAT", DictVerb::show_strat, {}},
        {"show strategies", DictVerb::show_strat, {}},
        {"SHOW INFO en-de", DictVerb::show_info, {"en-de"}},
        {"SHOW SERVER", DictVerb::show_server, {}},
        {"CLIENT \"dict 1.12\"", DictVerb::client, {"dict 1.12"}},
        {"STATUS", DictVerb::status, {}},
        {"help", DictVerb::help, {}},
        {"QUIT", DictVerb::quit, {}},
        {"OPTION MIME", DictVerb::option_mime, {}},
        {"", DictVerb::unknown, {}},
        {"AUTH user secret", DictVerb::unknown, {}},
        {"DEFINE house", DictVerb::bad_params, {}},
        {"DEFINE * a b", DictVerb::bad_params, {}},
        {"MATCH * house", DictVerb::bad_params, {}},
        {"SHOW", DictVerb::bad_params, {}},
        {"SHOW ME", DictVerb::bad_params, {}},
        {"SHOW INFO", DictVerb::bad_params, {}},
        {"QUIT now", DictVerb::bad_params, {}},
        {"OPTION FOO", DictVerb::bad_params, {}},
        {"DEFINE * \"open", DictVerb::syntax_error, {}},
        {"DEFINE * word\\", DictVerb::syntax_error, {}},
        {"DEFINE * a\x01z", DictVerb::syntax_error, {}},
        {"DEFINE * a\rz", DictVerb::syntax_error, {}},
        {"DEFINE * a\x7fz", DictVerb::syntax_error, {}},
    };
    for (CommandCase const& c : cases) {
        DictCommand const got = parse_dict_command(c.line);
        EXPECT_EQ(got.verb, c.verb) << c.line;
        // Parameters are compared only when the verb matched, so one wrong verb reports a single
        // failure instead of a second, misleading parameter mismatch.
        if (got.verb == c.verb) {
            EXPECT_EQ(got.params, c.params) << c.line;
        }
    }
}

// quote_dict_word and split_dict_words must round-trip: a word quoted and read back as the third
// word of a DEFINE line comes out unchanged, including the empty word, lone quotes, backslashes
// and a leading tab.
TEST(DictCommand, QuotedWordsReadBackAsThemselves) {
    std::string const words[] = {"",   "plain",     "two words", "\"",    "'",
                                 "\\", "a\"b'c\\d", "Straße",    "\t tab"};
    for (std::string const& w : words) {
        std::vector<std::string> got;
        ASSERT_TRUE(split_dict_words("define * " + quote_dict_word(w), got)) << w;
        ASSERT_EQ(got.size(), 3u) << w;
        EXPECT_EQ(got[2], w);
    }
}

TEST(DictText, BlockHasCrlfDoubledDotsShortLinesAndValidUtf8) {
    // The input has lines starting with a dot, a 2500-byte line, a 700-character line of two-byte
    // letters and an invalid byte, so one block exercises dot doubling, line breaking and UTF-8
    // repair together.
    std::string text = ".dot\nplain\n..two\n";
    text += std::string(2500, 'x') + "\n";
    for (int i = 0; i < 700; ++i) text += "ж"; // 1400 bytes, two per character
    text += "\nbad \xff byte";
    std::string out;
    append_text_block(out, text);
    ASSERT_TRUE(out.ends_with("\r\n.\r\n"));
    // A leading dot is doubled on output: ".dot" becomes "..dot" and "..two" becomes "...two", so
    // no content line can be read as the terminating "." line.
    EXPECT_TRUE(out.starts_with("..dot\r\nplain\r\n...two\r\n"));
    // The whole output must be valid UTF-8, which also shows that breaking the long lines never
    // cut a two-byte ж in half.
    EXPECT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr));
    // The invalid 0xFF byte must come out as U+FFFD, whose UTF-8 bytes are EF BF BD.
    EXPECT_NE(out.find("bad \xef\xbf\xbd byte"), std::string::npos);
    size_t xs = 0, start = 0;
    // The block is walked line by line on CRLF: any bare LF left inside a line, or a line over
    // 1024 characters counting its CRLF, fails. Length is counted in characters (g_utf8_strlen),
    // so the 1400-byte ж line is 700 long.
    while (start < out.size()) {
        size_t const end = out.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "every line ends in CRLF";
        std::string const line = out.substr(start, end - start);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_LE(g_utf8_strlen(line.data(), static_cast<gssize>(line.size())) + 2, 1024);
        xs += static_cast<size_t>(std::count(line.begin(), line.end(), 'x'));
        start = end + 2;
    }
    // Adding up the x's across all the broken lines must give back exactly 2500, so text was only
    // split, never dropped.
    EXPECT_EQ(xs, 2500u) << "a long line is broken, not cut short";
}

// A shelf of one or two dictionaries converted from sources by the
// converter, in a temporary folder.
struct TestShelf {
    // Each TestShelf owns a fresh temporary folder, and the served state reads its dictionaries
    // from there.
    TempDir dir;
    ServeState state;
    ServedShelf& shelf = state.shelf;
    // The UTF-16 DSL source is written, run through the converter in the folder, then deleted, so
    // only converted files remain for the shelf to find. Calling add again with the same name
    // replaces that dictionary's files.
    void add(std::string const& name, std::u16string const& source) {
        write_file(dir.file(name + ".dsl"), utf16_source(source));
        RunResult const r = run_converter({name + ".dsl"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        std::filesystem::remove(dir.file(name + ".dsl"));
    }
    // The served shelf and the index over it, opened or looked at again.
    void scan() {
        // Once an index exists, a second scan rescans the open state (its result is ignored)
        // instead of opening anew, which is how tests exercise dictionaries added or changed after
        // the first scan.
        if (state.index.state) {
            (void)serve_rescan(state);
            return;
        }
        ShelfOptions options;
        // The on-disk cache is turned off so each test sees only the dictionaries in its own
        // folder.
        options.use_cache = false;
        serve_open(state, dir.path, options);
    }
};

// "cat" and "Cat" are separate headwords, so the tests can tell exact-case hits from other-case
// hits. bobcat and catalog feed the suffix and prefix matches, and .dotword checks dot doubling.
std::u16string const animals = u"#NAME \"Animals\"\n\n"
                               u"cat\n\t[b]~[/b] a small feline\n"
                               u"Cat\n\tthe proper name\n"
                               u"catalog\n\ta list\n"
                               u"bobcat\n\ta wild cat\n"
                               u".dotword\n\t.starts with a dot\n"
                               u"dog\n\ta hound\n";

// The dictionary name, headword and definitions carry HTML tags, event attributes, a javascript:
// URL and quotes, for the escaping checks in HttpApi.
std::u16string const hostile =
    u"#NAME \"<script>alert(1)</script>\"\n\n"
    u"<img src=x onerror=alert(2)>\n\t<script>alert(3)</script> \" onmouseover=\"x "
    u"<a href=\"javascript:alert(4)\">go</a>\n"
    u"cat\n\t'><svg onload=alert(5)>\n";

// Answers a single line with a fresh default session unless one is passed; the quit flag is thrown
// away.
std::string answer(TestShelf& t, std::string const& line, DictSession session = {}) {
    bool quit = false;
    return dict_answer(t.state, session, parse_dict_command(line), quit);
}

TEST(DictAnswers, DefineMatchAndShow) {
    TestShelf t;
    t.add("animals", animals);
    t.add("zoo", u"#NAME \"Zoo\"\n\ncat\n\tin the zoo\n");
    t.scan();
    ASSERT_EQ(t.shelf.dicts.size(), 2u);

    // Another case answers only when the word as typed does not.
    std::string const all = answer(t, "DEFINE * CAT");
    // No headword is spelled "CAT", so other-case hits answer: cat and Cat in animals plus cat in
    // zoo give 3.
    EXPECT_TRUE(all.starts_with("150 3 definitions retrieved\r\n")) << all;
    EXPECT_NE(all.find("151 \"cat\" animals \"Animals\"\r\n"), std::string::npos) << all;
    EXPECT_NE(all.find("151 \"Cat\" animals \"Animals\"\r\n"), std::string::npos) << all;
    EXPECT_NE(all.find("151 \"cat\" zoo \"Zoo\"\r\n"), std::string::npos) << all;
    EXPECT_TRUE(all.ends_with(".\r\n250 ok\r\n"));

    // "cat" matches exactly in both books, so the other-case "Cat" is left out and 2 remain. With
    // "!", only the first book with a hit answers: 1 for "cat", and for "CAT" the two other-case
    // hits in animals.
    EXPECT_TRUE(answer(t, "DEFINE * cat").starts_with("150 2 definitions retrieved"));
    EXPECT_TRUE(answer(t, "DEFINE ! cat").starts_with("150 1 definitions retrieved"));
    EXPECT_TRUE(answer(t, "DEFINE ! CAT").starts_with("150 2 definitions retrieved"));
    EXPECT_TRUE(answer(t, "DEFINE zoo cat").starts_with("150 1 definitions retrieved"));
    // Per the DICT codes, 550 means the database does not exist and 552 means no match; a query
    // that is not valid UTF-8 is refused with 501.
    EXPECT_TRUE(answer(t, "DEFINE nothere cat").starts_with("550 "));
    EXPECT_TRUE(answer(t, "DEFINE * cow").starts_with("552 "));
    // Dots are doubled in both the headword line and the definition line, as in append_text_block.
    EXPECT_NE(answer(t, "DEFINE * .dotword").find("\r\n..dotword\r\n..starts with a dot\r\n"),
              std::string::npos);
    EXPECT_TRUE(answer(t, "DEFINE * \"\xff\"").starts_with("501 "));

    // A session that sent OPTION MIME gets a Content-type header before each definition's text.
    DictSession mime;
    mime.mime = true;
    EXPECT_NE(answer(t, "DEFINE zoo cat", mime).find("Content-type: text/plain; charset=utf-8\r\n"),
              std::string::npos);

    struct MatchCase {
        char const* line;
        char const* expected; // the lines between the status and the dot
    };
    // Each row gives the exact match lines expected, in order: "Cat" sorts before "cat", and
    // suffix CAT finds bobcat as well. Here the "." strategy behaves like prefix, and lev with
    // "dot" finds "dog" one edit away.
    MatchCase const matches[] = {
        {"MATCH animals exact CAT", "animals \"Cat\"\r\nanimals \"cat\"\r\n"},
        {"MATCH animals prefix cata", "animals \"catalog\"\r\n"},
        {"MATCH animals . cata", "animals \"catalog\"\r\n"},
        {"MATCH animals suffix CAT",
         "animals \"bobcat\"\r\nanimals \"Cat\"\r\nanimals \"cat\"\r\n"},
        {"MATCH animals substring ata", "animals \"catalog\"\r\n"},
        {"MATCH animals re ^d.g$", "animals \"dog\"\r\n"},
        {"MATCH animals lev dot", "animals \"dog\"\r\n"},
    };
    for (MatchCase const& m : matches) {
        std::string const got = answer(t, m.line);
        ASSERT_TRUE(got.starts_with("152 ")) << m.line << ": " << got;
        // The body starts after the first CRLF, and the trailing ".\r\n250 ok\r\n" is cut off
        // before comparing.
        size_t const body = got.find("\r\n") + 2;
        EXPECT_EQ(got.substr(body, got.size() - body - std::strlen(".\r\n250 ok\r\n")), m.expected)
            << m.line;
    }
    // An unknown strategy gets 551. A regular expression that fails to compile, or one a character
    // longer than longest_pattern, gets 501.
    EXPECT_TRUE(answer(t, "MATCH * soundex cat").starts_with("551 "));
    EXPECT_TRUE(answer(t, "MATCH * re \"(\"").starts_with("501 "));
    EXPECT_TRUE(
        answer(t, "MATCH * re " + std::string(longest_pattern + 1, 'a')).starts_with("501 "));

    // SHOW DB lists the books under their short names in shelf order, with the quoted full names.
    EXPECT_EQ(answer(t, "SHOW DB"), "110 2 databases present\r\nanimals \"Animals\"\r\nzoo "
                                    "\"Zoo\"\r\n.\r\n250 ok\r\n");
    EXPECT_TRUE(answer(t, "SHOW STRAT").starts_with("111 6 strategies present\r\n"));
    EXPECT_NE(answer(t, "SHOW INFO zoo").find("Entries: 1\r\n"), std::string::npos);
    EXPECT_TRUE(answer(t, "SHOW INFO nope").starts_with("550 "));
    // An unknown verb gets 500; a known verb with a wrong parameter such as SHOW FROB gets 501.
    EXPECT_TRUE(answer(t, "FROB").starts_with("500 "));
    EXPECT_TRUE(answer(t, "SHOW FROB").starts_with("501 "));
    bool quit = false;
    DictSession s;
    // QUIT answers 221 and sets the caller's quit flag, which the answer helper would discard.
    EXPECT_EQ(dict_answer(t.state, s, parse_dict_command("QUIT"), quit), "221 bye\r\n");
    EXPECT_TRUE(quit);
}

TEST(DictAnswers, LimitsBoundAnAnswer) {
    TestShelf t;
    std::u16string many = u"#NAME \"Many\"\n\n";
    // Each definition its own: identical entries of one book are shown once.
    for (int i = 0; i < 300; ++i) {
        std::string const n = std::to_string(i);
        many += u"word\n\tdefinition " + std::u16string(n.begin(), n.end()) + u"\n";
    }
    t.add("many", many);
    t.scan();
    DictLimits limits;
    limits.definitions = 7;
    limits.matches = 3;
    // The limits are set on the state after the scan and take effect from the next answer, with no
    // need to reopen.
    t.state.dict = limits;
    DictSession s;
    bool quit = false;
    EXPECT_TRUE(dict_answer(t.state, s, parse_dict_command("DEFINE * word"), quit)
                    .starts_with("150 7 definitions retrieved"));
    // Together with "word" in many, the shelf now has five headwords starting with "word", so a
    // cap of 3 must cut the match list.
    t.add("more", u"#NAME \"More\"\n\nwordy\n\tx\nwords\n\tx\nwordz\n\tx\nworde\n\tx\n");
    t.scan();
    std::string const m = dict_answer(t.state, s, parse_dict_command("MATCH * prefix word"), quit);
    EXPECT_TRUE(m.starts_with("152 3 matches found")) << m;
}

TEST(DictAnswers, NoDictionaryByteBreaksALine) {
    TestShelf t;
    // The name holds a CR, the headword holds U+0085 (NEL) and a definition line ends in CR LF:
    // each kind of raw line break a book can bring.
    t.add("evil", u"#NAME \"Bad\rBook\"\n\nx\u0085y\n\tline\r\n");
    t.scan();
    ASSERT_EQ(t.shelf.dicts.size(), 1u);
    for (char const* line :
         {"DEFINE * x\u0085y", "SHOW DB", "MATCH * prefix x", "SHOW INFO evil"}) {
        std::string const got = answer(t, line);
        size_t pos = 0;
        // Every CR or LF found must begin a CRLF pair; stepping two bytes past each pair means a
        // lone LF, or a CR without its LF, is reported at its position.
        while ((pos = got.find_first_of("\r\n", pos)) != std::string::npos) {
            EXPECT_EQ(got.compare(pos, 2, "\r\n"), 0) << line << ": a lone CR or LF at " << pos;
            pos += 2;
        }
    }
}

TEST(HttpApi, ReadsParametersAndRefusesBadOnes) {
    HttpLimits limits;
    // With query_chars at 5, "12345" passes and "123456" is refused. The rows also show that +
    // decodes to a space but %2B to a plus, and that invalid UTF-8, a repeated q, an unknown key,
    // and a limit outside 1 to 9999 are refused.
    limits.query_chars = 5;
    struct QueryCase {
        char const* query;
        bool ok;
        char const* q;
    };
    QueryCase const cases[] = {
        {"q=house", true, "house"}, {"q=a+b", true, "a b"},      {"q=a%2Bb", true, "a+b"},
        {"q=%C3%9F", true, "ß"},    {"q=12345", true, "12345"},  {"q=123456", false, ""},
        {"q=%FF", false, ""},       {"q=a&q=b", false, ""},      {"x=1", false, ""},
        {"limit=0", false, ""},     {"limit=10000", false, ""},  {"limit=-1", false, ""},
        {"limit=9999", true, ""},   {"dict=a,b&q=c", true, "c"},
    };
    for (QueryCase const& c : cases) {
        ApiQuery q;
        std::string problem;
        EXPECT_EQ(read_api_query(c.query, limits, q, problem), c.ok) << c.query;
        // A refused query must always come with a non-empty problem text.
        if (c.ok)
            EXPECT_EQ(q.q, c.q) << c.query;
        else
            EXPECT_FALSE(problem.empty()) << c.query;
    }
}

TEST(HttpApi, HostileDictionaryIsEscapedEverywhere) {
    TestShelf t;
    t.add("hostile", hostile);
    t.scan();
    ServeState& s = t.state;
    ApiQuery q;
    q.has_q = true;
    q.q = "<img src=x onerror=alert(2)>";
    ApiAnswer const a = api_lookup(s, q);
    ASSERT_EQ(a.status, 200);
    // The JSON carries the stored text, but its html field (render/'s HTML
    // back end) has no markup of the dictionary's: every < of it is a
    // character reference, and no element carries an event or a script URL.
    size_t const html = a.body.find("\"html\":\"");
    ASSERT_NE(html, std::string::npos) << a.body;
    std::string const field = a.body.substr(html, a.body.find("\",\"definition\"") - html);
    EXPECT_EQ(field.find("<script"), std::string::npos) << field;
    EXPECT_EQ(field.find("<a "), std::string::npos) << field;
    EXPECT_EQ(field.find("=\\\"javascript:"), std::string::npos) << field;
    // The script tag and the attribute-breaking quotes survive only as the character references
    // &lt; &gt; and &quot;.
    EXPECT_NE(field.find("&lt;script&gt;alert(3)"), std::string::npos) << field;
    EXPECT_NE(field.find("&quot; onmouseover=&quot;"), std::string::npos) << field;
    ApiQuery cat = q;
    cat.q = "cat";
    ApiAnswer const c = api_lookup(s, cat);
    EXPECT_NE(c.body.find("&lt;svg onload=alert(5)&gt;"), std::string::npos) << c.body;
    // The first raw "<svg" in the body must come after the definition key, so it lies in the
    // stored text and not in the HTML.
    EXPECT_GT(c.body.find("<svg"), c.body.find("\"definition\":")) << c.body;
    ApiQuery none;
    // A lookup with no q, or naming a dictionary that does not exist, gets status 400.
    EXPECT_EQ(api_lookup(s, none).status, 400);
    ApiQuery unknown = q;
    unknown.dicts = {"nope"};
    EXPECT_EQ(api_lookup(s, unknown).status, 400);
}

TEST(Media, OnlyFilesInsideTheFolderAreRead) {
    TempDir outside;
    TempDir d;
    write_file(d.file("hello.wav"), "RIFF");
    write_file(outside.file("secret.wav"), "secret");
    std::filesystem::create_directory(d.file("sub"));
    write_file(d.file("sub/deep.ogg"), "OggS");
    // A link inside the folder that points outside it, a folder named like audio, and HTML and SVG
    // files set up the refusal cases below.
    std::filesystem::create_symlink(outside.file("secret.wav"), d.file("link.wav"));
    std::filesystem::create_directory(d.file("dir.wav"));
    write_file(d.file("page.html"), "<script>");
    write_file(d.file("image.svg"), "<svg/>");
    struct MediaCase {
        char const* name;
        MediaResult result;
        char const* type;
    };
    std::string const escape =
        "../" + std::filesystem::path(outside.path).filename().string() + "/secret.wav";
    // Names are case-sensitive (HELLO.WAV is not found). Links, .. escapes, absolute paths,
    // folders and non-media types are refused even when a file exists, while subfolders work. The
    // content type follows the extension.
    MediaCase const cases[] = {
        {"hello.wav", MediaResult::ok, "audio/wav"},
        {"HELLO.WAV", MediaResult::not_found, ""},
        {"sub/deep.ogg", MediaResult::ok, "audio/ogg"},
        {"link.wav", MediaResult::refused, ""},
        {escape.c_str(), MediaResult::refused, ""},
        {"sub/../../x.wav", MediaResult::refused, ""},
        {"/etc/passwd.wav", MediaResult::refused, ""},
        {"dir.wav", MediaResult::refused, ""},
        {"page.html", MediaResult::refused, ""},
        {"image.svg", MediaResult::refused, ""},
        {"missing.mp3", MediaResult::not_found, ""},
    };
    for (MediaCase const& c : cases) {
        MediaFile f;
        EXPECT_EQ(read_media(d.path, c.name, f), c.result) << c.name;
        if (c.result == MediaResult::ok) {
            EXPECT_EQ(f.content_type, c.type) << c.name;
        }
    }
}

TEST(ServedShelf, RescanTakesInReplacedAddedAndRemovedDictionaries) {
    TestShelf t;
    t.add("a", u"#NAME \"A\"\n\nword\n\tfirst\n");
    t.scan();
    ASSERT_EQ(t.shelf.dicts.size(), 1u);
    // Keeps the first dictionary's handle, so the test can show an unchanged rescan keeps the same
    // object and that the old one still answers after replacement.
    auto const before = t.shelf.dicts[0];
    // shelf_rescan returns false when nothing on disk changed, and true when a book was replaced,
    // added or removed.
    EXPECT_FALSE(shelf_rescan(t.shelf)) << "nothing changed";
    EXPECT_EQ(t.shelf.dicts[0], before);

    t.add("a", u"#NAME \"A\"\n\nword\n\tsecond version\n");
    t.add("b", u"#NAME \"B\"\n\nother\n\tx\n");
    EXPECT_TRUE(shelf_rescan(t.shelf));
    ASSERT_EQ(t.shelf.dicts.size(), 2u);
    std::vector<Hit> hits;
    ASSERT_EQ(find_entries(*t.shelf.dicts[0], "word", true, 10, hits).code, StatusCode::ok);
    ASSERT_EQ(hits.size(), 1u);
    std::string text;
    ASSERT_EQ(hit_definition(*t.shelf.dicts[0], hits[0], 1000, text).code, StatusCode::ok);
    EXPECT_EQ(text, "second version\n");
    // The earlier generation's answers stay whole while it is held.
    std::vector<Hit> old;
    ASSERT_EQ(find_entries(*before, "word", true, 10, old).code, StatusCode::ok);
    text.clear();
    ASSERT_EQ(hit_definition(*before, old.at(0), 1000, text).code, StatusCode::ok);
    EXPECT_EQ(text, "first\n");

    // Removing b's .ifo file is enough to take b off the shelf.
    std::filesystem::remove(t.dir.file("b.ifo"));
    EXPECT_TRUE(shelf_rescan(t.shelf));
    EXPECT_EQ(t.shelf.dicts.size(), 1u);
    // A damaged replacement is not taken; the whole earlier one answers on.
    auto const current = t.shelf.dicts[0];
    // The index is cut short by one byte in a new file, so the rescan sees a changed but damaged
    // a. It must keep the current handle and record a problem instead of serving a broken book.
    std::string idx = read_file(t.dir.file("a.idx"));
    std::filesystem::remove(t.dir.file("a.idx"));
    write_file(t.dir.file("a.idx"), idx.substr(0, idx.size() - 1));
    shelf_rescan(t.shelf);
    ASSERT_EQ(t.shelf.dicts.size(), 1u);
    EXPECT_EQ(t.shelf.dicts[0], current);
    EXPECT_FALSE(t.shelf.problems.empty());
}

// The server's lookups and prefixes (through the shelf's index) agree with
// the comparisons of lower-case forms (GLib's case mapping): a word or
// prefix in any case of a headword finds it.
TEST(ServedShelf, EveryCaseOfAHeadwordFindsIt) {
    std::u16string const headwords[] = {u"Straße",   u"ΣΟΦΊΑ", u"Ёлка",  u"İstanbul", u"ǅemal",
                                        u"ÅNGSTRÖM", u"house", u"Ωmega", u"ÿ",        u"ǈ"};
    std::u16string source = u"#NAME \"Cases\"\n\n";
    for (auto const& h : headwords) source += h + u"\n\tx\n";
    TestShelf t;
    t.add("cases", source);
    t.scan();
    ASSERT_EQ(t.shelf.dicts.size(), 1u);
    ASSERT_EQ(t.state.index.books.size(), 1u);
    // finds: does any prefix result carry exactly this headword?
    auto const finds = [](std::vector<ShelfHeadword> const& found, std::string const& h) {
        return std::any_of(found.begin(), found.end(),
                           [&h](ShelfHeadword const& f) { return f.headword == h; });
    };
    size_t checked = 0;
    for (auto const& h16 : headwords) {
        std::string const h = utf8_of(h16);
        // GLib allocates both case forms; they are freed after the loop below.
        char* up = g_utf8_strup(h.c_str(), -1);
        char* down = g_utf8_strdown(h.c_str(), -1);
        for (std::string const& q : {h, std::string(up), std::string(down)}) {
            // A form is looked up as a word only when compare_lower_forms equals it to the
            // headword. A form that GLib's upper-casing changes beyond case, such as ß becoming
            // SS, is checked only if that comparison still returns 0.
            if (compare_lower_forms(h, q) == 0) {
                ++checked;
                ShelfAnswers found;
                ASSERT_EQ(look_up_in(t.state.index, q, {}, false, found).code, StatusCode::ok);
                ASSERT_EQ(found.entries.size(), 1u) << q;
                EXPECT_EQ(found.entries[0].headword, h) << q;
                // The tier is exact only for the spelling as stored; every other case form that
                // finds the headword must be ranked other_case.
                EXPECT_EQ(found.entries[0].tier, q == h ? Tier::exact : Tier::other_case) << q;
            }
            // Every character prefix of each form is tried; g_utf8_offset_to_pointer turns n
            // characters into a byte length, so multibyte letters are never cut.
            for (glong n = 1; n <= g_utf8_strlen(q.c_str(), -1); ++n) {
                std::string const start(
                    q.c_str(),
                    static_cast<size_t>(g_utf8_offset_to_pointer(q.c_str(), n) - q.c_str()));
                if (lower_form_starts_with(h, start)) {
                    std::vector<ShelfHeadword> found;
                    ASSERT_EQ(prefix_in(t.state.index, start, {}, 0, found).code, StatusCode::ok);
                    EXPECT_TRUE(finds(found, h)) << start;
                }
            }
        }
        g_free(up);
        g_free(down);
    }
    // At least 20 of the 30 spellings must have gone through the whole-word check, so the test
    // cannot pass by skipping nearly every form.
    EXPECT_GE(checked, 20u);
    std::vector<ShelfHeadword> none;
    // No headword starts with "zeb", so the prefix search must return nothing and not fail.
    ASSERT_EQ(prefix_in(t.state.index, "zeb", {}, 0, none).code, StatusCode::ok);
    EXPECT_TRUE(none.empty());
}

TEST(ResponseCache, BoundedLeastRecentFirstAndNeverAcrossShelfChanges) {
    auto const key = [](int i) { return std::string("k").append(std::to_string(i)); };
    ResponseCache c;
    // The budget fits 16 entries like those kept below. Of the 40 answers k10 to k49, only the
    // newest 16, k34 to k49, can stay, so k33 is gone.
    c.most_bytes = 16 * (2 * 3 + 1 + 64); // 16 answers of one byte under three-byte keys
    for (int i = 10; i < 50; ++i) cache_keep(c, key(i), {200, "x"}, 1);
    EXPECT_LE(c.bytes, c.most_bytes);
    EXPECT_EQ(cache_find(c, key(33), 1), nullptr) << "the oldest went first";
    ASSERT_NE(cache_find(c, key(49), 1), nullptr);
    // k34 asked again stays while newer ones push the others out.
    ASSERT_NE(cache_find(c, key(34), 1), nullptr);
    for (int i = 50; i < 65; ++i) cache_keep(c, key(i), {200, "x"}, 1);
    EXPECT_NE(cache_find(c, key(34), 1), nullptr);
    EXPECT_EQ(cache_find(c, key(35), 1), nullptr);
    // A 100-byte answer is larger than the whole budget, so it is not kept at all.
    cache_keep(c, "big", {200, std::string(100, 'b')}, 1);
    EXPECT_EQ(cache_find(c, "big", 1), nullptr) << "too large to keep";
    // Asking under generation 2 finds nothing and leaves the cache empty: bytes drops to 0, so
    // nothing kept for generation 1 survives a shelf change.
    EXPECT_EQ(cache_find(c, key(64), 2), nullptr) << "the shelf changed";
    EXPECT_EQ(c.bytes, 0u);
    ResponseCache none;
    // With a zero budget nothing is ever kept.
    none.most_bytes = 0;
    cache_keep(none, "k", {200, "x"}, 1);
    EXPECT_EQ(cache_find(none, "k", 1), nullptr);
}

TEST(ServedShelf, ShortNamesAreWordsAndUnique) {
    EXPECT_EQ(dict_word_name("en-de"), "en-de");
    // Spaces, quotes, the tab, the apostrophe and the backslash each become one underscore, while
    // the hyphen in "en-de" stays.
    EXPECT_EQ(dict_word_name("my dict \"v2\"\t'\\"), "my_dict__v2____");
    TestShelf t;
    std::filesystem::create_directory(t.dir.file("one"));
    std::filesystem::create_directory(t.dir.file("two"));
    // Two books with the same file name in different folders must get different short names; the
    // name includes the folder ("one/d"), and find_served matches it in any case.
    t.add("one/d", u"#NAME \"D\"\n\nw\n\tx\n");
    t.add("two/d", u"#NAME \"D\"\n\nw\n\tx\n");
    t.scan();
    ASSERT_EQ(t.shelf.dicts.size(), 2u);
    EXPECT_NE(t.shelf.dicts[0]->short_name, t.shelf.dicts[1]->short_name);
    EXPECT_EQ(t.shelf.dicts[0]->short_name, "one/d");
    EXPECT_EQ(find_served(t.shelf, "TWO/D"), t.shelf.dicts[1].get());
}

} // namespace

// The pages of dictionary files and of the index's cache given back, and
// only those: any other mapping keeps its pages.
TEST(ResidentPages, OnlyAnswerFilesAreGivenBack) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("cache"));
    // Each file and its mapping are 8 MiB, large enough that the test can tell given-back pages
    // from noise.
    size_t const size = size_t{8} << 20;
    struct Case {
        std::string path;
        bool released;
    };
    // Dictionary .idx and .dict files and cache .lxs parts are given back. An unrelated .bin and a
    // name that only contains ".idx" keep their pages.
    Case const cases[] = {{dir.file("a.idx"), true},
                          {dir.file("a.dict"), true},
                          {dir.file("cache/part-1.lxs"), true},
                          {dir.file("a.bin"), false},
                          {dir.file("cache.idx.so"), false}};
    for (Case const& c : cases) {
        write_file(c.path, std::string(size, 'x'));
        int const fd = open(c.path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        void* const map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        // The mapping stays valid after its descriptor is closed.
        close(fd);
        ASSERT_NE(map, MAP_FAILED);
        size_t sum = 0;
        // Reading one byte per 4096-byte page makes every page resident before measuring; the sum
        // shows each page was read.
        for (size_t i = 0; i < size; i += 4096) sum += static_cast<unsigned char const*>(map)[i];
        EXPECT_EQ(sum, size / 4096 * static_cast<size_t>('x'));
        size_t const before = mapped_resident_bytes();
        release_dictionary_pages(dir.file("cache"));
        size_t const after = mapped_resident_bytes();
        // Half the mapping is the threshold, so released pages must cut the resident total by at
        // least 4 MiB, while kept ones must not.
        if (c.released)
            EXPECT_GE(before, after + size / 2) << c.path;
        else
            EXPECT_LT(before, after + size / 2) << c.path;
        munmap(map, size);
    }
}

// The cheap look at the disk sees what a full scan would: a dictionary
// added in a new subfolder, one exchanged by the converter, a file
// rewritten in place; and nothing when nothing changed.
TEST(ServeState, LookAtTheDiskSeesEveryChange) {
    TestShelf t;
    t.add("a", u"#NAME \"A\"\n\nword\n\tfirst\n");
    t.scan();
    // Right after a scan the quick check finds no change and does not rescan.
    EXPECT_FALSE(serve_rescan_if_changed(t.state));
    // A new folder, empty: the shelf is the same, but the folder is watched.
    std::filesystem::create_directory(t.dir.file("sub"));
    // An empty new folder changes nothing served, but a book converted into it later must be seen.
    EXPECT_FALSE(serve_rescan_if_changed(t.state));
    write_file(t.dir.file("sub/b.dsl"), utf16_source(u"#NAME \"B\"\n\nother\n\tx\n"));
    ASSERT_EQ(run_converter({"b.dsl"}, t.dir.file("sub")).status, 0);
    EXPECT_TRUE(serve_rescan_if_changed(t.state)) << "a dictionary in the new folder";
    EXPECT_EQ(t.state.index.books.size(), 2u);
    EXPECT_FALSE(serve_rescan_if_changed(t.state));
    // Replacing a through the converter must raise the shelf's generation, which the response
    // cache uses to drop old answers.
    uint64_t const generation = t.shelf.generation;
    t.add("a", u"#NAME \"A\"\n\nword\n\tsecond\n");
    EXPECT_TRUE(serve_rescan_if_changed(t.state)) << "an exchange";
    EXPECT_GT(t.shelf.generation, generation);
    // The same bytes written again in place: a new modification time.
    std::string const ifo = read_file(t.dir.file("sub/b.ifo"));
    // The access time is left alone (UTIME_OMIT) and the modification time is set to one second
    // after the epoch, so only the time changes, not the bytes.
    struct timespec const times[2] = {{0, UTIME_OMIT}, {1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, t.dir.file("sub/b.ifo").c_str(), times, 0), 0);
    EXPECT_TRUE(serve_rescan_if_changed(t.state)) << "a file rewritten in place";
    EXPECT_EQ(read_file(t.dir.file("sub/b.ifo")), ifo);
}
