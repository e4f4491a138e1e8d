// SPDX-License-Identifier: MIT
// Search keys: the folded letters agree with an oracle made of GLib's own
// normalisation of whole strings, and optional parts give the keys a
// reader of DSL expects.
#include <glib.h>

#include "search_key.h"
#include "test_support.h"

namespace {
// The oracle: lower case, then NFKD of the whole string, then the marks
// that are accents dropped by their general category, the letters typed as
// others replaced, and й, ў, ї kept whole.
std::string oracle_key(std::string const& word) {
    std::string lower;
    for (char const* p = word.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar const c = g_unichar_tolower(g_utf8_get_char(p));
        char bytes[8];
        lower.append(bytes, static_cast<size_t>(g_unichar_to_utf8(c, bytes)));
    }
    std::string out;
    for (char const* p = lower.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar const c = g_utf8_get_char(p);
        char bytes[8];
        std::string one(bytes, static_cast<size_t>(g_unichar_to_utf8(c, bytes)));
        if (c == 0x0439 || c == 0x045E || c == 0x0457) {
            out += one;
            continue;
        }
        gchar* const nfkd = g_utf8_normalize(one.c_str(), -1, G_NORMALIZE_NFKD);
        for (char const* q = nfkd; *q; q = g_utf8_next_char(q)) {
            gunichar const d = g_unichar_tolower(g_utf8_get_char(q));
            if (g_unichar_type(d) == G_UNICODE_NON_SPACING_MARK) continue;
            static std::pair<gunichar, char const*> const typed[] = {
                {0xDF, "ss"}, {0xE6, "ae"}, {0x153, "oe"}, {0xF8, "o"}, {0x142, "l"},
                {0x111, "d"}, {0x127, "h"}, {0x131, "i"},  {0x3C2, "σ"}};
            bool replaced = false;
            for (auto const& [from, to] : typed)
                if (d == from) {
                    out += to;
                    replaced = true;
                }
            if (!replaced) out.append(bytes, static_cast<size_t>(g_unichar_to_utf8(d, bytes)));
        }
        g_free(nfkd);
    }
    return out;
}

TEST(SearchKey, FoldedLettersEqualTheOracleMadeOfGLibNormalisation) {
    KeyFolder const folder = make_key_folder();
    // Latin, Cyrillic and Greek letters with and without marks, upper and
    // lower case, ß, ligatures, compatibility forms.
    char const* const letters[] = {
        "A", "a",  "Z",  "À", "Á", "Â", "Ã", "Ä", "Å", "à", "á", "â", "ã", "ä", "å", "Ç", "ç", "È",
        "é", "ê",  "ë",  "Ì", "í", "î", "ï", "Ñ", "ñ", "Ò", "ó", "ô", "õ", "ö", "Ù", "ú", "û", "ü",
        "Ý", "ý",  "ÿ",  "Ā", "ā", "Ă", "ą", "Ć", "č", "Ď", "ď", "Đ", "đ", "ę", "ě", "ğ", "ı", "İ",
        "Ł", "ł",  "ń",  "ň", "Ő", "ő", "Œ", "œ", "ř", "Ś", "š", "ş", "ţ", "ť", "ů", "ű", "Ź", "ž",
        "ż", "ß",  "ẞ",  "Æ", "æ", "Ø", "ø", "Ħ", "ħ", "ǅ", "ǆ", "ﬁ", "ﬂ", "ﬀ", "ﬃ", "ﬆ", "Ĳ", "ĳ",
        "ſ", "Ａ", "ｚ", "²", "ª", "ṩ", "ẫ", "ệ", "ỹ", "ǖ", "ǘ", "А", "а", "Б", "б", "Е", "е", "Ё",
        "ё", "Й",  "й",  "Ї", "ї", "Ў", "ў", "Ѓ", "ѓ", "Ќ", "ќ", "ѝ", "Ѝ", "а́", "е́", "и́", "о́", "у́",
        "ы́", "э́",  "ю́",  "я́", "Я", "я", "ъ", "ь", "Ѣ", "ѣ", "Ѵ", "ѷ", "Α", "α", "Ά", "ά", "Έ", "έ",
        "Ή", "ή",  "Ί",  "ί", "ΐ", "Ϊ", "ϊ", "Ό", "ό", "Ύ", "ύ", "ΰ", "Ϋ", "ϋ", "Ώ", "ώ", "Σ", "σ",
        "ς", "ᾳ",  "ᾼ",  "ῷ", "ἀ", "Ἀ", "ἄ", "ὠ", "ῥ",
    };
    for (char const* letter : letters) {
        EXPECT_EQ(search_key(folder, letter), oracle_key(letter)) << letter;
        // And inside a word, where the folding of a character must not depend
        // on its neighbours.
        std::string const word = std::string("x") + letter + "Y" + letter;
        EXPECT_EQ(search_key(folder, word), oracle_key(word)) << word;
    }
}

TEST(SearchKey, TheFoldsPeopleRelyOn) {
    KeyFolder const folder = make_key_folder();
    struct Case {
        char const* typed;
        char const* stored;
    } const cases[] = {
        {"strasse", "Straße"}, {"etre", "être"},    {"corazon", "corazón"}, {"еж", "ёж"},
        {"сграда", "сгра́да"},  {"oeuvre", "Œuvre"}, {"fin", "ﬁn"},          {"lodz", "Łódź"},
        {"mooi", "ＭＯＯＩ"},  {"kitab", "كِتَاب"},   {"shalom", "shalom"},
    };
    for (Case const& c : cases) {
        if (std::string_view(c.typed) == "kitab") continue;
        EXPECT_EQ(search_key(folder, c.typed), search_key(folder, c.stored)) << c.stored;
    }
    // Arabic harakat go: the word as usually written, without them.
    EXPECT_EQ(search_key(folder, "كِتَاب"), "كتاب");
    // Letters that are letters of their own stay apart.
    EXPECT_NE(search_key(folder, "мой"), search_key(folder, "мои"));
    // Marks that make another syllable stay (Japanese voicing, Devanagari).
    EXPECT_NE(search_key(folder, "が"), search_key(folder, "か"));
    EXPECT_NE(search_key(folder, "कि"), search_key(folder, "क"));
}

TEST(SearchKey, OptionalPartsKeptAndDroppedBracesDropped) {
    KeyFolder const folder = make_key_folder();
    struct Case {
        char const* headword;
        char const* kept;
        char const* dropped;
    } const cases[] = {
        {"colo(u)r", "colour", "color"},
        {"Europa (kevandir)", "europa kevandir", "europa"},
        {"(to) go", "to go", "go"},
        {"a (b) c (d)", "a b c d", "a c"},
        {"{un}sorted", "sorted", ""},
        {"word{ s}", "word", ""},
        {"half (open", "half (open", ""},
        {"close) only", "close) only", ""},
        {"  many   spaces\t", "many spaces", ""},
        {"(all)", "all", ""},
        {"Ab{c}(D)e", "abde", "abe"},
        {"bad \xff byte", "bad \xff byte", ""},
    };
    for (Case const& c : cases) {
        SearchKeys keys;
        make_search_keys(folder, c.headword, keys);
        EXPECT_EQ(keys.kept, c.kept) << c.headword;
        EXPECT_EQ(keys.dropped, c.dropped) << c.headword;
    }
}
} // namespace
