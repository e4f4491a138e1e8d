// SPDX-License-Identifier: MIT
#include "dict_format.h"
#include "dict_writer.h"
#include "dsl_parse.h"
#include "headword_order.h"
#include "info_file.h"
#include "stop_signals.h"
#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <unistd.h>

namespace {

struct Written {
    Status result;
    uint64_t index_size = 0;
    std::string idx, dict, words;
};

Written write_entries(TempDir const& dir,
                      std::vector<std::pair<std::string, std::string>> const& in) {
    EntryList list;
    for (auto const& [h, d] : in)
        list.entries.push_back({text_copy(list.text, h), text_copy(list.text, d)});
    std::string const cwd = std::filesystem::current_path().string();
    EXPECT_EQ(chdir(dir.path.c_str()), 0);
    DictionaryFiles files;
    Written w;
    w.result = open_dictionary_files(dir.file("d"), files);
    if (status_ok(w.result)) w.result = check_dictionary_limits(dir.file("d"), list);
    if (status_ok(w.result))
        w.result = write_index_and_data(list.entries, sorted_order(list), files, w.index_size);
    if (status_ok(w.result)) {
        EXPECT_TRUE(status_ok(write_info_file(files.info, list.entries.size(), w.index_size, {})));
        volatile sig_atomic_t committed = 0;
        EXPECT_TRUE(status_ok(commit_dictionary(files, committed, nullptr)));
        EXPECT_EQ(committed, 1);
    }
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    w.idx = read_file(dir.file("d.idx"));
    w.dict = read_file(dir.file("d.dict"));
    w.words = read_file(dir.file("words"));
    return w;
}

TEST(Writer, Layouts) {
    struct Case {
        char const* name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string idx, dict, words;
    } const cases[] = {
        {"empty", {}, "", "", ""},
        {"case_pair",
         {{"apple", "ab"}, {"Apple", "xyz"}},
         index_record("Apple", 0, 3) + index_record("apple", 3, 2),
         "xyzab",
         "Apple\napple\n"},
        {"empty_definition_last",
         {{"b", ""}, {"a", "1"}},
         index_record("a", 0, 1) + index_record("b", 1, 0),
         "1",
         "a\nb\n"},
        {"empty_definition_first",
         {{"a", ""}, {"b", "1"}},
         index_record("a", 0, 0) + index_record("b", 0, 1),
         "1",
         "a\nb\n"},
        {"equal_headwords_keep_source_order",
         {{"x", "2"}, {"x", "1"}},
         index_record("x", 0, 1) + index_record("x", 1, 1),
         "21",
         "x\nx\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Written const w = write_entries(dir, c.entries);
        EXPECT_TRUE(status_ok(w.result));
        EXPECT_EQ(w.index_size, c.idx.size());
        EXPECT_TRUE(same_bytes(w.idx, c.idx));
        EXPECT_TRUE(same_bytes(w.dict, c.dict));
        EXPECT_EQ(w.words, c.words);
    }
}

TEST(Writer, OffsetsHoldingLineEndBytesAreWrittenUnchanged) {
    // Offsets 0x0A and 0x0D0A: a text-mode writer would mangle them.
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> entries = {
        {"a", std::string(0x0A, 'x')}, {"b", std::string(0x0D0A - 0x0A, 'y')}, {"c", "z\n"}};
    Written const w = write_entries(dir, entries);
    EXPECT_TRUE(same_bytes(w.idx, index_record("a", 0, 0x0A) +
                                      index_record("b", 0x0A, 0x0D0A - 0x0A) +
                                      index_record("c", 0x0D0A, 2)));
    EXPECT_EQ(w.dict.size(), 0x0D0Cu);
}

TEST(Writer, OverwritesExistingFiles) {
    TempDir dir;
    write_file(dir.file("d.idx"), std::string(1000, 'q'));
    write_file(dir.file("d.dict"), std::string(1000, 'q'));
    write_file(dir.file("words"), std::string(1000, 'q'));
    Written const w = write_entries(dir, {{"a", "b"}});
    EXPECT_EQ(w.idx, index_record("a", 0, 1));
    EXPECT_EQ(w.dict, "b");
    EXPECT_EQ(w.words, "a\n");
}

TEST(Writer, DataLimitIsFourGibibytesLessOne) {
    EXPECT_TRUE(data_fits_index(0));
    EXPECT_TRUE(data_fits_index(0xFFFFFFFFu));
    EXPECT_FALSE(data_fits_index(0x100000000u));
    EXPECT_FALSE(data_fits_index(UINT64_MAX));
}

TEST(InfoFile, SevenLines) {
    struct Case {
        char const* name;
        std::optional<std::string> book;
        std::string bookname_line;
    } const cases[] = {
        {"plain", "Test", "bookname=Test\n"},
        {"non_ascii", "Словарь", "bookname=Словарь\n"},
        {"empty", "", "bookname=\n"},
        {"absent", std::nullopt, "bookname=\n"},
        {"line_ends_become_spaces", "a\r\nb\nc", "bookname=a  b c\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(info_file_text(3, 51, "2024.03.01", c.book),
                  "Lexaloom's dict ifo file\nversion=2.4.2\nwordcount=3\nidxfilesize=51\n" +
                      c.bookname_line + "date=2024.03.01\nsametypesequence=a\n");
    }
    EXPECT_NE(info_file_text(5000000000u, 6000000000u, "d", std::nullopt)
                  .find("wordcount=5000000000\n"
                        "idxfilesize=6000000000\n"),
              std::string::npos);
}

// The writer gathers its records and hands them over a megabyte at a time;
// a definition longer than what it gathers goes to the file as it is. Both,
// and every hand-over between them, keep the bytes in index order.
TEST(Writer, LongAndManyRecordsKeepTheirOrder) {
    std::vector<std::pair<std::string, std::string>> in;
    std::string idx, dict, words;
    for (int i = 0; i < 3000; ++i) {
        char headword[16];
        std::snprintf(headword, sizeof headword, "w%05d", i);
        // Most a few hundred bytes; every 500th 70 KB, one 3 MB.
        size_t const size = i == 1700      ? size_t{3} << 20
                            : i % 500 == 7 ? size_t{70000}
                                           : size_t{300} + static_cast<size_t>(i % 97);
        std::string definition(size, static_cast<char>('a' + i % 26));
        idx +=
            index_record(headword, static_cast<uint32_t>(dict.size()), static_cast<uint32_t>(size));
        dict += definition;
        words += std::string(headword) + "\n";
        in.emplace_back(headword, std::move(definition));
    }
    // Given in reverse, so that index order is not the order of the entries.
    std::reverse(in.begin(), in.end());
    TempDir dir;
    Written const w = write_entries(dir, in);
    ASSERT_TRUE(status_ok(w.result)) << w.result.message;
    EXPECT_TRUE(same_bytes(w.idx, idx));
    EXPECT_TRUE(same_bytes(w.dict, dict));
    EXPECT_EQ(w.words, words);
    EXPECT_EQ(w.index_size, idx.size());
}

// The commit holds back every signal that can come from outside, the
// program's stop signals among them, never one a fault raises, and lets
// through afterwards what was let through before.
TEST(Writer, HeldSignalsAreTheStopSignals) {
    sigset_t outside;
    sigemptyset(&outside);
    sigaddset(&outside, SIGHUP); // held already: stays held after
    sigprocmask(SIG_SETMASK, &outside, nullptr);
    {
        HeldSignals const held;
        sigset_t now;
        sigprocmask(SIG_SETMASK, nullptr, &now);
        for (StopSignal const& s : stop_signals) EXPECT_TRUE(sigismember(&now, s.signal)) << s.what;
        EXPECT_TRUE(sigismember(&now, SIGUSR1));
        for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) EXPECT_FALSE(sigismember(&now, fault));
    }
    sigset_t after;
    sigprocmask(SIG_SETMASK, nullptr, &after);
    for (int signal = 1; signal < NSIG; ++signal)
        EXPECT_EQ(sigismember(&after, signal), sigismember(&outside, signal)) << signal;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The entries of a source written as the converter writes them: read, sorted
// and written a chunk of `chunk_budget` bytes of definitions at a time (0:
// the writer's own choice), the definitions made from the source then.
struct SourceWritten {
    Status result;
    std::string idx, dict, words;
};

SourceWritten write_source(std::string const& bytes, size_t chunk_budget,
                           Paths paths = Paths::fast) {
    SourceEntries list;
    capture_trace([&] {
        dsl_parse({reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()}, list, paths);
    });
    SourceWritten w;
    DictionaryFiles files;
    out_open_memory(files.index, "idx", &w.idx);
    out_open_memory(files.data, "dict", &w.dict);
    out_open_memory(files.words, "words", &w.words);
    BigVector<uint32_t> const order = sorted_order(list);
    uint64_t index_size = 0;
    w.result = write_index_and_data(list, order, files, index_size, chunk_budget);
    EXPECT_EQ(index_size, w.idx.size());
    return w;
}

// The same source with every definition made in the first pass and written
// from memory, as the tools that hold their text write it.
SourceWritten write_source_as_text(std::string const& bytes) {
    EntryList list;
    capture_trace([&] {
        dsl_parse({reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()}, list);
    });
    SourceWritten w;
    OutFile index, data, words;
    out_open_memory(index, "idx", &w.idx);
    out_open_memory(data, "dict", &w.dict);
    out_open_memory(words, "words", &w.words);
    write_dictionary_records(list.entries, sorted_order(list.entries), index, data, words);
    return w;
}

// (headword, definition) of each record, in index order.
std::vector<std::pair<std::string, std::string>> records_of(SourceWritten const& w) {
    std::vector<std::pair<std::string, std::string>> records;
    for (size_t at = 0; at < w.idx.size();) {
        size_t const nul = w.idx.find('\0', at);
        if (nul == std::string::npos || nul + 1 + record_tail_size > w.idx.size()) {
            ADD_FAILURE() << "a record cut short at " << at;
            break;
        }
        uint32_t const offset = get_be32(w.idx.data() + nul + 1);
        uint32_t const size = get_be32(w.idx.data() + nul + 5);
        EXPECT_LE(uint64_t{offset} + size, w.dict.size());
        records.emplace_back(w.idx.substr(at, nul - at), w.dict.substr(offset, size));
        at = nul + 1 + record_tail_size;
    }
    return records;
}

std::string as_utf8(std::u16string_view units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        char buffer[6];
        out.append(buffer, static_cast<size_t>(g_unichar_to_utf8(c, buffer)));
    }
    return out;
}

// Every kind of definition, in both byte orders and both line ends, made at
// the write a chunk at a time (one entry a chunk, a few, all at once), on the
// fast and the plain paths: the records hold what the card's lines say.
TEST(SourceWriter, DefinitionsMadeAtTheWriteAreTheCardsDefinitions) {
    using Records = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        char const* name;
        std::u16string source;
        Records records;      // in index order
        Records crlf_records; // when CR LF line ends make a difference
    } const cases[] = {
        {"plain", u"a\n\t[m1]one[/m1]\n", {{"a", "[m1]one[/m1]\n"}}, {}},
        // With CR LF, a line of one blank is two units long, and kept.
        {"trimmed_and_short_lines_skipped",
         u"b\n  x  \n \n\t\n\n\tsecond\t\n",
         {{"b", "x\nsecond\n"}},
         {{"b", "x\n\n\nsecond\n"}}},
        {"transcription", u"c\n\t[t]\u0402d[/t] \u0402\n", {{"c", "[t]i:d[/t] \xD0\x82\n"}}, {}},
        {"shared_card_with_a_blank_among_its_headwords",
         u"d2\nd1\n \nd3\n\tshared\n",
         {{"d1", "shared\n"}, {"d2", "shared\n"}, {"d3", "shared\n"}},
         {{"d1", "\n"}, {"d2", "\n"}, {"d3", "shared\n"}}},
        {"no_definition_at_the_end", u"e\n\tx\nz\n", {{"e", "x\n"}, {"z", ""}}, {}},
        {"last_line_without_line_end", u"f\n\tlast", {{"f", "last\n"}}, {}},
        {"unpaired_surrogate", u"g\n\tx\xD800y\n", {{"g", "x\xEF\xBF\xBDy\n"}}, {}},
        {"pair_beyond_the_plane", u"h\n\t\xD83D\xDE00\n", {{"h", "\xF0\x9F\x98\x80\n"}}, {}},
        {"zero_unit_ends_the_text", std::u16string(u"i\n\ta\0b\n\tc\n", 10), {{"i", "a"}}, {}},
        {"escaped_headword", u"j\\[k\\]\n\tv\n", {{"j[k]", "v\n"}}, {}},
        {"cards_in_reverse", u"zz\n\t2\nyy\n\t1\n", {{"yy", "1\n"}, {"zz", "2\n"}}, {}},
    };
    for (Case const& c : cases) {
        for (Order order : {Order::le, Order::be}) {
            for (LineEnd end : {LineEnd::crlf, LineEnd::lf}) {
                std::string const bytes = utf16_source(c.source, {order, true, end});
                for (size_t budget : {size_t{1}, size_t{64}, size_t{0}}) {
                    for (Paths paths : {Paths::fast, Paths::plain}) {
                        SCOPED_TRACE(std::string(c.name) + (order == Order::le ? " le" : " be") +
                                     (end == LineEnd::crlf ? " crlf" : " lf") + " budget " +
                                     std::to_string(budget) +
                                     (paths == Paths::fast ? " fast" : " plain"));
                        SourceWritten const w = write_source(bytes, budget, paths);
                        ASSERT_TRUE(status_ok(w.result)) << w.result.message;
                        bool const crlf = end == LineEnd::crlf && !c.crlf_records.empty();
                        EXPECT_EQ(records_of(w), crlf ? c.crlf_records : c.records);
                    }
                }
            }
        }
    }
}

