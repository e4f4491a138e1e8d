// SPDX-License-Identifier: MIT
// The shelf's story: open_shelf finds the dictionaries, maps their files and
// takes each one's part of the index from the cache when it was made from
// these very files, building the others side by side. A lookup folds the
// word into its search key, finds the key in every part (a binary search
// each), reads the records the part points at from the dictionary itself,
// and sorts what it found into tiers. A record that does not fold to the key
// asked for means the part is not what it claims: it is built anew from the
// index and the dictionary is asked again, so the answer is the index's.
#include "shelf_index.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <glib.h>
#include <map>
#include <optional>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_map>

#include "dict_format.h"
#include "dict_reader.h"
#include "shelf_state.h"

ShelfIndex::ShelfIndex() = default;
ShelfIndex::ShelfIndex(ShelfIndex&&) noexcept = default;
ShelfIndex& ShelfIndex::operator=(ShelfIndex&&) noexcept = default;
ShelfIndex::~ShelfIndex() = default;

char const* tier_name(Tier tier) {
    switch (tier) {
    case Tier::exact:
        return "exact";
    case Tier::other_case:
        return "other case";
    case Tier::search_key:
        return "search key";
    case Tier::word_form:
        return "word form";
    case Tier::suggestion:
        return "suggestion";
    }
    return "?";
}

// Builds the part from the index and keeps it in the cache.
Status rebuild_part(ShelfState const& state, ShelfDictionary& d, PartScratch& scratch) {
    auto part = std::make_unique<ShelfPart>();
    if (Status s = build_part(state.folder, d.view(), d.source, d.book.path, state.cache_dir,
                              scratch, *part);
        !status_ok(s))
        return s;
    if (Status s = check_wordcount(d.open.info, part->source.records); !status_ok(s)) return s;
    d.part = std::move(part);
    return {};
}

std::string path_of(ShelfDictionary const& d, Part part) {
    std::string const& path = dictionary_path(d.open, part);
    return path.empty() ? d.book.path : path;
}

namespace {
namespace fs = std::filesystem;
using DictionaryList = std::vector<std::unique_ptr<ShelfDictionary>>;

std::string under_home(char const* base, char const* home, char const* below_home,
                       char const* rest) {
    if (base && base[0] == '/') return std::string(base) + rest;
    if (home && home[0] == '/') return std::string(home) + below_home + rest;
    return {};
}

// --- Opening -------------------------------------------------------------

Status stat_source(ShelfDictionary& d) {
    struct stat idx, dict;
    if (fstat(d.open.index_file.fd, &idx) != 0)
        return {StatusCode::unreadable, Part::index, std::strerror(errno)};
    if (fstat(d.open.data.fd, &dict) != 0)
        return {StatusCode::unreadable, Part::data, std::strerror(errno)};
    d.source.idx = identity_of(idx);
    d.source.dict = identity_of(dict);
    return {};
}

// The dictionary's files mapped and its information checked.
Status open_files(ShelfEntry const& e, ShelfDictionary& d) {
    d.book.path = e.path;
    if (Status s = open_dictionary(e.path, {.cache_dir = {}, .table = false}, d.open);
        !status_ok(s))
        return s;
    d.book.book = d.open.book;
    // The shelf reads a few records of an index at a time, here and there.
    if (d.open.index_file.data) {
        madvise(d.open.index_file.data, d.open.index_file.size, MADV_RANDOM);
        madvise(d.open.index_file.data, d.open.index_file.size, MADV_NOHUGEPAGE);
    }
    if (Status s = check_info_values(d.open.info, d.open.index_file.size); !status_ok(s)) return s;
    return stat_source(d);
}

// The parts missing, built side by side; each failure is that dictionary's.
void build_missing(ShelfState const& state, DictionaryList& list, std::vector<Status>& results) {
    std::vector<size_t> missing;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] && !list[i]->part) missing.push_back(i);
    unsigned threads =
        state.options.threads ? state.options.threads : std::thread::hardware_concurrency();
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(missing.size())));
    std::atomic<size_t> next{0};
    auto work = [&] {
        PartScratch scratch;
        for (size_t k; (k = next++) < missing.size();)
            results[missing[k]] = rebuild_part(state, *list[missing[k]], scratch);
    };
    std::vector<std::thread> helpers;
    // A thread the system will not start leaves its share to the others.
    try {
        for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (std::system_error const&) {
    }
    work();
    for (std::thread& t : helpers) t.join();
}

