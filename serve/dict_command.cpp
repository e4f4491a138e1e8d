// SPDX-License-Identifier: MIT
#include "dict_command.h"

#include <algorithm>
#include <array>

namespace {

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// Reads one word starting at `i` (not a space) into `word`; false on a
// control character, a lone backslash at the end or an unclosed quote.
bool read_word(std::string_view line, size_t& i, std::string& word) {
    char quote = 0;
    while (i < line.size()) {
        char const c = line[i];
        // Tab is the only control character taken, inside quotes as well as out.
        if (c != '\t' && is_control(static_cast<unsigned char>(c))) return false;
        if (!quote && is_space(c)) break;
        ++i;
        // A backslash takes the next byte literally, inside quotes or out, so a\"b reads as a"b. A
        // backslash before a control character fails.
        if (c == '\\') {
            if (i == line.size() || is_control(static_cast<unsigned char>(line[i]))) return false;
            word += line[i++];
        } else if (quote ? c == quote : (c == '"' || c == '\'')) {
            quote = quote ? 0 : c;
        } else {
            word += c;
        }
    }
    // Reaching the end of the line inside quotes fails.
    return quote == 0;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct VerbForm {
    char const* first;
    char const* second; // null when the command is one word
    DictVerb verb;
    size_t least, most; // parameters after the command word(s)
};

constexpr std::array<VerbForm, 14> verb_forms{{
    {"define", nullptr, DictVerb::define, 2, 2},
    {"d", nullptr, DictVerb::define, 2, 2},
    {"match", nullptr, DictVerb::match, 3, 3},
    {"m", nullptr, DictVerb::match, 3, 3},
    {"show", "db", DictVerb::show_db, 0, 0},
    {"show", "databases", DictVerb::show_db, 0, 0},
    {"show", "strat", DictVerb::show_strat, 0, 0},
    {"show", "strategies", DictVerb::show_strat, 0, 0},
    {"show", "info", DictVerb::show_info, 1, 1},
    {"show", "server", DictVerb::show_server, 0, 0},
    {"client", nullptr, DictVerb::client, 1, 1},
    {"status", nullptr, DictVerb::status, 0, 0},
    {"help", nullptr, DictVerb::help, 0, 0},
    {"quit", nullptr, DictVerb::quit, 0, 0},
}};

} // namespace

bool split_dict_words(std::string_view line, std::vector<std::string>& words) {
    size_t i = 0;
    for (;;) {
        while (i < line.size() && is_space(line[i])) ++i;
        // A blank or all-space line returns true with no words; parse_dict_command then answers
        // unknown.
        if (i == line.size()) return true;
        std::string word;
        if (!read_word(line, i, word)) return false;
        words.push_back(std::move(word));
    }
}

std::string quote_dict_word(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

DictCommand parse_dict_command(std::string_view line) {
    std::vector<std::string> words;
    if (!split_dict_words(line, words)) return {DictVerb::syntax_error, {}};
    if (words.empty()) return {DictVerb::unknown, {}};
    // Command words are compared case-insensitively, while parameters keep their case.
    std::string const first = lower_ascii(words[0]);
    std::string const second = words.size() > 1 ? lower_ascii(words[1]) : std::string();
    if (first == "option" && second == "mime" && words.size() == 2)
        return {DictVerb::option_mime, {}};
    bool known = false;
    for (VerbForm const& f : verb_forms) {
        // A matching first word sets `known`, so a SHOW with a subcommand that is not in the table
        // ends as bad_params rather than unknown. The two-word forms are tried in table order.
        if (first != f.first) continue;
        known = true;
        if (f.second && second != f.second) continue;
        size_t const taken = f.second ? 2 : 1;
        // n counts the parameters after the command words. For example, "DEFINE wn cat" has 3
        // words with taken 1, so n is 2, within 2..2.
        size_t const n = words.size() - std::min(words.size(), taken);
        if (words.size() < taken || n < f.least || n > f.most) return {DictVerb::bad_params, {}};
        return {f.verb,
                std::vector<std::string>(words.begin() + static_cast<long>(taken), words.end())};
    }
    // SHOW and OPTION with a subcommand this server does not have.
    return {known || first == "option" ? DictVerb::bad_params : DictVerb::unknown, {}};
}
