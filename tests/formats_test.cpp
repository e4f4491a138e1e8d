// SPDX-License-Identifier: MIT
// One dictionary in every form a source is found in gives one result.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "corpus.h"
#include "dict_reader.h"
#include "headword_order.h"
#include "test_support.h"

namespace {
// Compresses the data into one complete gzip member at level 9. Window bits of 16 + MAX_WBITS make
// zlib write a gzip header and trailer rather than a zlib wrapper. The output buffer is sized from
// deflateBound plus 64 spare bytes, so one deflate call with Z_FINISH must reach Z_STREAM_END.
// Failures only mark the test as failed; they do not stop it.
std::string gzip(std::string_view data) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    // zlib's next_in is not const, but deflate only reads the input, so casting away const here
    // leaves the data unchanged.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // total_out is the length of the finished member, so this cuts off the unused slack.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A way a source can be stored. It holds a name for traces, the file name handed to the converter,
// and a function that turns the dictionary's UTF-16 text into that form's bytes.
struct Form {
    char const* name;
    char const* file;
    std::function<std::string(std::u16string const&)> make;
};

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb". An LF that already follows a CR gets a
// second one, so "a\r\n" becomes "a\r\r\n"; callers pass text with bare LFs only.
std::string crlf(std::string s) {
    std::string r;
    for (char c : s) {
        if (c == '\n') r += '\r';
        r += c;
    }
    return r;
}

// Built once, as a function-local static. The first entry (UTF-16 LE with a mark and CR LF) is the
// reference that every other form, and every case of the code-page test, is compared against, so
// it has to stay first.
std::vector<Form> const& forms() {
    static std::vector<Form> const all = {
        {"utf16le_mark_crlf", "d.dsl", [](auto const& t) { return utf16_source(t); }},
        {"utf16be_mark", "d.dsl", [](auto const& t) { return utf16_source(t, {Order::be}); }},
        {"utf16le_no_mark", "d.dsl",
         [](auto const& t) {
             // The second field turns the byte-order mark off, so this form's bytes begin directly
             // with the first unit.
             return utf16_source(t, {Order::le, false});
         }},
        {"bare_lf", "d.dsl",
         [](auto const& t) {
             return utf16_source(t, {Order::le, true, LineEnd::lf});
         }},
        {"utf8", "d.dsl", [](auto const& t) { return crlf(utf8_of(t)); }},
        {"utf8_mark", "d.dsl", [](auto const& t) { return "\xEF\xBB\xBF" + utf8_of(t); }},
        {"dsl_dz", "d.dsl.dz", [](auto const& t) { return gzip(utf16_source(t)); }},
        {"dsl_dz_two_members", "d.dsl.dz",
         [](auto const& t) {
             // The cut at byte 101 is odd, so it splits a UTF-16 unit across the two members. The
             // reader must join the members' output before it decodes any text.
             std::string const whole = utf16_source(t);
             return gzip(whole.substr(0, 101)) + gzip(whole.substr(101));
         }},
        {"dsl_dz_utf8", "d.dsl.dz", [](auto const& t) { return gzip(utf8_of(t)); }},
    };
    return all;
}

// What one conversion leaves behind: the four files, with the date line taken out of the .ifo, and
// the exit status.
struct Output {
    std::string idx, dict, words, ifo;
    int status;
};

// Erases from "date=" up to, but not including, the next newline, so "a\ndate=x\nb" becomes
// "a\n\nb". Without a later newline, find gives npos and erase clamps to the end of the string.
std::string without_date(std::string ifo) {
    size_t const at = ifo.find("date=");
    if (at != std::string::npos) ifo.erase(at, ifo.find('\n', at) - at);
    return ifo;
}

// Each call uses a fresh directory, so no file from an earlier form can be read. Both d.dsl and
// d.dsl.dz lead to outputs with the base name d.
Output convert(Form const& form, std::u16string const& text) {
    TempDir dir;
    write_file(dir.file(form.file), form.make(text));
    RunResult const r = run_converter({form.file}, dir.path);
    return {read_file(dir.file("d.idx")), read_file(dir.file("d.dict")),
            read_file(dir.file("words")), without_date(read_file(dir.file("d.ifo"))), r.status};
}

// Each corpus dictionary is converted in every form, the reference form included, and each result
// must match the reference file for file.
TEST(Formats, EveryFormGivesTheSameDictionary) {
    for (CorpusDictionary const& d : corpus()) {
        SCOPED_TRACE(d.name);
        Output const reference = convert(forms()[0], d.text);
        ASSERT_EQ(reference.status, 0);
        // Makes sure the comparisons below cannot pass by matching two empty files.
        ASSERT_FALSE(reference.dict.empty());
        for (Form const& f : forms()) {
            SCOPED_TRACE(f.name);
            Output const o = convert(f, d.text);
            EXPECT_EQ(o.status, 0);
            // The binary files are compared with same_bytes; words and .ifo are text and are
            // compared with EXPECT_EQ, so any difference is printed.
            EXPECT_TRUE(same_bytes(o.idx, reference.idx));
            EXPECT_TRUE(same_bytes(o.dict, reference.dict));
            EXPECT_EQ(o.words, reference.words);
            EXPECT_EQ(o.ifo, reference.ifo);
        }
    }
}

TEST(Formats, Utf8IsTracedBeforeTheByteOrder) {
    TempDir dir;
    // The source has no mark and no zero byte, so it is read as UTF-8. The trace names the
    // encoding before it prints the endian line.
    write_file(dir.file("u.dsl"), "w\r\n\tДа\r\n");
    RunResult const r = run_converter({"u.dsl"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "encoding: UTF-8\nendian: 1 \nnumber of words: 1\n");
    EXPECT_EQ(read_file(dir.file("u.dict")), "Да\n");
}

TEST(Formats, InvalidUtf8WithMarkIsReplaced) {
    TempDir dir;
    // The lone \xFF becomes one U+FFFD. The cut-off three-byte sequence \xE2\x82 also becomes a
    // single U+FFFD, not two.
    write_file(dir.file("u.dsl"), "\xEF\xBB\xBFw\xFF\r\n\tx\xE2\x82\r\n");
    RunResult const r = run_converter({"u.dsl"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("words")), "w\uFFFD\n");
    EXPECT_EQ(read_file(dir.file("u.dict")), "x\uFFFD\n");
}

// Collects, in order, each whole line of the text that contains part; getline drops the line's
// '\n'.
std::vector<std::string> lines_with(std::string const& text, std::string_view part) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

// Sources without a mark and without a zero byte cannot be UTF-16: they are
// read as the code page their header declares when they are not UTF-8, and
// as UTF-8 otherwise, every stretch that is not text becoming U+FFFD. Each
// gives the dictionary of its text written as UTF-16.
TEST(Formats, SourcesThatAreNotUtf16) {
    // bytes is what goes on disk. text is the same dictionary as UTF-16, whose conversion is the
    // expected output. encoding must be the only "encoding:" line in the trace, and warnings the
    // exact warning lines.
    struct Case {
        char const* name;
        std::string bytes;
        std::u16string text;
        std::string encoding;
        std::vector<std::string> warnings;
    } const cases[] = {
        {"stray_latin1_bytes",
         "#NAME \"Caf\xC3\xA9\"\r\nw\r\n\tok\r\nv\xE9\r\n\tx\xE9y\xFF\r\n",
         u"#NAME \"Café\"\nw\n\tok\nv\uFFFD\n\tx\uFFFDy\uFFFD\n",
         "encoding: UTF-8",
         {"dsl2lexaloom: warning: d.dsl: 3 invalid UTF-8 sequences replaced by U+FFFD, the first "
          "on line 4"}},
        {"mark_and_invalid_sequence",
         "\xEF\xBB\xBFw\r\n\tok\r\nv\xE2\x82\r\n",
         u"w\n\tok\nv\uFFFD\n",
         "encoding: UTF-8",
         {"dsl2lexaloom: warning: d.dsl: 1 invalid UTF-8 sequence replaced by U+FFFD, the first "
          "on line 3"}},
        {"cyrillic_quoted",
         "#NAME \"\xC4\xE0\"\r\n#SOURCE_CODE_PAGE \"Cyrillic\"\r\n\xB8\xE6\r\n"
         "\t\xEF\xF0\xE8\xE2\xE5\xF2\r\n",
         u"#NAME \"Да\"\n#SOURCE_CODE_PAGE \"Cyrillic\"\nёж\n\tпривет\n",
         "encoding: WINDOWS-1251",
         {}},
        {"latin_unquoted",
         "#SOURCE_CODE_PAGE Latin\r\ncaf\xE9\r\n\t\x80 5\r\n",
         u"#SOURCE_CODE_PAGE Latin\ncafé\n\t€ 5\n",
         "encoding: WINDOWS-1252",
         {}},
        {"greek_in_lower_case",
         "#SOURCE_CODE_PAGE \"greek\"\n\xE1\xE2\n\tx\n",
         u"#SOURCE_CODE_PAGE \"greek\"\nαβ\n\tx\n",
         "encoding: WINDOWS-1253",
         {}},
        {"byte_the_code_page_leaves_undefined",
         "#SOURCE_CODE_PAGE \"Cyrillic\"\r\n\xB8\xE6\r\n\tx\x98\r\n",
         u"#SOURCE_CODE_PAGE \"Cyrillic\"\nёж\n\tx\uFFFD\n",
         "encoding: WINDOWS-1251",
         {"dsl2lexaloom: warning: d.dsl: 1 byte undefined in WINDOWS-1251 replaced by U+FFFD, the "
          "first on line 3"}},
        {"valid_utf8_whatever_it_declares",
         "#SOURCE_CODE_PAGE \"Cyrillic\"\r\n\xD1\x91\xD0\xB6\r\n\t\xD0\xB4\r\n",
         u"#SOURCE_CODE_PAGE \"Cyrillic\"\nёж\n\tд\n",
         "encoding: UTF-8",
         {}},
        {"unknown_code_page",
         "#SOURCE_CODE_PAGE \"Klingon\"\r\nw\xE9\r\n\tx\r\n",
         u"#SOURCE_CODE_PAGE \"Klingon\"\nw\uFFFD\n\tx\n",
         "encoding: UTF-8",
         {"dsl2lexaloom: warning: d.dsl: 1 invalid UTF-8 sequence replaced by U+FFFD, the first "
          "on line 2"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Output const expected = convert(forms()[0], c.text);
        ASSERT_EQ(expected.status, 0);
        TempDir dir;
        write_file(dir.file("d.dsl"), c.bytes);
        RunResult const r = run_converter({"d.dsl"}, dir.path);
        EXPECT_EQ(r.status, 0);
        // Each run must print exactly one encoding line. Valid UTF-8 is read as UTF-8 even when
        // the header declares a code page.
        EXPECT_EQ(lines_with(r.err, "encoding:"), std::vector<std::string>{c.encoding});
        EXPECT_EQ(lines_with(r.err, "warning"), c.warnings);
        EXPECT_TRUE(same_bytes(read_file(dir.file("d.idx")), expected.idx));
        EXPECT_TRUE(same_bytes(read_file(dir.file("d.dict")), expected.dict));
        EXPECT_EQ(read_file(dir.file("words")), expected.words);
        EXPECT_EQ(without_date(read_file(dir.file("d.ifo"))), expected.ifo);
    }
}

// Outputs for sub/en-ru.dsl.dz are written beside the source in sub, under the base en-ru with
// both ".dsl.dz" suffixes dropped.
TEST(Formats, CompressedNames) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    write_file(dir.file("sub/en-ru.dsl.dz"), gzip(utf16_source(u"w\n\tx\n")));
    RunResult const r = run_converter({"sub/en-ru.dsl.dz"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("sub/en-ru.dict")), "x\n");
    EXPECT_TRUE(file_exists(dir.file("sub/en-ru.idx")));
    EXPECT_TRUE(file_exists(dir.file("sub/en-ru.ifo")));
}

TEST(Formats, BrokenCompressedSourcesFailWithoutOutput) {
    std::string const good = gzip(utf16_source(u"word\n\tsome definition text\n"));
    std::string flipped = good;
    // XOR with 0x55 changes a byte in the middle of the member, and the run must report it as
    // corrupt rather than as truncated.
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x55);
    struct Case {
        char const* name;
        std::string bytes;
        std::string reason;
    } const cases[] = {
        {"truncated", good.substr(0, good.size() - 6), "the compressed data is truncated"},
        {"not_gzip", utf16_source(u"w\n\tx\n"), "the compressed data is corrupt"},
        {"empty", "", "not a gzip file (empty)"},
        {"corrupt_inside", flipped, "the compressed data is corrupt"},
        {"garbage_after_member", good + "junk", "the compressed data is corrupt"},
    };
    // Cutting 6 bytes reaches into the 8-byte gzip trailer, which must read as truncation. Bytes
    // after a member that are not a member of their own count as corruption, even though two real
    // members are accepted above.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("b.dsl.dz"), c.bytes);
        RunResult const r = run_converter({"b.dsl.dz"}, dir.path);
        EXPECT_EQ(r.status, 1);
        // Only the start of the message is checked, so a reason may carry more text after it.
        // Status 1 and no output files are required in every case.
        EXPECT_TRUE(r.err.starts_with("dsl2lexaloom: cannot read b.dsl.dz: " + c.reason)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(dir.file("b.idx")));
        EXPECT_FALSE(file_exists(dir.file("words")));
    }
}
} // namespace

