// SPDX-License-Identifier: MIT
#include "dict_lookup.h"

#include <cstring>
#include <glib.h>
#include <map>

#include "dict_format.h"
#include "headword_order.h"

namespace {
// Below this many bytes, the search reads records one after the other.
constexpr size_t linear_window = 4096;
// Records after a candidate zero byte that must chain for it to end a
// headword; each one that does makes a false start about 2^32 times rarer.
// A record the same, byte for byte, as the one before it does not count: a
// run of identical records (a headword repeated with empty definitions, or
// empty headwords) is periodic, and read out of step it chains just as well,
// until the run ends.
constexpr int chain_links = 2;

Lookup damage(std::string message) {
    return {ReadStatus::damaged, DictPart::index, std::move(message), 0};
}

struct Tail {
    uint32_t offset, size;
};

Tail tail_after(IndexView v, size_t zero) {
    return {get_be32(v.idx.data() + zero + 1), get_be32(v.idx.data() + zero + 5)};
}

bool tail_fits(IndexView v, size_t zero) {
    return zero + smallest_record <= v.idx.size();
}

// Whether the zero byte at `zero` ends a headword: the records after it
// chain on from its tail (or it is the last, and its definition ends the data).
bool ends_headword(IndexView v, size_t zero) {
    int links = 0;
    // The record just read; of the candidate's own record only the tail is
    // known, so the first that follows is compared by its tail.
    std::string_view previous;
    for (;;) {
        if (!tail_fits(v, zero)) return false;
        Tail const t = tail_after(v, zero);
        uint64_t const end = uint64_t{t.offset} + t.size;
        if (end > v.dict.size()) return false;
        size_t const next = zero + smallest_record;
        if (next == v.idx.size()) return end == v.dict.size();
        if (links == chain_links) return true;
        auto const* z =
            static_cast<char const*>(std::memchr(v.idx.data() + next, 0, v.idx.size() - next));
        if (!z) return false;
        size_t const next_zero = static_cast<size_t>(z - v.idx.data());
        if (!tail_fits(v, next_zero) || get_be32(v.idx.data() + next_zero + 1) != end) return false;
        std::string_view const record = v.idx.substr(next, next_zero + smallest_record - next);
        bool const same = previous.empty() ? v.idx.substr(zero + 1, record_tail_size) ==
                                                 v.idx.substr(next_zero + 1, record_tail_size)
                                           : record == previous;
        if (!same) ++links;
        previous = record;
        zero = next_zero;
    }
}

// The first record that starts at or after `from`.
Lookup start_at_or_after(IndexView v, size_t from) {
    if (from == 0) return {ReadStatus::ok, DictPart::index, {}, 0};
    // A record starting at `from` or later ends its headword at from - 9 or later.
    size_t p = from > smallest_record ? from - smallest_record : 0;
    while (p < v.idx.size()) {
        auto const* z =
            static_cast<char const*>(std::memchr(v.idx.data() + p, 0, v.idx.size() - p));
        if (!z) break;
        size_t const zero = static_cast<size_t>(z - v.idx.data());
        if (ends_headword(v, zero))
            return {ReadStatus::ok, DictPart::index, {}, zero + smallest_record};
        p = zero + 1;
    }
    if (from >= v.idx.size()) return {ReadStatus::ok, DictPart::index, {}, v.idx.size()};
    return damage("no record can be found after byte " + std::to_string(from));
}

// Whether the record's headword comes before `word` (or `lowered`, its
// lower-case form, when the match ignores case). Headwords read from the
// index are followed by their zero byte, as the comparison needs.
bool comes_before(std::string_view headword, std::string const& word, std::string const& lowered,
                  Match how) {
    if (how == Match::exact) return compare_headwords(headword.data(), word.c_str()) < 0;
    return headword_lower_form(headword) < lowered;
}
} // namespace

Lookup read_record(IndexView v, size_t position, LookupRecord& out) {
    if (position >= v.idx.size()) return damage("no record at byte " + std::to_string(position));
    auto const* z =
        static_cast<char const*>(std::memchr(v.idx.data() + position, 0, v.idx.size() - position));
    size_t const zero = z ? static_cast<size_t>(z - v.idx.data()) : v.idx.size();
    std::string const where = "the record at byte " + std::to_string(position);
    if (!z || !tail_fits(v, zero)) return damage(where + " is cut short");
    out.headword = v.idx.substr(position, zero - position);
    if (!g_utf8_validate_len(out.headword.data(), out.headword.size(), nullptr))
        return damage(where + ": the headword is not valid UTF-8");
    Tail const t = tail_after(v, zero);
    out.offset = t.offset;
    out.size = t.size;
    out.next = zero + smallest_record;
    if (uint64_t{t.offset} + t.size > v.dict.size())
        return damage(where + " (" + std::string(out.headword) +
                      "): the definition runs past the end of the data file");
    return {ReadStatus::ok, DictPart::index, {}, position};
}

