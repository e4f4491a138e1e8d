// SPDX-License-Identifier: MIT
// End to end: the real binary in a temporary directory.
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace {
// The date the converter writes on the date= line, built the same way as the local year.month.day;
// the 16-byte buffer holds its ten characters and the terminator.
std::string today() {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y.%m.%d", &local);
    return buf;
}

// The whole information file the converter is expected to write, field for field: words is the
// record count, idx_size the index size in bytes and book the book name, which is empty when the
// source has no #NAME line.
std::string ifo(int words, int idx_size, std::string const& book) {
    return "Lexaloom's dict ifo file\nversion=2.4.2\nwordcount=" + std::to_string(words) +
           "\nidxfilesize=" + std::to_string(idx_size) + "\nbookname=" + book +
           "\ndate=" + today() + "\nsametypesequence=a\n";
}

// Names in dir, sorted so a comparison does not depend on the order the directory is read in; an
// empty listing shows that a failed run created nothing.
std::vector<std::string> listing(std::string const& dir) {
    std::vector<std::string> names;
    for (auto const& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One card through the whole converter: its debug trace on standard error, then the data file,
// index, word list and information file.
TEST(Cli, TheRoadOfOneSmallSource) {
    TempDir dir;
    write_file(dir.file("demo.dsl"),
               utf16_source(u"#NAME \"Demo\"\n\napple\n\t[t]\u2021\u0408\u00AE[/t] fruit\n"));
    RunResult const r = run_converter({"demo.dsl"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // without_addresses puts <addresses> in place of the pointer values the trace prints, which
    // differ from run to run.
    EXPECT_EQ(without_addresses(r.err),
              "endian: 1 \nstring: 11 NAME \"Demo\"\nThis is name\nGet param in:  \"Demo\"\n"
              "<addresses>\nspos: Demo\"\nparam: 4\nparam: \nparam: Demo\nName: Demo\n"
              "number of words: 1\n");
    // The three characters inside [t] come out as the UTF-8 text æpl; 3 bytes of [t], 2 of æ, 2 of
    // pl, 4 of [/t] and 7 for the space, fruit and the newline make 18.
    std::string const definition = "[t]\u00E6pl[/t] fruit\n";
    ASSERT_EQ(definition.size(), 18u);
    EXPECT_TRUE(same_bytes(read_file(dir.file("demo.dict")), definition));
    // One record holds apple, its terminating zero, offset 0 and size 18: 5 + 1 + 4 + 4 = 14
    // bytes, the idxfilesize checked below.
    EXPECT_TRUE(same_bytes(read_file(dir.file("demo.idx")), index_record("apple", 0, 18)));
    EXPECT_EQ(read_file(dir.file("words")), "apple\n");
    EXPECT_EQ(read_file(dir.file("demo.ifo")), ifo(1, 14, "Demo"));
}

TEST(Cli, ArgumentsAndNames) {
    struct Case {
        char const* name;
        std::vector<std::string> args;
        std::string err;
        int status;
    } const cases[] = {
        {"no_argument", {}, "Usage: " DSL2LEXALOOM_BINARY " dictionary.dsl\n", 255},
        {"two_arguments",
         {"a.dsl", "b.dsl"},
         "Usage: " DSL2LEXALOOM_BINARY " dictionary.dsl\n",
         255},
        {"ending_alone", {".dsl"}, "Wrong dictionary file name.\n", 255},
        {"upper_case", {"A.DSL"}, "Wrong dictionary file name.\n", 255},
        {"mixed_case", {"a.Dsl"}, "Wrong dictionary file name.\n", 255},
        {"other_ending", {"x.dsl.bak"}, "Wrong dictionary file name.\n", 255},
        {"compressed_ending_alone", {".dsl.dz"}, "Wrong dictionary file name.\n", 255},
        {"no_ending", {"dict"}, "Wrong dictionary file name.\n", 255},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunResult const r = run_converter(c.args, dir.path);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, c.status);
        // A rejected argument leaves the working directory empty, with no words file either.
        EXPECT_TRUE(listing(dir.path).empty());
    }
}

// A missing source is reported on standard output, not standard error, with status 1.
TEST(Cli, MissingSourceFails) {
    TempDir dir;
    RunResult const r = run_converter({"nope.dsl"}, dir.path);
    EXPECT_EQ(r.out, "file not exist!\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(listing(dir.path).empty());
}

TEST(Cli, UnreadableSourcesFailWithoutOutput) {
    struct Case {
        char const* name;
        std::string err;
        bool as_nobody;
    } const cases[] = {
        {"directory", "dsl2lexaloom: cannot read src.dsl: Is a directory\n", false},
        {"no_permission", "dsl2lexaloom: cannot read src.dsl: Permission denied\n", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Everyone may enter the directory, so the run as nobody reaches src.dsl and fails on the
        // file itself rather than on the directory.
        chmod(dir.path.c_str(), 0777);
        if (!c.as_nobody) {
            std::filesystem::create_directory(dir.file("src.dsl"));
        } else {
            write_file(dir.file("src.dsl"), utf16_source(u"a\n\tb\n"));
            // Mode 0 takes read permission away from the unprivileged user running the converter.
            chmod(dir.file("src.dsl").c_str(), 0);
        }
        RunResult const r = c.as_nobody ? run_converter_as_nobody({"src.dsl"}, dir.path)
                                        : run_converter({"src.dsl"}, dir.path);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
        // Only the source remains: a failed read writes no output.
        EXPECT_EQ(listing(dir.path), std::vector<std::string>{"src.dsl"});
    }
}

TEST(Cli, OutputNextToSourceWordsInWorkingDirectory) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("sub"));
    write_file(dir.file("sub/archive.old.dsl"), utf16_source(u"b\n\tx\na\n\ty\n"));
    RunResult const r = run_converter({"sub/archive.old.dsl"}, dir.path);
    EXPECT_EQ(r.status, 0);
    // The data, index and information files go next to the source, named from everything before
    // the final .dsl, while words is written in the working directory.
    EXPECT_EQ(listing(dir.file("sub")),
              (std::vector<std::string>{"archive.old.dict", "archive.old.dsl", "archive.old.idx",
                                        "archive.old.ifo"}));
    EXPECT_EQ(read_file(dir.file("words")), "a\nb\n");
    // Definitions are stored in sorted headword order, a's y before b's x, although the source
    // lists b first.
    EXPECT_EQ(read_file(dir.file("sub/archive.old.dict")), "y\nx\n");
    // Two records of 1 + 1 + 8 bytes give 20; without a #NAME line the book name is empty.
    EXPECT_EQ(read_file(dir.file("sub/archive.old.ifo")), ifo(2, 20, ""));
}

TEST(Cli, SourceBytesReachTheOutputUnchanged) {
    // 0x1A (the old end-of-file mark) and CR LF byte pairs inside units.
    TempDir dir;
    // U+0D0A and U+0A0D hold the bytes 0x0D and 0x0A inside single UTF-16 units, so they must not
    // be taken as line ends, and U+001A must not end the input.
    write_file(dir.file("s.dsl"), utf16_source(u"w\n\ta\u001Ab\u0D0A\u0A0Dc\n"));
    RunResult const r = run_converter({"s.dsl"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("s.dict")), "a\x1A"
                                             "b\u0D0A\u0A0D"
                                             "c\n");
}

TEST(Cli, EmptyAndShortSourcesGiveEmptyDictionaries) {
    // An empty file, a single byte and a lone byte-order mark: none of them holds a card.
    for (std::string const& bytes : {std::string(), std::string("\xFF"), std::string("\xFF\xFE")}) {
        TempDir dir;
        write_file(dir.file("e.dsl"), bytes);
        RunResult const r = run_converter({"e.dsl"}, dir.path);
        EXPECT_EQ(r.status, 0);
        // The endian line says 1 only for the two-byte case, where the byte-order mark is present.
        EXPECT_EQ(r.err, std::string("endian: ") + (bytes.size() == 2 ? "1" : "0") +
                             " \nnumber of words: 0\n");
        EXPECT_EQ(read_file(dir.file("e.idx")), "");
        EXPECT_EQ(read_file(dir.file("e.dict")), "");
        EXPECT_EQ(read_file(dir.file("words")), "");
        EXPECT_EQ(read_file(dir.file("e.ifo")), ifo(0, 0, ""));
    }
}

TEST(Cli, OutputFailuresAreReported) {
    struct Case {
        char const* name;
        std::function<void(TempDir const&)> prepare;
        bool as_nobody;
        std::string err;
    } const cases[] = {
        {"data_file_on_full_device",
         [](TempDir const& d) { std::filesystem::create_symlink("/dev/full", d.file("s.dict")); },
         false, "dsl2lexaloom: cannot write s.dict: No space left on device\n"},
        {"index_is_a_directory",
         [](TempDir const& d) { std::filesystem::create_directory(d.file("s.idx")); }, false,
         "dsl2lexaloom: cannot write s.idx: Is a directory\n"},
        {"information_file_on_full_device",
         [](TempDir const& d) { std::filesystem::create_symlink("/dev/full", d.file("s.ifo")); },
         false, "dsl2lexaloom: cannot write s.ifo: No space left on device\n"},
        {"word_list_on_full_device",
         [](TempDir const& d) { std::filesystem::create_symlink("/dev/full", d.file("words")); },
         false, "dsl2lexaloom: cannot write words: No space left on device\n"},
        {"index_not_writable",
         [](TempDir const& d) {
             // The directory is open to everyone, so for nobody only the existing s.idx, owned by
             // the test's user with mode 0644, blocks the write.
             chmod(d.path.c_str(), 0777);
             write_file(d.file("s.idx"), "old");
             chmod(d.file("s.idx").c_str(), 0644);
         },
         true, "dsl2lexaloom: cannot write s.idx: Permission denied\n"},
        {"directory_not_writable", [](TempDir const& d) { chmod(d.path.c_str(), 0755); }, true,
         "dsl2lexaloom: cannot create a temporary file in DIR: Permission denied\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string const source = utf16_source(u"w\n\tdefinition\n");
        write_file(dir.file("s.dsl"), source);
        c.prepare(dir);
        RunResult const r = c.as_nobody ? run_converter_as_nobody({"s.dsl"}, dir.path)
                                        : run_converter({"s.dsl"}, dir.path);
        EXPECT_EQ(r.status, 1);
        std::string err = c.err;
        // DIR in the expected message stands for this case's temporary directory path.
        if (size_t const at = err.find("DIR"); at != err.npos) err.replace(at, 3, dir.path);
        // ends_with is used because the converter's debug trace comes before the error message.
        EXPECT_TRUE(r.err.ends_with(err)) << r.err;
        // A failed write never touches the source.
        EXPECT_EQ(read_file(dir.file("s.dsl")), source);
    }
}
} // namespace