// Random sources, written with their definitions made at the write in chunks
// of random sizes, give the bytes of the same sources made in full first.
TEST(SourceWriter, ChunksGiveTheBytesOfDefinitionsMadeFirst) {
    std::mt19937 rng(29);
    std::u16string const pieces[] = {
        u"a",      u"B",      u"b",    u" ",      u"\t",     u"\n",     u"\n ",
        u"\n\t",   u"[t]",    u"[/t]", u"\u0402", u"\u201E", u"я",      u"Я",
        u"\xD800", u"\xDC00", u"\\",   u"\r\n",   u"\n\n\t", u"\u3000", u"x\ny\n\tz"};
    for (int round = 0; round < 300; ++round) {
        std::u16string text;
        size_t const n = 1 + rng() % 200;
        for (size_t i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
        Order const order = rng() % 2 ? Order::le : Order::be;
        std::string const bytes = utf16_source(text, {order, rng() % 2 == 0, LineEnd::lf});
        SourceWritten const expected = write_source_as_text(bytes);
        size_t const budget = 1 + rng() % 256;
        SCOPED_TRACE("round " + std::to_string(round) + " budget " + std::to_string(budget));
        SourceWritten const got = write_source(bytes, budget);
        ASSERT_TRUE(status_ok(got.result));
        ASSERT_TRUE(same_bytes(got.idx, expected.idx));
        ASSERT_TRUE(same_bytes(got.dict, expected.dict));
        ASSERT_TRUE(same_bytes(got.words, expected.words));
    }
}

// Definitions longer than what the writer gathers before handing its bytes
// over (64 KB beyond a megabyte), shared by cards' several headwords, among
// thousands of short ones: every record whole, in order, at its offset.
TEST(SourceWriter, LongDefinitionsAcrossHandOvers) {
    std::u16string text;
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < 3; ++i) {
        std::u16string line(size_t{150000} + static_cast<size_t>(i), u'д');
        line[7] = u'0' + static_cast<char16_t>(i);
        std::string const id = std::to_string(i);
        text += u"long" + std::u16string(id.begin(), id.end()) + u"a\nlong" +
                std::u16string(id.begin(), id.end()) + u"b\n\t" + line + u"\n\t" + line + u"\n";
        std::string const definition = as_utf8(line) + "\n" + as_utf8(line) + "\n";
        expected.push_back({"long" + id + "a", definition});
        expected.push_back({"long" + id + "b", definition});
    }
    for (int i = 0; i < 5000; ++i) {
        std::string const id = std::to_string(10000 + i);
        std::u16string const wide(id.begin(), id.end());
        text += u"short" + wide + u"\n\t[m1]" + wide + u"[/m1]\n";
        expected.push_back({"short" + id, "[m1]" + id + "[/m1]\n"});
    }
    std::sort(expected.begin(), expected.end());
    std::string const bytes = utf16_source(text);
    for (size_t budget : {size_t{1} << 16, size_t{0}}) {
        SCOPED_TRACE(budget);
        SourceWritten const w = write_source(bytes, budget);
        ASSERT_TRUE(status_ok(w.result));
        EXPECT_GT(w.dict.size(), size_t{2} << 20);
        EXPECT_TRUE(records_of(w) == expected);
        EXPECT_TRUE(same_bytes(w.dict, write_source_as_text(bytes).dict));
    }
}

