// SPDX-License-Identifier: MIT
#include "dict_shelf.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "dict_format.h"
#include "dict_reader.h"

namespace {
namespace fs = std::filesystem;

// The information file at `path` read for its book name and word count.
void add_dictionary(std::string const& path, Shelf& shelf) {
    MappedFile file;
    // A file that cannot be mapped or parsed is recorded in problems with its path and adds no
    // entry; the caller goes on with the next file.
    if (std::string const error = map_dictionary_file(path, file); !error.empty()) {
        shelf.problems.push_back({path, error});
        return;
    }
    std::map<std::string, std::string> keys;
    std::string problem;
    if (!parse_info(file.view(), keys, problem)) {
        shelf.problems.push_back({path, problem});
        return;
    }
    std::string book = info_value(keys, ifo_key_bookname);
    // Only a missing bookname key falls back to the file's stem, so "/d/wordnet.ifo" becomes
    // "wordnet"; a key that is present is kept whatever its value.
    if (!keys.contains(std::string(ifo_key_bookname))) book = fs::path(path).stem().string();
    shelf.entries.push_back({path, book, info_value(keys, ifo_key_wordcount)});
}
} // namespace

Shelf read_shelf(std::string const& dir) {
    Shelf shelf;
    std::error_code error;
    // Anything that is not a directory, including a path whose status cannot be read, is tried as
    // one information file.
    if (!fs::is_directory(dir, error)) {
        add_dictionary(dir, shelf);
        return shelf;
    }
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
    // The first error, from opening or from any step, ends the walk; entries found so far are kept
    // and the error is reported against `dir`.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        fs::path const& p = it->path();
        std::error_code ignored;
        if (p.extension() == ".ifo" && it->is_regular_file(ignored))
            add_dictionary(p.string(), shelf);
    }
    if (error) shelf.problems.push_back({dir, error.message()});
    // Ties on book name fall back to path, so dictionaries sharing a name keep a fixed order.
    std::sort(shelf.entries.begin(), shelf.entries.end(),
              [](ShelfEntry const& a, ShelfEntry const& b) {
                  return a.book != b.book ? a.book < b.book : a.path < b.path;
              });
    return shelf;
}

void keep_books(Shelf& shelf, std::vector<std::string> const& books) {
    std::erase_if(shelf.entries, [&books](ShelfEntry const& e) {
        return std::find(books.begin(), books.end(), e.book) == books.end();
    });
}
