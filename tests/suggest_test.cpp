// SPDX-License-Identifier: MIT
// Suggestions: the walk over the index, with its jumps past prefixes that
// cannot be near, finds exactly what comparing every headword finds.
#include <random>

#include "dict_suggest.h"
#include "dict_writer.h"
#include "headword_order.h"
#include "test_support.h"

namespace {
// Every headword compared with the word, in index order.
std::vector<Suggestion> compared_one_by_one(IndexView v, std::string const& word) {
    std::vector<Suggestion> all;
    IndexScan scan{v, false, 0, {}};
    Status problem;
    while (scan_next(scan, problem)) {
        int const edits = suggestion_edits(scan.last.headword, word);
        if (edits <= most_suggestion_edits) all.push_back({std::string(scan.last.headword), edits});
    }
    std::vector<Suggestion> best;
    merge_suggestions(best, all);
    return best;
}

std::string describe(std::vector<Suggestion> const& s) {
    std::string text;
    for (Suggestion const& x : s) text += x.headword + ":" + std::to_string(x.edits) + " ";
    return text;
}

TEST(Suggest, EditsAsCounted) {
    EXPECT_EQ(suggestion_edits("recieve", "receive"), 1); // neighbours swapped
    EXPECT_EQ(suggestion_edits("Receive", "receive"), 0); // case is no edit
    EXPECT_EQ(suggestion_edits("abc", ""), 3);
    EXPECT_EQ(suggestion_edits("ca", "abc"), 3); // a swap is not edited again
    EXPECT_EQ(suggestion_edits("ЁЖИК", "ежик"), 1);
}

// Random headwords over a few letters, so that prefixes are shared, runs
// are long and the walk jumps often; random words asked.
TEST(Suggest, SameAsComparingEveryHeadword) {
    std::mt19937 random(19);
    std::u16string const letters = u"abcdeAB\u0451\u0401";
    auto const word = [&] {
        std::u16string w;
        size_t const length = 1 + random() % 7;
        for (size_t i = 0; i < length; ++i) w += letters[random() % letters.size()];
        return w;
    };
    std::u16string text;
    for (int i = 0; i < 4000; ++i) text += word() + u"\n\tx\n";
    Converted const c = convert_in_memory(utf16_source(text));
    IndexView const v{c.idx, c.dict.size()};
    RecordTable table;
    ASSERT_EQ(build_record_table(v, table).message, "");
    for (int i = 0; i < 300; ++i) {
        std::string const probe = utf8_of(word() + (i % 3 ? u"" : u"zz"));
        std::vector<Suggestion> found;
        Status const r = suggest(v, table, probe, found);
        ASSERT_EQ(r.message, "");
        ASSERT_EQ(describe(found), describe(compared_one_by_one(v, probe))) << probe;
    }
}

TEST(Suggest, MisspellingAndUnrelatedWordEndToEnd) {
    TempDir dir;
    write_file(dir.file("w.dsl"),
               utf16_source(u"#NAME \"W\"\nreceive\n\tget\nreceived\n\tgot\nrelieve\n\tease\n"
                            u"deceive\n\ttrick\nreceiver\n\tset\nperceive\n\tsee\nrecipe\n\tdish\n"
                            u"river\n\twater\n"));
    ASSERT_EQ(run_converter({"w.dsl"}, dir.path).status, 0);
    RunResult const r = run_program(LEXALOOM_DUMP_BINARY, {"w.ifo", "recieve"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lexaloom-dump: no entry for \"recieve\"; the nearest headwords:\n"
                     "  receive\n  relieve\n  deceive\n  received\n  receiver\n");
    RunResult const none = run_program(LEXALOOM_DUMP_BINARY, {"w.ifo", "xylophone"}, dir.path);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "lexaloom-dump: no entry for \"xylophone\"\n");
    // A case variant is the nearest of all for --exact.
    RunResult const exact =
        run_program(LEXALOOM_DUMP_BINARY, {"--exact", "w.ifo", "Receive"}, dir.path);
    EXPECT_TRUE(exact.err.starts_with("lexaloom-dump: no entry for \"Receive\"; the nearest "
                                      "headwords:\n  receive\n"))
        << exact.err;
}
} // namespace
