// SPDX-License-Identifier: MIT
// Finding where records start from any byte of an index, on indexes whose
// bytes repeat: a lookup must land on each headword's first record.
#include "dict_lookup.h"
#include "test_support.h"

namespace {
struct RecordRun {
    std::string headword;
    int records;
    uint32_t size; // of each record's definition
};

TEST(Lookup, FindsEveryHeadwordInIndexesThatRepeatThemselves) {
    struct Case {
        char const* name;
        std::vector<RecordRun> runs;
    } const cases[] = {
        // Read two bytes out of step, "#" records with offset 0x21 look like
        // "!" records with offset 0x23, and chain as well.
        {"repeated_headword_with_empty_definitions",
         {{"", 3, 0}, {"#", 1, 33}, {"#", 600, 0}, {"z", 1, 22}}},
        {"empty_headwords", {{"", 700, 0}, {"b", 1, 5}, {"c", 300, 0}}},
        {"two_byte_headwords", {{"ab", 500, 0}, {"ac", 500, 0}, {"b", 1, 1}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string idx, dict;
        std::vector<size_t> first_record;
        for (RecordRun const& r : c.runs) {
            first_record.push_back(idx.size());
            for (int i = 0; i < r.records; ++i) {
                idx += index_record(r.headword, static_cast<uint32_t>(dict.size()), r.size);
                dict.append(r.size, 'x');
            }
        }
        IndexView const v{idx, dict};
        ASSERT_EQ(check_index_ends(v).status, ReadStatus::ok);
        for (size_t k = 0; k < c.runs.size(); ++k) {
            if (k > 0 && c.runs[k].headword == c.runs[k - 1].headword) continue;
            Lookup const found = find_first(v, c.runs[k].headword, Match::exact);
            EXPECT_EQ(found.status, ReadStatus::ok) << found.message;
            EXPECT_EQ(found.position, first_record[k]) << c.runs[k].headword;
        }
    }
}
} // namespace
