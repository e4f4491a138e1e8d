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
ApiAnswer api_lookup(ServeState const& s, ApiQuery const& q);
ApiAnswer api_prefix(ServeState const& s, ApiQuery const& q);
ApiAnswer api_suggest(ServeState const& s, ApiQuery const& q);

// A definition as HTML: every byte of it escaped, nothing that runs.
std::string definition_html(std::string_view definition);

// `text` with &, <, >, " and ' as character references, bytes that are
// not UTF-8 as U+FFFD.
std::string escape_html(std::string_view text);
