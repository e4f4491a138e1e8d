// SPDX-License-Identifier: MIT
// Lookups on indexes whose records repeat themselves or are degenerate: every
// headword is found where a plain scan finds it, exactly, in any case and by
// prefix; and a table that does not belong to the index never misleads.
#include "dict_lookup.h"

#include "dict_writer.h"
#include "headword_order.h"
#include "test_support.h"
#include <filesystem>
#include <sys/stat.h>

namespace {
// The plain answer: the first record, scanning from the start, whose
// headword does not come before `word`.
size_t scanned_first(IndexView v, std::string_view word, Match how) {
    std::string const w(word);
    IndexScan scan{v, false, 0, {}};
    Status problem;
    while (scan_next(scan, problem)) {
        bool const before = how == Match::exact
                                ? compare_headwords(scan.last.headword.data(), w.c_str()) < 0
                                : compare_lower_forms(scan.last.headword, w) < 0;
        if (!before) return scan.last.start;
    }
    return v.idx.size();
}

// Every headword, its first character and its upper-case form, and words
// between and beyond them, are found where a plain scan finds them.
void expect_every_word_found(Converted const& c) {
    IndexView const v{c.idx, c.dict.size()};
    RecordTable table;
    ASSERT_EQ(build_record_table(v, table).message, "");
    std::vector<std::string> probes = {"", "\x7f", "zzzz", "0"};
    IndexScan scan{v, false, 0, {}};
    Status problem;
    while (scan_next(scan, problem)) {
        std::string const hw(scan.last.headword);
        probes.push_back(hw);
        probes.push_back(hw + "!");
        probes.push_back(hw.substr(0, 1));
        std::string upper = hw;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        probes.push_back(upper);
    }
    std::sort(probes.begin(), probes.end());
    probes.erase(std::unique(probes.begin(), probes.end()), probes.end());
    for (std::string const& word : probes) {
        for (Match how : {Match::exact, Match::ignoring_case}) {
            Lookup const found = find_first(v, table, word, how);
            ASSERT_EQ(found.status.message, "") << word;
            ASSERT_EQ(found.position, scanned_first(v, word, how))
                << "\"" << word << "\" " << (how == Match::exact ? "exact" : "any case");
        }
    }
}

std::u16string repeated(std::u16string_view card, int times) {
    std::u16string text;
    for (int i = 0; i < times; ++i) text += card;
    return text;
}

std::u16string numbered_headwords(int count) {
    std::u16string text;
    for (int i = 0; i < count; ++i) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", i);
        for (char const* d = digits; *d; ++d) text += static_cast<char16_t>(*d);
        text += u"\n";
    }
    return text;
}

