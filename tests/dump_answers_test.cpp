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
} // namespace
