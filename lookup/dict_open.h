// SPDX-License-Identifier: MIT
// A dictionary opened once and asked many times: the room's entry points for
// lexaloom-dump, an interactive reader and a server alike.
//
// Opening maps the information file and the index, opens the data file, and
// makes sure the three are of one generation: the converter replaces them
// under a lock on their directory, which opening takes too (shared, briefly),
// and each path is checked to still name the file opened. The information
// file's values are checked against the index, and the table of record
// positions is read from the cache or built in one pass over the index that
// also checks its order. From then on the files read are those opened, even
// if the converter puts new ones in their place: a request never mixes two
// versions.
//
// Requests take the dictionary as const and keep no state between calls and
// no state of the process, so two may run side by side on one dictionary.
// They hand records and definitions to the caller's callbacks as they are
// read (a definition in pieces of at most definition_piece bytes, read with
// pread), so memory stays bounded whatever the dictionary holds, and a file
// cut short under the reader ends the request with a status, not a fault.
// Nothing here prints or exits.
//
//     OpenDictionary d;
//     Status s = open_dictionary("dir/en-ru.ifo", {cache_dir}, d);
//     uint64_t found = 0;
//     if (status_ok(s))
//         s = with_fresh_table(d, [&] {
//             return look_up_word(d, "house", false, [&](IndexRecord const& r) {
//                 show_headword(r.headword);
//                 return status_ok(read_definition(d.data, r.offset, r.size, show_piece));
//             }, found);
//         });
//     // s not ok: message about dictionary_path(d, s.part); found == 0: no entry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dict_lookup.h"
#include "dict_reader.h"
#include "dict_suggest.h"
#include "status.h"

struct OpenSettings {
    std::string cache_dir; // where tables are kept between runs; empty for none
    bool table = true;     // false: only reading everything through (no lookups)
};

// Where tables are kept by default, from the values of XDG_CACHE_HOME and
// HOME (either may be null); empty when neither is an absolute path.
std::string default_table_cache_dir(char const* xdg_cache_home, char const* home);

// Below this size the pass over an index costs less than reading a table.
inline constexpr size_t smallest_cached_index = size_t{1} << 20;

struct OpenDictionary {
    std::string paths[3]; // by file_slot
    MappedFile info_file, index_file;
    DefinitionSource data; // its descriptor owned here
    std::map<std::string, std::string> info;
    std::string book; // bookname, or the information file's name without ".ifo"
    RecordTable table;
    bool table_from_cache = false;
    OpenSettings settings;
    OpenDictionary() = default;
    OpenDictionary(OpenDictionary const&) = delete;
    OpenDictionary& operator=(OpenDictionary const&) = delete;
    ~OpenDictionary();
    IndexView view() const { return {index_file.view(), data.size}; }
};

// Opens the dictionary whose information file is `ifo_path`. A status with
// the file concerned (dictionary_path names it) when a file is missing, not
// a regular file, or damaged, or when the three do not belong together.
[[nodiscard]] Status open_dictionary(std::string const& ifo_path, OpenSettings const& settings,
                                     OpenDictionary& d);

// The path of one of the three files (`part` as a status gives it).
std::string const& dictionary_path(OpenDictionary const& d, Part part);

// Builds the table anew from the index (after a saved one was stale), and
// saves it. Not to be called while another request runs on `d`.
[[nodiscard]] Status rebuild_table(OpenDictionary& d);

// Runs `ask` (a request returning a Status); when it says the table from the
// cache is stale, builds the table anew and asks once more. A stale table
// that was just built means the index changed under the reader: damaged.
template <class Ask> Status with_fresh_table(OpenDictionary& d, Ask&& ask) {
    Status s = ask();
    if (s.code == StatusCode::stale && d.table_from_cache) {
        if (Status r = rebuild_table(d); !status_ok(r)) return r;
        s = ask();
    }
    if (s.code == StatusCode::stale)
        return {StatusCode::damaged, Part::index, "the index changed while it was read"};
    return s;
}

// What a request hands over: a record (false stops the request, with ok),
// or a headword alone.
using RecordTake = std::function<bool(IndexRecord const&)>;
using HeadwordTake = std::function<bool(std::string_view)>;

// The records whose headword is `word`, in index order, then (unless
// `exact`) those whose headword is `word` in another case. `found` counts
// the records taken. `word` must be valid UTF-8.
[[nodiscard]] Status look_up_word(OpenDictionary const& d, std::string_view word, bool exact,
                                  RecordTake const& take, uint64_t& found);

// Each headword that starts with `text` in any case, once, in index order.
[[nodiscard]] Status list_prefix(OpenDictionary const& d, std::string_view text,
                                 HeadwordTake const& take, uint64_t& found);

// The headwords near `word`, merged into `near` (see dict_suggest.h).
[[nodiscard]] Status suggest_near(OpenDictionary const& d, std::string_view word,
                                  std::vector<Suggestion>& near);

// Every record from the first, each checked as the full check does
// (UTF-8 headwords, order, offsets, the data file filled, the wordcount).
// A `take` of null reads them all and every byte of the data file too, so
// that a block that cannot be read is found: the full check.
[[nodiscard]] Status read_every_record(OpenDictionary const& d, RecordTake const& take);
