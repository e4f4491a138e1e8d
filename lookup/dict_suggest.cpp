// SPDX-License-Identifier: MIT
#include "dict_suggest.h"

#include <algorithm>
#include <cstdint>
#include <glib.h>

#include "headword_key.h"

namespace {
// Records read one after the other past a prefix that cannot be near,
// before a jump through the table (which reads about twenty) is cheaper.
constexpr int sequential_skips = 8;
constexpr char32_t last_code_point = 0x10FFFF;

using Row = std::vector<int>;

// The lower-case forms of the first `most` characters of `text`.
std::vector<char32_t> lower_chars(std::string_view text, size_t most = SIZE_MAX) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size() && out.size() < most;) {
        out.push_back(headword_lower(g_utf8_get_char(text.data() + i)));
        i += static_cast<size_t>(g_utf8_skip[static_cast<unsigned char>(text[i])]);
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    char bytes[8];
    out.append(bytes, static_cast<size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), bytes)));
}

struct Walk {
    IndexView v;
    RecordTable const* table;
    std::vector<char32_t> word;
    std::vector<Row> rows;        // rows[d]: edits between each prefix of the word and path[0, d)
    std::vector<char32_t> path;   // the characters the rows describe
    std::vector<Suggestion> best; // nearest first, at most most_suggestions
    std::string_view last_offered;
    int limit = most_suggestion_edits; // the most edits still worth finding
};

// Row `d` from the rows before it (Damerau's restricted distance: a swap of
// neighbours counts once).
void next_row(Walk& w, size_t d) {
    Row& row = w.rows[d];
    Row const& up = w.rows[d - 1];
    char32_t const c = w.path[d - 1];
    row[0] = static_cast<int>(d);
    for (size_t j = 1; j < row.size(); ++j) {
        int const replace = up[j - 1] + (w.word[j - 1] == c ? 0 : 1);
        int best = std::min({up[j] + 1, row[j - 1] + 1, replace});
        if (d >= 2 && j >= 2 && c == w.word[j - 2] && w.path[d - 2] == w.word[j - 1])
            best = std::min(best, w.rows[d - 2][j - 2] + 1);
        row[j] = best;
    }
}

// Brings the rows to the characters of `chars`, reusing those of the prefix
// it shares with the path; the depth at which no headword starting so can
// be near (it never falls along a row), or 0.
size_t follow(Walk& w, std::vector<char32_t> const& chars) {
    size_t shared = 0;
    while (shared < w.path.size() && shared < chars.size() && w.path[shared] == chars[shared])
        ++shared;
    w.path.resize(shared);
    for (size_t d = shared + 1; d <= chars.size(); ++d) {
        w.path.push_back(chars[d - 1]);
        next_row(w, d);
        if (*std::min_element(w.rows[d].begin(), w.rows[d].end()) > w.limit) return d;
    }
    return 0;
}

void offer(Walk& w, std::string_view headword, int edits) {
    if (edits > w.limit || headword == w.last_offered) return;
    w.last_offered = headword;
    auto const at = std::upper_bound(w.best.begin(), w.best.end(), edits,
                                     [](int e, Suggestion const& s) { return e < s.edits; });
    w.best.insert(at, {std::string(headword), edits});
    if (w.best.size() > most_suggestions) w.best.pop_back();
    // Later headwords come after these in index order: only nearer ones count.
    if (w.best.size() == most_suggestions) w.limit = w.best.back().edits - 1;
}

bool in_word(Walk const& w, char32_t c) {
    return std::find(w.word.begin(), w.word.end(), c) != w.word.end();
}

// The smallest character above `c` that is its own lower-case form (others
// compare as another) and not in the word; false when there is none.
bool next_outside_word(Walk const& w, char32_t c, char32_t& out) {
    for (char32_t x = c + 1; x <= last_code_point; ++x) {
        if (x >= 0xD800 && x <= 0xDFFF) continue; // surrogates are no characters
        if (headword_lower(x) != x || in_word(w, x)) continue;
        out = x;
        return true;
    }
    return false;
}

// Whether a headword whose `d`-th character is `c`, after path[0, d - 1),
// may still be near; the path and rows then describe that prefix.
bool near_with(Walk& w, size_t d, char32_t c) {
    w.path.resize(d - 1);
    w.path.push_back(c);
    next_row(w, d);
    return *std::min_element(w.rows[d].begin(), w.rows[d].end()) <= w.limit;
}

