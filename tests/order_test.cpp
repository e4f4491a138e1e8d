// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>
#include <glib.h>
#include <random>

#include "dsl_parse.h"
#include "headword_order.h"
#include "test_support.h"

namespace {
// compare_headwords may return a byte difference rather than ±1 ('A' - 'a' is -32 below), so the
// table compares signs.
int sign(int v) {
    return (v > 0) - (v < 0);
}

// "apple" comes before "Banana" although 'a' is 0x61 and 'B' is 0x42, so letters are compared
// without case first; "Apple" before "apple" shows case only breaks the tie.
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
    // Each pair is checked both ways, so the order must also be antisymmetric.
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign(compare_headwords(c.a, c.b)), c.order);
        EXPECT_EQ(sign(compare_headwords(c.b, c.a)), -c.order);
    }
    EXPECT_EQ(compare_headwords("apple", "apples"), -1);
    // Exact values: a proper prefix gives -1, and this case-only difference gives 'A' - 'a'.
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
    // Two of the seven beginnings are empty, so a headword starts with none two times in seven.
    std::string s = beginnings[rng() % std::size(beginnings)];
    // Few distinct characters, so that equal lower-case forms are common.
    gunichar const pool[] = {'a',    'A',    'b',     'B',     'z',     0x0401, 0x0451, 0x0435,
                             0x0415, 0x03C2, 0x03C3,  0x03A3,  0x00B5,  0x212A, 'k',    'K',
                             0x0130, 'i',    0x1F600, 0x10400, 0x10428, 0xFFFD, ' '};
    // Zero to four characters follow; three times in four one comes from the pool, otherwise any
    // value from 1 to 0x2FFFF.
    for (int n = static_cast<int>(rng() % 5); n > 0; --n) {
        gunichar const c =
            rng() % 4 ? pool[rng() % std::size(pool)] : static_cast<gunichar>(1 + rng() % 0x2FFFF);
        // Surrogate values are not characters and have no UTF-8 form; skipping one still uses up
        // its turn.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // g_unichar_to_utf8 writes at most six bytes.
        char buf[6];
        s.append(buf, static_cast<size_t>(g_unichar_to_utf8(c, buf)));
    }
    return s;
}

TEST(HeadwordOrder, FastSortAgreesWithCompareHeadwords) {
    std::mt19937 rng(99);
    // 200 rounds of 200 headwords from a fixed seed, so a failure repeats on every run.
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> words;
        for (int i = 0; i < 200; ++i) words.push_back(random_headword(rng));
        std::vector<Entry> entries;
        std::vector<std::string> tags(words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            // The definition carries the word's source position as text, so ties can be checked
            // for stability after the sort.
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
    // gunichar is 32 bits wide, so the loop ends after 0xFFFF rather than wrapping.
    for (gunichar c = 0; c <= 0xFFFF; ++c)
        ASSERT_EQ(static_cast<gunichar>(headword_lower(c)), g_unichar_tolower(c)) << c;
    // Three code points past the BMP, the last the highest there is, check that supplementary
    // characters agree too.
    for (gunichar c : {0x10400u, 0x1E900u, 0x10FFFFu})
        ASSERT_EQ(static_cast<gunichar>(headword_lower(c)), g_unichar_tolower(c)) << c;
}
} // namespace

