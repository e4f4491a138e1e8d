// SPDX-License-Identifier: MIT
// Matching headwords by strategy, in process on a dictionary converted in
// memory: what each strategy takes, and the limits.
#include <glib.h>

#include "match_strategies.h"
#include "test_support.h"

namespace {
// Pairs a dictionary converted in memory with the record table built from its index; view() gives
// the index bytes with the dict's size, the form that both build_record_table and match_headwords
// take.
struct Book {
    Converted files;
    RecordTable table;
    IndexView view() const { return {files.idx, files.dict.size()}; }
};

// Each space-separated word becomes one card with the same one-line definition after a #NAME line,
// so a word given twice makes two cards with one headword. A failed table build is only recorded
// by EXPECT_TRUE, and the book is still returned.
Book book_of(std::u16string const& headwords) {
    std::u16string source = u"#NAME \"Test\"\n";
    std::u16string_view rest = headwords;
    while (!rest.empty()) {
        size_t const space = rest.find(u' ');
        source += std::u16string(rest.substr(0, space)) + u"\n\tdefinition\n";
        // On the last word find gives npos, so substr takes the rest and the whole remainder is
        // dropped, which ends the loop.
        rest.remove_prefix(space == rest.npos ? rest.size() : space + 1);
    }
    Book b;
    b.files = convert_in_memory(utf16_source(source));
    EXPECT_TRUE(status_ok(build_record_table(b.view(), b.table)));
    return b;
}

// Failures in building the matcher or in matching are recorded rather than fatal, so the caller
// still compares whatever headwords came back; limits default to {}.
std::vector<std::string> matched(Book const& b, Strategy s, std::string const& pattern,
                                 MatchLimits limits = {}) {
    Matcher m;
    EXPECT_TRUE(status_ok(make_matcher(s, pattern, m)));
    MatchResult r;
    EXPECT_TRUE(status_ok(match_headwords(b.view(), b.table, m, limits, r)));
    return r.headwords;
}

using Words = std::vector<std::string>;

TEST(MatchStrategies, EachStrategy) {
    Book const b = book_of(u"house House houses boathouse mouse horse hose ouse Haus "
                           u"ёлка Ёлка дом");
    struct Case {
        char const* name;
        Strategy strategy;
        std::string pattern;
        Words expected; // in index order
    };
    // Index order puts a capitalised form just before its lower-case twin, and "boathouse" before
    // both. For lev, "house" is one edit from horse and mouse (a change), hose and ouse (a
    // removal) and houses (an addition); "huose" is two changes from "house" but one removal from
    // "hose", so only "hose" comes back.
    Case const cases[] = {
        {"exact in any case", Strategy::exact, "HOUSE", {"House", "house"}},
        {"exact, Cyrillic case", Strategy::exact, "ЁЛКА", {"Ёлка", "ёлка"}},
        {"prefix", Strategy::prefix, "hou", {"House", "house", "houses"}},
        {"prefix past the end", Strategy::prefix, "zz", {}},
        {"suffix", Strategy::suffix, "OUSE", {"boathouse", "House", "house", "mouse", "ouse"}},
        {"substring",
         Strategy::substring,
         "ous",
         {"boathouse", "House", "house", "houses", "mouse", "ouse"}},
        {"regex, caseless, unanchored",
         Strategy::regex,
         "^h.u?s",
         {"Haus", "hose", "House", "house", "houses"}},
        {"regex over Cyrillic", Strategy::regex, "^д.м$", {"дом"}},
        {"lev: one edit, in any case",
         Strategy::lev,
         "house",
         {"horse", "hose", "House", "house", "houses", "mouse", "ouse"}},
        {"lev: a swap is two edits", Strategy::lev, "huose", {"hose"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matched(b, c.strategy, c.pattern), c.expected);
    }
}

// The table's path for exact and prefix must agree with comparing every
// headword one by one.
TEST(MatchStrategies, TableWalkAgreesWithEveryHeadword) {
    // a and A, aa and aA, ца and ЦА share lower-case forms, so equal forms lie in runs the table
    // walk must cross; "z" lies past every headword and "" is empty.
    Book const b = book_of(u"a A aa aA ab abc abd b ba bab Bb c ца ЦА цац");
    for (Strategy const s : {Strategy::exact, Strategy::prefix}) {
        for (std::string const pattern : {"a", "A", "ab", "b", "ba", "c", "ц", "ЦА", "z", ""}) {
            SCOPED_TRACE(pattern);
            Matcher m;
            ASSERT_TRUE(status_ok(make_matcher(s, pattern, m)));
            Words expected;
            IndexScan scan{b.view(), false, 0, {}};
            Status problem;
            // The reference walks every record and keeps what headword_matches accepts, skipping a
            // headword identical to the one kept just before it, since matched gives identical
            // headwords once.
            while (scan_next(scan, problem))
                if (headword_matches(m, scan.last.headword) &&
                    (expected.empty() || expected.back() != scan.last.headword))
                    expected.emplace_back(scan.last.headword);
            EXPECT_EQ(matched(b, s, pattern), expected);
        }
    }
}

TEST(MatchStrategies, BadPatternsRefused) {
    Matcher m;
    Status const bad = make_matcher(Strategy::regex, "(unclosed", m);
    EXPECT_EQ(bad.code, StatusCode::failed);
    EXPECT_NE(bad.message.find("regular expression"), std::string::npos);
    // A lone 0xff byte is not UTF-8, so even a prefix pattern is refused; strategy names are
    // matched with their case, so "Prefix" is not found.
    EXPECT_EQ(make_matcher(Strategy::prefix, "\xff", m).code, StatusCode::failed);
    Strategy s;
    EXPECT_FALSE(strategy_by_name("Prefix", s));
    ASSERT_TRUE(strategy_by_name("lev", s));
    EXPECT_EQ(s, Strategy::lev);
    EXPECT_EQ(match_strategies().size(), 6u);
}

// Identical headwords once; the count limit and a passed deadline stop the
// search and say so; what the result held before counts towards the limit.
TEST(MatchStrategies, LimitsAndCopies) {
    Book const b = book_of(u"ab ab ab ac ad ae af");
    EXPECT_EQ(matched(b, Strategy::substring, "a"), (Words{"ab", "ac", "ad", "ae", "af"}));
    Matcher m;
    ASSERT_TRUE(status_ok(make_matcher(Strategy::prefix, "a", m)));
    for (Strategy const s : {Strategy::prefix, Strategy::substring}) {
        // One matcher serves both strategies: only its strategy field changes, and the pattern "a"
        // stays.
        m.strategy = s;
        MatchResult r;
        r.headwords = {"from another book"};
        // A count limit of 3 with one headword already in the result leaves room for two, "ab" and
        // "ac". A deadline of 0 does not stop this search.
        ASSERT_TRUE(status_ok(match_headwords(b.view(), b.table, m, {3, 0}, r)));
        EXPECT_EQ(r.headwords, (Words{"from another book", "ab", "ac"}));
        EXPECT_TRUE(r.cut_short);
        MatchResult late;
        // A deadline one microsecond before now on GLib's monotonic clock has already passed, so
        // nothing is added although the count allows 1000.
        ASSERT_TRUE(status_ok(
            match_headwords(b.view(), b.table, m, {1000, g_get_monotonic_time() - 1}, late)));
        EXPECT_TRUE(late.cut_short);
        EXPECT_TRUE(late.headwords.empty());
    }
    MatchResult whole;
    // With default limits the search runs to the end and is not marked cut short.
    ASSERT_TRUE(status_ok(match_headwords(b.view(), b.table, m, {}, whole)));
    EXPECT_FALSE(whole.cut_short);
}

// A pattern that backtracks without end on a long headword ends: PCRE's
// own step limit makes that headword a non-match, and the search goes on.
TEST(MatchStrategies, RunawayRegexEnds) {
    // The headword is 5000 "a" then "b": the trailing "b" makes "^(a|a)*$" fail, but only after
    // the engine has tried two alternatives for each "a".
    std::u16string const long_word(5000, u'a');
    Book const b = book_of(long_word + u"b aaa");
    EXPECT_EQ(matched(b, Strategy::regex, "^(a|a)*$"), Words{"aaa"});
}
} // namespace