// The smallest prefix after the first `depth` of `chars` (whose last
// character made it too far) that may still lead to a near headword: a
// character of the word, or any one outside it (they all give the same row).
// False when there is none.
bool next_target(Walk& w, std::vector<char32_t> const& chars, size_t depth, std::string& out) {
    std::vector<char32_t> candidates(w.word);
    std::sort(candidates.begin(), candidates.end());
    for (size_t d = depth; d > 0; --d) {
        char32_t const after = chars[d - 1];
        std::vector<char32_t> tried;
        for (char32_t c : candidates)
            if (c > after) tried.push_back(c);
        if (char32_t outside; next_outside_word(w, after, outside)) tried.push_back(outside);
        std::sort(tried.begin(), tried.end());
        for (char32_t c : tried) {
            if (!near_with(w, d, c)) continue;
            out.clear();
            for (size_t i = 0; i + 1 < d; ++i) append_utf8(out, chars[i]);
            append_utf8(out, c);
            return true;
        }
    }
    return false;
}

struct Cursor {
    size_t position = 0;
    IndexRecord previous; // the record before `position`, when `chained`
    bool chained = false;
};

// Moves `at` past every record whose lower-case form starts with the first
// `depth` characters of `chars`, the record `r` being the first of them.
Status skip_prefix(Walk& w, IndexRecord const& r, std::vector<char32_t> const& chars, size_t depth,
                   Cursor& at) {
    std::string prefix;
    for (size_t i = 0; i < depth; ++i) append_utf8(prefix, chars[i]);
    IndexRecord here = r;
    for (int i = 0; i < sequential_skips; ++i) {
        if (here.next >= w.v.idx.size()) {
            at.position = w.v.idx.size();
            return {};
        }
        IndexRecord next;
        Status s = read_index_record(w.v, here.next, true, 0, next);
        if (s.code == StatusCode::ok) s = check_follows(here, next, true, 0);
        if (s.code != StatusCode::ok) return s;
        if (!lower_form_starts_with(next.headword, prefix)) {
            at = {next.start, here, true};
            return {};
        }
        here = next;
    }
    std::string above;
    if (!next_target(w, chars, depth, above)) {
        at.position = w.v.idx.size();
        return {};
    }
    Lookup const found = find_first(w.v, *w.table, above, Match::ignoring_case);
    if (!status_ok(found.status)) return found.status;
    at = {found.position, {}, false};
    return {};
}
} // namespace

Status suggest(IndexView v, RecordTable const& table, std::string_view word,
               std::vector<Suggestion>& out) {
    out.clear();
    Walk w{v, &table, lower_chars(word), {}, {}, {}, {}, most_suggestion_edits};
    if (w.word.size() > longest_suggested_word) return {};
    w.rows.assign(w.word.size() + most_suggestion_edits + 2, Row(w.word.size() + 1));
    for (size_t j = 0; j <= w.word.size(); ++j) w.rows[0][j] = static_cast<int>(j);
    Cursor at;
    while (at.position < v.idx.size() && w.limit >= 0) {
        IndexRecord r;
        Status s = read_index_record(v, at.position, true, 0, r);
        if (s.code == StatusCode::ok && at.chained) s = check_follows(at.previous, r, true, 0);
        if (s.code != StatusCode::ok) return s;
        // A headword more than most_suggestion_edits characters longer than
        // the word is too far once its rows reach that depth: only so many
        // of its characters are ever looked at, however long it is.
        std::vector<char32_t> const chars =
            lower_chars(r.headword, w.word.size() + most_suggestion_edits + 1);
        if (size_t const dead = follow(w, chars)) {
            if (Status moved = skip_prefix(w, r, chars, dead, at); !status_ok(moved)) return moved;
            continue;
        }
        offer(w, r.headword, w.rows[chars.size()][w.word.size()]);
        at = {r.next, r, true};
    }
    out = std::move(w.best);
    return {};
}

void merge_suggestions(std::vector<Suggestion>& into, std::vector<Suggestion> const& more) {
    into.insert(into.end(), more.begin(), more.end());
    std::stable_sort(into.begin(), into.end(),
                     [](Suggestion const& a, Suggestion const& b) { return a.edits < b.edits; });
    std::vector<Suggestion> kept;
    for (Suggestion const& s : into) {
        bool const seen = std::any_of(kept.begin(), kept.end(), [&s](Suggestion const& k) {
            return k.headword == s.headword;
        });
        if (!seen && kept.size() < most_suggestions) kept.push_back(s);
    }
    into = std::move(kept);
}

int suggestion_edits(std::string_view a, std::string_view b) {
    std::vector<char32_t> const x = lower_chars(a), y = lower_chars(b);
    std::vector<Row> d(x.size() + 1, Row(y.size() + 1));
    for (size_t i = 0; i <= x.size(); ++i) {
        for (size_t j = 0; j <= y.size(); ++j) {
            if (i == 0 || j == 0) {
                d[i][j] = static_cast<int>(i + j);
                continue;
            }
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
            if (i >= 2 && j >= 2 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[x.size()][y.size()];
}
