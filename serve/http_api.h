// SPDX-License-Identifier: MIT
// The JSON API's answers, built from the shelf: the dictionaries, a lookup
// (every tier, each answer with its dictionary, headword, tier and the
// definition as HTML and as stored), a prefix list and suggestions. Each
// function checks its parameters and says what is wrong with them; nothing
// here knows about sockets or HTTP messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "serve_state.h"
#include "shelf_query.h"

struct ApiAnswer {
    int status = 200; // 200, 400 or 404
    std::string body; // JSON
};

// The parameters a request may carry, as its query string gave them.
struct ApiQuery {
    std::string q; // the word or prefix
    bool has_q = false;
    std::vector<std::string> dicts; // short names; empty for all
    size_t limit = 0;               // 0: the server's own
};

// Reads a URL query string ("q=house&dict=a,b&limit=10"); false with
// `problem` set for a parameter that is not one of these, repeated, not
// valid UTF-8 or too long.
bool read_api_query(std::string_view query, HttpLimits const& limits, ApiQuery& out,
                    std::string& problem);

ApiAnswer api_error(int status, std::string_view message);

ApiAnswer api_dictionaries(ServeState const& s);
// Lookups, prefixes and suggestions go through the shelf's index, which
// reads as it answers; a dictionary found damaged makes a 500 answer.
ApiAnswer api_lookup(ServeState& s, ApiQuery const& q);
ApiAnswer api_prefix(ServeState& s, ApiQuery const& q);
ApiAnswer api_suggest(ServeState& s, ApiQuery const& q);

// The fields "html" and "definition" of the answer `a` (of the dictionary
// whose short name is `name`), as JSON: the definition rendered by render/'s
// HTML back end (links to this page, media under /media/ of its dictionary)
// and as stored, read once in pieces; about `most` bytes of the definition
// at most. A damaged status when it cannot be read (a file cut short under
// the server).
[[nodiscard]] Status answer_definition(ShelfIndex const& index, ShelfAnswer const& a,
                                       std::string_view name, size_t most, std::string& out);