// Definitions are made only as they are written, so the data file's limit is
// met there: a card of 1 MiB shared by 4,100 headwords would make a data file
// past 4 GiB. Nothing is written past the limit, and the message says how
// large the file would have been.
TEST(SourceWriter, DataPastTheLimitFailsAtTheWrite) {
    constexpr size_t headwords = 4100;
    constexpr size_t units = size_t{1} << 20;
    std::u16string text;
    for (size_t i = 0; i < headwords; ++i) {
        std::string const id = std::to_string(i);
        text += u'w';
        text.append(id.begin(), id.end());
        text += u'\n';
    }
    text += u'\t';
    text.append(units, u'a');
    text += u'\n';
    SourceWritten const w = write_source(utf16_source(text), size_t{64} << 20);
    EXPECT_EQ(w.result.code, StatusCode::failed);
    EXPECT_EQ(w.result.part, Part::data);
    EXPECT_EQ(w.result.message, "cannot write dict: its " +
                                    std::to_string(headwords * (units + 1)) +
                                    " bytes pass the index's limit of 4294967295");
    EXPECT_EQ(w.dict.size(), 0u);
    EXPECT_EQ(w.idx.size(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
#define LEXALOOM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LEXALOOM_ASAN 1
#endif
#endif

// The peak memory of the converter run on `source` in `cwd`, in kilobytes,
// as /usr/bin/time measures it: the rusage of a child of this process would
// count this process's own memory, copied into it by fork.
long peak_kilobytes(std::string const& source, TempDir const& dir) {
    RunResult const r =
        run_program("/usr/bin/time",
                    {"-f", "%M", "-o", dir.file("peak"), DSL2LEXALOOM_BINARY, source}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    return std::stol(read_file(dir.file("peak")));
}

// A source of 64 MB (cards of one or two headwords and a few lines of
// definition, as most dictionaries have) converts in memory that grows by
// well under the source's size (0.45 x here, 0.83 x when every definition was
// held from the first pass to the write): the text of the definitions is not
// held, only the headwords, the entries and their keys, and one chunk of
// definitions at a time.
TEST(SourceWriter, PeakMemoryGrowsByWellUnderTheSource) {
#if defined(LEXALOOM_ASAN)
    GTEST_SKIP() << "AddressSanitizer's own memory would be measured";
#endif
    if (!file_exists("/usr/bin/time")) GTEST_SKIP() << "needs /usr/bin/time (package time)";
    TempDir dir;
    std::mt19937 rng(64);
    std::u16string const letters = u"abcdefghijklmnopqrstuvwxyzабвгдежзиклмнопрстуф";
    auto words = [&](size_t n) {
        std::u16string w;
        for (size_t i = 0; i < n; ++i) {
            if (i) w += u' ';
            for (size_t k = 3 + rng() % 9; k > 0; --k) w += letters[rng() % letters.size()];
        }
        return w;
    };
    std::u16string text;
    constexpr size_t target_units = size_t{32} << 20; // 64 MB
    while (text.size() < target_units) {
        for (size_t h = 1 + rng() % 2; h > 0; --h) text += words(1 + rng() % 2) + u"\n";
        for (size_t line = 2 + rng() % 6; line > 0; --line)
            text += u"\t[m1][trn]" + words(2 + rng() % 8) + u"[/trn][/m1]\n";
    }
    std::string const source = utf16_source(text);
    write_file(dir.file("big.dsl"), source);
    write_file(dir.file("small.dsl"), utf16_source(u"a\n\tb\n"));
    long const baseline = peak_kilobytes("small.dsl", dir);
    long const peak = peak_kilobytes("big.dsl", dir);
    double const growth =
        static_cast<double>(peak - baseline) * 1024 / static_cast<double>(source.size());
    std::printf("peak growth: %.2f x the source (%ld KB over %ld KB)\n", growth, peak - baseline,
                baseline);
    EXPECT_LT(growth, 0.6);
}
} // namespace
