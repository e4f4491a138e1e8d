// SPDX-License-Identifier: MIT
// The headwords of a dictionary that match a pattern by a strategy, as the
// DICT protocol's MATCH and `dict -m` list them.
//
// Comparisons are of lower-case forms, character by character, as the
// index orders headwords (g_unichar_tolower), so `House` matches `house`.
// exact and prefix go straight to their place in the index through the
// table of record positions; the others read every headword. A regular
// expression is GLib's GRegex (PCRE syntax), caseless, matched against the
// whole headword anywhere in it (anchor it with ^ and $). Every search is
// bounded: it stops after `MatchLimits::most_matches` headwords or once
// `MatchLimits::deadline_us` has passed, and says so, so that no pattern
// and no dictionary can hold a reader or a server for long.
//
// Nothing here prints or exits.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dict_lookup.h"
#include "dict_reader.h"
#include "status.h"

enum class Strategy { exact, prefix, suffix, substring, regex, lev };

struct StrategyInfo {
    Strategy strategy;
    std::string_view name;        // as typed: "prefix"
    std::string_view description; // one line, for listings (-S, SHOW STRAT)
};

// Every strategy, in the order listings show them.
std::span<StrategyInfo const> match_strategies();

// The strategy called `name` (exact, in lower case); false when none is.
[[nodiscard]] bool strategy_by_name(std::string_view name, Strategy& out);

struct MatchLimits {
    size_t most_matches = 1000; // headwords listed, over every dictionary searched
    int64_t deadline_us = 0;    // g_get_monotonic_time() to stop at; 0: none
};

struct GRegexDeleter {
    void operator()(void* regex) const;
};

// A pattern made ready once and matched against many dictionaries.
struct Matcher {
    Strategy strategy = Strategy::exact;
    std::string pattern;                          // as given, valid UTF-8
    std::u32string lower;                         // its lower-case form
    std::unique_ptr<void, GRegexDeleter> regex{}; // the compiled GRegex, for regex
};

// `pattern` made ready for `strategy`. A pattern that is not valid UTF-8,
// or a regular expression GRegex refuses (with its reason), is a `failed`
// status.
[[nodiscard]] Status make_matcher(Strategy strategy, std::string_view pattern, Matcher& out);

// Whether `headword` (valid UTF-8) matches.
bool headword_matches(Matcher const& m, std::string_view headword);

struct MatchResult {
    std::vector<std::string> headwords; // in index order, identical ones once
    bool cut_short = false;             // a limit stopped the search
};

// The headwords of one dictionary (its index and table, as an opened
// dictionary has them: OpenDictionary::view() and ::table) that match,
// appended to `out.headwords`; `limits.most_matches` counts what `out` held
// before, so one MatchResult can gather a whole shelf. A damaged index is a
// status naming the file's part; a table that does not describe the index
// is StatusCode::stale, with `out` as it was (run it through
// with_fresh_table).
[[nodiscard]] Status match_headwords(IndexView v, RecordTable const& table, Matcher const& m,
                                     MatchLimits const& limits, MatchResult& out);