// Every information file named by the shelf's paths, with its book name.
std::vector<ShelfEntry> find_dictionaries(ShelfState const& state,
                                          std::vector<ShelfProblem>& problems) {
    std::vector<ShelfEntry> found;
    std::set<std::string> seen;
    for (std::string const& p : state.paths) {
        Shelf shelf = read_shelf(p);
        if (!state.options.books.empty()) keep_books(shelf, state.options.books);
        problems.insert(problems.end(), shelf.problems.begin(), shelf.problems.end());
        for (ShelfEntry& e : shelf.entries)
            if (seen.insert(e.path).second) found.push_back(std::move(e));
    }
    return found;
}

// Whether `kept` still describes the files at its paths now.
bool unchanged(ShelfDictionary const& kept) {
    struct stat idx, dict;
    return stat(dictionary_path(kept.open, Part::index).c_str(), &idx) == 0 &&
           stat(dictionary_path(kept.open, Part::data).c_str(), &dict) == 0 &&
           identity_of(idx) == kept.source.idx && identity_of(dict) == kept.source.dict;
}

// --- Order ---------------------------------------------------------------

// Where `d` stands in the user's order: the first name that is its book
// name, its file name with or without ".ifo", or its path.
size_t place_in_order(ShelfDictionary const& d, std::vector<std::string> const& order) {
    fs::path const path(d.book.path);
    for (size_t i = 0; i < order.size(); ++i) {
        std::string const& name = order[i];
        if (name == d.book.book || name == path.filename().string() ||
            name == path.stem().string() || name == d.book.path)
            return i;
    }
    return order.size();
}

std::string folded_case(std::string const& text) {
    gchar* const folded = g_utf8_casefold(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = folded ? folded : text;
    g_free(folded);
    return out;
}

void put_in_order(DictionaryList& list, std::vector<std::string> const& order) {
    struct Ranked {
        size_t place;
        std::string book;
        ShelfDictionary* d;
    };
    std::vector<Ranked> ranked;
    for (auto const& d : list)
        ranked.push_back({place_in_order(*d, order), folded_case(d->book.book), d.get()});
    std::stable_sort(ranked.begin(), ranked.end(), [](Ranked const& a, Ranked const& b) {
        if (a.place != b.place) return a.place < b.place;
        if (a.book != b.book) return a.book < b.book;
        if (a.d->book.book != b.d->book.book) return a.d->book.book < b.d->book.book;
        return a.d->book.path < b.d->book.path;
    });
    DictionaryList sorted;
    for (Ranked const& r : ranked)
        for (auto& d : list)
            if (d.get() == r.d) sorted.push_back(std::move(d));
    list = std::move(sorted);
}

// --- Taking in the disk ----------------------------------------------------

Status take_in(ShelfIndex& shelf, DictionaryList kept) {
    ShelfState& state = *shelf.state;
    shelf.problems.clear();
    std::vector<ShelfEntry> const found = find_dictionaries(state, shelf.problems);
    DictionaryList list(found.size());
    bool built = false;
    for (size_t i = 0; i < found.size(); ++i) {
        for (auto& k : kept)
            if (k && k->book.path == found[i].path && unchanged(*k)) list[i] = std::move(k);
        if (list[i]) continue;
        auto d = std::make_unique<ShelfDictionary>();
        if (Status s = open_files(found[i], *d); !status_ok(s)) {
            shelf.problems.push_back({path_of(*d, s.part), s.message});
            continue;
        }
        auto part = std::make_unique<ShelfPart>();
        if (load_part(state.cache_dir, d->book.path, d->source, *part))
            d->part = std::move(part);
        else
            built = true;
        list[i] = std::move(d);
    }
    std::vector<Status> results(list.size());
    build_missing(state, list, results);
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i] || status_ok(results[i])) continue;
        shelf.problems.push_back({path_of(*list[i], results[i].part), results[i].message});
        list[i].reset();
    }
    std::erase_if(list, [](auto const& d) { return !d; });
    if (built) prune_parts(state.cache_dir);
    put_in_order(list, state.options.order);
    shelf.books.clear();
    for (auto& d : list) {
        d->book.words = d->part->source.records;
        shelf.books.push_back(d->book);
    }
    state.dictionaries = std::move(list);
    if (state.dictionaries.empty())
        return {StatusCode::unreadable, Part::none, "no dictionary could be read"};
    return {};
}

