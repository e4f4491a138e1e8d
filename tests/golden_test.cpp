// SPDX-License-Identifier: MIT
// The converted files of the example dictionary and of each test dictionary,
// compared byte for byte with the ones kept in tests/golden/ (the .ifo with
// its date masked). After an intended change of the output, rewrite them with
//   LEXALOOM_UPDATE_GOLDEN=1 build/test/tests/golden_test
// and review the difference before committing it.
#include <cstdlib>
#include <filesystem>

#include "corpus.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;

std::string masked_date(std::string ifo) {
    size_t const at = ifo.find("\ndate=");
    if (at != std::string::npos) ifo.replace(at + 6, ifo.find('\n', at + 1) - at - 6, "YYYY.MM.DD");
    return ifo;
}

struct Golden {
    std::string name;   // the folder under tests/golden/
    std::string source; // the source's bytes
};

std::vector<Golden> goldens() {
    std::vector<Golden> g = {
        {"demo", read_file(std::string(LEXALOOM_SOURCE_DIR) + "/examples/demo.dsl")}};
    for (CorpusDictionary const& d : corpus()) g.push_back({d.name, utf16_source(d.text)});
    return g;
}

TEST(Golden, ConvertedFilesAreTheKeptOnes) {
    bool const update = std::getenv("LEXALOOM_UPDATE_GOLDEN") != nullptr;
    for (Golden const& g : goldens()) {
        SCOPED_TRACE(g.name);
        TempDir dir;
        write_file(dir.file(g.name + ".dsl"), g.source);
        ASSERT_EQ(run_converter({g.name + ".dsl"}, dir.path).status, 0);
        std::string const kept = std::string(LEXALOOM_SOURCE_DIR) + "/tests/golden/" + g.name;
        for (std::string const& file :
             {g.name + ".idx", g.name + ".dict", g.name + ".ifo", std::string("words")}) {
            SCOPED_TRACE(file);
            std::string made = read_file(dir.file(file));
            if (file.ends_with(".ifo")) made = masked_date(made);
            if (update) {
                fs::create_directories(kept);
                write_file(kept + "/" + file, made);
                continue;
            }
            ASSERT_TRUE(fs::exists(kept + "/" + file)) << "run with LEXALOOM_UPDATE_GOLDEN=1 once";
            EXPECT_TRUE(same_bytes(made, read_file(kept + "/" + file)));
        }
    }
}
} // namespace
