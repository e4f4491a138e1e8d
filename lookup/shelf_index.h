// SPDX-License-Identifier: MIT
// A shelf: every dictionary of a folder (or of a list of dictionaries and
// folders) opened once, with one index of all their headwords, answering
// many requests.
//
// The index maps search keys (search_key.h: a headword folded for case,
// marks, letter variants and optional parts) to (dictionary, record) pairs.
// It is kept in the user's cache as one part per dictionary, so that adding,
// removing or replacing a dictionary rebuilds that dictionary's part alone.
// A part is used only when it describes the dictionary's files as they are
// now (device, inode, size, times, and a fingerprint of the index's first
// and last bytes); every record it leads to is read from the dictionary
// itself and must fold to the key asked for. A stale, foreign or forged part
// therefore costs time, never an answer: it is built anew from the index.
//
// A lookup answers in tiers, each tried only when the ones before found
// nothing (or all of them, on request):
//   exact       the headword as typed
//   other_case  the same letters in another case
//   search_key  the same search key: accents, letter variants, optional parts
//   word_form   a dictionary form Hunspell gives for the word (word_forms.h)
//   suggestion  headwords within two edits (shelf_suggest)
//
// Example: a program that answers many words from one folder.
//
//     ShelfOptions options;
//     options.cache_dir = default_shelf_cache_dir(getenv("XDG_CACHE_HOME"), getenv("HOME"));
//     options.order = read_order_file(default_order_file(getenv("XDG_CONFIG_HOME"),
//     getenv("HOME"))); ShelfIndex shelf; if (Status s = open_shelf({"/home/me/dictionaries"},
//     options, shelf); !status_ok(s))
//         return report(s);               // no dictionary could be opened
//     for (ShelfProblem const& p : shelf.problems) warn(p.path, p.message);
//     ShelfAnswers answers;
//     if (Status s = shelf_look_up(shelf, "Strasse", {}, answers); !status_ok(s)) ...
//     for (ShelfAnswer const& a : answers.entries) {
//         show(shelf.books[a.book].book, a.headword, a.tier);
//         Status s = shelf_definition(shelf, a, [](std::string_view piece) {
//             return show_piece(piece);
//         });
//     }
//
// A ShelfIndex is not shared between threads: a server gives each worker its
// own, or serialises the requests on one. Nothing here prints or exits;
// the headwords in answers point into the shelf's mapped indexes and stay
// valid until the shelf is updated or destroyed. Definitions are read when
// asked for, in pieces (shelf_definition), so that one of any size never
// lies whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dict_shelf.h" // ShelfProblem
#include "status.h"

// Where an answer came from, in the order the tiers are tried.
enum class Tier { exact, other_case, search_key, word_form, suggestion };

// A short English name of the tier ("exact", "other case", "search key",
// "word form", "suggestion"), for programs that show it.
char const* tier_name(Tier tier);

struct ShelfOptions {
    // Where the index is kept (default_shelf_cache_dir); empty, or a
    // directory that is not the user's or that others may write: none, the
    // index is then built in memory for this shelf alone.
    std::string cache_dir;
    bool use_cache = true;
    // Book names or information-file names (with or without directories)
    // answering first, in this order; the others follow in case-insensitive
    // book-name order.
    std::vector<std::string> order;
    // Only the dictionaries with one of these book names (all when empty).
    std::vector<std::string> books;
    // Where Hunspell dictionaries (.aff and .dic) are looked for; empty: no
    // word-form tier.
    std::string hunspell_dir = "/usr/share/hunspell";
    // Threads for the work that reads every part: building the parts that
    // are missing, and walking them for suggestions (a thread for each 8
    // dictionaries at most). 0: the machine's cores.
    unsigned threads = 0;
    // Suggestions give the pages of each part back once they have walked it
    // (they stay in the page cache): the walk reads most of every part, and
    // a program that answers a word or two then holds half as much memory
    // at its peak; one that asks for many suggestions pays for the pages
    // mapped again each time (on 152 dictionaries: 30 ms a request before,
    // 70 after).
    bool give_back_walked_pages = false;
    // The most bytes of mapped files this process keeps resident after a
    // request (as the kernel counts them: the pages of every mapped file,
    // libraries included); past it, the shelf gives back the pages of its
    // indexes and parts. They stay in the page cache: a later read costs a
    // minor fault. 0: no bound.
    size_t resident_pages_kept = 0;
};

// One dictionary of the shelf, in answer order.
struct ShelfBook {
    std::string path;   // of the information file
    std::string book;   // its bookname, or the file's name when it has none
    uint64_t words = 0; // records in its index
};

struct ShelfState; // the opened files and the index; see shelf_index.cpp

struct ShelfIndex {
    std::vector<ShelfBook> books;       // in answer order
    std::vector<ShelfProblem> problems; // dictionaries passed over, and why
    std::unique_ptr<ShelfState> state;
    ShelfIndex();
    ShelfIndex(ShelfIndex&&) noexcept;
    ShelfIndex& operator=(ShelfIndex&&) noexcept;
    ~ShelfIndex();
};

