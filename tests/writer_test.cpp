// SPDX-License-Identifier: MIT
#include "dict_writer.h"
#include "headword_order.h"
#include "info_file.h"
#include "stop_signals.h"
#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// Status of one write, the index size the writer reports, and the three files as read back
// afterwards.
struct Written {
    Status result;
    uint64_t index_size = 0;
    std::string idx, dict, words;
};

// Runs the steps the converter takes for base name "d": open files, check limits, write index and
// data in sorted_order, write the info file, commit. Each step runs only after the previous one
// succeeded, so `result` holds the first failure. The steps run with `dir` as the working
// directory, which is restored before the files are read.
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
        // Volatile sig_atomic_t, the type a signal handler may set; after the commit it must read
        // 1.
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

// "Apple" sorts before "apple", and the data follows index order, not input order. An empty
// definition gets size 0 at the current offset. Equal headwords keep source order. The `words`
// file lists headwords in index order, one per line. No entries give three empty files.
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
        // The reported index size must equal the bytes actually in the index file.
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

// Each file is prefilled with 1000 bytes. The results must be exactly the new contents, so nothing
// of the old files may remain past the new data.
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

// index_record stores offset and size in 32 bits, so data up to 0xFFFFFFFF bytes fits and one byte
// more does not. UINT64_MAX checks that no large value wraps into range.
TEST(Writer, DataLimitIsFourGibibytesLessOne) {
    EXPECT_TRUE(data_fits_index(0));
    EXPECT_TRUE(data_fits_index(0xFFFFFFFFu));
    EXPECT_FALSE(data_fits_index(0x100000000u));
    EXPECT_FALSE(data_fits_index(UINT64_MAX));
}

// An absent name and an empty name both give an empty bookname. Each CR and each LF becomes its
// own space, so "\r\n" gives two. The final check shows counts beyond 32 bits printed in full.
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
    // Builds the expected index, data and word list in headword order, taking each offset as the
    // data length so far. "w%05d" pads with zeros, so byte order of the 3000 names is numeric
    // order.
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
    // SIGHUP is the only blocked signal before HeldSignals exists, so the end of the test can tell
    // whether the mask from before was restored.
    sigset_t outside;
    sigemptyset(&outside);
    sigaddset(&outside, SIGHUP); // held already: stays held after
    sigprocmask(SIG_SETMASK, &outside, nullptr);
    {
        // The signals are held only while `held` lives; leaving the block releases them.
        HeldSignals const held;
        sigset_t now;
        sigprocmask(SIG_SETMASK, nullptr, &now);
        for (StopSignal const& s : stop_signals) EXPECT_TRUE(sigismember(&now, s.signal)) << s.what;
        EXPECT_TRUE(sigismember(&now, SIGUSR1));
        // These are the synchronous signals a fault in the process raises.
        for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) EXPECT_FALSE(sigismember(&now, fault));
    }
    sigset_t after;
    sigprocmask(SIG_SETMASK, nullptr, &after);
    // Compares every signal number, not just the stop signals.
    for (int signal = 1; signal < NSIG; ++signal)
        EXPECT_EQ(sigismember(&after, signal), sigismember(&outside, signal)) << signal;
    sigset_t none;
    sigemptyset(&none);
    // Clears the mask so later tests in the same process start with nothing blocked.
    sigprocmask(SIG_SETMASK, &none, nullptr);
}
} // namespace
