// SPDX-License-Identifier: MIT
// lexaloom-dump end to end, on dictionaries the converter wrote.
#include <sys/stat.h>

#include "test_support.h"

namespace {
// Runs lexaloom-dump with args in cwd and captures its status, output and errors.
RunResult dump(std::vector<std::string> const& args, std::string const& cwd) {
    return run_program(LEXALOOM_DUMP_BINARY, args, cwd);
}

// A converted dictionary d.ifo in `dir`.
void make_dictionary(TempDir const& dir) {
    // Eight cards, the count the wordcount damage below relies on: two definition lines for pear,
    // a transcription for apple, Apple in another case, Cyrillic Ёж and ёжик, same twice, and
    // empty with no definition line.
    write_file(dir.file("d.dsl"),
               utf16_source(u"#NAME \"D\"\n"
                            u"pear\n\t[m1]груша[/m1]\n\tsecond line\n"
                            u"apple\n\t[t]\u2021\u0408\u00AE[/t]\n"
                            u"Apple\n\tcompany\n"
                            u"\u0401\u0436\n\thedgehog\n\u0451\u0436\u0438\u043A\n\tlittle\n"
                            u"same\n\tone\nsame\n\ttwo\nempty\n"));
    ASSERT_EQ(run_converter({"d.dsl"}, dir.path).status, 0);
}

TEST(Dump, PrintsEveryEntry) {
    TempDir dir;
    make_dictionary(dir);
    RunResult const r = dump({"d.ifo"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Without a word, every entry is printed in index order: Apple before apple, Ёж before ёжик,
    // and the empty card as its headword alone.
    EXPECT_EQ(r.out, "Apple\n\tcompany\n"
                     "apple\n\t[t]æpl[/t]\n"
                     "empty\n"
                     "pear\n\t[m1]груша[/m1]\n\tsecond line\n"
                     "same\n\tone\n"
                     "same\n\ttwo\n"
                     "Ёж\n\thedgehog\n"
                     "ёжик\n\tlittle\n");
}

TEST(Dump, LooksWordsUpAndListsPrefixes) {
    TempDir dir;
    make_dictionary(dir);
    // The exact headword comes first, then the other cases in index order; APPLE has no exact
    // match, so Apple leads. ЁЖИК finds ёжик through Cyrillic case folding, and --prefix prints a
    // headword once even when two records share it.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    } const cases[] = {
        {{"d.ifo", "apple"}, "apple\n\t[t]æpl[/t]\nApple\n\tcompany\n", 0}, // exact first
        {{"d.ifo", "Apple"}, "Apple\n\tcompany\napple\n\t[t]æpl[/t]\n", 0},
        {{"d.ifo", "same"}, "same\n\tone\nsame\n\ttwo\n", 0},
        {{"d.ifo", "empty"}, "empty\n", 0},
        {{"d.ifo", "APPLE"}, "Apple\n\tcompany\napple\n\t[t]æpl[/t]\n", 0},
        {{"d.ifo", "ЁЖИК"}, "ёжик\n\tlittle\n", 0},
        {{"d.ifo", "zzz"}, "", 1},
        {{"d.ifo", ""}, "", 1},
        {{"--prefix", "d.ifo", "AP"}, "Apple\napple\n", 0},
        {{"--prefix", "d.ifo", "s"}, "same\n", 0}, // each headword once
        {{"--prefix", "d.ifo", "ё"}, "Ёж\nёжик\n", 0},
        {{"--prefix", "d.ifo", "q"}, "", 1},
        {{"--check", "d.ifo"}, "", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        RunResult const r = dump(c.args, dir.path);
        EXPECT_EQ(r.out, c.out);
        // A word that is not found is named on standard error, while a prefix that finds nothing
        // gives status 1 in silence.
        if (c.status == 1 && c.args[0] != "--prefix") // a word not found is said
            EXPECT_TRUE(r.err.starts_with("lexaloom-dump: no entry for \"" + c.args[1] + "\""));
        else
            EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(Dump, DamagedDictionariesAreReported) {
    // Each case damages one file of a fresh dictionary; --check must name that file and the
    // problem, with status 2.
    struct Case {
        char const* name;
        std::function<void(TempDir const&)> damage;
        char const* file; // named in the message
        std::string problem;
        // When false, the test asks nothing more of that lookup than the statuses checked in the
        // loop below.
        bool lookup_sees_it; // a lookup of apple meets it too
    } const cases[] = {
        {"data_file_short",
         [](TempDir const& d) {
             // Dropping the first 5 bytes makes the last records point past the end of the data
             // file.
             write_file(d.file("d.dict"), read_file(d.file("d.dict")).substr(5));
         },
         "d.idx", "runs past the end of the data file", true},
        {"data_file_long",
         [](TempDir const& d) { write_file(d.file("d.dict"), read_file(d.file("d.dict")) + "x"); },
         "d.dict", "but the data file holds", true},
        {"index_cut",
         [](TempDir const& d) {
             std::string const idx = read_file(d.file("d.idx"));
             // Taking three bytes off the end leaves the last record incomplete.
             write_file(d.file("d.idx"), idx.substr(0, idx.size() - 3));
         },
         "d.idx", "is cut short", true},
        {"wordcount_wrong",
         [](TempDir const& d) {
             std::string ifo = read_file(d.file("d.ifo"));
             // The dictionary has 8 cards; replacing 11 characters turns wordcount=8 into
             // wordcount=7.
             ifo.replace(ifo.find("wordcount=8"), 11, "wordcount=7");
             write_file(d.file("d.ifo"), ifo);
         },
         "d.ifo", "wordcount=7 but the index holds 8 records", false},
        {"out_of_order",
         [](TempDir const& d) {
             std::string idx = read_file(d.file("d.idx"));
             // pear becomes aaaa, which now sorts before the records around it.
             idx.replace(idx.find("pear"), 4, "aaaa");
             write_file(d.file("d.idx"), idx);
         },
         "d.idx", "out of order", false},
        {"not_an_information_file",
         [](TempDir const& d) { write_file(d.file("d.ifo"), "hello\n"); }, "d.ifo",
         "does not start with", true},
        {"missing_data_file", [](TempDir const& d) { std::filesystem::remove(d.file("d.dict")); },
         "d.dict", "No such file or directory", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_dictionary(dir);
        c.damage(dir);
        RunResult const r = dump({"--check", "d.ifo"}, dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(std::string("lexaloom-dump: ") + c.file + ": ")) << r.err;
        EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
        // Lookups read only what they need, but never past a file, and
        // report what they meet (the suite also runs under the sanitizers).
        for (char const* word : {"apple", "Apple", "pear", "same", "zzz", "ё"}) {
            for (bool prefix : {false, true}) {
                RunResult const l = prefix ? dump({"--prefix", "d.ifo", word}, dir.path)
                                           : dump({"d.ifo", word}, dir.path);
                // A lookup or prefix on a damaged dictionary may succeed, miss or fail, but only
                // with these statuses, and a failure names one of the d. files.
                EXPECT_TRUE(l.status == 0 || l.status == 1 || l.status == 2) << l.status;
                if (l.status == 2) {
                    EXPECT_TRUE(l.err.starts_with("lexaloom-dump: d.")) << l.err;
                }
            }
        }
        if (c.lookup_sees_it) {
            EXPECT_EQ(dump({"d.ifo", "apple"}, dir.path).status, 2);
        }
    }
}

// Empty headwords with empty definitions make a run of zero bytes at the
// start of the index, where a record could seem to start anywhere.
TEST(Dump, LooksUpPastARunOfEmptyRecords) {
    TempDir dir;
    std::u16string text;
    // 300 cards, w1000 to w1299, have four digits each so they sort as numbers; they come before
    // 1000 empty records.
    for (int i = 0; i < 300; ++i) {
        std::string const number = std::to_string(1000 + i);
        text += u'w';
        text.append(number.begin(), number.end());
        text += u"\n\tdef\n";
    }
    for (int i = 0; i < 1000; ++i) text += u"\\\n"; // each an empty headword
    write_file(dir.file("e.dsl"), utf16_source(text));
    ASSERT_EQ(run_converter({"e.dsl"}, dir.path).status, 0);
    // The empty word finds all 1000 empty records, each printed as an empty headword line with no
    // definition.
    RunResult const empty = dump({"e.ifo", ""}, dir.path);
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, std::string(1000, '\n'));
    // W1299 is found through case folding, at the far end of the run.
    for (char const* w : {"w1000", "w1150", "W1299"}) {
        RunResult const r = dump({"e.ifo", w}, dir.path);
        EXPECT_EQ(r.status, 0) << w << ": " << r.err;
        EXPECT_TRUE(r.out.ends_with("\n\tdef\n")) << w;
    }
    // Exactly the ten headwords w1290 to w1299 start with w129.
    EXPECT_EQ(dump({"--prefix", "e.ifo", "w129"}, dir.path).out,
              "w1290\nw1291\nw1292\nw1293\nw1294\nw1295\nw1296\nw1297\nw1298\nw1299\n");
}

TEST(Dump, CommandLine) {
    TempDir dir;
    make_dictionary(dir);
    // Usage errors exit with 2 and a message; -- ends the options, so what follows it is read as
    // operands.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    } const cases[] = {
        {{}, 2, "lexaloom-dump: wrong number of arguments\nUsage: "},
        {{"a", "b", "c"}, 2, "lexaloom-dump: wrong number of arguments\nUsage: "},
        {{"--frobnicate", "d.ifo"}, 2, "lexaloom-dump: unknown option --frobnicate\n"},
        {{"--prefix", "d.ifo"}, 2, "lexaloom-dump: --prefix needs DICT.ifo and TEXT\n"},
        {{"--check", "d.ifo", "x"}, 2, "lexaloom-dump: --check needs DICT.ifo alone\n"},
        {{"d.idx"}, 2, "lexaloom-dump: d.idx: not an information file (.ifo)\n"},
        {{"x.ifo", "w"}, 2, "lexaloom-dump: x.ifo: No such file or directory\n"},
        {{"--help"}, 0, ""},
        {{"--version"}, 0, ""},
        {{"--", "d.ifo", "apple"}, 0, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunResult const r = dump(c.args, dir.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
        if (c.err_start.empty()) {
            EXPECT_EQ(r.err, "");
        }
    }
    EXPECT_TRUE(dump({"--version"}, dir.path).out.starts_with("lexaloom-dump "));
    EXPECT_NE(dump({"--help"}, dir.path).out.find("--prefix DICT.ifo TEXT"), std::string::npos);
}

// A dictionary of `cards` entries w0000, w0001, ... in `dir`, as NAME.ifo.
void make_big_dictionary(TempDir const& dir, int cards, std::string const& name = "b",
                         char16_t letter = u'w') {
    std::u16string text;
    for (int i = 0; i < cards; ++i) {
        char digits[8];
        // %05d pads to five digits, so w00000 to w02999 sort in number order; the 8-byte buffer
        // leaves room for the terminator.
        std::snprintf(digits, sizeof digits, "%05d", i);
        text += letter;
        // The ASCII digits are widened one by one to UTF-16 units.
        for (char const* d = digits; *d; ++d) text += static_cast<char16_t>(*d);
        text += u"\n\t[m1]definition of a word[/m1]\n";
    }
    write_file(dir.file(name + ".dsl"), utf16_source(text));
    ASSERT_EQ(run_converter({name + ".dsl"}, dir.path).status, 0);
}

// The four ways to run the reader on ifo: every entry, a lookup of word, a prefix of its first
// letter, and --check.
std::vector<std::vector<std::string>> every_mode(std::string const& ifo,
                                                 std::string const& word = "apple") {
    return {{ifo}, {ifo, word}, {"--prefix", ifo, word.substr(0, 1)}, {"--check", ifo}};
}

// A FIFO is never waited for, and nothing but a regular file is read.
TEST(Dump, OnlyRegularFilesAreRead) {
    for (char const* part : {"d.ifo", "d.idx", "d.dict"}) {
        for (bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(part) + (fifo ? " as a FIFO" : " as a directory"));
            TempDir dir;
            make_dictionary(dir);
            // One part of the dictionary is replaced by a FIFO or by a directory of the same name.
            std::filesystem::remove(dir.file(part));
            if (fifo)
                ASSERT_EQ(mkfifo(dir.file(part).c_str(), 0600), 0);
            else
                std::filesystem::create_directory(dir.file(part));
            for (auto const& args : every_mode("d.ifo")) {
                // timeout kills a run that blocks on the FIFO after 10 seconds and exits with 124,
                // so status 2 shows the reader refused the file at once.
                std::vector<std::string> timed = {"10", LEXALOOM_DUMP_BINARY};
                timed.insert(timed.end(), args.begin(), args.end());
                RunResult const r = run_program("/usr/bin/timeout", timed, dir.path);
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.err, std::string("lexaloom-dump: ") + part + ": " +
                                     (fifo ? "not a regular file" : "Is a directory") + "\n");
            }
        }
    }
}

// A data file that shrinks while it is read ends the reader with a message,
// never with SIGBUS, and no fault handler is needed for it: the data file is
// read in pieces.
TEST(Dump, FileShrinkingWhileReadIsReported) {
    TempDir dir;
    make_big_dictionary(dir, 3000);
    for (auto const& args :
         {std::vector<std::string>{"b.ifo"}, {"--check", "b.ifo"}, {"b.ifo", "w02999"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::string const dict = read_file(dir.file("b.dict"));
        // The preloaded shim, told by the environment which file to shrink and when, cuts b.dict
        // while the reader reads it; verify_asan_link_order=0 lets a preloaded library come before
        // the sanitizer runtime.
        RunResult const r =
            run_program(LEXALOOM_DUMP_BINARY, args, dir.path,
                        {"LD_PRELOAD=" LEXALOOM_SHRINK_SHIM, "LEXALOOM_SHIM_SHRINK=b.dict",
                         "LEXALOOM_SHIM_WHEN=read", "ASAN_OPTIONS=verify_asan_link_order=0"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "lexaloom-dump: b.dict: the file shrank while it was read\n");
        // The shim shrank b.dict, so its full contents are restored for the next case.
        write_file(dir.file("b.dict"), dict);
    }
}

// Output that cannot be written is a failure; a closed pipe ends the reader
// quietly.
TEST(Dump, OutputFailures) {
    TempDir dir;
    make_big_dictionary(dir, 3000);
    for (auto const& args : every_mode("b.ifo", "w00001")) {
        if (args[0] == "--check") continue; // prints nothing
        std::string command = LEXALOOM_DUMP_BINARY;
        for (std::string const& a : args) command += " " + a;
        SCOPED_TRACE(command);
        // /dev/full fails every write with ENOSPC.
        RunResult const full = run_program("/bin/sh", {"-c", command + " > /dev/full"}, dir.path);
        EXPECT_EQ(full.status, 2);
        EXPECT_EQ(full.err,
                  "lexaloom-dump: cannot write to standard output: No space left on device\n");
        // head closes the pipe after 10 bytes; the pipeline's status is head's, so only the
        // reader's silence on standard error is checked.
        RunResult const piped =
            run_program("/bin/sh", {"-c", command + " | head -c 10 > /dev/null"}, dir.path);
        EXPECT_EQ(piped.err, "");
    }
}

// Messages never pass a file's control characters to the terminal, and an
// information file too large to be one is refused.
TEST(Dump, HostileContentInMessages) {
    TempDir dir;
    // The second headword starts with ESC, which sorts before a, so --check reports it as out of
    // order and must print the ESC as \x1b.
    std::string const idx = index_record("a", 0, 1) + index_record("\x1b[31mred", 1, 1);
    write_file(dir.file("h.idx"), idx);
    write_file(dir.file("h.dict"), "xy");
    std::string const ifo = "Lexaloom's dict ifo file\nversion=2.4.2\nwordcount=2\nidxfilesize=" +
                            std::to_string(idx.size()) + "\nbookname=H\nsametypesequence=a\n";
    write_file(dir.file("h.ifo"), ifo);
    RunResult const r = dump({"--check", "h.ifo"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "lexaloom-dump: h.idx: record 2 (\\x1b[31mred): out of order after \"a\"\n");
    // 70000 bytes of # make the information file larger than the reader accepts, and every mode
    // refuses it.
    write_file(dir.file("h.ifo"), ifo + std::string(70000, '#'));
    for (auto const& args : every_mode("h.ifo")) {
        RunResult const big = dump(args, dir.path);
        EXPECT_EQ(big.status, 2);
        EXPECT_NE(big.err.find("h.ifo: the information file holds"), std::string::npos) << big.err;
    }
}

// The table of record positions is kept in the user's cache and rebuilt when
// the index changes, even to another of the same size.
TEST(Dump, SavedTableFollowsTheIndex) {
    TempDir dir, cache;
    // Two dictionaries of 80000 cards with one-letter prefixes give indexes of equal size, at
    // least 1 MiB.
    make_big_dictionary(dir, 80000, "b", u'w');
    make_big_dictionary(dir, 80000, "o", u'v');
    ASSERT_EQ(read_file(dir.file("b.idx")).size(), read_file(dir.file("o.idx")).size());
    ASSERT_GE(read_file(dir.file("b.idx")).size(), size_t{1} << 20);
    // XDG_CACHE_HOME points the saved table into a temporary cache directory.
    std::vector<std::string> const env = {"XDG_CACHE_HOME=" + cache.path};
    RunResult const first = run_program(LEXALOOM_DUMP_BINARY, {"b.ifo", "w12345"}, dir.path, env);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "w12345\n\t[m1]definition of a word[/m1]\n");
    size_t tables = 0;
    // Exactly one file ending in .table is saved in lexaloom-dump under the cache.
    for (auto const& e : std::filesystem::directory_iterator(cache.path + "/lexaloom-dump"))
        tables += e.path().filename().string().ends_with(".table");
    EXPECT_EQ(tables, 1u);
    // The same inode, rewritten in place with another dictionary's index.
    write_file(dir.file("b.idx"), read_file(dir.file("o.idx")));
    write_file(dir.file("b.dict"), read_file(dir.file("o.dict")));
    for (char const* word : {"v12345", "v00000", "v79999", "w12345"}) {
        RunResult const r = run_program(LEXALOOM_DUMP_BINARY, {"b.ifo", word}, dir.path, env);
        // The v words are found and w12345 is not, so the reader used a table rebuilt for the new
        // index rather than the saved one.
        EXPECT_EQ(r.status, word[0] == 'v' ? 0 : 1) << word << ": " << r.err;
        if (word[0] == 'v') {
            EXPECT_EQ(r.out, std::string(word) + "\n\t[m1]definition of a word[/m1]\n");
        }
    }
}

// A long run of identical records with one byte changed: the pass that any
// lookup starts with meets the damage and says where, at once.
TEST(Dump, DamageInsideARunOfIdenticalRecords) {
    TempDir dir;
    std::string idx;
    constexpr int run = 30000;
    // 30000 equal records, each with headword b, offset 0 and size 0, followed by c.
    for (int i = 0; i < run; ++i) idx += index_record("b", 0, 0);
    idx += index_record("c", 0, 1);
    // Each record is b, its terminating zero and 8 bytes of offset and size: 10 bytes in all.
    size_t const record = index_record("b", 0, 0).size();
    // 15000 * 10 + 3 = 150003, which is the fourth byte of record 15001, inside its offset and
    // size.
    size_t const changed = (run / 2) * record + 3; // inside the tail
    idx[changed] = '\x01';
    write_file(dir.file("r.idx"), idx);
    write_file(dir.file("r.dict"), "x");
    // The information file counts 30001 words and has no book name.
    write_file(dir.file("r.ifo"),
               "Lexaloom's dict ifo file\nversion=2.4.2\nwordcount=" + std::to_string(run + 1) +
                   "\nidxfilesize=" + std::to_string(idx.size()) + "\nsametypesequence=a\n");
    for (auto const& args : every_mode("r.ifo", "b")) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult const r = dump(args, dir.path);
        EXPECT_EQ(r.status, 2);
        // Every mode, the plain dump too, reports record run / 2 + 1 = 15001 by number and
        // headword.
        EXPECT_TRUE(r.err.starts_with("lexaloom-dump: r.idx: record " +
                                      std::to_string(run / 2 + 1) + " (b): "))
            << r.err;
    }
}
} // namespace
