// SPDX-License-Identifier: MIT
#include <glib.h>
#include <random>

#include "headword_order.h"
#include "test_support.h"

namespace {
int sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(HeadwordOrder, Pairs) {
    struct Case {
        char const* a;
        char const* b;
        int order; // sign of compare_headwords(a, b)
    } const cases[] = {
        {"apple", "apples", -1},  {"Apple", "apple", -1}, {"apple", "Banana", -1},
        {"Banana", "cherry", -1}, {"apple", "Zebra", -1}, {"Ёж", "ёж", -1},
        {"яблоко", "ёж", -1},     {"слоς", "слоσ", -1},   {"µ", "μ", -1},
        {"same", "same", 0},      {"", "a", -1},          {"a\U0001F600", "a\uFFFF", 1},
        {"K", "\u212A", -1},      {"\u212A", "k", 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign(compare_headwords(c.a, c.b)), c.order);
        EXPECT_EQ(sign(compare_headwords(c.b, c.a)), -c.order);
    }
    EXPECT_EQ(compare_headwords("apple", "apples"), -1);
    EXPECT_EQ(compare_headwords("Apple", "apple"), 'A' - 'a');
}

std::string random_headword(std::mt19937& rng) {
    // Long shared beginnings, in several cases, so that the sort must look
    // past its fixed-size key prefixes.
    char const* const beginnings[] = {"",
                                      "",
                                      "counterrevolution",
                                      "Counterrevolution",
                                      "COUNTERREVOLUTIONARY",
                                      "\u0434\u043E\u0441\u0442\u043E\u043F\u0440\u0438\u043C",
                                      "\u0414\u043E\u0441\u0442\u043E\u043F\u0440\u0438\u043C"};
    std::string s = beginnings[rng() % std::size(beginnings)];
    // Few distinct characters, so that equal lower-case forms are common.
    gunichar const pool[] = {'a',    'A',    'b',     'B',     'z',     0x0401, 0x0451, 0x0435,
                             0x0415, 0x03C2, 0x03C3,  0x03A3,  0x00B5,  0x212A, 'k',    'K',
                             0x0130, 'i',    0x1F600, 0x10400, 0x10428, 0xFFFD, ' '};
    for (int n = static_cast<int>(rng() % 5); n > 0; --n) {
        gunichar const c =
            rng() % 4 ? pool[rng() % std::size(pool)] : static_cast<gunichar>(1 + rng() % 0x2FFFF);
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char buf[6];
        s.append(buf, static_cast<size_t>(g_unichar_to_utf8(c, buf)));
    }
    return s;
}

TEST(HeadwordOrder, FastSortAgreesWithCompareHeadwords) {
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> words;
        for (int i = 0; i < 200; ++i) words.push_back(random_headword(rng));
        std::vector<Entry> entries;
        std::vector<std::string> tags(words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            tags[i] = std::to_string(i);
            entries.push_back({words[i], tags[i]});
        }
        sort_entries(entries);
        for (size_t i = 1; i < entries.size(); ++i) {
            int const c = compare_entries(entries[i - 1], entries[i]);
            ASSERT_LE(c, 0) << entries[i - 1].headword << " / " << entries[i].headword;
            if (c == 0) { // stable: source order among equals
                ASSERT_LT(std::stoi(std::string(entries[i - 1].definition)),
                          std::stoi(std::string(entries[i].definition)));
            }
        }
    }
}

TEST(HeadwordOrder, LowerCaseAgreesWithGlibOnEveryBmpUnit) {
    for (gunichar c = 0; c <= 0xFFFF; ++c)
        ASSERT_EQ(static_cast<gunichar>(headword_lower(c)), g_unichar_tolower(c)) << c;
    for (gunichar c : {0x10400u, 0x1E900u, 0x10FFFFu})
        ASSERT_EQ(static_cast<gunichar>(headword_lower(c)), g_unichar_tolower(c)) << c;
}
} // namespace
