// SPDX-License-Identifier: MIT
#include "dict_protocol.h"

#include <algorithm>

#include <glib.h>
#include <unistd.h>

#include "markup_render.h"
#include "serve_state.h"
#include "shelf_query.h"

namespace {

// Text lines stay under the RFC's 1024 characters with room for CRLF and
// a doubled dot: bytes are never fewer than characters.
constexpr size_t longest_text_line = 1000;

std::string valid_utf8(std::string_view bytes) {
    // g_utf8_make_valid replaces invalid sequences with U+FFFD; the copy it allocates is freed
    // once it is copied into `out`.
    gchar* made = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(made);
    g_free(made);
    return out;
}

// A headword or book name for a status line: controls shown as \xHH, so
// that no byte of a dictionary can end the line or start another.
std::string one_line(std::string_view text) {
    // Control characters are escaped first, then what remains is made valid UTF-8 for the
    // protocol.
    return valid_utf8(render_plain(text));
}

// The text is not checked here; callers pass dictionary bytes through one_line first.
std::string status_line(int code, std::string_view text) {
    return std::to_string(code) + " " + std::string(text) + "\r\n";
}

// A line starting with '.' gets a second dot, so a line that is just "." cannot end the text
// block. Each piece of a split line is checked again because the loop repeats.
void append_line(std::string& out, std::string_view line) {
    while (true) {
        if (!line.empty() && line[0] == '.') out += '.';
        if (line.size() <= longest_text_line) {
            out.append(line);
            out += "\r\n";
            return;
        }
        size_t cut = longest_text_line;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) --cut;
        out.append(line.substr(0, cut));
        out += "\r\n";
        line.remove_prefix(cut);
    }
}

// "*" and "!" both name every database; "!" further limits callers to the first that answers.
bool all_databases(std::string_view db) {
    return db == "*" || db == "!";
}

// The definition of `a` as plain text, rendered piece by piece as it is
// read; at most about `most` bytes of it.
Status definition_text(ShelfIndex const& index, ShelfAnswer const& a, size_t most,
                       std::string& out) {
    MarkupRender r;
    render_begin(r, RenderStyle::text, a.headword);
    // The callback returns false once `out` reaches `most`. One piece's output may still pass
    // `most`, so the limit is approximate.
    Status const s = shelf_definition(index, a, [&](std::string_view piece) {
        render_piece(r, piece, out);
        return out.size() < most;
    });
    // On a failed read render_end is skipped and the partial text stays in `out`; define discards
    // it.
    if (!status_ok(s)) return s;
    render_end(r, out);
    return {};
}

struct Answering {
    ServeState& state;
    ServedShelf const& shelf;
    DictLimits const& limits;
    DictSession& session;
};

// A dictionary that turned out damaged ends the answer that read it; the
// connection and the other dictionaries go on.
std::string unreadable(Status const& s) {
    return status_line(420, "Server temporarily unavailable: " + one_line(s.message));
}

bool choose(Answering const& a, std::string_view db, BookFilter& only) {
    // For "*" and "!" this returns true and leaves `only` as it was built.
    if (all_databases(db)) return true;
    std::string unknown;
    return choose_books(a.state, {std::string(db)}, only, unknown);
}

std::string define(Answering const& a, std::string_view db, std::string const& word) {
    BookFilter only;
    if (!choose(a, db, only))
        return status_line(550, "Invalid database, use \"SHOW DB\" for list of databases");
    ShelfIndex& index = a.state.index;
    ShelfAnswers found;
    if (Status const r = look_up_in(index, word, only, false, found); !status_ok(r))
        return r.code == StatusCode::failed ? status_line(552, "No match") : unreadable(r);
    std::string body;
    size_t count = 0;
    for (ShelfAnswer const& h : found.entries) {
        // "!": the first database that answers, alone.
        if (db == "!" && h.book != found.entries.front().book) break;
        // Both limits are checked before each definition, so answer_bytes - body.size() below is
        // positive and cannot wrap.
        if (count >= a.limits.definitions || body.size() >= a.limits.answer_bytes) break;
        std::string definition;
        if (Status const r =
                definition_text(index, h, a.limits.answer_bytes - body.size(), definition);
            !status_ok(r))
            return unreadable(r);
        std::string const& name = index_short_name(a.state, h.book);
        // The headword and book name are quoted so that spaces and quotes in them read back as one
        // parameter each.
        body += "151 " + quote_dict_word(one_line(h.headword)) + " " + name + " " +
                quote_dict_word(one_line(index.books[h.book].book)) + "\r\n";
        // The MIME header lines come only after OPTION MIME; the empty line ends them.
        std::string text = a.session.mime ? "Content-type: text/plain; charset=utf-8\n"
                                            "Content-transfer-encoding: 8bit\n\n"
                                          : "";
        text += one_line(h.headword) + "\n" + definition;
        append_text_block(body, text);
        ++count;
    }
    // Also reached when entries were found but the limits allowed none, for example definitions
    // set to 0.
    if (count == 0) return status_line(552, "No match");
    return status_line(150, std::to_string(count) + " definitions retrieved") + body +
           status_line(250, "ok");
}

