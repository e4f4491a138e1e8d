// SPDX-License-Identifier: MIT
// One dictionary opened for many requests: its three files mapped and
// checked, and its table of record positions at hand (from the cache when
// one there describes the index, else built by one pass and saved). The
// requests a reader of a shelf makes: the entries of a word (exact or in
// another case), the headwords near a word, and the headwords a matcher
// takes. Each request that finds the saved table does not describe the
// index builds it anew and asks again, once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dict_lookup.h"
#include "dict_reader.h"
#include "dict_suggest.h"
#include "match_strategies.h"
#include "status.h"

struct OpenBook {
    std::string paths[3]; // information file, index, data: see file_slot
    Dictionary files;
    RecordTable table;
    bool table_from_cache = false;
    std::string cache_dir; // where its table is kept; empty for nowhere
    IndexView view() const { return {files.idx, files.dict}; }
};

// Opens the dictionary whose information file is `ifo_path`. A problem's
// `part` says which of `book.paths` it concerns.
[[nodiscard]] Status open_book(std::string const& ifo_path, std::string const& cache_dir,
                               OpenBook& book);

// The records whose headword is `word` (valid UTF-8): exactly, or (with
// Match::ignoring_case) the same in lower case, in index order.
[[nodiscard]] Status find_entries(OpenBook& book, std::string_view word, Match how,
                                  std::vector<IndexRecord>& out);

// The headwords near `word`, merged into `near` (see dict_suggest.h).
[[nodiscard]] Status book_suggestions(OpenBook& book, std::string_view word,
                                      std::vector<Suggestion>& near);

// The headwords `m` takes, appended to `out` within `limits`.
[[nodiscard]] Status book_matches(OpenBook& book, Matcher const& m, MatchLimits const& limits,
                                  MatchResult& out);

inline std::string_view entry_definition(OpenBook const& book, IndexRecord const& r) {
    return record_definition(book.files, r);
}