// --- Reading through the index --------------------------------------------

// A record the part points at, read from the dictionary and checked to fold
// to `key`; false (with `problem` ok) when the part is wrong about it.
bool read_posting(ShelfState const& state, ShelfDictionary const& d, uint32_t position,
                  std::string_view key, bool key_is_prefix, IndexRecord& r, Status& problem) {
    problem = read_index_record(d.view(), position, true, 0, r);
    if (!status_ok(problem)) return false;
    SearchKeys keys;
    make_search_keys(state.folder, r.headword, keys);
    if (key_is_prefix)
        return std::string_view(keys.kept).starts_with(key) ||
               (!keys.dropped.empty() && std::string_view(keys.dropped).starts_with(key));
    return keys.kept == key || (!keys.dropped.empty() && keys.dropped == key);
}

struct Found {
    size_t book;
    IndexRecord record;
    std::string_view key; // in the part
};

// The records of one dictionary whose key is `key` (or starts with it),
// appended to `out`; false when the part turned out wrong. A prefix search
// stops once it has `most` headwords of this dictionary (0: all of them):
// its keys come in order, so those after cannot be among the first `most`
// of the whole shelf. The index is looked at (and `cut` set when it was cut
// short under its mapping, which would fault where it is read) before its
// first record is read: most dictionaries hold none of the key.
bool find_in(ShelfState const& state, size_t book, std::string_view key, bool prefix, size_t most,
             std::vector<Found>& out, Status& problem, bool& cut) {
    ShelfDictionary const& d = *state.dictionaries[book];
    size_t const before = out.size();
    std::set<std::string_view> headwords;
    bool looked = false;
    for (uint64_t k = part_lower_bound(*d.part, key); k < d.part->keys; ++k) {
        std::string_view found;
        uint32_t const *first, *last;
        if (!part_key(*d.part, k, found, first, last))
            return false; // the part does not hold together
        if (prefix ? !found.starts_with(key) : found != key) break;
        if (!looked && first < last) {
            looked = true;
            problem = check_still_whole(d.open.index_file, Part::index);
            cut = !status_ok(problem);
            if (cut) return false;
        }
        for (uint32_t const* p = first; p < last; ++p) {
            IndexRecord r;
            if (!read_posting(state, d, *p, found, false, r, problem)) {
                out.resize(before);
                return false;
            }
            out.push_back({book, r, found});
            if (most) headwords.insert(r.headword);
        }
        if (!prefix || (most && headwords.size() >= most)) break;
    }
    return true;
}

