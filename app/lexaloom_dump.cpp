// SPDX-License-Identifier: MIT
// lexaloom-dump: prints a Lexaloom dictionary, looks headwords up in it, or
// checks it. See usage_text below and man/lexaloom-dump.1.in.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dict_format.h"
#include "dict_lookup.h"
#include "dict_reader.h"
#include "headword_order.h"

#ifndef LEXALOOM_VERSION
#define LEXALOOM_VERSION "unknown"
#endif

namespace {
constexpr int status_found = 0;
constexpr int status_absent = 1;
constexpr int status_trouble = 2;

constexpr char const* usage_text =
    "Usage: lexaloom-dump DICT.ifo               print every entry\n"
    "       lexaloom-dump DICT.ifo WORD          the entries whose headword is WORD, or,\n"
    "                                            when there is none, WORD in any case\n"
    "       lexaloom-dump --prefix DICT.ifo TEXT the headwords that start with TEXT,\n"
    "                                            in any case, one per line\n"
    "       lexaloom-dump --check DICT.ifo       check the dictionary, print nothing\n"
    "       lexaloom-dump --help | --version\n"
    "Status: 0 found or printed, 1 not found, 2 wrong arguments, unreadable or\n"
    "damaged dictionary.\n";

void on_out_of_memory() {
    constexpr char message[] = "lexaloom-dump: out of memory\n";
    ssize_t const ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(status_trouble);
}

int usage_error(char const* what) {
    std::fprintf(stderr, "lexaloom-dump: %s\n%s", what, usage_text);
    return status_trouble;
}

void print_entry(std::string_view headword, std::string_view definition) {
    std::fwrite(headword.data(), 1, headword.size(), stdout);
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

int report(std::string const (&paths)[3], DictPart part, std::string const& message) {
    std::fprintf(stderr, "lexaloom-dump: %s: %s\n", paths[static_cast<int>(part)].c_str(),
                 message.c_str());
    return status_trouble;
}

// The three files mapped, with what a lookup checks first.
struct OpenDictionary {
    std::string paths[3];
    MappedFile files[3];
    IndexView view() const {
        return {files[static_cast<int>(DictPart::index)].view(),
                files[static_cast<int>(DictPart::data)].view()};
    }
};

// 0 when the dictionary is open, otherwise the status after the message.
int open_for_lookup(std::string const& ifo_path, OpenDictionary& d) {
    if (!dictionary_paths(ifo_path, d.paths))
        return report({ifo_path, ifo_path, ifo_path}, DictPart::info,
                      "not an information file (.ifo)");
    for (int part = 0; part < 3; ++part)
        if (int const error = map_file(d.paths[part], d.files[part]))
            return report(d.paths, static_cast<DictPart>(part), std::strerror(error));
    ReadResult const info = check_info_for_lookup(d.files[static_cast<int>(DictPart::info)].view(),
                                                  d.files[static_cast<int>(DictPart::index)].size);
    if (info.status != ReadStatus::ok) return report(d.paths, info.part, info.message);
    Lookup const ends = check_index_ends(d.view());
    if (ends.status != ReadStatus::ok) return report(d.paths, ends.part, ends.message);
    return 0;
}

// Calls `take` for each record from the first not before `word` while
// `belongs` holds; the status says whether any was taken.
template <class Belongs, class Take>
int walk(OpenDictionary const& d, std::string_view word, Match how, Belongs belongs, Take take) {
    IndexView const v = d.view();
    Lookup const first = find_first(v, word, how);
    if (first.status != ReadStatus::ok) return report(d.paths, first.part, first.message);
    if (first.position >= v.idx.size()) return status_absent;
    LookupRecord r;
    if (Lookup const read = read_record(v, first.position, r); read.status != ReadStatus::ok)
        return report(d.paths, read.part, read.message);
    int status = status_absent;
    for (;;) {
        if (!belongs(r.headword)) break;
        take(r);
        status = status_found;
        if (r.next >= v.idx.size()) break;
        LookupRecord next;
        if (Lookup const read = read_next_record(v, r, next); read.status != ReadStatus::ok)
            return report(d.paths, read.part, read.message);
        r = next;
    }
    return status;
}

bool valid_word(std::string const& word) {
    if (g_utf8_validate(word.c_str(), -1, nullptr)) return true;
    std::fprintf(stderr, "lexaloom-dump: the word is not valid UTF-8\n");
    return false;
}

int look_up(std::string const& ifo_path, std::string const& word) {
    if (!valid_word(word)) return status_trouble;
    OpenDictionary d;
    if (int const status = open_for_lookup(ifo_path, d)) return status;
    IndexView const v = d.view();
    auto const print = [&v](LookupRecord const& r) {
        print_entry(r.headword, v.dict.substr(r.offset, r.size));
    };
    int const exact = walk(
        d, word, Match::exact, [&word](std::string_view h) { return h == word; }, print);
    if (exact != status_absent) return exact;
    std::string const lowered = headword_lower_form(word);
    return walk(
        d, word, Match::ignoring_case,
        [&lowered](std::string_view h) { return headword_lower_form(h) == lowered; }, print);
}

int list_prefix(std::string const& ifo_path, std::string const& text) {
    if (!valid_word(text)) return status_trouble;
    OpenDictionary d;
    if (int const status = open_for_lookup(ifo_path, d)) return status;
    std::string const lowered = headword_lower_form(text);
    std::string last;
    bool any = false;
    return walk(
        d, text, Match::ignoring_case,
        [&lowered](std::string_view h) { return headword_lower_form(h).starts_with(lowered); },
        [&](LookupRecord const& r) {
            if (any && r.headword == last) return; // identical headwords are side by side
            any = true;
            last = r.headword;
            std::fwrite(r.headword.data(), 1, r.headword.size(), stdout);
            std::fputc('\n', stdout);
        });
}

// The whole dictionary read and checked; prints every entry unless `quiet`.
int read_all(std::string const& ifo_path, bool quiet) {
    Dictionary d;
    ReadResult const r = load_dictionary(ifo_path, d);
    if (r.status != ReadStatus::ok) {
        std::string paths[3] = {ifo_path, ifo_path, ifo_path};
        (void)dictionary_paths(ifo_path, paths);
        return report(paths, r.part, r.message);
    }
    if (!quiet)
        for (IndexRecord const& rec : d.records)
            print_entry(rec.headword, record_definition(d, rec));
    return status_found;
}
} // namespace

int main(int argc, char** argv) {
    std::set_new_handler(on_out_of_memory);
    std::vector<std::string> args;
    bool prefix = false, check = false, options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string const a = argv[i];
        if (options_done || a.empty() || a[0] != '-' || a == "-") {
            args.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(usage_text, stdout);
            return status_found;
        } else if (a == "--version") {
            std::puts("lexaloom-dump " LEXALOOM_VERSION);
            return status_found;
        } else if (a == "--prefix") {
            prefix = true;
        } else if (a == "--check") {
            check = true;
        } else {
            return usage_error(("unknown option " + a).c_str());
        }
    }
    if (prefix && check) return usage_error("--prefix and --check do not go together");
    if (prefix && args.size() != 2) return usage_error("--prefix needs DICT.ifo and TEXT");
    if (check && args.size() != 1) return usage_error("--check needs DICT.ifo alone");
    if (args.empty() || args.size() > 2) return usage_error("wrong number of arguments");

    static char out_buffer[1 << 16];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    if (prefix) return list_prefix(args[0], args[1]);
    if (check) return read_all(args[0], true);
    if (args.size() == 2) return look_up(args[0], args[1]);
    return read_all(args[0], false);
}