namespace {
// The key as the whole lower-case form gives it, made the long way.
SortKey reference_key(std::string_view headword, uint32_t index) {
    // Lower-cases each character with GLib, takes the first prefix_bytes bytes of that form
    // zero-padded, and packs them into two 64-bit words; the length is capped at long_key and
    // carries own_lower when lower-casing changed nothing.
    std::string form;
    // g_utf8_skip of a lead byte gives that character's length, so p moves one whole character at
    // a time.
    for (char const* p = headword.data(); p < headword.data() + headword.size();
         p += g_utf8_skip[static_cast<unsigned char>(*p)]) {
        char buf[6];
        form.append(buf, static_cast<size_t>(
                             g_unichar_to_utf8(g_unichar_tolower(g_utf8_get_char(p)), buf)));
    }
    unsigned char bytes[prefix_bytes] = {};
    std::memcpy(bytes, form.data(), std::min(form.size(), prefix_bytes));
    // Two words hold 16 bytes, so words[i / 8] stays in range only while prefix_bytes is at most
    // 16.
    uint64_t words[2] = {};
    // Each byte shifts its word left by eight, so the first of a word's bytes ends up highest and
    // comparing words as integers orders like comparing bytes.
    for (size_t i = 0; i < prefix_bytes; ++i) words[i / 8] = words[i / 8] << 8 | bytes[i];
    uint32_t const length = static_cast<uint32_t>(std::min<size_t>(form.size(), long_key));
    return {{words[0], words[1]}, index, form == headword ? length | own_lower : length};
}

TEST(HeadwordOrder, KeyAgreesWithTheWholeLowerCaseForm) {
    std::mt19937 rng(7);
    for (int i = 0; i < 100000; ++i) {
        std::string const w = random_headword(rng);
        // A fixed index of 5 shows the key keeps whatever index it is given; the length comparison
        // includes the own_lower flag.
        SortKey const key = headword_sort_key(w, 5);
        SortKey const expected = reference_key(w, 5);
        ASSERT_EQ(key.prefix[0], expected.prefix[0]) << w;
        ASSERT_EQ(key.prefix[1], expected.prefix[1]) << w;
        ASSERT_EQ(key.length, expected.length) << w;
        ASSERT_EQ(key.index, 5u);
    }
}

// The key decodes and writes each character itself, as GLib would.
TEST(HeadwordOrder, KeyCharactersAgreeWithGlibForEveryCodePoint) {
    // Every code point but surrogates: key_put_utf8 must write GLib's bytes and count, and
    // key_code_point, given the length from the lead byte, must decode them back.
    for (gunichar c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char glib[8] = {};
        auto const n = static_cast<size_t>(g_unichar_to_utf8(c, glib));
        unsigned char ours[8] = {};
        ASSERT_EQ(key_put_utf8(c, ours), n) << c;
        ASSERT_EQ(std::memcmp(ours, glib, n), 0) << c;
        auto const* const bytes = reinterpret_cast<unsigned char const*>(glib);
        ASSERT_EQ(key_code_point(bytes, static_cast<size_t>(g_utf8_skip[bytes[0]])),
                  g_utf8_get_char(glib))
            << c;
    }
}

// Enough entries that the radix sort takes whole passes, and recurses
// through every byte of prefixes that long shared beginnings make equal.
TEST(HeadwordOrder, RadixSortAgreesWithTheComparisonSort) {
    std::mt19937 rng(23);
    for (int round = 0; round < 4; ++round) {
        std::vector<std::string> words;
        for (int i = 0; i < 30000; ++i) words.push_back(random_headword(rng));
        // Runs of one headword, as real sources repeat common words.
        for (int i = 0; i < 3000; ++i) words.push_back(words[rng() % 100]);
        std::shuffle(words.begin(), words.end(), rng);
        std::vector<Entry> entries;
        for (std::string const& w : words) entries.push_back({w, {}});
        // The two orders must match element for element, so the radix sort must break ties among
        // equal keys as the comparison sort does.
        BigVector<uint32_t> const radix = sorted_order(entries, KeySort::radix);
        BigVector<uint32_t> const comparison = sorted_order(entries, KeySort::comparison);
        ASSERT_EQ(radix.size(), entries.size());
        ASSERT_TRUE(radix == comparison) << "round " << round;
    }
}
} // namespace

namespace {
// The reader makes each key as it reads the headword; the writer trusts that
// keys[i] is the key of entries[i].
TEST(HeadwordOrder, ReaderMakesTheKeyOfEachEntry) {
    // Zebra and the escaped {a} share the card "one", and the last two headword lines share
    // "three", so five entries come from three cards.
    std::string const source =
        utf16_source(u"#NAME \"n\"\nZebra\n\\{a\\}\n\tone\nApfel\n\tzwei\n\n"
                     u"\u0401\u0416\n\u212Aelvin extended headword\n\tthree\n");
    EntryList list;
    capture_trace([&] {
        dsl_parse({reinterpret_cast<uint8_t const*>(source.data()), source.size()}, list);
    });
    ASSERT_EQ(list.entries.size(), 5u);
    ASSERT_EQ(list.keys.size(), list.entries.size());
    for (size_t i = 0; i < list.entries.size(); ++i) {
        // keys[i].index must be i, the position of its entry, whatever the order of the headwords.
        SortKey const expected = reference_key(list.entries[i].headword, static_cast<uint32_t>(i));
        EXPECT_EQ(list.keys[i].prefix[0], expected.prefix[0]) << i;
        EXPECT_EQ(list.keys[i].prefix[1], expected.prefix[1]) << i;
        EXPECT_EQ(list.keys[i].length, expected.length) << i;
        EXPECT_EQ(list.keys[i].index, i);
    }
}

// The keys take three quarters of the entries' room; held past the sort, they
// would lie beside the writer's buffers and raise the run's peak memory.
TEST(HeadwordOrder, TheSortGivesUpTheReadersKeys) {
    std::string const source = utf16_source(u"b\n\tone\na\n\ttwo\n");
    EntryList list;
    capture_trace([&] {
        dsl_parse({reinterpret_cast<uint8_t const*>(source.data()), source.size()}, list);
    });
    ASSERT_EQ(list.keys.size(), 2u);
    BigVector<uint32_t> const order = sorted_order(list);
    // "b" was read first and "a" second, so the sorted order is 1 then 0.
    EXPECT_TRUE(order == BigVector<uint32_t>({1, 0}));
    // Capacity, not size: clearing alone would keep the storage.
    EXPECT_EQ(list.keys.capacity(), 0u);
}
} // namespace