namespace {
// Sources that report no size, read to their end: each gives the dictionary
// the same bytes give as a regular file.
struct Dictionary4 {
    // The four outputs of one run; the defaulted == compares them all at once.
    std::string idx, dict, words, ifo;
    bool operator==(Dictionary4 const&) const = default;
};

// words has a fixed name, unlike the other three files, which carry the source's base name.
Dictionary4 outputs(TempDir const& dir, std::string const& base) {
    return {read_file(dir.file(base + ".idx")), read_file(dir.file(base + ".dict")),
            read_file(dir.file("words")), without_date(read_file(dir.file(base + ".ifo")))};
}

// The outputs are read under the base "in", so name must be in.dsl or in.dsl.dz.
Dictionary4 from_regular_file(std::string const& name, std::string const& bytes) {
    TempDir dir;
    write_file(dir.file(name), bytes);
    EXPECT_EQ(run_converter({name}, dir.path).status, 0);
    return outputs(dir, "in");
}

// Past the first growth of the stream's buffer, and many reads of a pipe.
std::string stream_source() {
    std::u16string text = u"#NAME \"Stream\"\n";
    // 7919 shares no factor with 60000, so i * 7919 % 60000 takes each value from 0 to 59999
    // exactly once, out of order. For example, i = 8 gives 63352 % 60000 = 3352. This makes the
    // headwords unique and unsorted.
    for (int i = 0; i < 60000; ++i) {
        std::string const n = std::to_string(i * 7919 % 60000);
        text += u"слово" + std::u16string(n.begin(), n.end()) + u"\n\t[m1]перевод[/m1]\n";
    }
    return utf16_source(text);
}

TEST(Streams, ReadToTheirEnd) {
    std::string const source = stream_source();
    // 2 << 20 is 2097152 bytes, the least size the comment above asks for.
    ASSERT_GT(source.size(), size_t{2} << 20);
    struct Case {
        char const* name;
        char const* source;
        std::string bytes;
        char const* prepare; // shell commands run before the converter
        char const* feed;    // how the converter's run is fed
    } const cases[] = {
        // The writer's open of the FIFO waits for a reader: under the timeout
        // too, so that a converter that never opens it leaves no writer behind.
        {"fifo", "in.dsl", source, "mkfifo in.dsl", "timeout 60 sh -c 'cat bytes > in.dsl' & exec"},
        {"fifo_compressed", "in.dsl.dz", gzip(source), "mkfifo in.dsl.dz",
         "timeout 60 sh -c 'cat bytes > in.dsl.dz' & exec"},
        {"pipe_through_dev_stdin", "in.dsl", source, "ln -s /dev/stdin in.dsl", "cat bytes | exec"},
    };
    // The expected result is computed once, from a regular file holding the same bytes.
    Dictionary4 const expected = from_regular_file("in.dsl", source);
    ASSERT_FALSE(expected.dict.empty());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("bytes"), c.bytes);
        // For the pipe case the script reads "ln -s /dev/stdin in.dsl" and then "cat bytes | exec
        // <converter> in.dsl". For the FIFOs, the writer runs in the background and exec replaces
        // the shell with the converter.
        std::string const script =
            std::string(c.prepare) + "\n" + c.feed + " " DSL2LEXALOOM_BINARY " " + c.source;
        RunResult const r = run_program("/bin/sh", {"-c", script}, dir.path);
        // Only the first 300 characters of stderr are shown.
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
        Dictionary4 const got = outputs(dir, "in");
        EXPECT_TRUE(same_bytes(got.idx, expected.idx));
        EXPECT_TRUE(same_bytes(got.dict, expected.dict));
        EXPECT_TRUE(same_bytes(got.words, expected.words));
        EXPECT_EQ(got.ifo, expected.ifo);
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define LEXALOOM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// __has_feature is tested only inside an #if of its own, so compilers without it never see it
// used; either check defines LEXALOOM_ASAN.
#define LEXALOOM_ASAN 1
#endif
#endif

// A stream is read up to what a dictionary's data file can hold (4 GiB - 1
// bytes) when half of the memory is more than that: an endless one then
// stops there with a message, within an address space limit that reading to
// half of this machine's memory would pass. Reads 4 GiB of zeros into memory.
TEST(Streams, EndlessStreamStopsAtWhatTheDataFileHolds) {
#if defined(LEXALOOM_ASAN)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    // Physical memory in bytes: the number of pages times the page size.
    uint64_t const memory = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                            static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    constexpr uint64_t bound = 4294967295;
    // The test runs only when half of memory exceeds the bound plus 2 GiB. A 16 GiB machine, with
    // 8 GiB as half, runs it; an 8 GiB machine, with 4 GiB as half, skips it.
    if (memory / 2 <= bound + (uint64_t{2} << 30))
        GTEST_SKIP() << "half of the memory (" << memory / 2 << " bytes) is the bound here";
    std::string const meminfo = read_file("/proc/meminfo");
    size_t const at = meminfo.find("MemAvailable:");
    // MemAvailable is given in kB, so 6 << 20 kB is 6 GiB. The offset 13 skips "MemAvailable:",
    // stoull passes over the leading spaces, and it stops at " kB".
    if (at == std::string::npos || std::stoull(meminfo.substr(at + 13)) < (uint64_t{6} << 20))
        GTEST_SKIP() << "needs 6 GiB of available memory";
    TempDir dir;
    // /dev/zero never ends, so the size bound is the only thing that can stop the read.
    std::filesystem::create_symlink("/dev/zero", dir.file("z.dsl"));
    // 5 GiB of address space: the bound and room to spare, far below half
    // of the memory.
    RunResult const r = run_program(
        "/bin/sh", {"-c", "ulimit -v 5242880 && exec " DSL2LEXALOOM_BINARY " z.dsl"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dsl2lexaloom: cannot read z.dsl: no end within 4294967295 bytes, the most a "
                     "dictionary's data file holds\n");
    // The source link must be the only thing left in the directory.
    for (auto const& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename(), "z.dsl");
}

// The [start, end) of this process's environment strings, which the kernel
// shows as /proc/PID/environ, a regular file of size 0.
std::pair<uintptr_t, uintptr_t> environment_area() {
    // The name field is in parentheses and may itself contain spaces or ')', so reading resumes
    // after the last ')'. The + 2 skips ") " and lands on field 3.
    std::string const stat = read_file("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    constexpr int env_start_field = 50; // numbered from 1; fields 1 and 2 are the pid and name
    std::string field;
    // Skips fields 3 to 49, so the next two numbers read are fields 50 and 51.
    for (int i = 3; i < env_start_field; ++i) fields >> field;
    uintptr_t start = 0, end = 0;
    fields >> start >> end;
    return {start, end};
}

TEST(Streams, ProcFileOfSizeZero) {
    auto const [start, end] = environment_area();
    std::string bytes = utf16_source(u"#NAME \"Proc\"\nслово\n\tперевод\nword\n\tx\n");
    if (end <= start || end - start < bytes.size())
        GTEST_SKIP() << "the environment is too small to hold the source";
    // The rest of the area: empty lines, and perhaps an odd byte no unit holds.
    while (bytes.size() + 2 <= end - start) bytes += std::string("\n\0", 2);
    if (bytes.size() < end - start) bytes += 'x';
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t const child = fork();
    // The child writes the source over its own environment strings, reports this through the pipe,
    // then sleeps until it is killed.
    if (child == 0) {
        std::memcpy(reinterpret_cast<void*>(start), bytes.data(), bytes.size());
        ssize_t const ignored = write(ready[1], "r", 1);
        (void)ignored;
        for (;;) pause();
    }
    char signal_byte;
    // Blocking here until the child reports ensures the converter never reads the old environment.
    ASSERT_EQ(read(ready[0], &signal_byte, 1), 1);
    TempDir dir;
    std::filesystem::create_symlink("/proc/" + std::to_string(child) + "/environ",
                                    dir.file("in.dsl"));
    struct stat st;
    ASSERT_EQ(stat(dir.file("in.dsl").c_str(), &st), 0);
    // A size of zero means the converter cannot rely on the reported size and must read to the
    // end.
    EXPECT_EQ(st.st_size, 0);
    RunResult const r = run_converter({"in.dsl"}, dir.path);
    // The child is killed and reaped only after the converter has finished reading its environ.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(r.status, 0) << r.err;
    Dictionary4 const got = outputs(dir, "in");
    // The empty lines and the odd byte add no words, and "word" sorts before "слово".
    EXPECT_EQ(got.words, "word\nслово\n");
    EXPECT_EQ(got, from_regular_file("in.dsl", bytes));
}
} // namespace

namespace {
TEST(RoundTrip, WrittenFilesHoldWhatTheReaderParsed) {
    for (CorpusDictionary const& d : corpus()) {
        SCOPED_TRACE(d.name);
        std::string const source = utf16_source(d.text);
        // The entries are sorted with stable_sort, so entries whose headwords compare equal keep
        // their source order; the written index must show the same order.
        std::vector<ParsedEntry> expected = parse_source(source).entries;
        std::stable_sort(expected.begin(), expected.end(), [](auto const& a, auto const& b) {
            return compare_headwords(a.headword.c_str(), b.headword.c_str()) < 0;
        });

        TempDir dir;
        write_file(dir.file("d.dsl"), source);
        ASSERT_EQ(run_converter({"d.dsl"}, dir.path).status, 0);
        Dictionary dict;
        ASSERT_EQ(load_dictionary(dir.file("d.ifo"), dict).message, "");
        std::vector<ParsedEntry> written;
        for (IndexRecord const& r : dict.records)
            written.push_back({std::string(r.headword), std::string(record_definition(dict, r))});
        EXPECT_EQ(written, expected);
    }
}
} // namespace
