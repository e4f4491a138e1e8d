// SPDX-License-Identifier: MIT
// lexaloom-dump's answers: every case, several dictionaries, suggestions,
// rendered definitions and JSON, end to end on converted dictionaries.
#include <map>

#include "dict_reader.h"
#include "test_support.h"

namespace {
RunResult dump(std::vector<std::string> const& args, std::string const& cwd) {
    return run_program(LEXALOOM_DUMP_BINARY, args, cwd);
}

// `cards` (UTF-16 source text after the header) converted to NAME.ifo in
// `dir`, with the book name `book`.
void convert(TempDir const& dir, std::string const& name, std::u16string const& book,
             std::u16string const& cards) {
    write_file(dir.file(name + ".dsl"), utf16_source(u"#NAME \"" + book + u"\"\n" + cards));
    ASSERT_EQ(run_converter({name + ".dsl"}, dir.path).status, 0);
    std::filesystem::remove(dir.file(name + ".dsl"));
}

std::u16string const months = u"may\n\tverb\nMay\n\tmonth\nMAY\n\tshout\nmay\n\tsecond\n"
                              u"mayday\n\tcall\nMaya\n\tpeople\n";

// The exact headword first, then the others of that word in another case,
// each in index order; --exact stops after the first.
TEST(DumpAnswers, EveryCaseThenExact) {
    TempDir dir;
    convert(dir, "m", u"Months", months);
    RunResult const any = dump({"m.ifo", "May"}, dir.path);
    EXPECT_EQ(any.status, 0);
    EXPECT_EQ(any.out, "May\n\tmonth\nMAY\n\tshout\nmay\n\tverb\nmay\n\tsecond\n");
    RunResult const exact = dump({"--exact", "m.ifo", "May"}, dir.path);
    EXPECT_EQ(exact.status, 0);
    EXPECT_EQ(exact.out, "May\n\tmonth\n");
    RunResult const other_only = dump({"--exact", "m.ifo", "mAy"}, dir.path);
    EXPECT_EQ(other_only.status, 1);
    EXPECT_EQ(other_only.out, "");
    EXPECT_EQ(dump({"m.ifo", "mAy"}, dir.path).out,
              "MAY\n\tshout\nMay\n\tmonth\nmay\n\tverb\nmay\n\tsecond\n");
    EXPECT_EQ(dump({"--exact", "--prefix", "m.ifo", "m"}, dir.path).status, 2);
}
// A folder: Zeta in the folder itself, Alpha in a subfolder, Gamma damaged
// (its data file longer than its definitions) and a file that is not an
// information file at all.
void make_shelf(TempDir const& dir) {
    std::filesystem::create_directories(dir.file("shelf/sub"));
    convert(dir, "shelf/a-zeta", u"Zeta", u"may\n\tverb\nmore\n\tplus\n");
    convert(dir, "shelf/sub/z-alpha", u"Alpha", u"May\n\tmonth\n");
    convert(dir, "shelf/gamma", u"Gamma", u"may\n\tgamma\n");
    write_file(dir.file("shelf/gamma.dict"), read_file(dir.file("shelf/gamma.dict")) + "x");
}

TEST(DumpAnswers, FolderOfDictionaries) {
    TempDir dir;
    make_shelf(dir);
    RunResult const r = dump({"shelf", "may"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "==> Alpha <==\nMay\n\tmonth\n==> Zeta <==\nmay\n\tverb\n");
    EXPECT_EQ(r.err, "lexaloom-dump: shelf/gamma.dict: the definitions take 6 bytes but the "
                     "data file holds 7\n");
    RunResult const prefix = dump({"--prefix", "shelf", "m"}, dir.path);
    EXPECT_EQ(prefix.out, "==> Alpha <==\nMay\n==> Zeta <==\nmay\nmore\n");
    // Chosen by book name: one dictionary in use, no heading.
    RunResult const chosen = dump({"--dict", "Zeta", "shelf", "may"}, dir.path);
    EXPECT_EQ(chosen.out, "may\n\tverb\n");
    EXPECT_EQ(chosen.err, "");
    EXPECT_EQ(dump({"--dict", "Zeta", "--dict=Alpha", "shelf", "more"}, dir.path).out,
              "==> Zeta <==\nmore\n\tplus\n");
    EXPECT_EQ(dump({"--dict", "Gamma", "shelf", "may"}, dir.path).status, 2);
    EXPECT_EQ(dump({"--dict", "Nobody", "shelf", "may"}, dir.path).err,
              "lexaloom-dump: shelf: no dictionary of the book names given\n");
    // Not found in the ones that could be read: 1, not 2.
    EXPECT_EQ(dump({"shelf", "zzz"}, dir.path).status, 1);
    EXPECT_EQ(dump({"--check", "shelf"}, dir.path).status, 2);
}

TEST(DumpAnswers, FolderListedAndUnreadableInformationFiles) {
    TempDir dir;
    make_shelf(dir);
    write_file(dir.file("shelf/sub/broken.ifo"), "hello\n");
    RunResult const list = dump({"--list", "shelf"}, dir.path);
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "Alpha\t1\tshelf/sub/z-alpha.ifo\nGamma\t1\tshelf/gamma.ifo\n"
                        "Zeta\t2\tshelf/a-zeta.ifo\n");
    EXPECT_TRUE(list.err.starts_with("lexaloom-dump: shelf/sub/broken.ifo: the information file "
                                     "does not start with"))
        << list.err;
    RunResult const r = dump({"shelf", "more"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "==> Zeta <==\nmore\n\tplus\n");
    // Every one unreadable: 2.
    std::filesystem::remove(dir.file("shelf/a-zeta.idx"));
    std::filesystem::remove(dir.file("shelf/sub/z-alpha.idx"));
    RunResult const none = dump({"shelf", "more"}, dir.path);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("shelf/a-zeta.idx: No such file or directory"), std::string::npos);
    TempDir empty;
    EXPECT_EQ(dump({empty.path, "may"}, dir.path).err,
              "lexaloom-dump: " + empty.path + ": no dictionary (.ifo)\n");
    EXPECT_EQ(dump({"--dict", "Zeta", "shelf/a-zeta.ifo", "may"}, dir.path).status, 2);
}
// `command`'s output parsed by Python's JSON reader and written back as
// dict|word|definition, each object ended by a zero byte; "" when it does
// not parse.
std::string parsed_json(std::string const& command, std::string const& cwd) {
    std::string const python =
        "import json,sys\n"
        "for o in json.load(sys.stdin):\n"
        "    s = o['dict'] + '|' + o['word'] + '|' + o.get('definition', '-') + '\\0'\n"
        "    sys.stdout.buffer.write(s.encode('utf-8', 'surrogatepass'))\n";
    RunResult const r =
        run_program("/bin/sh", {"-c", command + " | python3 -c \"$0\"", python}, cwd);
    EXPECT_EQ(r.err, "");
    return r.out;
}

// Definitions with every character JSON escapes, round trip byte for byte
// through a JSON reader; from two dictionaries, for a lookup and --prefix.
TEST(DumpAnswers, JsonRoundTrips) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("j"));
    convert(dir, "j/one", u"One book",
            u"May\n\t[b]say \"hi\"[/b] back\\slash \u0451\u0436 \U0001F600\n\tline\ttab\n"
            u"may\n\t\u0001control\n");
    convert(dir, "j/two", u"Two", u"mayday\n\tcall\nMAY\n\tshout\n");
    std::map<std::string, std::string> stored; // by headword
    for (char const* file : {"j/one.ifo", "j/two.ifo"}) {
        Dictionary d;
        ASSERT_EQ(load_dictionary(dir.file(file), d).message, "");
        for (IndexRecord const& r : d.records)
            stored[std::string(r.headword)] = info_value(d.info, "bookname") + "|" +
                                              std::string(r.headword) + "|" +
                                              std::string(record_definition(d, r)) + '\0';
    }
    // The exact headword first, then the others by book.
    std::string const expected = stored["may"] + stored["May"] + stored["MAY"];
    std::string const dump_binary = LEXALOOM_DUMP_BINARY;
    EXPECT_EQ(parsed_json(dump_binary + " --json j may", dir.path), expected);
    EXPECT_EQ(parsed_json(dump_binary + " --json --prefix j MAYD", dir.path),
              std::string("Two|mayday|-") + '\0');
    RunResult const none = dump({"--json", "j", "zzz"}, dir.path);
    EXPECT_EQ(none.out, "[]\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(dump({"--json", "j"}, dir.path).status, 2);
}

