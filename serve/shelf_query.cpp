// SPDX-License-Identifier: MIT
#include "shelf_query.h"

#include <algorithm>

#include <glib.h>

#include "dict_suggest.h"

std::string_view dict_strategy_name(StrategyInfo const& s) {
    return s.strategy == Strategy::regex ? std::string_view("re") : s.name;
}

bool dict_strategy_of(std::string_view name, Strategy& out) {
    if (name == ".") name = "prefix";
    if (name == "re") name = "regex";
    return strategy_by_name(name, out);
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

} // namespace

Status look_up_in(ShelfIndex& index, std::string_view word, BookFilter const& only,
                  bool suggestions, ShelfAnswers& out) {
    LookupFlags flags;
    flags.suggestions = suggestions && only.empty();
    if (Status s = shelf_look_up(index, word, flags, out); !status_ok(s)) return s;
    if (only.empty()) return {};
    std::erase_if(out.entries, [&](ShelfAnswer const& a) { return !book_chosen(only, a.book); });
    if (out.entries.empty()) {
        // The first tier that answered came from other books: every tier,
        // and the first of them these books answer in.
        flags.all_tiers = true;
        flags.suggestions = false;
        if (Status s = shelf_look_up(index, word, flags, out); !status_ok(s)) return s;
        std::erase_if(out.entries,
                      [&](ShelfAnswer const& a) { return !book_chosen(only, a.book); });
        if (!out.entries.empty()) {
            Tier const first = out.entries.front().tier;
            std::erase_if(out.entries, [first](ShelfAnswer const& a) { return a.tier != first; });
        }
    }
    if (out.entries.empty() && suggestions)
        return shelf_suggest(index, word, shelf_suggestions, out.suggestions);
    return {};
}

Status prefix_in(ShelfIndex& index, std::string_view text, BookFilter const& only, size_t limit,
                 std::vector<ShelfHeadword>& out, size_t per_book) {
    if (Status s = shelf_prefix(index, text, only.empty() ? limit : 0, out, per_book);
        !status_ok(s))
        return s;
    std::erase_if(out, [&](ShelfHeadword const& h) { return !book_chosen(only, h.book); });
    if (limit && out.size() > limit) out.resize(limit);
    return {};
}

Status find_entries(ServedDictionary const& d, std::string_view word, bool exact_case, size_t limit,
                    std::vector<Hit>& out) {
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

Status match_in(ServedDictionary const& d, Matcher const& m, MatchLimits const& limits,
                MatchResult& out) {
    Status const s = match_headwords(d.view(), d.table(), m, limits, out);
    // The table was built from this very mapping, so it cannot be stale.
    if (s.code == StatusCode::stale)
        return {StatusCode::damaged, Part::index, "the index changed while it was read"};
    return s;
}
