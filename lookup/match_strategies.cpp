// SPDX-License-Identifier: MIT
#include "match_strategies.h"

#include <algorithm>
#include <glib.h>

#include "headword_order.h"

namespace {
// Listing order is this table's order, and strategy_by_name takes the first entry whose name
// matches.
constexpr StrategyInfo strategy_table[] = {
    {Strategy::exact, "exact", "the headword itself, in any case"},
    {Strategy::prefix, "prefix", "headwords that start with the text"},
    {Strategy::suffix, "suffix", "headwords that end with the text"},
    {Strategy::substring, "substring", "headwords that contain the text"},
    {Strategy::regex, "regex", "headwords a regular expression matches (PCRE, any case)"},
    {Strategy::lev, "lev", "headwords within one edit of the text"},
};

// Headwords read between two looks at the clock: the clock costs more
// than a comparison.
constexpr uint64_t records_between_clock_checks = 256;

std::u32string lower_form(std::string_view text) {
    std::u32string out;
    // A character takes at least one byte, so the byte count bounds the output's length.
    out.reserve(text.size());
    while (!text.empty()) {
        out.push_back(headword_lower(g_utf8_get_char(text.data())));
        text.remove_prefix(utf8_char_size(text.data()));
    }
    return out;
}

// Whether `a` turns into `b` by one character inserted, deleted or
// replaced, or by none.
bool within_one_edit(std::u32string_view a, std::u32string_view b) {
    // With `a` the shorter, lengths differing by more than one rule out a single edit.
    if (a.size() > b.size()) std::swap(a, b);
    if (b.size() - a.size() > 1) return false;
    size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    // Equal lengths: skip the first mismatch in both and compare the rests; "cat" and "cut" stop
    // at i = 1 and compare "t" with "t". Identical texts skip nothing and match.
    if (a.size() == b.size()) return a.substr(i + (i < a.size())) == b.substr(i + (i < b.size()));
    // One longer: skip b's extra character at the first mismatch; "cat" and "cart" stop at i = 2
    // and compare "t" with "t".
    return a.substr(i) == b.substr(i + 1);
}

bool ends_with(std::u32string_view text, std::u32string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool limit_reached(MatchLimits const& limits, MatchResult& out, uint64_t read) {
    // Matches count everything in `out`, earlier dictionaries included; the clock is read only
    // when `read` is a multiple of 256, which includes the 0 passed before any record is read.
    if (out.headwords.size() >= limits.most_matches ||
        (limits.deadline_us && read % records_between_clock_checks == 0 &&
         g_get_monotonic_time() >= limits.deadline_us)) {
        out.cut_short = true;
        return true;
    }
    return false;
}

void take(MatchResult& out, size_t first_of_this_book, std::string_view headword) {
    // Identical headwords lie side by side in the index.
    if (out.headwords.size() > first_of_this_book && out.headwords.back() == headword) return;
    out.headwords.emplace_back(headword);
}

// exact and prefix: from the first headword not before the pattern, while
// headwords still match.
Status match_in_order(IndexView v, RecordTable const& table, Matcher const& m,
                      MatchLimits const& limits, MatchResult& out) {
    // A stale table or a damaged index returns here, before `out` is touched.
    Lookup const found = find_first(v, table, m.pattern, Match::ignoring_case);
    if (!status_ok(found.status)) return found.status;
    size_t const first = out.headwords.size();
    size_t position = found.position;
    IndexRecord previous;
    // `read` starts at 1 so the first record is not checked against an empty `previous`; each
    // later one must follow the record before it.
    for (uint64_t read = 1; position < v.idx.size(); ++read) {
        IndexRecord r;
        Status s = read_index_record(v, position, true, 0, r);
        if (s.code == StatusCode::ok && read > 1) s = check_follows(previous, r, true, 0);
        if (s.code != StatusCode::ok) return s;
        bool const belongs = m.strategy == Strategy::exact
                                 ? compare_lower_forms(r.headword, m.pattern) == 0
                                 : lower_form_starts_with(r.headword, m.pattern);
        // The limit is tested only for a matching record: running out of matches ends the search
        // without marking it cut short, but a full result stops before taking one more.
        if (!belongs || limit_reached(limits, out, read)) break;
        take(out, first, r.headword);
        previous = r;
        position = r.next;
    }
    return {};
}
} // namespace

void GRegexDeleter::operator()(void* regex) const {
    if (regex) g_regex_unref(static_cast<GRegex*>(regex));
}

std::span<StrategyInfo const> match_strategies() {
    return strategy_table;
}

bool strategy_by_name(std::string_view name, Strategy& out) {
    for (StrategyInfo const& s : strategy_table) {
        if (s.name != name) continue;
        out = s.strategy;
        return true;
    }
    return false;
}

Status make_matcher(Strategy strategy, std::string_view pattern, Matcher& out) {
    // Resetting first means a failure leaves no strategy, pattern or regex from an earlier call.
    out = {};
    if (!g_utf8_validate(pattern.data(), static_cast<gssize>(pattern.size()), nullptr))
        return {StatusCode::failed, Part::none, "the pattern is not valid UTF-8"};
    out.strategy = strategy;
    out.pattern = pattern;
    // suffix, substring and lev compare against this; exact and prefix use `pattern` with the
    // ordering helpers.
    out.lower = lower_form(pattern);
    if (strategy != Strategy::regex) return {};
    GError* error = nullptr;
    // No newline convention matters: a headword holds no line break.
    GRegex* regex = g_regex_new(
        out.pattern.c_str(), static_cast<GRegexCompileFlags>(G_REGEX_CASELESS | G_REGEX_OPTIMIZE),
        static_cast<GRegexMatchFlags>(0), &error);
    if (!regex) {
        Status s{StatusCode::failed, Part::none,
                 std::string("bad regular expression: ") + (error ? error->message : "refused")};
        g_clear_error(&error);
        return s;
    }
    out.regex.reset(regex);
    return {};
}

bool headword_matches(Matcher const& m, std::string_view headword) {
    switch (m.strategy) {
    case Strategy::exact:
        return compare_lower_forms(headword, m.pattern) == 0;
    case Strategy::prefix:
        return lower_form_starts_with(headword, m.pattern);
    case Strategy::suffix:
        // These three build the headword's lower-case form on every call.
        return ends_with(lower_form(headword), m.lower);
    case Strategy::substring:
        return lower_form(headword).find(m.lower) != std::u32string::npos;
    case Strategy::lev:
        return within_one_edit(lower_form(headword), m.lower);
    case Strategy::regex:
        break;
    }
    // A match that exceeds PCRE's own step limit fails with an error: that
    // headword is then taken as not matching.
    return g_regex_match_full(static_cast<GRegex const*>(m.regex.get()), headword.data(),
                              static_cast<gssize>(headword.size()), 0,
                              static_cast<GRegexMatchFlags>(0), nullptr, nullptr);
}

Status match_headwords(IndexView v, RecordTable const& table, Matcher const& m,
                       MatchLimits const& limits, MatchResult& out) {
    // A result already full from earlier dictionaries, or a deadline already passed, is marked cut
    // short without reading this index.
    if (limit_reached(limits, out, 0)) return {};
    if (m.strategy == Strategy::exact || m.strategy == Strategy::prefix)
        return match_in_order(v, table, m, limits, out);
    size_t const first = out.headwords.size();
    IndexScan scan{v, true, 0, {}};
    Status problem;
    while (scan_next(scan, problem)) {
        if (!headword_matches(m, scan.last.headword)) {
            // Non-matching records also test the limit, so the deadline holds even when nothing
            // matches.
            if (limit_reached(limits, out, scan.count)) return {};
            continue;
        }
        if (limit_reached(limits, out, scan.count)) return {};
        take(out, first, scan.last.headword);
    }
    // Once scan_next returns false, `problem` is the status returned.
    return problem;
}