// find_in, with the part built anew from the index once when it was wrong.
Status find_in_book(ShelfState& state, size_t book, std::string_view key, bool prefix, size_t most,
                    std::vector<Found>& out) {
    ShelfDictionary& d = *state.dictionaries[book];
    Status problem;
    bool cut = false;
    if (find_in(state, book, key, prefix, most, out, problem, cut)) return {};
    if (cut) {
        problem.message = path_of(d, problem.part) + ": " + problem.message;
        return problem;
    }
    // The part was wrong about the index: built anew from the index, which
    // must be whole for that.
    if (Status s = check_still_whole(d.open.index_file, Part::index); !status_ok(s)) {
        s.message = path_of(d, s.part) + ": " + s.message;
        return s;
    }
    PartScratch scratch;
    if (Status s = rebuild_part(state, d, scratch); !status_ok(s)) {
        s.message = path_of(d, s.part) + ": " + s.message;
        return s;
    }
    if (find_in(state, book, key, prefix, most, out, problem, cut)) return {};
    if (status_ok(problem))
        problem = {StatusCode::damaged, Part::index, "the index changed while it was read"};
    problem.message = path_of(d, problem.part) + ": " + problem.message;
    return problem;
}

Status find_everywhere(ShelfState& state, std::string_view key, bool prefix,
                       std::vector<Found>& out, size_t most = 0) {
    for (size_t book = 0; book < state.dictionaries.size(); ++book)
        if (Status s = find_in_book(state, book, key, prefix, most, out); !status_ok(s)) return s;
    return {};
}

// --- Tiers -----------------------------------------------------------------

// The tier of a record found under the key of `word` (its whole key
// `key`); none when only the first longest_key bytes of their keys agree.
bool tier_of(KeyFolder const& folder, std::string_view headword, std::string_view word,
             std::string const& key, Tier& tier) {
    tier = headword == word                           ? Tier::exact
           : compare_lower_forms(headword, word) == 0 ? Tier::other_case
                                                      : Tier::search_key;
    if (tier != Tier::search_key || key.size() < longest_key) return true;
    SearchKeys whole;
    make_search_keys(folder, headword, whole, key.size() + 1);
    return whole.kept == key || whole.dropped == key;
}

void add_answer(Found const& f, Tier tier, std::string via, ShelfAnswers& answers) {
    ShelfAnswer& a = answers.entries.emplace_back();
    a.tier = tier;
    a.book = f.book;
    a.headword = f.record.headword;
    a.offset = f.record.offset;
    a.size = f.record.size;
    a.via = std::move(via);
}

// Whether two definitions of one size hold the same bytes, read a piece at
// a time from each.
Status same_definitions(DefinitionSource const& a, uint32_t a_offset, DefinitionSource const& b,
                        uint32_t b_offset, uint32_t size, bool& same) {
    std::string x, y;
    same = true;
    for (uint64_t done = 0; done < size && same; done += definition_piece) {
        size_t const n = static_cast<size_t>(std::min<uint64_t>(definition_piece, size - done));
        if (Status s = read_definition_piece(a, a_offset + done, n, x); !status_ok(s)) return s;
        if (Status s = read_definition_piece(b, b_offset + done, n, y); !status_ok(s)) return s;
        same = x == y;
    }
    return {};
}

// Definitions up to this size are read whole to be compared, kept in their
// answer to be shown, and also compared as a reader sees them, with the
// headword in place of each unescaped `~`: one copy of a dictionary writes
// "~" where another writes the headword out.
constexpr uint32_t expanded_comparison_limit = uint32_t{64} << 10;

// The stored definition of `a` (of at most expanded_comparison_limit
// bytes), read into the answer the first time it is needed.
Status read_stored(ShelfIndex const& shelf, ShelfAnswer& a) {
    if (a.stored_read) return {};
    DefinitionSource const& from = shelf.state->dictionaries[a.book]->open.data;
    a.stored.clear();
    a.stored.reserve(a.size);
    if (Status s = read_definition(from, a.offset, a.size,
                                   [&](std::string_view piece) {
                                       a.stored.append(piece);
                                       return true;
                                   });
        !status_ok(s))
        return s;
    a.stored_read = true;
    return {};
}

