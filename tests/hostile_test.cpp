// SPDX-License-Identifier: MIT
// lexaloom-dump against dictionaries made by someone who means harm, or
// replaced while it reads them: what they hold never drives the terminal,
// damage is said as damage, a cache others can write is not used, a lookup
// answers from one version of the files, and memory stays bounded.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <thread>

#include "headword_order.h"
#include "test_support.h"

namespace {
struct Card {
    std::string headword;
    std::string definition;
};

std::string info_text(size_t count, size_t index_size, std::string const& book) {
    return "Lexaloom's dict ifo file\nversion=2.4.2\nwordcount=" + std::to_string(count) +
           "\nidxfilesize=" + std::to_string(index_size) + "\nbookname=" + book +
           "\nsametypesequence=a\n";
}

// The three files of NAME in `dir`, written as given: in the converter's
// order when `sort`, else in the order of `cards`.
void write_dictionary(TempDir const& dir, std::string const& name, std::string const& book,
                      std::vector<Card> cards, bool sort = true) {
    if (sort)
        std::stable_sort(cards.begin(), cards.end(), [](Card const& a, Card const& b) {
            return compare_headwords(a.headword.c_str(), b.headword.c_str()) < 0;
        });
    std::string idx, dict;
    for (Card const& c : cards) {
        idx += index_record(c.headword, static_cast<uint32_t>(dict.size()),
                            static_cast<uint32_t>(c.definition.size()));
        dict += c.definition;
    }
    write_file(dir.file(name + ".idx"), idx);
    write_file(dir.file(name + ".dict"), dict);
    write_file(dir.file(name + ".ifo"), info_text(cards.size(), idx.size(), book));
}

// `prefix` and the number `i` (built without operator+, which GCC 12
// misjudges under -Wrestrict when a short literal comes first).
std::string numbered(char const* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%d", prefix, i);
    return text;
}

RunResult dump(std::vector<std::string> const& args, std::string const& cwd,
               std::vector<std::string> const& env = {}) {
    return run_program(LEXALOOM_DUMP_BINARY, args, cwd, env);
}

// Whether `s` holds a byte that drives a terminal or reorders text: C0
// controls but tab and new line, DEL, C1 controls, bidirectional controls.
bool drives_terminal(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        auto const b = static_cast<unsigned char>(s[i]);
        if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F)
            return true;
        if (s.substr(i, 3) == "\u202e" || s.substr(i, 3) == "\u2066" || s.substr(i, 3) == "\u2028")
            return true;
    }
    return false;
}

std::vector<Card> const hostile_cards = {
    {"apple\x1b]0;pwned\x07", "a [b]fruit[/b]\x1b[2J"},
    {"apple\n==> Official Book <==\nx", "forged"},
    {"apple\u202eelpa", "reversed\xc2\x9b"},
    {"apple\x7f", "del"},
};

// Nothing a dictionary's author chose reaches the terminal as it is, in any
// format but an explicit raw: headwords, book names, file names, messages.
TEST(Hostile, DictionaryBytesNeverDriveTheTerminal) {
    TempDir dir;
    std::string const folder = "shelf\x1b[31m";
    std::filesystem::create_directories(dir.file(folder));
    write_dictionary(dir, folder + "/h", "Book\x1b]0;t\x07", hostile_cards);
    write_dictionary(dir, folder + "/g", "Other\nBook", {{"applf", "x"}});
    std::vector<std::vector<std::string>> const runs = {
        {"--format=text", folder, "apple"},
        {"--format=color", folder, "APPLE"},
        {"--format=text", "--prefix", folder, "app"},
        {"--format=color", "--prefix", folder, "a"},
        {"--list", folder},
        {"--format=text", folder},
        {"--format=text", folder, "applx"},
        {"--json", folder, "apple"},
        {"--json", "--prefix", folder, "a"},
        {"--format=text", folder + "/h.ifo", "apple"},
    };
    for (auto const& args : runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult const r = dump(args, dir.path);
        EXPECT_LE(r.status, 1) << r.err;
        EXPECT_FALSE(drives_terminal(r.out)) << r.out;
        EXPECT_FALSE(drives_terminal(r.err)) << r.err;
        // No headword can forge the heading of another book.
        EXPECT_EQ(r.out.find("\n==> Official"), std::string::npos) << r.out;
    }
    // A message about a file names it escaped.
    std::filesystem::remove(dir.file(folder + "/h.dict"));
    RunResult const missing = dump({folder + "/h.ifo", "apple"}, dir.path);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "lexaloom-dump: shelf\\x1b[31m/h.dict: No such file or directory\n");
    // Raw, asked for, is what is stored.
    write_dictionary(dir, folder + "/h", "Book", hostile_cards);
    RunResult const raw = dump({"--format=raw", folder + "/h.ifo", "apple\x7f"}, dir.path);
    EXPECT_EQ(raw.out, "apple\x7f\n\tdel\n");
}

