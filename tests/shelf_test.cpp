// SPDX-License-Identifier: MIT
// The shelf index: words as people type them found in the right tier over
// small dictionaries made here; the index kept in the cache and brought up
// to date agreeing with one built from scratch; and an index that does not
// describe the dictionaries never changing an answer.
#include <algorithm>
#include <fcntl.h>
#include <glib.h>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "dict_format.h"
#include "headword_order.h"
#include "search_key.h"
#include "shelf_index.h"
#include "test_support.h"
#include "word_forms.h"

namespace {
using Entries = std::vector<std::pair<std::string, std::string>>;

// A dictionary as the converter writes it, replacing any one at that place
// at once (a new file, as the converter's commit makes it).
void make_dictionary(std::string const& base, std::string const& book, Entries entries) {
    std::stable_sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) {
        return compare_headwords(a.first.c_str(), b.first.c_str()) < 0;
    });
    std::string idx, dict;
    for (auto const& [headword, definition] : entries) {
        idx += index_record(headword, static_cast<uint32_t>(dict.size()),
                            static_cast<uint32_t>(definition.size()));
        dict += definition;
    }
    std::string const ifo = std::string(ifo_first_line) +
                            "\nversion=2.4.2\nwordcount=" + std::to_string(entries.size()) +
                            "\nidxfilesize=" + std::to_string(idx.size()) + "\nbookname=" + book +
                            "\nsametypesequence=a\n";
    for (auto const& [ext, bytes] : {std::pair{".idx", idx}, {".dict", dict}, {".ifo", ifo}}) {
        write_file(base + ext + ".new", bytes);
        ASSERT_EQ(std::rename((base + ext + ".new").c_str(), (base + ext).c_str()), 0);
    }
}

struct Opened {
    ShelfIndex shelf;
    Status status;
};

ShelfOptions options_in(TempDir const& t, std::string const& hunspell = {}) {
    ShelfOptions o;
    o.cache_dir = t.file("cache");
    o.hunspell_dir = hunspell;
    return o;
}

// "book: headword [tier]" for each entry answered, then "~ suggestion" lines.
std::string answer_text(ShelfIndex& shelf, std::string const& word, LookupFlags flags = {}) {
    ShelfAnswers answers;
    Status const s = shelf_look_up(shelf, word, flags, answers);
    if (!status_ok(s)) return "failed: " + s.message;
    std::string text;
    for (ShelfAnswer const& a : answers.entries) {
        text += shelf.books[a.book].book + ": " + std::string(a.headword) + " [" +
                tier_name(a.tier) + "]";
        if (!a.via.empty()) text += " via " + a.via;
        text += "\n";
    }
    for (ShelfSuggestion const& near : answers.suggestions)
        text += "~ " + near.headword + " " + std::to_string(near.edits) + "/" +
                std::to_string(near.books) + "\n";
    return text;
}

bool has_hunspell(std::string const& name) {
    return file_exists("/usr/share/hunspell/" + name + ".dic") &&
           file_exists("/usr/share/hunspell/" + name + ".aff");
}

