// SPDX-License-Identifier: MIT
// lexaloom-dump's answers: every case, several dictionaries, suggestions,
// rendered definitions and JSON, end to end on converted dictionaries.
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
} // namespace
