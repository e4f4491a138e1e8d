// SPDX-License-Identifier: MIT
// Times the shelf index on a folder of dictionaries; bench/shelf.sh runs it.
//
//   shelf_bench build CACHE DIR          the index built from nothing (CACHE emptied first)
//   shelf_bench open CACHE DIR           the shelf opened with its index in CACHE
//   shelf_bench ask CACHE DIR KIND WORD... each WORD looked up RUNS times
//                                        (KIND: look-up, suggest, prefix)
//   shelf_bench first CACHE DIR WORD     open and one look-up (for a cold cache)
//
// Prints one line per measure: what, the median in milliseconds over the
// words, and the resident memory (VmRSS) in MB at the end.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shelf_index.h"

namespace {
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Resident memory in MB, as /proc/self/status counts it: all of it, then
// the process's own (heap, stacks) and the pages of mapped files (the
// dictionaries and the index, shared with the page cache).
std::string resident() {
    std::ifstream status("/proc/self/status");
    long all = 0, anonymous = 0, file = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) all = std::atol(line.c_str() + 6);
        if (line.starts_with("RssAnon:")) anonymous = std::atol(line.c_str() + 8);
        if (line.starts_with("RssFile:")) file = std::atol(line.c_str() + 8);
    }
    char text[96];
    std::snprintf(text, sizeof text, "%.1f MB resident (%.1f own, %.1f mapped files)",
                  static_cast<double>(all) / 1024, static_cast<double>(anonymous) / 1024,
                  static_cast<double>(file) / 1024);
    return text;
}

// With SHELF_BENCH_MAPS set: where the resident memory is, largest first.
void show_maps() {
    if (!std::getenv("SHELF_BENCH_MAPS")) return;
    std::ifstream maps("/proc/self/smaps");
    std::vector<std::pair<long, std::string>> regions;
    std::string name;
    for (std::string line; std::getline(maps, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find(' ') < 40 && line.find('-') < line.find(' '))
            name = line;
        else if (line.starts_with("Rss:"))
            regions.push_back({std::atol(line.c_str() + 4), name});
    }
    std::sort(regions.rbegin(), regions.rend());
    for (size_t i = 0; i < regions.size() && i < 8; ++i)
        std::printf("%8ld kB  %s\n", regions[i].first, regions[i].second.c_str());
}

int open_timed(std::string const& cache, std::string const& dir, char const* what,
               ShelfIndex& shelf) {
    ShelfOptions o;
    o.cache_dir = cache;
    // KEEP_MB: resident pages kept, as a program that bounds them would
    // (lexaloom-serve keeps 48 MB).
    if (char const* keep = std::getenv("KEEP_MB")) o.resident_pages_kept = std::stoul(keep) << 20;
    auto const start = Clock::now();
    Status const s = open_shelf({dir}, o, shelf);
    double const ms = milliseconds_since(start);
    if (!status_ok(s)) {
        std::fprintf(stderr, "shelf_bench: %s\n", s.message.c_str());
        return 2;
    }
    uint64_t words = 0;
    for (ShelfBook const& b : shelf.books) words += b.words;
    std::printf("%s\t%.1f ms\t%zu dictionaries\t%llu entries\t%s\n", what, ms, shelf.books.size(),
                static_cast<unsigned long long>(words), resident().c_str());
    show_maps();
    return 0;
}

// One request of KIND for `word`; the number of answers.
size_t ask(ShelfIndex& shelf, std::string const& kind, std::string const& word) {
    if (kind == "suggest") {
        std::vector<ShelfSuggestion> near;
        (void)shelf_suggest(shelf, word, shelf_suggestions, near);
        return near.size();
    }
    if (kind == "prefix") {
        std::vector<ShelfHeadword> found;
        (void)shelf_prefix(shelf, word, 0, found);
        return found.size();
    }
    ShelfAnswers answers;
    (void)shelf_look_up(shelf, word, {.suggestions = false}, answers);
    return answers.entries.size();
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: shelf_bench build|open|ask|first CACHE DIR [KIND] [WORD...]\n");
        return 2;
    }
    std::string const mode = argv[1], cache = argv[2], dir = argv[3];
    ShelfIndex shelf;
    if (mode == "build") {
        std::error_code ignored;
        std::filesystem::remove_all(cache, ignored);
        return open_timed(cache, dir, "build", shelf);
    }
    if (mode == "open") return open_timed(cache, dir, "open", shelf);
    if (mode == "first" && argc == 5) {
        auto const start = Clock::now();
        ShelfOptions o;
        o.cache_dir = cache;
        if (!status_ok(open_shelf({dir}, o, shelf))) return 2;
        double const opened = milliseconds_since(start);
        size_t const n = ask(shelf, "look-up", argv[4]);
        std::printf("first look-up\t%.1f ms\t%zu answers\t%.1f ms of it opening\n",
                    milliseconds_since(start), n, opened);
        return 0;
    }
    if (mode != "ask" || argc < 6) return 2;
    if (int const status = open_timed(cache, dir, "open", shelf)) return status;
    std::string const kind = argv[4];
    int const runs = std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 5;
    std::vector<double> times;
    size_t answers = 0;
    for (int i = 5; i < argc; ++i)
        for (int r = 0; r < runs; ++r) {
            auto const start = Clock::now();
            answers += ask(shelf, kind, argv[i]);
            times.push_back(milliseconds_since(start));
        }
    std::printf("%s\tmedian %.2f ms\tmax %.2f ms\t%zu requests\t%zu answers\t%s\n", kind.c_str(),
                median(times), *std::max_element(times.begin(), times.end()), times.size(), answers,
                resident().c_str());
    show_maps();
    return 0;
}