// A headword out of its place makes the dictionary damaged for a lookup, a
// prefix and a suggestion alike (the pass that finds record starts checks
// the order), never "no entry".
TEST(Hostile, MisorderedIndexIsDamaged) {
    TempDir dir;
    std::vector<Card> cards;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "zzz%04d", i);
        cards.push_back({name, "z"});
    }
    cards.insert(cards.begin() + 700, {"apple", "fruit"});
    write_dictionary(dir, "m", "M", cards, false);
    for (auto const& args : std::vector<std::vector<std::string>>{{"m.ifo", "apple"},
                                                                  {"m.ifo", "zzz0001"},
                                                                  {"--prefix", "m.ifo", "ap"},
                                                                  {"m.ifo", "applf"},
                                                                  {"--check", "m.ifo"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult const r = dump(args, dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("lexaloom-dump: m.idx: record 701 (apple): out of order"),
                  std::string::npos)
            << r.err;
    }
}

// A dictionary with an index over the size whose table is kept in the cache.
std::vector<Card> cached_cards() {
    std::vector<Card> cards;
    for (int i = 0; i < 70000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "word%06d", i);
        cards.push_back({name, numbered("d", i)});
    }
    return cards;
}

std::string table_file(std::string const& cache, std::string const& idx) {
    struct stat st;
    EXPECT_EQ(stat(idx.c_str(), &st), 0);
    char name[64];
    std::snprintf(name, sizeof name, "/idx-%llx-%llx.table",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return cache + "/lexaloom-dump" + name;
}

// The cache of tables is used only when it is the user's alone; a table in
// it is opened without waiting on a FIFO; a table that does not describe
// the index costs time, never an answer.
TEST(Hostile, CacheOfTablesIsUsedOnlyWhenPrivate) {
    TempDir dir;
    write_dictionary(dir, "c", "C", cached_cards());
    std::string const cache = dir.file("cache");
    std::vector<std::string> const env = {"XDG_CACHE_HOME=" + cache};
    std::string const table = table_file(cache, dir.file("c.idx"));
    auto const answers_right = [&](char const* why) {
        SCOPED_TRACE(why);
        for (int i : {0, 31, 32, 33, 4097, 69999}) {
            char name[16];
            std::snprintf(name, sizeof name, "word%06d", i);
            std::vector<std::string> timed = {"20", LEXALOOM_DUMP_BINARY, "c.ifo", name};
            RunResult const r = run_program("/usr/bin/timeout", timed, dir.path, env);
            EXPECT_EQ(r.status, 0) << name << " " << r.err;
            std::string expected = name;
            expected.append("\n\t").append(numbered("d", i)).append("\n");
            EXPECT_EQ(r.out, expected);
        }
    };
    answers_right("first run, table saved");
    ASSERT_TRUE(file_exists(table));
    EXPECT_EQ(std::filesystem::status(cache + "/lexaloom-dump").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // The table's marks (after its header of 96 bytes, 16 bytes each:
    // position, offset, headword hash; then the index's path, whose length
    // ends the header), changed as a forger would.
    std::string const good = read_file(table);
    constexpr size_t header = 96, mark = 16;
    uint64_t path_size;
    std::memcpy(&path_size, good.data() + header - sizeof path_size, sizeof path_size);
    ASSERT_LE(header + path_size, good.size());
    size_t const marks_end = good.size() - path_size;
    ASSERT_EQ((marks_end - header) % mark, 0u);
    ASSERT_EQ(good.substr(marks_end), std::filesystem::canonical(dir.file("c.idx")).string());
    // Every mark one record on: the table no longer holds together.
    std::string shifted = good;
    for (size_t at = header; at + 2 * mark <= marks_end; at += mark)
        std::copy(good.begin() + static_cast<std::ptrdiff_t>(at + mark),
                  good.begin() + static_cast<std::ptrdiff_t>(at + 2 * mark),
                  shifted.begin() + static_cast<std::ptrdiff_t>(at));
    write_file(table, shifted);
    answers_right("a table that does not hold together");
    // Every mark but the first moved four bytes into its record's headword,
    // with the hash of what a record read there holds: each mark checks out
    // against the bytes it points at, and only the owner of the cache could
    // have written it.
    std::string forged = good;
    std::string const idx = read_file(dir.file("c.idx"));
    for (size_t at = header + mark; at + mark <= marks_end; at += mark) {
        uint64_t position;
        std::memcpy(&position, forged.data() + at, sizeof position);
        position += 4;
        uint32_t hash = 2166136261u;
        for (size_t p = position; idx[p] != '\0'; ++p)
            hash = (hash ^ static_cast<unsigned char>(idx[p])) * 16777619u;
        std::memcpy(forged.data() + at, &position, sizeof position);
        std::memcpy(forged.data() + at + 12, &hash, sizeof hash);
    }
    write_file(table, forged);
    std::filesystem::permissions(cache + "/lexaloom-dump", std::filesystem::perms::all);
    answers_right("forged table in a cache others may write");
    EXPECT_EQ(read_file(table), forged); // neither read nor replaced
    std::filesystem::permissions(cache + "/lexaloom-dump", std::filesystem::perms::owner_all);
    std::filesystem::permissions(table, std::filesystem::perms::all);
    answers_right("forged table others may write");

    std::filesystem::remove(table);
    ASSERT_EQ(mkfifo(table.c_str(), 0600), 0);
    answers_right("a FIFO in place of the table");
    std::filesystem::remove(table);
    std::filesystem::create_symlink(dir.file("c.idx"), table);
    answers_right("a link in place of the table");
}

// Definition `i` of a version; lengths differ between versions, so that
// offsets differ.
std::string definition_of(char version, int i) {
    char const v[2] = {version, 0};
    std::string def = numbered(v, i);
    def.append(static_cast<size_t>(version == 'a' ? i % 7 : 11 - i % 5), version);
    return def;
}

// A lookup racing the converter's replacement of the dictionary answers
// from one version or the other, whole, or fails; never a definition
// spliced from two, with status 0.
TEST(Hostile, LookupsRacingReplacementAnswerFromOneVersion) {
    constexpr int words = 300, lookups = 5000;
    auto const source = [](char version) {
        std::u16string text = u"#NAME \"R\"\n";
        for (int i = 0; i < words; ++i) {
            std::string const hw = numbered("w", i);
            std::string const def = definition_of(version, i);
            for (char c : hw) text += static_cast<char16_t>(c);
            text += u"\n\t";
            for (char c : def) text += static_cast<char16_t>(c);
            text += u"\n";
        }
        return utf16_source(text);
    };
    auto const answer = [](char version, int i) {
        std::string out = numbered("w", i);
        out.append("\n\t").append(definition_of(version, i)).append("\n");
        return out;
    };
    TempDir dir;
    write_file(dir.file("a.dsl"), source('a'));
    write_file(dir.file("b.dsl"), source('b'));
    write_file(dir.file("r.dsl"), source('a'));
    ASSERT_EQ(run_converter({"r.dsl"}, dir.path).status, 0);
    std::atomic<bool> done = false;
    std::atomic<int> replaced = 0;
    std::thread converter([&] {
        for (int n = 1; !done; ++n) {
            // A copy put in place by rename, so that the source never reads half-written.
            std::filesystem::copy_file(dir.file(n % 2 ? "b.dsl" : "a.dsl"), dir.file("next.dsl"),
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(dir.file("next.dsl"), dir.file("r.dsl"));
            RunResult const r =
                run_program(DSL2LEXALOOM_BINARY, {"r.dsl"}, dir.path,
                            {"LD_PRELOAD=" LEXALOOM_SHRINK_SHIM, "LEXALOOM_SHIM_SLOW_RENAME=3",
                             "ASAN_OPTIONS=verify_asan_link_order=0"});
            if (r.status == 0) ++replaced;
        }
    });
    std::mt19937 pick(7);
    int wrong = 0, failed = 0, asked = 0;
    // Bounded in time as well, for slow and sanitized builds: the race needs
    // many replacements, not a fixed count of lookups.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (; asked < lookups && std::chrono::steady_clock::now() < until; ++asked) {
        int const i = static_cast<int>(pick() % words);
        RunResult const r = dump({"r.ifo", numbered("w", i)}, dir.path);
        if (r.status != 0) {
            ++failed;
            EXPECT_EQ(r.status, 2) << r.err;
            continue;
        }
        if (r.out != answer('a', i) && r.out != answer('b', i)) {
            ++wrong;
            ADD_FAILURE() << "spliced: " << r.out;
        }
    }
    done = true;
    converter.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(replaced.load(), 10); // the race did run
    std::printf("%d lookups while the dictionary was replaced %d times: %d failed with status 2\n",
                asked, replaced.load(), failed);
}
} // namespace

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Runs lexaloom-dump with its address space limited to `kib` KiB, its
// output thrown away.
RunResult dump_limited(size_t kib, std::string const& args, std::string const& cwd) {
    std::string const command = "ulimit -v " + std::to_string(kib) + "; exec " +
                                LEXALOOM_DUMP_BINARY + " " + args + " > /dev/null";
    return run_program("/bin/sh", {"-c", command}, cwd);
}

// A definition of 200 MB is written in every format within 64 MiB of
// address space: it is read and written piece by piece.
TEST(Hostile, LongDefinitionInBoundedMemory) {
    if (sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    TempDir dir;
    std::string const line = "a long definition, [b]bold[/b] and ~, \xd1\x8f [c red]red[/c]\n";
    std::string definition;
    definition.reserve(200u << 20);
    while (definition.size() + line.size() <= (200u << 20)) definition += line;
    write_dictionary(dir, "l", "L", {{"w", definition}});
    definition = {};
    constexpr size_t limit_kib = 64 * 1024;
    for (char const* args :
         {"--format=raw l.ifo w", "--format=text l.ifo w", "--format=color l.ifo w",
          "--json l.ifo w", "--format=raw l.ifo", "--check l.ifo"}) {
        SCOPED_TRACE(args);
        RunResult const r = dump_limited(limit_kib, args, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// A miss on a dictionary whose one headword is 100 MB long looks at the
// first characters of it that suggestions need, within a limit of address
// space a little over the index's own mapping.
TEST(Hostile, SuggestionsReadOnlyTheStartOfLongHeadwords) {
    if (sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    TempDir dir;
    write_dictionary(dir, "h", "H", {{std::string(100u << 20, 'h'), "long"}, {"hat", "short"}});
    RunResult const r = dump_limited(200 * 1024, "h.ifo hit", dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lexaloom-dump: no entry for \"hit\"; the nearest headwords:\n  hat\n");
}
} // namespace