// MATCH with the prefix strategy: the headwords of the shelf's index whose
// search keys start with the word's, grouped by database.
std::string match_prefix(Answering const& a, std::string_view db, std::string const& word) {
    BookFilter only;
    if (!choose(a, db, only))
        return status_line(550, "Invalid database, use \"SHOW DB\" for list of databases");
    std::vector<ShelfHeadword> found;
    if (Status const r = prefix_in(a.state.index, word, only, a.limits.matches, found);
        !status_ok(r))
        return r.code == StatusCode::failed ? status_line(552, "No match") : unreadable(r);
    // Under "!" the lowest book index is kept, which is not necessarily the book found first.
    if (db == "!" && !found.empty()) {
        size_t const first =
            std::min_element(found.begin(), found.end(), [](auto const& x, auto const& y) {
                return x.book < y.book;
            })->book;
        std::erase_if(found, [first](ShelfHeadword const& h) { return h.book != first; });
    }
    // The stable sort groups lines by book while keeping each book's headwords in the order
    // prefix_in gave them.
    std::stable_sort(found.begin(), found.end(),
                     [](auto const& x, auto const& y) { return x.book < y.book; });
    if (found.empty()) return status_line(552, "No match");
    std::string lines;
    for (ShelfHeadword const& h : found)
        lines +=
            index_short_name(a.state, h.book) + " " + quote_dict_word(one_line(h.headword)) + "\n";
    std::string out = status_line(152, std::to_string(found.size()) + " matches found");
    append_text_block(out, lines);
    return out + status_line(250, "ok");
}

std::string match(Answering const& a, std::string_view db, std::string_view strategy_name,
                  std::string const& word) {
    // Only checks that the name exists; the loop below does the filtering by short_name.
    if (!all_databases(db) && !find_served(a.shelf, db))
        return status_line(550, "Invalid database, use \"SHOW DB\" for list of databases");
    Strategy how;
    if (!dict_strategy_of(strategy_name, how))
        return status_line(551, "Invalid strategy, use \"SHOW STRAT\" for a list of strategies");
    if (how == Strategy::prefix) return match_prefix(a, db, word);
    if (how == Strategy::regex && word.size() > longest_pattern)
        return status_line(501, "Syntax error, illegal parameters: the pattern is too long");
    Matcher m;
    if (Status s = make_matcher(how, word, m); !status_ok(s))
        return status_line(501, "Syntax error, illegal parameters: " + one_line(s.message));
    MatchLimits limits;
    limits.most_matches = a.limits.matches;
    // One deadline, in monotonic microseconds, covers every dictionary in the command.
    limits.deadline_us = g_get_monotonic_time() + a.limits.match_ms * 1000;
    MatchResult found;
    std::string lines;
    for (auto const& d : a.shelf.dicts) {
        if (!all_databases(db) && d->short_name != db) continue;
        // `found` accumulates across dictionaries, so `before` marks where this dictionary's
        // headwords begin and each line names its own dictionary.
        size_t const before = found.headwords.size();
        if (Status const r = match_in(*d, m, limits, found); !status_ok(r)) return unreadable(r);
        for (size_t i = before; i < found.headwords.size(); ++i)
            lines += d->short_name + " " + quote_dict_word(one_line(found.headwords[i])) + "\n";
        // Under "!" the loop stops after the first dictionary that adds a headword; cut_short
        // stops it in any case.
        if ((db == "!" && !found.headwords.empty()) || found.cut_short) break;
    }
    size_t const count = found.headwords.size();
    if (count == 0) return status_line(552, "No match");
    std::string out = status_line(152, std::to_string(count) + " matches found");
    append_text_block(out, lines);
    return out + status_line(250, "ok");
}

std::string show_db(Answering const& a) {
    if (a.shelf.dicts.empty()) return status_line(554, "No databases present");
    std::string lines;
    for (auto const& d : a.shelf.dicts)
        lines += d->short_name + " " + quote_dict_word(one_line(d->book)) + "\n";
    std::string out = status_line(110, std::to_string(a.shelf.dicts.size()) + " databases present");
    append_text_block(out, lines);
    return out + status_line(250, "ok");
}

std::string show_strat() {
    std::string lines;
    for (StrategyInfo const& s : match_strategies())
        lines += std::string(dict_strategy_name(s)) + " " +
                 quote_dict_word(std::string(s.description)) + "\n";
    std::string out =
        status_line(111, std::to_string(match_strategies().size()) + " strategies present");
    append_text_block(out, lines);
    return out + status_line(250, "ok");
}

