// SPDX-License-Identifier: MIT
// The questions both protocols ask: the entries of a word and the headwords
// that start with a text, through the shelf's index (every tier), for the
// whole shelf or some of its dictionaries; the entries of a word in one
// served dictionary (the same headword, then another case); and the DICT
// strategies (lookup/'s
// match strategies under the names DICT clients use). Every answer is bounded:
// at most `limit` hits, and a definition is read only when it is answered,
// in pieces (see read_hit).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "match_strategies.h"
#include "served_shelf.h"
#include "shelf_index.h" // Tier, tier_name

struct Hit {
    std::string_view headword; // into the index's mapping
    uint32_t offset = 0;       // of the definition in the data file
    uint32_t size = 0;
    Tier tier = Tier::exact;
};

// Hands the definition of `h` to `take` in pieces (false from `take` stops,
// with ok), read from the generation of `d` that found it.
template <class Take> Status read_hit(ServedDictionary const& d, Hit const& h, Take&& take) {
    return read_definition(d.open.data, h.offset, h.size, take);
}

// The definition of `h` whole, or its first `most` bytes.
[[nodiscard]] Status hit_definition(ServedDictionary const& d, Hit const& h, size_t most,
                                    std::string& out);

// Which of the index's books a request answers from, by index book; empty:
// every one.
using BookFilter = std::vector<bool>;

inline bool book_chosen(BookFilter const& only, size_t book) {
    return only.empty() || (book < only.size() && only[book]);
}

// The entries of `word` from the books `only` lets through, tier by tier as
// the shelf answers (shelf_look_up): when the first tier that answers does so
// from other books alone, the first tier that answers from these. With
// `suggestions`, the nearest headwords of the whole shelf when nothing
// answers. A dictionary found damaged fails the request with its status.
[[nodiscard]] Status look_up_in(ShelfIndex& index, std::string_view word, BookFilter const& only,
                                bool suggestions, ShelfAnswers& out);

// The headwords (each once per book) whose search key starts with that of
// `text`, from the books `only` lets through, in the order of their keys;
// at most `limit` (0: no limit); `per_book` as shelf_prefix takes it.
[[nodiscard]] Status prefix_in(ShelfIndex& index, std::string_view text, BookFilter const& only,
                               size_t limit, std::vector<ShelfHeadword>& out, size_t per_book = 0);

// The entries of `word` (valid UTF-8); with `exact_case`, only the same
// headword.
[[nodiscard]] Status find_entries(ServedDictionary const& d, std::string_view word, bool exact_case,
                                  size_t limit, std::vector<Hit>& out);

// The DICT name of a strategy: "re" for regular expressions, as DICT
// servers call them; the others as lookup/ does.
std::string_view dict_strategy_name(StrategyInfo const& s);

// The strategy called `name` by a DICT client ("." for the default, prefix;
// "re" or "regex"); false for an unknown name.
bool dict_strategy_of(std::string_view name, Strategy& out);

// Longest pattern taken by the regex strategy: its cost grows with it.
inline constexpr size_t longest_pattern = 256;

// The headwords of `d` that `m` matches, appended to `out` (see
// match_strategies.h for the limits). A damaged index is its status.
[[nodiscard]] Status match_in(ServedDictionary const& d, Matcher const& m,
                              MatchLimits const& limits, MatchResult& out);