// The stored definition of `a` with each unescaped `~` replaced by its
// headword (a backslash keeps the character after it as it is).
std::string with_headword(ShelfAnswer const& a) {
    std::string out;
    std::string const& stored = a.stored;
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '\\' && i + 1 < stored.size()) {
            out.append(stored, i++, 2);
        } else if (stored[i] == '~') {
            out.append(a.headword);
        } else {
            out.push_back(stored[i]);
        }
    }
    return out;
}

// The expanded definition of `a` in `kept`, made the first time it is needed.
Status expanded_once(ShelfIndex const& shelf, ShelfAnswer& a, std::optional<std::string>& kept) {
    if (kept) return {};
    if (Status s = read_stored(shelf, a); !status_ok(s)) return s;
    kept = with_headword(a);
    return {};
}

// Whether `a` is a copy of `k` (same book name and headword): the same
// bytes, or, for definitions of modest size, the same once `~` is expanded
// (each expansion made once, in `k_expanded` and `a_expanded`).
Status same_entry(ShelfIndex const& shelf, ShelfAnswer& k, ShelfAnswer& a,
                  std::optional<std::string>& k_expanded, std::optional<std::string>& a_expanded,
                  bool& same) {
    same = false;
    bool const modest = k.size <= expanded_comparison_limit && a.size <= expanded_comparison_limit;
    if (k.size == a.size && !modest) {
        DefinitionSource const& ks = shelf.state->dictionaries[k.book]->open.data;
        DefinitionSource const& as = shelf.state->dictionaries[a.book]->open.data;
        return same_definitions(ks, k.offset, as, a.offset, a.size, same);
    }
    if (!modest) return {};
    if (Status s = read_stored(shelf, k); !status_ok(s)) return s;
    if (Status s = read_stored(shelf, a); !status_ok(s)) return s;
    if (k.stored == a.stored) {
        same = true;
        return {};
    }
    if (Status s = expanded_once(shelf, k, k_expanded); !status_ok(s)) return s;
    if (Status s = expanded_once(shelf, a, a_expanded); !status_ok(s)) return s;
    same = *a_expanded == *k_expanded;
    return {};
}

// Entries identical in headword and definition under one book name (as a
// reader sees them): the first stays. Only entries alike in book and
// headword are read.
Status leave_out_copies(ShelfIndex const& shelf, ShelfAnswers& answers) {
    std::vector<ShelfAnswer> kept;
    std::vector<std::optional<std::string>> expanded; // of each kept entry, once needed
    std::multimap<std::pair<std::string_view, std::string_view>, size_t> seen;
    for (ShelfAnswer& a : answers.entries) {
        auto const key = std::pair{std::string_view(shelf.books[a.book].book), a.headword};
        bool copy = false;
        std::optional<std::string> a_expanded;
        auto const [from, to] = seen.equal_range(key);
        for (auto it = from; it != to && !copy; ++it)
            if (Status s =
                    same_entry(shelf, kept[it->second], a, expanded[it->second], a_expanded, copy);
                !status_ok(s))
                return s;
        if (copy) {
            ++answers.copies_left_out;
            continue;
        }
        expanded.push_back(std::move(a_expanded));
        seen.emplace(key, kept.size());
        kept.push_back(std::move(a));
    }
    answers.entries = std::move(kept);
    return {};
}

// The first three tiers, from the records that share the word's key.
Status key_tiers(ShelfState& state, std::string_view word, LookupFlags const& flags,
                 ShelfAnswers& answers) {
    std::string const key = search_key(state.folder, word);
    std::vector<Found> found;
    if (Status s = find_everywhere(
            state, std::string_view(key).substr(0, std::min(key.size(), longest_key)), false,
            found);
        !status_ok(s))
        return s;
    for (Tier const tier : {Tier::exact, Tier::other_case, Tier::search_key}) {
        if (!flags.all_tiers && !answers.entries.empty()) break;
        if (flags.exact_only && tier != Tier::exact) break;
        for (Found const& f : found) {
            Tier t;
            if (tier_of(state.folder, f.record.headword, word, key, t) && t == tier)
                add_answer(f, tier, {}, answers);
        }
    }
    return {};
}

