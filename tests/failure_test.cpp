// SPDX-License-Identifier: MIT
// Failures injected from outside, end to end: each gives a clear message
// naming the file and the reason, status 1, and leaves the source alone.
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "dict_reader.h"
#include "dsl_load.h"
#include "test_support.h"

namespace {
std::u16string utf16_number(int n) {
    std::string const digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

std::string big_source_text(size_t cards) {
    std::u16string text = u"#NAME \"Big\"\n";
    for (size_t i = 0; i < cards; ++i) {
        text += u'w';
        text += static_cast<char16_t>(u'a' + i % 26);
        text += u"\n\t[m1]x[/m1]\n";
    }
    return utf16_source(text);
}

TEST(Failures, SourceShrinksWhileMapped) {
    TempDir dir;
    // Big enough that its second half lies on pages of its own.
    write_file(dir.file("s.dsl"), big_source_text(20000));
    RunResult const r =
        run_program(DSL2LEXALOOM_BINARY, {"s.dsl"}, dir.path,
                    {"LD_PRELOAD=" LEXALOOM_SHRINK_SHIM, "LEXALOOM_SHIM_SHRINK=s.dsl",
                     "LEXALOOM_SHIM_WHEN=map", "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.err.find("dsl2lexaloom: cannot read s.dsl: the file shrank while it was read\n") !=
        std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(dir.file("s.idx")));
    EXPECT_FALSE(file_exists(dir.file("words")));
}

// The program's SIGBUS handler asks the loader whether the mapped file
// shrank; that needs the file's descriptor for as long as it is mapped.
TEST(Failures, MappedSourceKnowsWhetherItShrank) {
    TempDir dir;
    write_file(dir.file("s.dsl"), big_source_text(100));
    {
        SourceBuffer buffer;
        ASSERT_TRUE(status_ok(dsl_load_source(dir.file("s.dsl").c_str(), buffer)));
        EXPECT_FALSE(dsl_mapped_source_shrank());
        ASSERT_EQ(truncate(dir.file("s.dsl").c_str(), 100), 0);
        EXPECT_TRUE(dsl_mapped_source_shrank());
    }
    EXPECT_FALSE(dsl_mapped_source_shrank());
}

// "file not exist!" only for a source that is not there; any other reason
// it cannot be opened is named.
TEST(Failures, SourceThatCannotBeOpened) {
    struct Case {
        char const* name;
        char const* source;
        std::string out, err;
        bool as_nobody;
    } const cases[] = {
        {"directory_without_search_permission", "locked/s.dsl", "",
         "dsl2lexaloom: cannot read locked/s.dsl: Permission denied\n", true},
        {"link_loop", "loop.dsl", "",
         "dsl2lexaloom: cannot read loop.dsl: Too many levels of symbolic links\n", false},
        {"directory_part_is_a_file", "plain/s.dsl", "file not exist!\n", "", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        chmod(dir.path.c_str(), 0777);
        std::filesystem::create_directory(dir.file("locked"));
        write_file(dir.file("locked/s.dsl"), utf16_source(u"a\n\tb\n"));
        chmod(dir.file("locked").c_str(), 0700);
        std::filesystem::create_symlink("loop.dsl", dir.file("loop.dsl"));
        write_file(dir.file("plain"), "");
        RunResult const r = c.as_nobody ? run_converter_as_nobody({c.source}, dir.path)
                                        : run_converter({c.source}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(file_exists(dir.file("words")));
    }
}

TEST(Failures, UnreadableSourceIsLeftAlone) {
    TempDir dir;
    chmod(dir.path.c_str(), 0777);
    std::string const source = utf16_source(u"a\n\tb\n");
    write_file(dir.file("s.dsl"), source);
    chmod(dir.file("s.dsl").c_str(), 0);
    struct stat before;
    ASSERT_EQ(stat(dir.file("s.dsl").c_str(), &before), 0);
    RunResult const r = run_converter_as_nobody({"s.dsl"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dsl2lexaloom: cannot read s.dsl: Permission denied\n");
    struct stat after;
    ASSERT_EQ(stat(dir.file("s.dsl").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(read_file(dir.file("s.dsl")), source);
}

#if defined(__SANITIZE_ADDRESS__)
#define LEXALOOM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LEXALOOM_ASAN 1
#endif
#endif

// Memory runs out while the entries are read: a message and status 1, no
// abort, and nothing left behind.
TEST(Failures, OutOfMemory) {
#if defined(LEXALOOM_ASAN)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    TempDir dir;
    std::u16string text = u"#NAME \"Big\"\n";
    for (int i = 0; i < 100000; ++i) {
        text += u'w';
        text += utf16_number(i);
        text += u"\n\t[m1]";
        text.append(40, u'\u0434');
        text += u"[/m1]\n";
    }
    write_file(dir.file("s.dsl"), utf16_source(text));
    RunResult const r = run_program(
        "/bin/sh", {"-c", "ulimit -v 40000 && exec " DSL2LEXALOOM_BINARY " s.dsl"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("dsl2lexaloom: out of memory\n"))
        << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 200));
    EXPECT_FALSE(file_exists(dir.file("s.idx")));
    for (auto const& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename(), "s.dsl");
}

// A stream without an end fills memory, which then runs out: a message and
// status 1, not a hang.
TEST(Failures, EndlessStreamSource) {
#if defined(LEXALOOM_ASAN)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    TempDir dir;
    std::filesystem::create_symlink("/dev/zero", dir.file("z.dsl"));
    RunResult const r = run_program(
        "/bin/sh", {"-c", "ulimit -v 60000 && exec " DSL2LEXALOOM_BINARY " z.dsl"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dsl2lexaloom: cannot read z.dsl: Cannot allocate memory\n");
    EXPECT_EQ(r.out, "");
    for (auto const& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename(), "z.dsl");
}

// A source of more than 2 GiB, converted and read back. Slow and disk-hungry:
// run with LEXALOOM_BIG_TESTS=1.
TEST(Failures, SourceLargerThanTwoGibibytes) {
    if (!std::getenv("LEXALOOM_BIG_TESTS")) GTEST_SKIP() << "set LEXALOOM_BIG_TESTS=1 to run";
    TempDir dir;
    std::u16string card = u"wordwordwordword\n\t[m1]";
    card.append(200, u'д');
    card += u"[/m1]\n";
    std::string const block = utf16_source(card, {Order::le, false});
    size_t const cards = (size_t{2} << 30) / block.size() + 1000;
    {
        std::ofstream out(dir.file("big.dsl"), std::ios::binary);
        out.write("\xFF\xFE", 2);
        for (size_t i = 0; i < cards; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    RunResult const r = run_converter({"big.dsl"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with("number of words: " + std::to_string(cards) + "\n"));
    Dictionary d;
    EXPECT_EQ(load_dictionary(dir.file("big.ifo"), d).message, "");
    EXPECT_EQ(d.records.size(), cards);
}
} // namespace
