// SPDX-License-Identifier: MIT
// What both protocols of one server share: the shelf (its index, through
// which every lookup goes, and its dictionaries opened for matching and
// media), the limits, the connections counted by address and in all, and
// whether it is finishing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "dict_protocol.h"
#include "response_cache.h"
#include "served_shelf.h"
#include "shelf_index.h"
#include "shelf_query.h"

struct ConnectionLimits {
    size_t total = 1024;           // open connections, both protocols together
    size_t per_address = 256;      // from one client address
    unsigned request_seconds = 10; // to send one whole request or command after the last answer
    unsigned idle_seconds = 60;    // a DICT connection between commands
};

struct HttpLimits {
    size_t uri_bytes = 4096;               // path and query of a request
    size_t header_bytes = 16384;           // all request headers together
    size_t query_chars = 256;              // a word or prefix asked for
    size_t answer_bytes = size_t{4} << 20; // of one response body
    size_t entries = 100;                  // in one lookup
    size_t prefixes = 50;                  // in one prefix list
};

struct ServeState {
    ServedShelf shelf; // its generation counts the changes of both shelves
    // Lookups, prefixes and suggestions, every tier; each answer read from
    // the one generation of a dictionary this index opened.
    ShelfIndex index;
    std::vector<std::string> index_names; // the short name of each of index.books
    std::string index_cache_dir;          // where the index's parts are kept
    // Every folder under the shelf and every file of its dictionaries, as
    // the last scan found them: while none of them changes, nothing on the
    // shelf has, and a look at the disk costs a stat each.
    std::vector<std::pair<std::string, FileStamp>> watched;
    DictLimits dict;
    HttpLimits http;
    ConnectionLimits connections;
    ResponseCache cache;
    std::map<std::string, size_t> by_address;
    size_t open_connections = 0;
    size_t answers_in_flight = 0; // responses not yet sent in full
    uint64_t accepted = 0;
    bool finishing = false; // a stop signal came: no new connections or requests
};

// Counts a new connection from `address`; false (nothing counted) when a
// limit is reached.
bool admit_connection(ServeState& s, std::string const& address);
void release_connection(ServeState& s, std::string const& address);

// The numeric address of a peer, "" when it has none.
std::string peer_address(GSocketAddress* address);

// Opens the shelf of `dir`: its dictionaries for matching and media, and
// the index over them with `options`. An empty folder is an empty shelf
// that later scans fill.
void serve_open(ServeState& s, std::string const& dir, ShelfOptions const& options);

// Looks at the folder again; dictionaries added, removed or replaced are
// taken in by both the served shelf and the index. True (and the shelf's
// generation moved on, so that no kept answer outlives it) when anything
// changed. The first problem lines of both are in s.shelf.problems.
bool serve_rescan(ServeState& s);

// serve_rescan when a folder of the shelf or a file of its dictionaries
// has changed since the last scan (an exchange by the converter changes
// its folder; a file rewritten in place, its own stamp); false otherwise.
bool serve_rescan_if_changed(ServeState& s);

// The short name of the index's book `book` on the served shelf.
std::string const& index_short_name(ServeState const& s, size_t book);

// The index's books of the dictionaries with the short names `names` (none:
// every book); false with `unknown` when a name is not on the shelf.
bool choose_books(ServeState const& s, std::vector<std::string> const& names, BookFilter& out,
                  std::string& unknown);