// A run of "a" cards, a run of "b" cards and headwords without cards: read
// out of step, such records chain as well as the real ones.
TEST(Lookup, RunsOfOneByteHeadwordsAllVariants) {
    for (int a = 120; a <= 127; ++a) {
        for (int b = 600; b <= 700; b += 13) {
            SCOPED_TRACE(std::to_string(a) + " a cards, " + std::to_string(b) + " b cards");
            std::u16string const text =
                repeated(u"a\n x\n", a) + repeated(u"b\n y\n", b) + numbered_headwords(500);
            expect_every_word_found(
                convert_in_memory(utf16_source(text, {Order::le, true, LineEnd::lf})));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(Lookup, DegenerateIndexes) {
    struct Case {
        char const* name;
        std::u16string text;
    } const cases[] = {
        {"empty_headwords_and_definitions", u"\\ \n" + repeated(u"\n", 3) + u"b\n"},
        {"one_headword_many_times", repeated(u"x\n\tsame\n", 5000)},
        {"equal_definitions", repeated(u"p\n\tq\nP\n\tq\n", 700) + u"pp\n\tq\n"},
        {"shared_cards", repeated(u"k\nK\nk\n\t[m1]d[/m1]\n", 400)},
        {"cases_and_scripts", u"\u0401\n\tx\n\u0451\n\tx\nE\n\tx\ne\n\tx\n\u00c9\n\tx\n" +
                                  repeated(u"\u0435\n\ty\n", 90)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        expect_every_word_found(convert_in_memory(utf16_source(c.text)));
    }
}

// A table built for another index of the same size is caught by the checks
// of the records it points to: the lookup says so and never lands elsewhere.
TEST(Lookup, TableOfAnotherIndexIsNeverBelieved) {
    Converted const first = convert_in_memory(utf16_source(repeated(u"aa\n\tx\nab\n\ty\n", 300)));
    Converted const second = convert_in_memory(utf16_source(repeated(u"ab\n\tx\nac\n\ty\n", 300)));
    ASSERT_EQ(first.idx.size(), second.idx.size());
    RecordTable other;
    ASSERT_EQ(build_record_table({second.idx, second.dict.size()}, other).message, "");
    IndexView const v{first.idx, first.dict.size()};
    for (char const* word : {"aa", "ab", "ac", "b"}) {
        Lookup const found = find_first(v, other, word, Match::exact);
        EXPECT_TRUE(found.status.code == StatusCode::stale ||
                    found.position == scanned_first(v, word, Match::exact))
            << word;
    }
    EXPECT_EQ(find_first(v, other, "ab", Match::exact).status.code, StatusCode::stale);
}

IndexIdentity identity_of_file(std::string const& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return identity_of(st);
}

TEST(Lookup, SavedTablesAreKeyedAndChecked) {
    TempDir cache;
    Converted const c = convert_in_memory(utf16_source(repeated(u"w\n\tx\nv\n\ty\n", 200)));
    RecordTable table;
    ASSERT_EQ(build_record_table({c.idx, c.dict.size()}, table).message, "");
    write_file(cache.path + "/x.idx", c.idx);
    IndexIdentity const id = identity_of_file(cache.path + "/x.idx");
    save_record_table(cache.path + "/sub", id, table, cache.path + "/x.idx");
    RecordTable loaded;
    ASSERT_TRUE(load_record_table(cache.path + "/sub", id, loaded));
    EXPECT_EQ(loaded.count, table.count);
    EXPECT_EQ(loaded.marks.size(), table.marks.size());
    IndexIdentity touched = id;
    touched.changed_ns = 7;
    EXPECT_FALSE(load_record_table(cache.path + "/sub", touched, loaded));
    // A saved table cut short is no table.
    for (auto const& e : std::filesystem::directory_iterator(cache.path + "/sub")) {
        std::string const bytes = read_file(e.path().string());
        write_file(e.path().string(), bytes.substr(0, bytes.size() - 4));
    }
    EXPECT_FALSE(load_record_table(cache.path + "/sub", id, loaded));
}

// However many dictionaries a shelf holds, each keeps its table; the table
// of an index removed or replaced goes at the next save.
TEST(Lookup, TheCacheKeepsATableForEveryIndexStillThere) {
    TempDir t;
    std::string const cache = t.file("cache");
    Converted const c = convert_in_memory(utf16_source(repeated(u"w\n\tx\nv\n\ty\n", 200)));
    RecordTable table;
    ASSERT_EQ(build_record_table({c.idx, c.dict.size()}, table).message, "");
    size_t const indexes = 100;
    std::vector<std::string> paths;
    for (size_t i = 0; i < indexes; ++i) paths.push_back(t.file(std::to_string(i)) + ".idx");
    auto index = [&](size_t i) { return paths[i]; };
    for (size_t i = 0; i < indexes; ++i) {
        write_file(index(i), c.idx);
        save_record_table(cache, identity_of_file(index(i)), table, index(i));
    }
    for (size_t i = 0; i < indexes; ++i) {
        RecordTable loaded;
        EXPECT_TRUE(load_record_table(cache, identity_of_file(index(i)), loaded)) << i;
    }
    IndexIdentity const removed = identity_of_file(index(0));
    IndexIdentity const replaced = identity_of_file(index(1));
    std::filesystem::remove(index(0));
    std::string const next = t.file("next");
    write_file(next, c.idx); // a new file in its place, as a converter commits
    std::filesystem::rename(next, index(1));
    save_record_table(cache, identity_of_file(index(1)), table, index(1));
    RecordTable loaded;
    size_t tables = 0;
    for (auto const& e : std::filesystem::directory_iterator(cache))
        tables += e.path().extension() == ".table";
    EXPECT_EQ(tables, indexes - 1);
    EXPECT_TRUE(load_record_table(cache, identity_of_file(index(1)), loaded));
    EXPECT_TRUE(load_record_table(cache, identity_of_file(index(2)), loaded));
    EXPECT_FALSE(load_record_table(cache, removed, loaded));
    EXPECT_FALSE(load_record_table(cache, replaced, loaded));
}
} // namespace
