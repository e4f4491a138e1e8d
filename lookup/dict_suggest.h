// SPDX-License-Identifier: MIT
// Headwords near a word that is not in a dictionary: within two edits
// (a character inserted, deleted or replaced, or two neighbours swapped) of
// its lower-case form, compared with theirs.
//
// The index is ordered by lower-case forms, so headwords sharing a prefix
// lie side by side. The search walks the index as a tree of prefixes, with
// one row of edit distances per character of the prefix, kept while the next
// headword shares it; once a prefix is more than two edits from every prefix
// of the word, no headword that starts with it can be near, and the walk
// jumps past them all through the table of record positions. So it reads a
// small part of even a large index.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dict_lookup.h"

inline constexpr int most_suggestion_edits = 2;
inline constexpr size_t most_suggestions = 5;
// Longer words get no suggestions: each costs a row as long as the word.
inline constexpr size_t longest_suggested_word = 64;

struct Suggestion {
    std::string headword;
    int edits = 0;
};

// The most_suggestions headwords nearest to `word` (valid UTF-8), nearest
// first, then in index order; identical headwords once. Stale when the table
// does not describe the index.
[[nodiscard]] Status suggest(IndexView v, RecordTable const& table, std::string_view word,
                             std::vector<Suggestion>& out);

// `more` merged into `into`: nearest first, earlier ones first among equals,
// identical headwords once, at most most_suggestions.
void merge_suggestions(std::vector<Suggestion>& into, std::vector<Suggestion> const& more);

// The edits between the lower-case forms of two valid UTF-8 texts, as the
// search counts them (for tests).
int suggestion_edits(std::string_view a, std::string_view b);
