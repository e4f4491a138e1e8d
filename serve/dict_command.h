// SPDX-License-Identifier: MIT
// One DICT command line (RFC 2229) read into its command and parameters.
// Parameters are atoms, strings in double or single quotes and backslash
// pairs, run together into one word where nothing separates them; words are
// separated by spaces and tabs. Control characters other than tab end the
// reading with a syntax error, as does an unclosed quote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The longest command line taken, CRLF included: 1024 characters of up to
// six bytes each.
inline constexpr size_t longest_dict_line = 6144;

enum class DictVerb {
    define,
    match,
    show_db,
    show_strat,
    show_info,
    show_server,
    client,
    status,
    help,
    quit,
    option_mime,
    unknown,     // a command word this server does not know
    bad_params,  // a known command with the wrong parameters
    syntax_error // the line does not read as words
};

struct DictCommand {
    DictVerb verb = DictVerb::unknown;
    std::vector<std::string> params; // after the command word(s)
};

// The words of `line` (no CRLF); false when it does not read as words.
bool split_dict_words(std::string_view line, std::vector<std::string>& words);

// `word` as a parameter that split_dict_words reads back as `word`.
std::string quote_dict_word(std::string_view word);

DictCommand parse_dict_command(std::string_view line);
