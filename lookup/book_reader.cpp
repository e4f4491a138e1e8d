// SPDX-License-Identifier: MIT
#include "book_reader.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {
// Below this size the pass over an index costs less than reading a table.
constexpr size_t smallest_cached_index = size_t{1} << 20;

// Takes the identity from the already opened index descriptor, not from its path, so the cached
// table is matched against the very file that was mapped.
Status index_identity(OpenBook const& book, IndexIdentity& id) {
    struct stat st;
    if (fstat(book.files.files[file_slot(Part::index)].fd, &st) != 0)
        return {StatusCode::unreadable, Part::index, std::strerror(errno)};
    id = identity_of(st);
    return {};
}

Status build_table(OpenBook& book) {
    IndexIdentity id{};
    if (Status s = index_identity(book, id); !status_ok(s)) return s;
    // Cleared first, so that through_table treats this fresh table as final: a second failure is
    // reported, not answered with another rebuild.
    book.table_from_cache = false;
    if (Status s = build_record_table(book.view(), book.table); !status_ok(s)) return s;
    if (Status s = check_wordcount(book.files.info, book.table.count); !status_ok(s)) return s;
    // Only indexes of at least 1 MiB (1048576 bytes) are saved; a 500 KB index is scanned anew at
    // each open, and a failed save is not reported.
    if (book.files.idx.size() >= smallest_cached_index)
        save_record_table(book.cache_dir, id, book.table);
    return {};
}

// Runs `ask` (which reads through the table and returns its problem and
// whether the table was stale); a saved table that fails is built anew and
// `ask` runs again, once.
template <class Ask> Status through_table(OpenBook& book, Ask ask) {
    for (;;) {
        bool stale = false;
        Status const s = ask(stale);
        // A retry happens only for a table that came from the cache; build_table clears that flag,
        // so `ask` runs at most twice.
        if ((stale || !status_ok(s)) && book.table_from_cache) {
            if (Status r = build_table(book); !status_ok(r)) return r;
            continue;
        }
        if (!status_ok(s)) return s;
        // The table was just built from this index, so a stale answer means the index itself
        // changed under the reader.
        if (stale) return {StatusCode::damaged, Part::index, "the index changed while it was read"};
        return {};
    }
}
} // namespace

Status open_book(std::string const& ifo_path, std::string const& cache_dir, OpenBook& book) {
    book.cache_dir = cache_dir;
    if (!dictionary_paths(ifo_path, book.paths)) {
        // Every slot is set to the given path, so whichever `part` a caller looks up names the
        // file that was actually given.
        for (std::string& p : book.paths) p = ifo_path;
        return {StatusCode::failed, Part::info, "not an information file (.ifo)"};
    }
    if (Status s = map_dictionary(ifo_path, book.files); !status_ok(s)) return s;
    std::string problem;
    if (!parse_info(book.files.ifo, book.files.info, problem))
        return {StatusCode::damaged, Part::info, problem};
    if (Status s = check_info_values(book.files.info, book.files.idx.size()); !status_ok(s))
        return s;
    IndexIdentity id{};
    if (Status s = index_identity(book, id); !status_ok(s)) return s;
    // The saved table is used only if the index is large enough to have been cached and its record
    // count agrees with the information file's word count; otherwise the index is scanned.
    if (book.files.idx.size() >= smallest_cached_index &&
        load_record_table(cache_dir, id, book.table) &&
        status_ok(check_wordcount(book.files.info, book.table.count))) {
        book.table_from_cache = true;
        return {};
    }
    return build_table(book);
}

Status find_entries(OpenBook& book, std::string_view word, Match how,
                    std::vector<IndexRecord>& out) {
    std::string const key(word);
    return through_table(book, [&](bool& stale) -> Status {
        // Cleared on each run, since a retry would otherwise append the same records twice.
        out.clear();
        IndexView const v = book.view();
        Lookup const found = find_first(v, book.table, key, how);
        stale = found.stale;
        if (stale || !status_ok(found.problem)) return found.problem;
        size_t position = found.position;
        while (position < v.idx.size()) {
            IndexRecord r;
            Status s = read_index_record(v, position, true, 0, r);
            // Each record after the first must follow on from the one before it, so a table that
            // leads into mid-record bytes is caught.
            if (status_ok(s) && !out.empty()) s = check_follows(out.back(), r, true, 0);
            if (!status_ok(s)) return s;
            bool const belongs = how == Match::exact ? r.headword == word
                                                     : compare_lower_forms(r.headword, word) == 0;
            if (!belongs) break;
            out.push_back(r);
            position = r.next;
        }
        return {};
    });
}

Status book_suggestions(OpenBook& book, std::string_view word, std::vector<Suggestion>& near) {
    std::vector<Suggestion> found;
    Status const s = through_table(book, [&](bool& stale) {
        // Suggestions gather in a local list and reach `near` only on success, so a failed request
        // leaves `near` unchanged.
        found.clear();
        SuggestResult const r = suggest(book.view(), book.table, word, found);
        stale = r.stale;
        return r.problem;
    });
    if (status_ok(s)) merge_suggestions(near, found);
    return s;
}

Status book_matches(OpenBook& book, Matcher const& m, MatchLimits const& limits, MatchResult& out) {
    // Entries already in `out` are kept; each run truncates back to this size, dropping only what
    // an earlier run of this call appended.
    size_t const before = out.headwords.size();
    return through_table(book, [&](bool& stale) {
        out.headwords.resize(before);
        out.stale = false;
        Status const s = match_headwords(book.view(), book.table, m, limits, out);
        stale = out.stale;
        return s;
    });
}
