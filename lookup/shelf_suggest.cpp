// SPDX-License-Identifier: MIT
// Suggestions over the whole shelf. Each part holds its keys in byte order,
// so keys sharing a prefix lie side by side: the walk keeps one row of edit
// distances per character of the key in hand, reuses the rows of the prefix
// it shares with the key before, and once a prefix is more than two edits
// from every prefix of the word, jumps past every key that starts with it
// (a binary search). Keys longer than the word by three characters are
// never reached, so only the first characters of a key are ever decoded.
// Most stems are held by many dictionaries of a shelf: whether one is
// within reach is worked out once per request and remembered, so each
// further part that holds it costs a hash. The parts are shared out among
// the cores, each thread with rows and a memo of its own.
#include <algorithm>
#include <atomic>
#include <glib.h>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "shelf_state.h"

namespace {
constexpr int far = shelf_suggestion_edits + 1;
// Headwords read per key to choose the form to show.
constexpr size_t forms_read_per_key = 16;

// The character at `text[at]` and its length; a byte that is not UTF-8
// stands for itself (as U+DC00 + the byte), one byte long.
char32_t next_code_point(std::string_view text, size_t at, size_t& length) {
    auto const byte = static_cast<unsigned char>(text[at]);
    length = 1;
    if (byte < 0x80) return byte;
    // Two bytes (Cyrillic, Greek, Latin with marks): what GLib gives, without the call.
    if (byte >= 0xC2 && byte <= 0xDF && at + 1 < text.size()) {
        auto const next = static_cast<unsigned char>(text[at + 1]);
        if ((next & 0xC0) == 0x80) {
            length = 2;
            return (char32_t{byte} & 0x1F) << 6 | (char32_t{next} & 0x3F);
        }
    }
    gunichar const c =
        g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return 0xDC00 + byte;
    length = static_cast<size_t>(g_utf8_skip[byte]);
    return c;
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (size_t i = 0, length = 0; i < text.size(); i += length)
        out.push_back(next_code_point(text, i, length));
    return out;
}

// The rows of edit distances of the key in hand, one per character of it:
// row d holds the distances of its first d characters to each prefix of the
// word. Keys longer than the word by more than the edits allowed are never
// reached, so the rows are allocated once.
struct Walk {
    std::vector<char32_t> word;
    size_t width = 0;             // word.size() + 1
    std::vector<char32_t> prefix; // of the key in hand
    std::vector<size_t> ends;     // where each character of it ends, in bytes
    std::string_view bytes;       // the prefix, in the text it was last taken from
    std::vector<int> rows;        // (word.size() + far + 1) rows of `width`
};

// The row for `prefix` extended by `c`; its smallest value. Only the cells
// within two of the diagonal can hold two edits or fewer, so only they are
// computed; the others keep the value `far` they were given at the start.
int push_row(Walk& w, char32_t c) {
    size_t const d = w.prefix.size() + 1; // the row's depth
    w.prefix.push_back(c);
    int const* const up = w.rows.data() + (d - 1) * w.width;
    int* const row = w.rows.data() + d * w.width;
    int const* const two_up = d > 1 ? w.rows.data() + (d - 2) * w.width : nullptr;
    char32_t const before = d > 1 ? w.prefix[d - 2] : 0;
    auto const band = static_cast<size_t>(shelf_suggestion_edits);
    int least = far;
    if (d <= band) least = row[0] = static_cast<int>(d);
    size_t const last = std::min(w.width - 1, d + band);
    for (size_t j = d > band ? d - band : 1; j <= last; ++j) {
        int v = std::min({up[j] + 1, row[j - 1] + 1, up[j - 1] + (w.word[j - 1] != c)});
        if (two_up && j > 1 && c == w.word[j - 2] && before == w.word[j - 1])
            v = std::min(v, two_up[j - 2] + 1);
        row[j] = std::min(v, far);
        least = std::min(least, row[j]);
    }
    return least;
}

// The first key at or after `k` that does not start with `prefix`.
uint64_t skip_prefix(ShelfPart const& part, uint64_t k, std::string_view prefix) {
    std::string beyond(prefix);
    while (!beyond.empty() && static_cast<unsigned char>(beyond.back()) == 0xFF) beyond.pop_back();
    if (beyond.empty()) return part.keys;
    beyond.back() = static_cast<char>(static_cast<unsigned char>(beyond.back()) + 1);
    return std::max(k + 1, part_lower_bound(part, beyond, k + 1));
}

// Extends the rows from the key in hand to `key`, keeping those of the
// characters they share: false when a prefix of `key` is out of reach, and
// `dead_end` is then where the shortest such prefix ends.
bool extend(Walk& w, std::string_view key, size_t& dead_end) {
    size_t same = 0;
    size_t const shared = std::min(key.size(), w.bytes.size());
    while (same < shared && key[same] == w.bytes[same]) ++same;
    size_t keep = 0;
    while (keep < w.ends.size() && w.ends[keep] <= same) ++keep;
    w.prefix.resize(keep);
    w.ends.resize(keep);
    w.bytes = key.substr(0, keep ? w.ends[keep - 1] : 0);
    size_t at = w.bytes.size();
    while (at < key.size()) {
        size_t length = 0;
        char32_t const c = next_code_point(key, at, length);
        at += length;
        w.ends.push_back(at);
        w.bytes = key.substr(0, at);
        // A prefix longer than the word by more than the edits allowed is
        // out of reach, whatever its row says.
        if (push_row(w, c) >= far || w.prefix.size() > w.word.size() + shelf_suggestion_edits) {
            dead_end = at;
            // Only rows within reach are kept, so that the next text that
            // shares this prefix is found out of reach where it is.
            w.prefix.pop_back();
            w.ends.pop_back();
            w.bytes = key.substr(0, w.ends.empty() ? 0 : w.ends.back());
            return false;
        }
    }
    return true;
}

// Whether each stem met in this request is within reach, remembered: a
// stem of up to seven bytes (three letters of Latin, Cyrillic, Greek...)
// packed with its length into one word, in a table with open addressing.
struct StemMemo {
    std::vector<uint64_t> stems = std::vector<uint64_t>(size_t{1} << 14); // 0: free
    std::vector<bool> alive = std::vector<bool>(size_t{1} << 14);
    size_t used = 0;
};

uint64_t packed(std::string_view stem) {
    uint64_t p = stem.size();
    for (char const c : stem) p = p << 8 | static_cast<unsigned char>(c);
    return p;
}

size_t slot_of(StemMemo const& m, uint64_t stem) {
    size_t const mask = m.stems.size() - 1;
    for (size_t i = (stem * 0x9E3779B97F4A7C15ull) >> 40 & mask;; i = (i + 1) & mask)
        if (m.stems[i] == 0 || m.stems[i] == stem) return i;
}

// Doubles the table once it is half full, so that probes stay short.
void grow(StemMemo& m) {
    StemMemo bigger;
    bigger.stems.assign(m.stems.size() * 2, 0);
    bigger.alive.assign(m.stems.size() * 2, false);
    for (size_t i = 0; i < m.stems.size(); ++i)
        if (m.stems[i]) {
            size_t const at = slot_of(bigger, m.stems[i]);
            bigger.stems[at] = m.stems[i];
            bigger.alive[at] = m.alive[i];
        }
    bigger.used = m.used;
    m = std::move(bigger);
}

// Whether every prefix of `stem` is within reach; worked out once per stem.
bool stem_alive(Walk& w, StemMemo& m, std::string_view stem) {
    size_t dead_end = 0;
    if (stem.size() > 7) return extend(w, stem, dead_end);
    uint64_t const p = packed(stem);
    size_t const at = slot_of(m, p);
    if (m.stems[at] == p) return m.alive[at];
    bool const alive = extend(w, stem, dead_end);
    m.stems[at] = p;
    m.alive[at] = alive;
    if (++m.used * 2 > m.stems.size()) grow(m);
    return alive;
}

struct Near {
    int edits = far;
    std::vector<size_t> books;
};

// The keys [k, end) of one part within reach of the word, into `near`.
void walk_keys(Walk& w, ShelfPart const& part, uint64_t k, uint64_t end, size_t book,
               std::map<std::string, Near>& near) {
    while (k < end) {
        std::string_view key;
        uint32_t const *first, *last;
        if (!part_key(part, k, key, first, last)) return;
        size_t dead_end = 0;
        if (!extend(w, key, dead_end)) {
            k = std::min(end, skip_prefix(part, k, key.substr(0, dead_end)));
            continue;
        }
        int const edits = w.rows[w.prefix.size() * w.width + w.word.size()];
        if (edits > 0 && edits < far) {
            Near& n = near[std::string(key)];
            n.edits = edits;
            if (n.books.empty() || n.books.back() != book) n.books.push_back(book);
        }
        ++k;
    }
}

// Every key of one part within reach of the word, into `near`: the stems
// first, and only the keys under the stems within reach.
void walk_part(Walk& w, StemMemo& memo, ShelfPart const& part, size_t book,
               std::map<std::string, Near>& near) {
    for (uint64_t s = 0; s < part.stems; ++s) {
        std::string_view stem;
        uint64_t first = 0, last = 0;
        if (!part_stem(part, s, stem, first, last)) return;
        if (stem_alive(w, memo, stem)) walk_keys(w, part, first, last, book, near);
    }
}

// Parts walked per thread, at the least: fewer are not worth a thread.
constexpr size_t parts_per_thread = 8;

// Every key of the shelf within reach of the word, with the books that hold
// it (in book order). The parts are shared out among the machine's cores,
// each walking with rows and a memo of its own.
std::map<std::string, Near> walk_shelf(ShelfState const& state, Walk const& start) {
    size_t const books = state.dictionaries.size();
    unsigned threads =
        state.options.threads ? state.options.threads : std::thread::hardware_concurrency();
    threads = static_cast<unsigned>(
        std::clamp<size_t>(books / parts_per_thread, 1, std::max(1u, threads)));
    std::vector<std::map<std::string, Near>> found(threads);
    std::atomic<size_t> next{0};
    auto work = [&](unsigned t) {
        Walk w = start;
        StemMemo memo;
        for (size_t book; (book = next++) < books;) {
            ShelfPart const& part = *state.dictionaries[book]->part;
            walk_part(w, memo, part, book, found[t]);
            if (state.options.give_back_walked_pages) give_back_pages(part);
        }
    };
    std::vector<std::thread> helpers;
    // A thread the system will not start leaves its share to the others.
    try {
        for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work, t);
    } catch (std::system_error const&) {
    }
    work(0);
    for (std::thread& t : helpers) t.join();
    std::map<std::string, Near> near = std::move(found[0]);
    for (unsigned t = 1; t < threads; ++t)
        for (auto& [key, n] : found[t]) {
            Near& into = near[key];
            into.edits = n.edits;
            into.books.insert(into.books.end(), n.books.begin(), n.books.end());
        }
    for (auto& [key, n] : near) std::sort(n.books.begin(), n.books.end());
    return near;
}

