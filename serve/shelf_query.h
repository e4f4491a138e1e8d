// SPDX-License-Identifier: MIT
// The questions both protocols ask of a dictionary: the entries of a word
// (the same headword first, then the same word in another case), the
// headwords that start with a text, and the DICT strategies (exact, prefix,
// suffix, substring, regular expression, one edit). Every answer is bounded:
// at most `limit` hits, and a definition is read only when it is answered,
// in pieces (see read_hit).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "served_shelf.h"

enum class Tier { exact, other_case };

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

char const* tier_name(Tier t);

// The entries of `word` (valid UTF-8); with `exact_case`, only the same
// headword.
[[nodiscard]] Status find_entries(ServedDictionary const& d, std::string_view word, bool exact_case,
                                  size_t limit, std::vector<Hit>& out);

// The headwords that start with `text` in lower-case forms, each once.
[[nodiscard]] Status find_prefix(ServedDictionary const& d, std::string_view text, size_t limit,
                                 std::vector<std::string>& out);

enum class Strategy { exact, prefix, suffix, substring, regex, lev };

// The DICT name of each strategy and what it does, in SHOW STRAT's order.
struct StrategyName {
    Strategy strategy;
    char const* name;
    char const* description;
};
extern StrategyName const strategy_names[6];

// The strategy called `name` (as DICT names them, "." for the default);
// false for an unknown name.
bool strategy_of(std::string_view name, Strategy& out);

// Longest pattern taken by the regex strategy: its cost grows with it.
inline constexpr size_t longest_pattern = 256;

// The headwords of `d` that `word` matches by `how`, each once, at most
// `limit`. A bad regular expression is a failure with its reason.
[[nodiscard]] Status match_headwords(ServedDictionary const& d, Strategy how, std::string_view word,
                                     size_t limit, std::vector<std::string>& out);