Lookup check_index_ends(IndexView v) {
    if (v.idx.empty()) {
        if (!v.dict.empty())
            return {ReadStatus::damaged, DictPart::data,
                    "the index is empty but the data file holds " + std::to_string(v.dict.size()) +
                        " bytes",
                    0};
        return {};
    }
    LookupRecord first;
    if (Lookup r = read_record(v, 0, first); r.status != ReadStatus::ok) return r;
    if (first.offset != 0)
        return damage("the first record's offset is " + std::to_string(first.offset) +
                      ", expected 0");
    // Reading the first record proved the index holds at least one.
    size_t const last_zero = v.idx.size() - smallest_record;
    if (v.idx[last_zero] != '\0') return damage("the last record is cut short");
    Tail const t = tail_after(v, last_zero);
    if (uint64_t{t.offset} + t.size != v.dict.size())
        return {ReadStatus::damaged, DictPart::data,
                "the definitions take " + std::to_string(uint64_t{t.offset} + t.size) +
                    " bytes but the data file holds " + std::to_string(v.dict.size()),
                0};
    return {};
}

Lookup find_first(IndexView v, std::string_view word_view, Match how) {
    std::string const word(word_view);
    std::string const lowered =
        how == Match::ignoring_case ? headword_lower_form(word) : std::string();
    // Every record starting before `low` comes before the word; every
    // record starting at `high` or later does not.
    size_t low = 0, high = v.idx.size();
    while (high - low > linear_window) {
        size_t const mid = low + (high - low) / 2;
        Lookup const start = start_at_or_after(v, mid);
        if (start.status != ReadStatus::ok) return start;
        if (start.position >= high) {
            high = mid;
            continue;
        }
        LookupRecord r;
        if (Lookup const read = read_record(v, start.position, r); read.status != ReadStatus::ok)
            return read;
        if (comes_before(r.headword, word, lowered, how))
            low = start.position + 1;
        else
            high = start.position;
    }
    Lookup start = start_at_or_after(v, low);
    if (start.status != ReadStatus::ok) return start;
    while (start.position < v.idx.size()) {
        LookupRecord r;
        if (Lookup const read = read_record(v, start.position, r); read.status != ReadStatus::ok)
            return read;
        if (!comes_before(r.headword, word, lowered, how)) break;
        start.position = r.next;
    }
    return start;
}

Lookup read_next_record(IndexView v, LookupRecord const& previous, LookupRecord& out) {
    if (Lookup r = read_record(v, previous.next, out); r.status != ReadStatus::ok) return r;
    std::string const where = "the record at byte " + std::to_string(previous.next) + " (" +
                              std::string(out.headword) + ")";
    if (out.offset != uint64_t{previous.offset} + previous.size)
        return damage(where + ": offset " + std::to_string(out.offset) + ", expected " +
                      std::to_string(uint64_t{previous.offset} + previous.size));
    if (compare_headwords(previous.headword.data(), out.headword.data()) > 0)
        return damage(where + ": out of order after \"" + std::string(previous.headword) + "\"");
    return {ReadStatus::ok, DictPart::index, {}, previous.next};
}

ReadResult check_info_for_lookup(std::string_view ifo, size_t index_size) {
    constexpr size_t most_digits = 19; // every number of that many digits fits 64 bits
    std::map<std::string, std::string> keys;
    std::string problem;
    if (!parse_info(ifo, keys, problem)) return {ReadStatus::damaged, DictPart::info, problem};
    if (ReadResult r = check_info_values(keys, index_size); r.status != ReadStatus::ok) return r;
    std::string const count = info_value(keys, ifo_key_wordcount);
    if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos ||
        count.size() > most_digits || std::stoull(count) > index_size / smallest_record ||
        (std::stoull(count) == 0) != (index_size == 0))
        return {ReadStatus::damaged, DictPart::info,
                std::string(ifo_key_wordcount) + "=" + count + " does not fit an index of " +
                    std::to_string(index_size) + " bytes"};
    return {};
}