// The headword most books hold for `key`: the form to show.
std::string form_to_show(ShelfState const& state, std::string const& key,
                         std::vector<size_t> const& books) {
    std::map<std::string_view, size_t> counts;
    for (size_t const book : books) {
        ShelfDictionary const& d = *state.dictionaries[book];
        if (!status_ok(check_still_whole(d.open.index_file, Part::index))) continue;
        uint64_t const k = part_lower_bound(*d.part, key);
        std::string_view found;
        uint32_t const *first, *last;
        if (!part_key(*d.part, k, found, first, last) || found != key) continue;
        std::set<std::string_view> in_book;
        for (uint32_t const* p = first; p < last && p < first + forms_read_per_key; ++p) {
            IndexRecord r;
            if (status_ok(read_index_record(d.view(), *p, true, 0, r)) &&
                in_book.insert(r.headword).second)
                ++counts[r.headword];
        }
    }
    std::string_view best;
    size_t most = 0;
    for (auto const& [form, count] : counts)
        if (count > most || (count == most && form < best)) {
            best = form;
            most = count;
        }
    return best.empty() ? key : std::string(best);
}
} // namespace

Status shelf_suggest(ShelfIndex& shelf, std::string_view word, size_t limit,
                     std::vector<ShelfSuggestion>& out) {
    out.clear();
    if (!shelf.state) return {StatusCode::failed, Part::none, "the shelf is not open"};
    if (!g_utf8_validate(word.data(), static_cast<gssize>(word.size()), nullptr))
        return {StatusCode::failed, Part::none, "the word is not valid UTF-8"};
    ShelfState const& state = *shelf.state;
    Walk w;
    w.word = code_points(search_key(state.folder, word));
    if (w.word.empty() || w.word.size() > longest_suggested_word) return {};
    w.width = w.word.size() + 1;
    w.rows.assign((w.word.size() + far + 2) * w.width, far);
    for (size_t j = 0; j < w.width; ++j) w.rows[j] = static_cast<int>(j);
    std::map<std::string, Near> near = walk_shelf(state, w);
    std::vector<std::pair<std::string const*, Near const*>> ranked;
    for (auto const& [key, n] : near) ranked.push_back({&key, &n});
    std::stable_sort(ranked.begin(), ranked.end(), [](auto const& a, auto const& b) {
        if (a.second->edits != b.second->edits) return a.second->edits < b.second->edits;
        return a.second->books.size() > b.second->books.size();
    });
    for (auto const& [key, n] : ranked) {
        if (out.size() >= limit) break;
        out.push_back({form_to_show(state, *key, n->books), n->edits, n->books.size()});
    }
    bound_shelf_pages(state);
    return {};
}