// Bytes that are not UTF-8, and zero bytes, in a definition still make
// valid JSON.
TEST(DumpAnswers, JsonOfAnyBytes) {
    TempDir dir;
    constexpr char bytes[] = "a\xff\xc3"
                             "b\0c\xed\xa0\x80";
    std::string const definition(bytes, sizeof bytes - 1);
    std::string const idx = index_record("w", 0, static_cast<uint32_t>(definition.size()));
    write_file(dir.file("b.idx"), idx);
    write_file(dir.file("b.dict"), definition);
    write_file(dir.file("b.ifo"), "Lexaloom's dict ifo file\nversion=2.4.2\nwordcount=1\n"
                                  "idxfilesize=" +
                                      std::to_string(idx.size()) +
                                      "\nbookname=B\nsametypesequence=a\n");
    RunResult const r = dump({"--json", "b.ifo", "w"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[\n{\"dict\": \"B\", \"word\": \"w\", \"definition\": "
                     "\"a\xef\xbf\xbd\xef\xbf\xbd"
                     "b\\u0000c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"}\n]\n");
    constexpr char want[] = "B|w|a\ufffd\ufffdb\0c\ufffd\ufffd\ufffd\0";
    EXPECT_EQ(parsed_json(std::string(LEXALOOM_DUMP_BINARY) + " --json b.ifo w", dir.path),
              std::string(want, sizeof want - 1));
}
} // namespace