std::string show_info(Answering const& a, std::string_view db) {
    ServedDictionary const* d = find_served(a.shelf, db);
    if (!d) return status_line(550, "Invalid database, use \"SHOW DB\" for list of databases");
    std::string text = "Book: " + one_line(d->book) + "\nShort name: " + d->short_name +
                       "\nEntries: " + std::to_string(d->table().count) + "\n";
    for (auto const& [key, value] : d->open.info)
        if (key != "bookname") text += one_line(key) + ": " + one_line(value) + "\n";
    std::string out = status_line(112, "database information follows");
    append_text_block(out, text);
    return out + status_line(250, "ok");
}

std::string show_server(Answering const& a) {
    std::string text = "lexaloom-serve: the Lexaloom dictionaries of one shelf\n" +
                       std::to_string(a.shelf.dicts.size()) + " databases\n";
    std::string out = status_line(114, "server information follows");
    append_text_block(out, text);
    return out + status_line(250, "ok");
}

std::string help() {
    std::string out = status_line(113, "help text follows");
    append_text_block(out,
                      "DEFINE database word         -- look up word in database\n"
                      "MATCH database strategy word -- match word in database using strategy\n"
                      "SHOW DB                      -- list all accessible databases\n"
                      "SHOW STRAT                   -- list available matching strategies\n"
                      "SHOW INFO database           -- provide information about the database\n"
                      "SHOW SERVER                  -- provide site-specific information\n"
                      "OPTION MIME                  -- use MIME headers\n"
                      "CLIENT info                  -- identify client to server\n"
                      "STATUS                       -- display timing information\n"
                      "HELP                         -- display this help information\n"
                      "QUIT                         -- terminate connection\n"
                      "Databases are the short names SHOW DB lists; * is all of them and\n"
                      "! the first that has an answer.\n");
    return out + status_line(250, "ok");
}

} // namespace

// The text is made valid once and then split on '\n'. A trailing newline adds no empty line, and
// empty text gives only the ".". For example, "a\n\nb\n" gives a, an empty line, b, then ".".
void append_text_block(std::string& out, std::string_view text) {
    std::string const valid = valid_utf8(text);
    std::string_view rest = valid;
    while (!rest.empty()) {
        size_t const end = rest.find('\n');
        append_line(out, rest.substr(0, end));
        rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
    }
    out += ".\r\n";
}

std::string dict_banner(uint64_t connection_number) {
    // The connection number and process id form the message id in angle brackets.
    return status_line(220, "lexaloom-serve <mime> <" + std::to_string(connection_number) + "." +
                                std::to_string(getpid()) + "@lexaloom>");
}

std::string dict_answer(ServeState& s, DictSession& session, DictCommand const& command,
                        bool& quit) {
    Answering const a{s, s.shelf, s.dict, session};
    // Every command line is counted, errors included; STATUS reports this count.
    ++session.commands;
    quit = false;
    auto const& p = command.params;
    switch (command.verb) {
    case DictVerb::define:
        // parse_dict_command has already checked the parameter count, so p[1] exists. A word that
        // is not UTF-8 falls through to the 501 below.
        if (!g_utf8_validate(p[1].data(), static_cast<gssize>(p[1].size()), nullptr)) break;
        return define(a, p[0], p[1]);
    case DictVerb::match:
        if (!g_utf8_validate(p[2].data(), static_cast<gssize>(p[2].size()), nullptr)) break;
        return match(a, p[0], p[1], p[2]);
    case DictVerb::show_db:
        return show_db(a);
    case DictVerb::show_strat:
        return show_strat();
    case DictVerb::show_info:
        return show_info(a, p[0]);
    case DictVerb::show_server:
        return show_server(a);
    case DictVerb::client:
        // The client text is cut to 256 bytes, which may fall inside a UTF-8 character.
        session.client = p[0].substr(0, 256);
        return status_line(250, "ok");
    case DictVerb::status:
        return status_line(210, "status [d/m/c = " + std::to_string(session.commands) + "]");
    case DictVerb::help:
        return help();
    case DictVerb::quit:
        quit = true;
        return status_line(221, "bye");
    case DictVerb::option_mime:
        session.mime = true;
        return status_line(250, "ok - using MIME headers");
    case DictVerb::unknown:
        return status_line(500, "Syntax error, command not recognized");
    case DictVerb::bad_params:
        // Falls through to the 501 answer after the switch.
        break;
    case DictVerb::syntax_error:
        return status_line(500, "Syntax error, command not recognized");
    }
    return status_line(501, "Syntax error, illegal parameters");
}