TEST(ShelfTiers, WordsAsPeopleTypeThemAreFoundInTheRightTier) {
    TempDir t;
    std::string const shelf_dir = t.file("shelf");
    std::filesystem::create_directory(shelf_dir);
    make_dictionary(shelf_dir + "/de", "German",
                    {{"Straße", "street\n"}, {"gehen", "go\n"}, {"Haus", "house\n"}});
    make_dictionary(shelf_dir + "/fr", "French", {{"être", "to be\n"}, {"maison", "house\n"}});
    make_dictionary(shelf_dir + "/es", "Spanish", {{"corazón", "heart\n"}});
    make_dictionary(shelf_dir + "/ru", "Russian", {{"ёж", "hedgehog\n"}, {"собака", "dog\n"}});
    make_dictionary(shelf_dir + "/bg", "Bulgarian",
                    {{"еж", "hedgehog\n"}, {"сгра́да", "building\n"}});
    make_dictionary(shelf_dir + "/br", "Breton", {{"Europa (kevandir)", "Europe\n"}});
    make_dictionary(shelf_dir + "/en", "English", {{"house", "abode\n"}});
    ShelfIndex shelf;
    ASSERT_TRUE(status_ok(open_shelf({shelf_dir}, options_in(t), shelf)));
    struct Case {
        char const* word;
        char const* answer;
    } const cases[] = {
        {"Straße", "German: Straße [exact]\n"},
        {"strasse", "German: Straße [search key]\n"},
        {"Strasse", "German: Straße [search key]\n"},
        {"etre", "French: être [search key]\n"},
        {"corazon", "Spanish: corazón [search key]\n"},
        {"еж", "Bulgarian: еж [exact]\n"},
        {"Ёж", "Russian: ёж [other case]\n"},
        {"сграда", "Bulgarian: сгра́да [search key]\n"},
        {"Europa", "Breton: Europa (kevandir) [search key]\n"},
        {"europa kevandir", "Breton: Europa (kevandir) [search key]\n"},
        {"HOUSE", "English: house [other case]\n"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(answer_text(shelf, c.word, {.suggestions = false}), c.answer) << c.word;
    // With every tier, the Russian ёж comes as well as the Bulgarian еж.
    EXPECT_EQ(answer_text(shelf, "еж", {.all_tiers = true, .suggestions = false}),
              "Bulgarian: еж [exact]\nRussian: ёж [search key]\n");
    EXPECT_EQ(answer_text(shelf, "strasse", {.exact_only = true}), "");
}

TEST(ShelfTiers, WordFormsComeFromTheInstalledHunspellDictionaries) {
    if (!has_hunspell("en_US") || !has_hunspell("ru_RU"))
        GTEST_SKIP() << "hunspell-en-us and hunspell-ru are not installed (./dev installs them)";
    TempDir t;
    make_dictionary(t.file("en"), "English", {{"house", "abode\n"}});
    make_dictionary(t.file("ru"), "Russian", {{"собака", "dog\n"}});
    make_dictionary(t.file("de"), "German", {{"Haus", "house\n"}});
    ShelfIndex shelf;
    ShelfOptions const o = options_in(t, "/usr/share/hunspell");
    ASSERT_TRUE(
        status_ok(open_shelf({t.file("en.ifo"), t.file("ru.ifo"), t.file("de.ifo")}, o, shelf)));
    EXPECT_EQ(answer_text(shelf, "houses", {.suggestions = false}),
              "English: house [word form] via house\n");
    EXPECT_EQ(answer_text(shelf, "собаки", {.suggestions = false}),
              "Russian: собака [word form] via собака\n");
    if (has_hunspell("de_DE")) {
        EXPECT_EQ(answer_text(shelf, "Häuser", {.suggestions = false}),
                  "German: Haus [word form] via haus\n");
    }
}

// A Hunspell dictionary of one word and one suffix, in `dir`.
void make_hunspell(std::string const& dir, std::string const& name, std::string const& try_line,
                   std::string const& suffix, std::string const& word) {
    write_file(dir + "/" + name + ".aff",
               "SET UTF-8\n" + try_line + "\nSFX S Y 1\n" + suffix + "\n");
    write_file(dir + "/" + name + ".dic", "1\n" + word + "/S\n");
}

// Loading a Hunspell dictionary costs a tenth of a second and tens of
// megabytes: only the dictionaries of the word's script are loaded, when a
// word first needs them; one that does not say its letters, for any word.
TEST(ShelfTiers, WordFormsLoadOnlyTheDictionariesOfTheWordsScript) {
    TempDir t;
    std::string const dir = t.file("hunspell");
    std::filesystem::create_directory(dir);
    make_hunspell(dir, "en", "TRY esiaénrtolcdugmfphbyvkw-'", "SFX S 0 s .", "house");
    make_hunspell(dir, "ru", "TRY оеаинтсрвлкмдпуяыьгзбчйхжшюцщэфъё", "SFX S а и а", "собака");
    WordForms forms = open_word_forms(dir);
    EXPECT_EQ(forms.names, (std::vector<std::string>{"en", "ru"}));
    EXPECT_EQ(word_forms_loaded(forms), 0u);
    EXPECT_EQ(word_stems(forms, "houses"), std::vector<std::string>{"house"});
    EXPECT_EQ(word_forms_loaded(forms), 1u);
    EXPECT_EQ(word_stems(forms, "houses"), std::vector<std::string>{"house"});
    EXPECT_EQ(word_forms_loaded(forms), 1u);
    EXPECT_EQ(word_stems(forms, "собаки"), std::vector<std::string>{"собака"});
    EXPECT_EQ(word_forms_loaded(forms), 2u);

    make_hunspell(dir, "xx", "", "SFX S 0 s .", "tree"); // no TRY line: any script
    WordForms any = open_word_forms(dir);
    EXPECT_EQ(word_stems(any, "собаки"), std::vector<std::string>{"собака"});
    EXPECT_EQ(word_forms_loaded(any), 2u);
    EXPECT_EQ(word_stems(any, "trees"), std::vector<std::string>{"tree"});
    EXPECT_EQ(word_forms_loaded(any), 3u);
}

TEST(ShelfTiers, SuggestionsRankByEditsThenByDictionariesOneSlotPerKey) {
    TempDir t;
    std::string const dir = t.file("shelf");
    std::filesystem::create_directory(dir);
    for (int i = 0; i < 5; ++i)
        make_dictionary(dir + "/common" + std::to_string(i), "Book " + std::to_string(i),
                        {{"house", "abode\n"}, {"Привет", "hello\n"}, {"привет", "hi\n"}});
    make_dictionary(dir + "/rare", "Rare", {{"hosua", "a rare word\n"}, {"hosta", "a plant\n"}});
    ShelfIndex shelf;
    ASSERT_TRUE(status_ok(open_shelf({dir}, options_in(t), shelf)));
    // hosua is as near (one edit) as house (a swap) but held by one book.
    EXPECT_EQ(answer_text(shelf, "hosue"), "~ house 1/5\n~ hosua 1/1\n~ hosta 2/1\n");
    // The two cases of привет share one slot.
    EXPECT_EQ(answer_text(shelf, "привт"), "~ Привет 1/5\n");
}

TEST(ShelfOrder, BooksAnswerCaseInsensitivelyOrAsTheUserSaysAndCopiesOnce) {
    TempDir t;
    std::string const dir = t.file("shelf");
    std::filesystem::create_directory(dir);
    make_dictionary(dir + "/a", "Zulu", {{"house", "indlu\n"}});
    make_dictionary(dir + "/b", "english", {{"house", "abode\n"}});
    make_dictionary(dir + "/c", "Finnish IPA", {{"house", "/haus/\n"}});
    make_dictionary(dir + "/d", "english", {{"house", "abode\n"}}); // a copy
    make_dictionary(dir + "/e", "english", {{"house", "adobe\n"}}); // not a copy
    ShelfIndex shelf;
    ASSERT_TRUE(status_ok(open_shelf({dir}, options_in(t), shelf)));
    std::string const english = "english: house [exact]\n";
    EXPECT_EQ(answer_text(shelf, "house"),
              english + english + "Finnish IPA: house [exact]\nZulu: house [exact]\n");
    ShelfAnswers answers;
    ASSERT_TRUE(status_ok(shelf_look_up(shelf, "house", {}, answers)));
    EXPECT_EQ(answers.copies_left_out, 1u);
    std::string definition;
    ASSERT_TRUE(
        status_ok(shelf_definition(shelf, answers.entries.at(0), [&](std::string_view piece) {
            definition += piece;
            return true;
        })));
    EXPECT_EQ(definition, "abode\n");
    EXPECT_EQ(answer_text(shelf, "house", {.no_copies = false}),
              english + english + english + "Finnish IPA: house [exact]\nZulu: house [exact]\n");
    write_file(t.file("order"), "# mine first\nZulu\n\n  c.ifo\n");
    ShelfOptions o = options_in(t);
    o.order = read_order_file(t.file("order"));
    ASSERT_TRUE(status_ok(open_shelf({dir}, o, shelf)));
    EXPECT_EQ(answer_text(shelf, "house"),
              "Zulu: house [exact]\nFinnish IPA: house [exact]\n" + english + english);
}

TEST(ShelfPrefix, HeadwordsOfTheWholeShelfByKey) {
    TempDir t;
    make_dictionary(t.file("a"), "A", {{"Hound", ""}, {"house", ""}, {"hôtel", ""}, {"cat", ""}});
    make_dictionary(t.file("b"), "B", {{"house", ""}, {"housing", ""}});
    ShelfIndex shelf;
    ASSERT_TRUE(status_ok(open_shelf({t.file("a.ifo"), t.file("b.ifo")}, options_in(t), shelf)));
    std::vector<ShelfHeadword> found;
    ASSERT_TRUE(status_ok(shelf_prefix(shelf, "HOU", 0, found)));
    std::string text;
    for (ShelfHeadword const& h : found)
        text += shelf.books[h.book].book + ":" + std::string(h.headword) + " ";
    EXPECT_EQ(text, "A:Hound A:house B:house B:housing ");
    ASSERT_TRUE(status_ok(shelf_prefix(shelf, "ho", 2, found)));
    EXPECT_EQ(found.size(), 2u);
}

// Random dictionaries for the tests of the index kept up to date.
Entries random_entries(std::mt19937& random) {
    static char const* const words[] = {
        "apple",      "Apple", "äpple",  "colo(u)r", "Europa (kevandir)",
        "ёж",         "еж",    "Straße", "strasse",  "être",
        "{un}sorted", "house", "houses"};
    Entries e;
    size_t const n = random() % 8;
    for (size_t i = 0; i < n; ++i)
        e.push_back(
            {words[random() % std::size(words)], "def " + std::to_string(random() % 3) + "\n"});
    return e;
}

std::string numbered(std::string name, unsigned long n) {
    name += std::to_string(n);
    return name;
}

// The first N distinct headwords of a prefix over the whole shelf, read
// whole or with each book cut to its first N: the same, with headwords
// shared by books, told apart by case and marks, and under two keys each
// (an optional part kept and dropped).
TEST(ShelfPrefix, EachBookCutToItsFirstHeadwordsGivesTheSameFirstOfTheShelf) {
    TempDir t;
    std::string const dir = t.file("shelf");
    std::filesystem::create_directory(dir);
    std::mt19937 random(2603);
    std::vector<std::string> const letters = {"a", "b", "A", "\u00e1", "c"};
    for (unsigned long b = 0; b < 10; ++b) {
        std::map<std::string, std::string> entries;
        for (int i = 0; i < 60; ++i) {
            std::string w;
            for (size_t n = 1 + random() % 5; n > 0; --n) w += letters[random() % letters.size()];
            if (random() % 6 == 0) w += " (b)";
            entries[w] = "x\n";
            if (b == 0) entries["d" + w] = "x\n"; // under "d", this book alone
        }
        make_dictionary(numbered(dir + "/b", b), numbered("B", b),
                        Entries(entries.begin(), entries.end()));
    }
    ShelfIndex shelf;
    ASSERT_TRUE(status_ok(open_shelf({dir}, options_in(t), shelf)));
    auto first_distinct = [](std::vector<ShelfHeadword> const& found, size_t n) {
        std::vector<std::string_view> out;
        for (ShelfHeadword const& h : found)
            if (out.size() < n && std::find(out.begin(), out.end(), h.headword) == out.end())
                out.push_back(h.headword);
        return out;
    };
    for (std::string const prefix :
         {"a", "b", "A", "\u00e1", "ab", "ba", "aa", "c", "ac", "d", "da"})
        for (size_t const n : std::initializer_list<size_t>{1, 2, 5, 20}) {
            std::vector<ShelfHeadword> whole, cut;
            ASSERT_TRUE(status_ok(shelf_prefix(shelf, prefix, 0, whole)));
            ASSERT_TRUE(status_ok(shelf_prefix(shelf, prefix, 0, cut, n)));
            if (n == 1) {
                EXPECT_LT(cut.size(), whole.size()) << prefix; // the cut was made
            }
            EXPECT_EQ(first_distinct(cut, n), first_distinct(whole, n)) << prefix << " " << n;
        }
}

TEST(ShelfCache, IndexBroughtUpToDateEqualsOneBuiltFromScratch) {
    TempDir t;
    std::string const dir = t.file("shelf");
    std::filesystem::create_directory(dir);
    std::mt19937 random(26);
    ShelfIndex kept;
    for (unsigned long i = 0; i < 4; ++i)
        make_dictionary(numbered(dir + "/d", i), numbered("D", i), random_entries(random));
    ASSERT_TRUE(status_ok(open_shelf({dir}, options_in(t), kept)));
    for (int step = 0; step < 40; ++step) {
        std::string const name = numbered(dir + "/d", random() % 7);
        switch (random() % 3) {
        case 0: // added or replaced
            make_dictionary(name, numbered("D", random() % 3), random_entries(random));
            break;
        case 1: // removed
            for (char const* ext : {".idx", ".dict", ".ifo"}) std::filesystem::remove(name + ext);
            break;
        default: // nothing changed
            break;
        }
        if (!file_exists(dir + "/d0.ifo"))
            make_dictionary(dir + "/d0", "D0", {{"a", "b\n"}}); // never empty
        ASSERT_TRUE(status_ok(update_shelf(kept)));
        ShelfIndex reopened, scratch;
        ASSERT_TRUE(status_ok(open_shelf({dir}, options_in(t), reopened)));
        ShelfOptions none = options_in(t);
        none.use_cache = false;
        ASSERT_TRUE(status_ok(open_shelf({dir}, none, scratch)));
        std::string const expected = describe_shelf_index(scratch);
        ASSERT_EQ(describe_shelf_index(kept), expected) << "step " << step;
        ASSERT_EQ(describe_shelf_index(reopened), expected) << "step " << step;
    }
}

// Edits between two words, a swap of neighbours counting one, by the book.
int edits_between(std::u32string const& a, std::u32string const& b) {
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::u32string code_points_of(std::string const& text) {
    std::u32string out;
    for (char const* p = text.c_str(); *p; p += g_utf8_skip[static_cast<unsigned char>(*p)])
        out += g_utf8_get_char(p);
    return out;
}

// Many books sharing most of their words over a small alphabet, so that keys
// and their prefixes meet in many parts, in and out of reach: the walk that
// remembers what a text gave, and jumps past prefixes out of reach, must
// rank exactly as comparing the word with every key of the shelf does,
// with the parts shared out among three threads.
TEST(ShelfTiers, SuggestionsEqualEveryKeyComparedWithTheWord) {
    TempDir t;
    std::string const dir = t.file("shelf");
    std::filesystem::create_directory(dir);
    std::mt19937 random(2602);
    // Letters of one, two (at both ends of that range) and three bytes.
    std::vector<std::string> const letters = {"a", "b",      "c",      "d", "ж",
                                              "я", "\u0080", "\u07ff", "ঌ", " "};
    auto word = [&] {
        std::string w;
        for (size_t n = 1 + random() % 7; n > 0; --n) w += letters[random() % (letters.size() - 1)];
        if (random() % 8 == 0) w += letters.back() + letters[random() % 2];
        return w;
    };
    std::vector<std::string> common;
    for (int i = 0; i < 300; ++i) common.push_back(word());
    std::map<std::string, std::set<int>> books_of; // key -> books
    for (int b = 0; b < 24; ++b) {
        std::map<std::string, std::string> entries;
        for (std::string const& w : common)
            if (random() % 3 != 0) entries[w] = "x\n";
        for (int i = 0; i < 40; ++i) entries[word()] = "y\n";
        for (auto const& e : entries) books_of[e.first].insert(b);
        make_dictionary(numbered(dir + "/b", static_cast<unsigned long>(b)),
                        numbered("B", static_cast<unsigned long>(b)),
                        Entries(entries.begin(), entries.end()));
    }
    ShelfOptions options = options_in(t);
    options.threads = 3;
    ShelfIndex shelf;
    ASSERT_TRUE(status_ok(open_shelf({dir}, options, shelf)));
    for (int trial = 0; trial < 200; ++trial) {
        std::string const asked = trial % 2 ? word() : common[random() % common.size()] + "b";
        std::vector<std::tuple<int, size_t, std::string>> expected; // edits, -books, key
        for (auto const& [key, books] : books_of) {
            int const e = edits_between(code_points_of(key), code_points_of(asked));
            if (e > 0 && e <= shelf_suggestion_edits)
                expected.push_back({e, SIZE_MAX - books.size(), key});
        }
        std::sort(expected.begin(), expected.end());
        expected.resize(std::min(expected.size(), shelf_suggestions));
        std::vector<ShelfSuggestion> got;
        ASSERT_TRUE(status_ok(shelf_suggest(shelf, asked, shelf_suggestions, got)));
        std::string want_text, got_text;
        for (auto const& [e, books, key] : expected)
            want_text +=
                key + " " + std::to_string(e) + "/" + std::to_string(SIZE_MAX - books) + "\n";
        for (ShelfSuggestion const& g : got)
            got_text +=
                g.headword + " " + std::to_string(g.edits) + "/" + std::to_string(g.books) + "\n";
        ASSERT_EQ(got_text, want_text) << "for \"" << asked << "\"";
    }
}

// The part files in the cache.
std::vector<std::string> parts_in(std::string const& cache) {
    std::vector<std::string> parts;
    for (auto const& e : std::filesystem::directory_iterator(cache))
        if (e.path().extension() == ".lxs") parts.push_back(e.path().string());
    std::sort(parts.begin(), parts.end());
    return parts;
}

TEST(ShelfCache, AStaleOrForeignIndexNeverChangesAnAnswer) {
    TempDir t;
    make_dictionary(t.file("a"), "A", {{"apple", "fruit\n"}, {"pear", "fruit\n"}});
    make_dictionary(t.file("b"), "B",
                    {{"house", "abode\n"}, {"mouse", "animal\n"}, {"zebra", "animal\n"}});
    std::vector<std::string> const both = {t.file("a.ifo"), t.file("b.ifo")};
    ShelfIndex shelf;
    ASSERT_TRUE(status_ok(open_shelf(both, options_in(t), shelf)));
    std::vector<std::string> parts = parts_in(t.file("cache"));
    ASSERT_EQ(parts.size(), 2u);
    std::string const words[] = {"apple", "pear", "house", "mouse", "zebra", "hause"};
    auto const answers = [&](ShelfIndex& s) {
        std::string all;
        for (std::string const& w : words) all += answer_text(s, w);
        return all;
    };
    std::string const expected = answers(shelf);
    // Foreign: each part in the other's place.
    std::string const a = read_file(parts[0]), b = read_file(parts[1]);
    write_file(parts[0], b);
    write_file(parts[1], a);
    ASSERT_TRUE(status_ok(open_shelf(both, options_in(t), shelf)));
    EXPECT_EQ(answers(shelf), expected);
    // Forged: right identity, wrong positions (the last two pointing at the
    // first record).
    parts = parts_in(t.file("cache"));
    for (std::string const& part : parts) {
        std::string bytes = read_file(part);
        size_t const apple = bytes.find("apple");
        size_t const house = bytes.find("house");
        size_t const text = std::min(apple, house);
        ASSERT_NE(text, std::string::npos);
        for (size_t p = text - 8; p < text; p += 4) std::memset(bytes.data() + p, 0, 4);
        write_file(part, bytes);
    }
    ASSERT_TRUE(status_ok(open_shelf(both, options_in(t), shelf)));
    EXPECT_EQ(answers(shelf), expected);
    // Stale: the dictionary replaced after the shelf took in its part.
    make_dictionary(t.file("b"), "B", {{"house", "abode\n"}, {"mouse", "animal\n"}});
    ShelfIndex fresh, scratch;
    ASSERT_TRUE(status_ok(open_shelf(both, options_in(t), fresh)));
    ShelfOptions none = options_in(t);
    none.use_cache = false;
    ASSERT_TRUE(status_ok(open_shelf(both, none, scratch)));
    EXPECT_EQ(answers(fresh), answers(scratch));
    EXPECT_EQ(answer_text(fresh, "zebra").find("zebra ["), std::string::npos);
}

TEST(ShelfCache, ACacheOthersMayWriteIsNotUsed) {
    TempDir t;
    make_dictionary(t.file("a"), "A", {{"apple", "fruit\n"}});
    std::filesystem::create_directory(t.file("cache"));
    ASSERT_EQ(chmod(t.file("cache").c_str(), 0777), 0);
    ShelfIndex shelf;
    ASSERT_TRUE(status_ok(open_shelf({t.file("a.ifo")}, options_in(t), shelf)));
    EXPECT_EQ(answer_text(shelf, "apple"), "A: apple [exact]\n");
    EXPECT_TRUE(parts_in(t.file("cache")).empty());
}
} // namespace

namespace {
TEST(ShelfDump, TiersBehindTheDumpsOwnAnswersAndShelfSuggestions) {
    TempDir t;
    std::string const dir = t.file("shelf");
    std::filesystem::create_directory(dir);
    make_dictionary(dir + "/de", "German", {{"Straße", "street\n"}});
    make_dictionary(dir + "/en", "English", {{"house", "abode\n"}, {"hosua", "rare\n"}});
    make_dictionary(dir + "/en2", "English too", {{"house", "home\n"}});
    std::vector<std::string> const env = {"XDG_CACHE_HOME=" + t.file("cache"), "HOME=" + t.path};
    RunResult r = run_program(LEXALOOM_DUMP_BINARY, {dir, "strasse"}, t.path, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "==> German <==\nStraße\n\tstreet\n");
    EXPECT_EQ(r.err, "lexaloom-dump: no entry for \"strasse\"; showing \"Straße\" (search key)\n");
    // The index is kept in the user's cache, one part per dictionary.
    EXPECT_EQ(parts_in(t.file("cache/lexaloom/shelf")).size(), 3u);
    // --exact keeps to the exact headword.
    r = run_program(LEXALOOM_DUMP_BINARY, {"--exact", dir, "strasse"}, t.path, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Suggestions over the whole shelf: house, in two books, before hosua.
    r = run_program(LEXALOOM_DUMP_BINARY, {dir, "hosue"}, t.path, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "lexaloom-dump: no entry for \"hosue\"; the nearest headwords:\n  house\n  hosua\n");
}
} // namespace

namespace {
// Keys are cut at longest_key bytes in the index: two headwords that agree
// only that far are still told apart, and a long one is still found.
TEST(ShelfTiers, LongHeadwordsAgreeingOnlyInTheirFirstBytesAreToldApart) {
    TempDir t;
    std::string const stem(longest_key + 100, 'a');
    make_dictionary(t.file("l"), "Long", {{stem + "B", "b\n"}, {stem + "C", "c\n"}});
    ShelfIndex shelf;
    ASSERT_TRUE(status_ok(open_shelf({t.file("l.ifo")}, options_in(t), shelf)));
    std::string const upper_c = std::string(longest_key + 100, 'A') + "c";
    EXPECT_EQ(answer_text(shelf, upper_c, {.suggestions = false}),
              "Long: " + stem + "C [other case]\n");
    EXPECT_EQ(answer_text(shelf, stem + "ç", {.suggestions = false}),
              "Long: " + stem + "C [search key]\n");
} // A part of many keys, runs of which agree in their first 8 bytes across
// the keys its samples are taken from (a run of 128 keys starting at each
// 128th): every key is found where it is, a key between two is not, and a
// prefix gives every key under it.
TEST(ShelfTiers, KeysAgreeingInTheirFirstBytesAreFoundAcrossSamples) {
    TempDir t;
    Entries entries;
    for (char const* run : {"abcdefgh", "abcdefgi", "b"})
        for (int i = 100; i < 356; i += 2) entries.push_back({run + std::to_string(i), "d\n"});
    std::sort(entries.begin(), entries.end());
    make_dictionary(t.file("m"), "Many", entries);
    ShelfIndex shelf;
    ASSERT_TRUE(status_ok(open_shelf({t.file("m.ifo")}, options_in(t), shelf)));
    for (auto const& [headword, definition] : entries) {
        ShelfAnswers answers;
        ASSERT_TRUE(status_ok(shelf_look_up(shelf, headword, {.suggestions = false}, answers)));
        ASSERT_EQ(answers.entries.size(), 1u) << headword;
        EXPECT_EQ(answers.entries[0].headword, headword);
        EXPECT_EQ(answers.entries[0].tier, Tier::exact);
    }
    for (std::string const between : {"abcdefgh101", "abcdefgh", "abcdefgh9", "b0", "a", "c"}) {
        ShelfAnswers answers;
        ASSERT_TRUE(status_ok(shelf_look_up(shelf, between, {.suggestions = false}, answers)));
        EXPECT_TRUE(answers.entries.empty()) << between;
    }
    for (std::string const prefix : {"abcdefgi", "b", "abcdefgh3"}) {
        std::vector<ShelfHeadword> found;
        ASSERT_TRUE(status_ok(shelf_prefix(shelf, prefix, 0, found)));
        EXPECT_EQ(found.size(), prefix.size() > 8 ? 28u : 128u) << prefix;
    }
}
// Pages given back after every request (a bound of one byte), with the
// parts mapped from the cache and with parts held in memory (no cache), and
// every part walked by suggestions given back: answers, suggestions and
// prefixes as without, request after request.
TEST(ShelfCache, PagesGivenBackChangeNoAnswer) {
    TempDir t;
    std::string const dir = t.file("shelf");
    std::filesystem::create_directory(dir);
    std::mt19937 random(2604);
    for (unsigned long b = 0; b < 6; ++b)
        make_dictionary(numbered(dir + "/d", b), numbered("D", b), random_entries(random));
    std::string const words[] = {"apple", "Strasse", "ež", "color", "Europa", "hous", "xyz"};
    for (bool const cached : {true, false}) {
        ShelfOptions plain = options_in(t);
        plain.use_cache = cached;
        ShelfOptions lean = plain;
        lean.resident_pages_kept = 1;
        lean.give_back_walked_pages = true;
        ShelfIndex a, b;
        ASSERT_TRUE(status_ok(open_shelf({dir}, plain, a)));
        ASSERT_TRUE(status_ok(open_shelf({dir}, lean, b)));
        for (int round = 0; round < 2; ++round)
            for (std::string const& w : words) {
                EXPECT_EQ(answer_text(b, w, {.all_tiers = true}),
                          answer_text(a, w, {.all_tiers = true}))
                    << w << (cached ? " (cached)" : "");
                std::vector<ShelfHeadword> pa, pb;
                ASSERT_TRUE(status_ok(shelf_prefix(a, w.substr(0, 1), 0, pa)));
                ASSERT_TRUE(status_ok(shelf_prefix(b, w.substr(0, 1), 0, pb)));
                ASSERT_EQ(pa.size(), pb.size()) << w;
                for (size_t i = 0; i < pa.size(); ++i) EXPECT_EQ(pa[i].headword, pb[i].headword);
            }
        EXPECT_EQ(describe_shelf_index(b), describe_shelf_index(a));
    }
}
} // namespace
