// SPDX-License-Identifier: MIT
#include "shelf_query.h"

#include <algorithm>

#include <glib.h>

#include "dict_suggest.h"

char const* tier_name(Tier t) {
    return t == Tier::exact ? "exact" : "other-case";
}

StrategyName const strategy_names[6] = {
    {Strategy::exact, "exact", "Match headwords exactly (in any case)"},
    {Strategy::prefix, "prefix", "Match prefixes"},
    {Strategy::suffix, "suffix", "Match suffixes"},
    {Strategy::substring, "substring", "Match substring occurring anywhere in a headword"},
    {Strategy::regex, "re", "POSIX 1003.2 (modern) regular expressions"},
    {Strategy::lev, "lev", "Match headwords within Levenshtein distance one"},
};

bool strategy_of(std::string_view name, Strategy& out) {
    if (name == ".") name = "prefix";
    for (StrategyName const& s : strategy_names) {
        if (name == s.name) {
            out = s.strategy;
            return true;
        }
    }
    return false;
}

namespace {

// Calls `take` for each record from the first not before `word` (as `how`
// compares) while `belongs` holds and `take` asks for more.
template <class Belongs, class Take>
Status walk(ServedDictionary const& d, std::string_view word, Match how, Belongs belongs,
            Take take) {
    Lookup const found = find_first(d.view(), d.table(), word, how);
    // The table was built from this very mapping, so it cannot be stale.
    if (found.status.code == StatusCode::stale)
        return {StatusCode::damaged, Part::index, "the index changed while it was read"};
    if (!status_ok(found.status)) return found.status;
    IndexView const v = d.view();
    size_t position = found.position;
    IndexRecord previous;
    bool first = true;
    while (position < v.idx.size()) {
        IndexRecord r;
        Status read = read_index_record(v, position, true, 0, r);
        if (read.code == StatusCode::ok && !first) read = check_follows(previous, r, true, 0);
        if (read.code != StatusCode::ok) return read;
        if (!belongs(r.headword) || !take(r)) break;
        previous = r;
        first = false;
        position = r.next;
    }
    return {};
}

// Every record of the index, for the strategies the order cannot help.
template <class Take> Status scan_all(ServedDictionary const& d, Take take) {
    IndexScan scan{d.view(), false, 0, {}};
    Status problem;
    while (scan_next(scan, problem))
        if (!take(scan.last)) return {};
    return problem;
}

// Adds `h` unless it is the last one added (identical headwords lie side
// by side); false once `limit` are there.
bool add_once(std::vector<std::string>& out, std::string_view h, size_t limit) {
    if (!out.empty() && out.back() == h) return true;
    if (out.size() >= limit) return false;
    out.emplace_back(h);
    return out.size() < limit;
}

std::string lower_form(std::string_view s) {
    char* folded = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out(folded);
    g_free(folded);
    return out;
}

bool ends_with_lower(std::string_view headword, std::string const& lower_suffix) {
    std::string const h = lower_form(headword);
    return h.size() >= lower_suffix.size() &&
           h.compare(h.size() - lower_suffix.size(), lower_suffix.size(), lower_suffix) == 0;
}

Status match_regex(ServedDictionary const& d, std::string_view pattern, size_t limit,
                   std::vector<std::string>& out) {
    if (pattern.size() > longest_pattern)
        return {StatusCode::failed, Part::none, "the pattern is too long"};
    std::string const p(pattern);
    GError* error = nullptr;
    GRegex* re = g_regex_new(p.c_str(), static_cast<GRegexCompileFlags>(G_REGEX_CASELESS),
                             static_cast<GRegexMatchFlags>(0), &error);
    if (!re) {
        Status s{StatusCode::failed, Part::none, error->message};
        g_error_free(error);
        return s;
    }
    Status const s = scan_all(d, [&](IndexRecord const& r) {
        std::string const h(r.headword);
        if (!g_regex_match(re, h.c_str(), static_cast<GRegexMatchFlags>(0), nullptr)) return true;
        return add_once(out, r.headword, limit);
    });
    g_regex_unref(re);
    return s;
}

} // namespace

Status find_entries(ServedDictionary const& d, std::string_view word, bool exact_case, size_t limit,
                    std::vector<Hit>& out) {
    if (!may_hold(d, word, false)) return {};
    // One walk over the records of the word's lower-case form: the same
    // headword first, then the others in index order.
    size_t const before = out.size();
    std::vector<Hit> other;
    Status const s = walk(
        d, word, Match::ignoring_case,
        [&word](std::string_view h) { return compare_lower_forms(h, word) == 0; },
        [&](IndexRecord const& r) {
            Hit const hit{r.headword, r.offset, r.size,
                          r.headword == word ? Tier::exact : Tier::other_case};
            if (hit.tier == Tier::exact) {
                if (out.size() - before < limit) out.push_back(hit);
            } else if (!exact_case && other.size() < limit) {
                other.push_back(hit);
            }
            return out.size() - before < limit;
        });
    for (Hit const& h : other)
        if (out.size() - before < limit) out.push_back(h);
    return s;
}

Status hit_definition(ServedDictionary const& d, Hit const& h, size_t most, std::string& out) {
    return read_hit(d, h, [&](std::string_view piece) {
        out.append(piece.substr(0, most - std::min(most, out.size())));
        return out.size() < most;
    });
}

Status find_prefix(ServedDictionary const& d, std::string_view text, size_t limit,
                   std::vector<std::string>& out) {
    if (limit == 0 || !may_hold(d, text, true)) return {};
    return walk(
        d, text, Match::ignoring_case,
        [&text](std::string_view h) { return lower_form_starts_with(h, text); },
        [&](IndexRecord const& r) { return add_once(out, r.headword, limit); });
}

Status match_headwords(ServedDictionary const& d, Strategy how, std::string_view word, size_t limit,
                       std::vector<std::string>& out) {
    if (limit == 0) return {};
    switch (how) {
    case Strategy::exact:
        return walk(
            d, word, Match::ignoring_case,
            [&word](std::string_view h) { return compare_lower_forms(h, word) == 0; },
            [&](IndexRecord const& r) { return add_once(out, r.headword, limit); });
    case Strategy::prefix:
        return find_prefix(d, word, limit, out);
    case Strategy::suffix: {
        std::string const suffix = lower_form(word);
        return scan_all(d, [&](IndexRecord const& r) {
            return !ends_with_lower(r.headword, suffix) || add_once(out, r.headword, limit);
        });
    }
    case Strategy::substring: {
        std::string const part = lower_form(word);
        return scan_all(d, [&](IndexRecord const& r) {
            return lower_form(r.headword).find(part) == std::string::npos ||
                   add_once(out, r.headword, limit);
        });
    }
    case Strategy::regex:
        return match_regex(d, word, limit, out);
    case Strategy::lev: {
        std::vector<Suggestion> near;
        if (Status r = suggest(d.view(), d.table(), word, near); !status_ok(r)) return r;
        for (Suggestion const& s : near)
            if (s.edits <= 1 && out.size() < limit) out.push_back(s.headword);
        return {};
    }
    }
    return {};
}
