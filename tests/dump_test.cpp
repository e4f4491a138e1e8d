// lexaloom-dump end to end, on dictionaries the converter wrote.
#include "test_support.h"

namespace {
RunResult dump(std::vector<std::string> const& args, std::string const& cwd) {
    return run_program(LEXALOOM_DUMP_BINARY, args, cwd);
}

// A converted dictionary d.ifo in `dir`.
void make_dictionary(TempDir const& dir) {
    write_file(dir.file("d.dsl"), utf16_source(u"#NAME \"D\"\n"
                                               u"pear\n\t[m1]груша[/m1]\n\tsecond line\n"
                                               u"apple\n\t[t]\u2021\u0408\u00AE[/t]\n"
                                               u"Apple\n\tcompany\n"
                                               u"same\n\tone\nsame\n\ttwo\nempty\n"));
    ASSERT_EQ(run_converter({"d.dsl"}, dir.path).status, 0);
}

TEST(Dump, PrintsEveryEntry) {
    TempDir dir;
    make_dictionary(dir);
    RunResult const r = dump({"d.ifo"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Apple\n\tcompany\n"
                     "apple\n\t[t]æpl[/t]\n"
                     "empty\n"
                     "pear\n\t[m1]груша[/m1]\n\tsecond line\n"
                     "same\n\tone\n"
                     "same\n\ttwo\n");
}

TEST(Dump, LooksWordsUp) {
    TempDir dir;
    make_dictionary(dir);
    struct Case {
        char const* word;
        std::string out;
        int status;
    } const cases[] = {
        {"apple", "apple\n\t[t]æpl[/t]\n", 0},
        {"Apple", "Apple\n\tcompany\n", 0},
        {"same", "same\n\tone\nsame\n\ttwo\n", 0},
        {"empty", "empty\n", 0},
        {"APPLE", "", 1},
        {"zzz", "", 1},
        {"", "", 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.word);
        RunResult const r = dump({"d.ifo", c.word}, dir.path);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(Dump, DamagedDictionariesAreReported) {
    struct Case {
        char const* name;
        std::function<void(TempDir const&)> damage;
        std::string problem;
    } const cases[] = {
        {"data_file_short",
         [](TempDir const& d) {
             write_file(d.file("d.dict"), read_file(d.file("d.dict")).substr(5));
         },
         "runs past the end of the data file"},
        {"data_file_long",
         [](TempDir const& d) { write_file(d.file("d.dict"), read_file(d.file("d.dict")) + "x"); },
         "but the data file holds"},
        {"index_cut",
         [](TempDir const& d) {
             std::string const idx = read_file(d.file("d.idx"));
             write_file(d.file("d.idx"), idx.substr(0, idx.size() - 3));
         },
         "is cut short"},
        {"wordcount_wrong",
         [](TempDir const& d) {
             std::string ifo = read_file(d.file("d.ifo"));
             ifo.replace(ifo.find("wordcount=6"), 11, "wordcount=7");
             write_file(d.file("d.ifo"), ifo);
         },
         "wordcount=7 but the index holds 6 records"},
        {"out_of_order",
         [](TempDir const& d) {
             std::string idx = read_file(d.file("d.idx"));
             idx.replace(idx.find("pear"), 4, "aaaa");
             write_file(d.file("d.idx"), idx);
         },
         "out of order"},
        {"not_an_information_file",
         [](TempDir const& d) { write_file(d.file("d.ifo"), "hello\n"); }, "does not start with"},
        {"missing_data_file", [](TempDir const& d) { std::filesystem::remove(d.file("d.dict")); },
         "cannot read d.dict: No such file or directory"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_dictionary(dir);
        c.damage(dir);
        RunResult const r = dump({"d.ifo", "apple"}, dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("lexaloom-dump: d.ifo: ")) << r.err;
        EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    }
}

TEST(Dump, Usage) {
    TempDir dir;
    for (auto const& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b", "c"}}) {
        RunResult const r = dump(args, dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Usage: lexaloom-dump DICT.ifo [WORD]\n");
    }
    EXPECT_EQ(dump({"d.idx"}, dir.path).err,
              "lexaloom-dump: d.idx: d.idx: not an information file (.ifo)\n");
}
} // namespace