Status word_form_tier(ShelfState& state, std::string_view word, ShelfAnswers& answers) {
    if (state.options.hunspell_dir.empty()) return {};
    if (!state.forms)
        state.forms = std::make_unique<WordForms>(open_word_forms(state.options.hunspell_dir));
    std::set<std::pair<size_t, size_t>> taken; // (book, record position)
    for (std::string const& stem : word_stems(*state.forms, word)) {
        std::string const key = search_key(state.folder, stem);
        std::vector<Found> found;
        if (Status s = find_everywhere(
                state, std::string_view(key).substr(0, std::min(key.size(), longest_key)), false,
                found);
            !status_ok(s))
            return s;
        for (Found const& f : found) {
            Tier t;
            if (tier_of(state.folder, f.record.headword, stem, key, t) &&
                taken.insert({f.book, f.record.start}).second)
                add_answer(f, Tier::word_form, stem, answers);
        }
    }
    return {};
}
} // namespace

Status shelf_definition(ShelfIndex const& shelf, ShelfAnswer const& answer,
                        std::function<bool(std::string_view)> const& take) {
    if (!shelf.state || answer.book >= shelf.state->dictionaries.size())
        return {StatusCode::failed, Part::none, "no such answer on this shelf"};
    ShelfDictionary const& d = *shelf.state->dictionaries[answer.book];
    if (answer.stored_read) {
        std::string_view rest = answer.stored;
        while (!rest.empty()) {
            size_t const n = std::min(rest.size(), definition_piece);
            if (!take(rest.substr(0, n))) break;
            rest.remove_prefix(n);
        }
        return {};
    }
    Status s = read_definition(d.open.data, answer.offset, answer.size, take);
    if (!status_ok(s)) s.message = path_of(d, s.part) + ": " + s.message;
    return s;
}

std::string default_shelf_cache_dir(char const* xdg_cache_home, char const* home) {
    return under_home(xdg_cache_home, home, "/.cache", "/lexaloom/shelf");
}

std::string default_order_file(char const* xdg_config_home, char const* home) {
    return under_home(xdg_config_home, home, "/.config", "/lexaloom/order");
}

std::vector<std::string> read_order_file(std::string const& path) {
    std::vector<std::string> names;
    if (path.empty()) return names;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t const start = line.find_first_not_of(" \t");
        if (start == line.npos || line[start] == '#') continue;
        names.push_back(line.substr(start));
    }
    return names;
}

Status open_shelf(std::vector<std::string> const& paths, ShelfOptions const& options,
                  ShelfIndex& shelf) {
    shelf = ShelfIndex();
    shelf.state = std::make_unique<ShelfState>();
    ShelfState& state = *shelf.state;
    state.paths = paths;
    state.options = options;
    if (options.use_cache && usable_cache_dir(options.cache_dir))
        state.cache_dir = options.cache_dir;
    state.folder = make_key_folder();
    return take_in(shelf, {});
}

Status update_shelf(ShelfIndex& shelf) {
    if (!shelf.state) return {StatusCode::failed, Part::none, "the shelf is not open"};
    return take_in(shelf, std::move(shelf.state->dictionaries));
}

