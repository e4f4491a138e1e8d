// lexaloom-dump: prints a Lexaloom dictionary, or looks one headword up.
//
//   lexaloom-dump DICT.ifo          every entry: the headword, then its
//                                   definition, each line indented by a tab
//   lexaloom-dump DICT.ifo WORD     the entries whose headword is WORD
//
// The dictionary is checked first. Status: 0 found, 1 WORD absent, 2 usage,
// unreadable or damaged dictionary.
#include <algorithm>
#include <cstdio>
#include <glib.h>
#include <string>
#include <string_view>

#include "dict_reader.h"
#include "headword_order.h"

namespace {
constexpr int status_found = 0;
constexpr int status_absent = 1;
constexpr int status_trouble = 2;

void print_entry(IndexRecord const& r, std::string_view definition) {
    std::fwrite(r.headword.data(), 1, r.headword.size(), stdout);
    std::fputc('\n', stdout);
    while (!definition.empty()) {
        size_t const end = definition.find('\n');
        std::string_view const line = definition.substr(0, end);
        std::fputc('\t', stdout);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        definition.remove_prefix(end == definition.npos ? definition.size() : end + 1);
    }
}

int look_up(Dictionary const& d, std::string const& word) {
    if (!g_utf8_validate(word.c_str(), -1, nullptr)) {
        std::fprintf(stderr, "lexaloom-dump: the word is not valid UTF-8\n");
        return status_trouble;
    }
    auto const before = [](IndexRecord const& r, std::string const& w) {
        return compare_headwords(r.headword.data(), w.c_str()) < 0;
    };
    auto it = std::lower_bound(d.records.begin(), d.records.end(), word, before);
    int status = status_absent;
    for (; it != d.records.end() && compare_headwords(it->headword.data(), word.c_str()) == 0;
         ++it) {
        print_entry(*it, record_definition(d, *it));
        status = status_found;
    }
    return status;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "Usage: lexaloom-dump DICT.ifo [WORD]\n");
        return status_trouble;
    }
    Dictionary d;
    if (std::string const problem = load_dictionary(argv[1], d); !problem.empty()) {
        std::fprintf(stderr, "lexaloom-dump: %s: %s\n", argv[1], problem.c_str());
        return status_trouble;
    }
    if (argc == 3) return look_up(d, argv[2]);
    for (IndexRecord const& r : d.records) print_entry(r, record_definition(d, r));
    return status_found;
}