// Opens every dictionary named in `paths` (information files, or folders
// searched as read_shelf does) and brings the index up to date: parts of
// new or changed dictionaries are built (side by side), parts of
// dictionaries gone from the disk are removed from the cache. Dictionaries
// that cannot be read or are damaged are listed in `shelf.problems` and
// left out. Fails (StatusCode::unreadable) only when no dictionary is left.
[[nodiscard]] Status open_shelf(std::vector<std::string> const& paths, ShelfOptions const& options,
                                ShelfIndex& shelf);

// Looks at the disk again: dictionaries added, removed or replaced since the
// shelf was opened are taken in, the others are kept as they are. For a
// long-running program; views from earlier answers become invalid.
[[nodiscard]] Status update_shelf(ShelfIndex& shelf);

struct LookupFlags {
    bool all_tiers = false;  // every tier, not only the first that answers
    bool exact_only = false; // the exact tier alone
    bool no_copies = true;   // identical entries under one book name once (`~` as the headword)
    bool suggestions = true; // the last tier, when nothing else answers
};

struct ShelfAnswer {
    Tier tier = Tier::exact;
    size_t book = 0;           // in shelf.books
    std::string_view headword; // as stored
    uint32_t offset = 0;       // of the definition in the data file
    uint32_t size = 0;         // of the definition
    std::string via;           // the word form it was found through
    // The definition as stored, when the lookup has read it already (to
    // compare it with a copy's); shelf_definition then hands it over again.
    std::string stored;
    bool stored_read = false;
};

struct ShelfSuggestion {
    std::string headword; // the form most dictionaries hold for its search key
    int edits = 0;
    size_t books = 0; // dictionaries that hold the search key
};

struct ShelfAnswers {
    std::vector<ShelfAnswer> entries;         // by tier, then book order, then index order
    std::vector<ShelfSuggestion> suggestions; // when the suggestion tier was reached
    size_t copies_left_out = 0;               // identical entries shown once
};

// The entries for `word` (valid UTF-8, else StatusCode::failed), tier by
// tier as `flags` say. Nothing found is not a failure: `answers` is empty.
// A dictionary that turns out damaged while read fails the request with its
// part and message; the shelf can go on serving others.
[[nodiscard]] Status shelf_look_up(ShelfIndex& shelf, std::string_view word,
                                   LookupFlags const& flags, ShelfAnswers& answers);

// How many suggestions a lookup gives, and how far they may be.
inline constexpr size_t shelf_suggestions = 5;
inline constexpr int shelf_suggestion_edits = 2;

// Hands the stored definition of `answer` to `take` in pieces of at most
// definition_piece bytes (see dict_reader.h); false from `take` stops early.
// A data file cut short since the shelf was opened gives a damaged status.
[[nodiscard]] Status shelf_definition(ShelfIndex const& shelf, ShelfAnswer const& answer,
                                      std::function<bool(std::string_view)> const& take);

// The headwords of the whole shelf nearest to `word`: within two edits of
// its search key, fewest edits first, then held by the most dictionaries,
// one per search key; at most `limit`.
[[nodiscard]] Status shelf_suggest(ShelfIndex& shelf, std::string_view word, size_t limit,
                                   std::vector<ShelfSuggestion>& out);

struct ShelfHeadword {
    size_t book = 0;
    std::string_view headword;
};

// Every headword of the shelf whose search key starts with that of `text`,
// in the order of their keys, then of the books, then of the index; each
// headword once per book; at most `limit` (0: no limit). With `per_book`,
// only the first that many distinct headwords of each book are looked at:
// enough for the first `per_book` distinct headwords of the whole shelf
// (as one types), far fewer records read than all under a short prefix.
[[nodiscard]] Status shelf_prefix(ShelfIndex& shelf, std::string_view text, size_t limit,
                                  std::vector<ShelfHeadword>& out, size_t per_book = 0);

// Where the index is kept by default, from the values of XDG_CACHE_HOME and
// HOME (either may be null): $XDG_CACHE_HOME/lexaloom/shelf, or
// ~/.cache/lexaloom/shelf; empty when neither is an absolute path.
std::string default_shelf_cache_dir(char const* xdg_cache_home, char const* home);

// Where the user's order of dictionaries is kept, from the values of
// XDG_CONFIG_HOME and HOME: $XDG_CONFIG_HOME/lexaloom/order, or
// ~/.config/lexaloom/order; empty when neither is an absolute path.
std::string default_order_file(char const* xdg_config_home, char const* home);

// The names of an order file: one book name or file name per line, blank
// lines and lines starting with '#' left out. A missing or unreadable file
// is an empty order.
std::vector<std::string> read_order_file(std::string const& path);

// Bytes of mapped files resident in this process, as the kernel counts
// them (statm's third field: every mapped file, libraries included).
size_t mapped_resident_bytes();

// For tests and diagnostics: every (search key, book path, record position)
// of the shelf's index, one line each, sorted; two shelves over the same
// dictionaries give the same text however their index was built.
std::string describe_shelf_index(ShelfIndex& shelf);