size_t mapped_resident_bytes() {
    // One short line to read.
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    size_t size = 0, resident = 0, shared = 0;
    int const got = std::fscanf(f, "%zu %zu %zu", &size, &resident, &shared);
    std::fclose(f);
    return got == 3 ? shared * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

void bound_shelf_pages(ShelfState const& state) {
    size_t const kept = state.options.resident_pages_kept;
    if (kept == 0 || mapped_resident_bytes() <= kept) return;
    for (auto const& d : state.dictionaries) {
        for (MappedFile const* f : {&d->open.index_file, &d->open.info_file})
            if (f->data) (void)madvise(f->data, f->size, MADV_DONTNEED);
        if (d->part) give_back_pages(*d->part);
    }
}

namespace {
Status look_up(ShelfIndex& shelf, std::string_view word, LookupFlags const& flags,
               ShelfAnswers& answers) {
    answers = {};
    if (!shelf.state) return {StatusCode::failed, Part::none, "the shelf is not open"};
    if (!g_utf8_validate(word.data(), static_cast<gssize>(word.size()), nullptr))
        return {StatusCode::failed, Part::none, "the word is not valid UTF-8"};
    ShelfState& state = *shelf.state;
    if (Status s = key_tiers(state, word, flags, answers); !status_ok(s)) return s;
    if (!flags.exact_only && (flags.all_tiers || answers.entries.empty()))
        if (Status s = word_form_tier(state, word, answers); !status_ok(s)) return s;
    if (flags.no_copies)
        if (Status s = leave_out_copies(shelf, answers); !status_ok(s)) return s;
    if (!flags.exact_only && flags.suggestions && (flags.all_tiers || answers.entries.empty()))
        return shelf_suggest(shelf, word, shelf_suggestions, answers.suggestions);
    return {};
}

Status prefix_of_shelf(ShelfIndex& shelf, std::string_view text, size_t limit,
                       std::vector<ShelfHeadword>& out, size_t per_book) {
    out.clear();
    if (!shelf.state) return {StatusCode::failed, Part::none, "the shelf is not open"};
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return {StatusCode::failed, Part::none, "the text is not valid UTF-8"};
    ShelfState& state = *shelf.state;
    std::string const key = search_key(state.folder, text);
    std::vector<Found> found;
    // Keys are kept to their first longest_key bytes: a longer text is
    // matched against whole keys below, after every record was taken.
    size_t const most = key.size() < longest_key ? per_book : 0;
    if (Status s = find_everywhere(
            state, std::string_view(key).substr(0, std::min(key.size(), longest_key)), true, found,
            most);
        !status_ok(s))
        return s;
    if (key.size() >= longest_key)
        std::erase_if(found, [&](Found const& f) {
            SearchKeys whole;
            make_search_keys(state.folder, f.record.headword, whole, key.size());
            return whole.kept != key && whole.dropped != key;
        });
    std::stable_sort(found.begin(), found.end(), [](Found const& a, Found const& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.book < b.book;
    });
    std::set<std::pair<size_t, std::string_view>> shown;
    for (Found const& f : found) {
        if (limit && out.size() >= limit) break;
        if (shown.insert({f.book, f.record.headword}).second)
            out.push_back({f.book, f.record.headword});
    }
    return {};
}
} // namespace

Status shelf_look_up(ShelfIndex& shelf, std::string_view word, LookupFlags const& flags,
                     ShelfAnswers& answers) {
    Status const s = look_up(shelf, word, flags, answers);
    if (shelf.state) bound_shelf_pages(*shelf.state);
    return s;
}

Status shelf_prefix(ShelfIndex& shelf, std::string_view text, size_t limit,
                    std::vector<ShelfHeadword>& out, size_t per_book) {
    Status const s = prefix_of_shelf(shelf, text, limit, out, per_book);
    if (shelf.state) bound_shelf_pages(*shelf.state);
    return s;
}

std::string describe_shelf_index(ShelfIndex& shelf) {
    std::vector<std::string> lines;
    if (!shelf.state) return {};
    for (auto const& d : shelf.state->dictionaries)
        for (uint64_t k = 0; k < d->part->keys; ++k) {
            std::string_view key;
            uint32_t const *first, *last;
            if (!part_key(*d->part, k, key, first, last)) {
                lines.push_back("(damaged part) " + d->book.path);
                break;
            }
            for (uint32_t const* p = first; p < last; ++p)
                lines.push_back(std::string(key) + "\t" + d->book.path + "\t" + std::to_string(*p));
        }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (std::string const& line : lines) text += line + "\n";
    return text;
}
