// SPDX-License-Identifier: MIT
// lexaloom: looks words up in the user's shelf of dictionaries, on the
// command line, in an interactive session, or one word per line from a
// pipe. See usage_text below and man/lexaloom.1.in.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <editline/readline.h>
#include <filesystem>
#include <glib.h>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "dict_open.h"
#include "json_text.h"
#include "markup_render.h"
#include "match_strategies.h"
#include "pager.h"
#include "shelf_config.h"
#include "shelf_index.h"

#ifndef LEXALOOM_VERSION
#define LEXALOOM_VERSION "unknown"
#endif

namespace {
constexpr int status_found = 0;
constexpr int status_absent = 1;
constexpr int status_trouble = 2;

constexpr char const* usage_text =
    "Usage: lexaloom [OPTION]... WORD...   look each WORD up in every dictionary\n"
    "       lexaloom [OPTION]...           without WORD: on a terminal, an interactive\n"
    "                                      session; elsewhere one word per line\n"
    "       lexaloom -m [-s STRATEGY] TEXT the headwords that match TEXT\n"
    "       lexaloom -D | -S               list the dictionaries or the strategies\n"
    "Options:\n"
    "  -p, --path DIR      the dictionaries under DIR (repeatable) instead of\n"
    "                      $LEXALOOM_PATH or the usual folders\n"
    "  -d, --dict NAME     only the dictionary of that short or book name, in\n"
    "                      any case (repeatable)\n"
    "  -D, --dbs           each dictionary's short name, book name, entry count\n"
    "                      and path\n"
    "  -m, --match         list the matching headwords of each dictionary\n"
    "  -s, --strategy S    how -m matches: exact, prefix, suffix, substring,\n"
    "                      regex or lev (default exact; implies -m)\n"
    "  -S, --strats        list the strategies\n"
    "      --bare          with -m: each matching headword once, one per line\n"
    "      --format=F      color, text or raw (default: color on a terminal,\n"
    "                      text elsewhere)\n"
    "      --json          each answer as one line holding a JSON array of\n"
    "                      objects with dict, word and definition\n"
    "      --no-pager      never show answers through a pager\n"
    "  -h, --help          this text\n"
    "  -V, --version       the version\n"
    "Configuration: $XDG_CONFIG_HOME/lexaloom/config (order, skip, pager, format).\n"
    "Status: 0 found, 1 not found, 2 wrong arguments or unreadable dictionaries.\n";

// Headwords -m lists at most, and how long it may search, so that a pattern
// matching everything cannot flood a terminal or hold the reader.
constexpr size_t most_listed_matches = 1000;
constexpr int64_t longest_match_search_us = 10 * G_USEC_PER_SEC;

void on_out_of_memory() {
    constexpr char message[] = "lexaloom: out of memory\n";
    ssize_t const ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(status_trouble);
}

void say(std::string const& message) {
    std::string const line = "lexaloom: " + message + "\n";
    std::fputs(line.c_str(), stderr);
}

int usage_error(std::string const& what) {
    say(printable(what));
    std::fputs("Try 'lexaloom --help' for more information.\n", stderr);
    return status_trouble;
}

enum class Format { color, text, raw };

struct Options {
    std::vector<std::string> folders; // -p
    std::vector<std::string> names;   // -d
    bool list_books = false, list_strategies = false, match = false, bare = false;
    bool json = false, no_pager = false;
    std::string strategy;
    std::string format;
    std::vector<std::string> words;
};

// The shelf opened for the run: each dictionary opened the first time a
// request needs it and kept for the next words.
struct Session {
    BookList shelf;
    // The index over the whole shelf, for lookups; opened at the first.
    ShelfIndex index;
    bool index_tried = false;
    std::vector<size_t> listed; // index.books[i] is shelf.books[listed[i]]
    std::string cache_dir;      // of the tables of record positions, for -m
    std::string index_cache;    // of the shelf index's parts
    Format format = Format::text;
    bool json = false;
    bool line_mode = false; // answers to words read one per line
    bool use_pager = false;
    std::string pager;
    Output out;
};

// The headwords of the dictionary at `i` that `m` takes, appended to
// `out`; false after a message when it cannot be read.
bool match_in_book(Session& s, size_t i, Matcher const& m, MatchLimits const& limits,
                   MatchResult& out) {
    OpenDictionary d;
    Status r = open_dictionary(s.shelf.books[i].path, {s.cache_dir}, d);
    if (status_ok(r))
        r = with_fresh_table(d, [&] { return match_headwords(d.view(), d.table, m, limits, out); });
    if (status_ok(r)) return true;
    say(printable(dictionary_path(d, r.part), printable_whole) + ": " + printable(r.message));
    return false;
}

// The shelf's index, opened (built where the cache has no part for a
// dictionary) the first time a word is looked up; false after a message
// when no dictionary could be read.
bool index_ready(Session& s) {
    if (s.index_tried) return !s.index.books.empty();
    s.index_tried = true;
    std::vector<std::string> paths;
    for (ListedBook const& b : s.shelf.books) paths.push_back(b.path);
    ShelfOptions options;
    // The paths in the shelf's order are the order itself: each is matched
    // as a whole path.
    options.order = paths;
    // Kept from one run to the next: built once, the index makes each
    // later run's first lookup cheap.
    options.cache_dir = s.index_cache;
    // A person reads between two words: the lean peak is worth more than
    // the pages kept for the next suggestion.
    options.give_back_walked_pages = true;
    Status const r = open_shelf(paths, options, s.index);
    for (ShelfProblem const& p : s.index.problems)
        say(printable(p.path, printable_whole) + ": " + printable(p.message));
    if (!status_ok(r)) {
        if (s.index.problems.empty()) say(printable(r.message));
        return false;
    }
    for (ShelfBook const& b : s.index.books) {
        size_t at = 0;
        while (at < s.shelf.books.size() && s.shelf.books[at].path != b.path) ++at;
        s.listed.push_back(at);
    }
    return true;
}

std::string heading_of(Session const& s, ListedBook const& b) {
    std::string const text = "==> " + printable(b.book) + " (" + printable(b.short_name) + ") <==";
    return s.format == Format::color ? "\x1b[1;34m" + text + "\x1b[0m\n" : text + "\n";
}

void append_json_object(std::string& answer, size_t& objects, std::string_view book,
                        std::string_view headword, std::string_view const* definition) {
    answer += objects++ ? ", {\"dict\": " : "{\"dict\": ";
    append_json_string(answer, book);
    answer += ", \"word\": ";
    append_json_string(answer, headword);
    if (definition) {
        answer += ", \"definition\": ";
        append_json_string(answer, *definition);
    }
    answer += "}";
}

// A definition's lines, each indented by a tab, written as its pieces come.
struct Indented {
    AnswerOut* to;
    bool at_line_start = true;
};

void put_indented(Indented& in, std::string_view text) {
    while (!text.empty()) {
        if (in.at_line_start) answer_put(*in.to, "\t");
        in.at_line_start = false;
        size_t const end = text.find('\n');
        size_t const taken = end == text.npos ? text.size() : end + 1;
        answer_put(*in.to, text.substr(0, taken));
        in.at_line_start = end != text.npos;
        text.remove_prefix(taken);
    }
}

// One entry: its headword on a line, then its definition, read, rendered and
// written piece by piece, so that memory stays bounded whatever its size.
Status write_entry(Session& s, AnswerOut& out, ShelfAnswer const& a) {
    std::string line;
    if (s.format == Format::raw)
        line = a.headword;
    else if (s.format == Format::color)
        line = "\x1b[1m" + printable(a.headword, printable_whole) + "\x1b[0m";
    else
        line = printable(a.headword, printable_whole);
    answer_put(out, line + "\n");
    Indented in{&out};
    MarkupRender render;
    bool const raw = s.format == Format::raw;
    if (!raw)
        render_begin(render, s.format == Format::color ? RenderStyle::color : RenderStyle::text,
                     a.headword);
    std::string shown;
    Status const r = shelf_definition(s.index, a, [&](std::string_view piece) {
        if (raw) {
            put_indented(in, piece);
            return true;
        }
        shown.clear();
        render_piece(render, piece, shown);
        put_indented(in, shown);
        return true;
    });
    if (!raw) {
        shown.clear();
        render_end(render, shown);
        put_indented(in, shown);
    }
    if (!in.at_line_start) answer_put(out, "\n");
    return r;
}

// The same as one JSON object of the answer's array.
Status write_json_entry(Session& s, AnswerOut& out, ShelfAnswer const& a, size_t& objects) {
    std::string text;
    append_json_object(text, objects, s.index.books[a.book].book, a.headword, nullptr);
    text.pop_back(); // the closing brace, after the definition
    text += ", \"definition\": ";
    JsonText json;
    json_begin(json, text);
    answer_put(out, text);
    Status const r = shelf_definition(s.index, a, [&](std::string_view piece) {
        text.clear();
        json_piece(json, piece, text);
        answer_put(out, text);
        return true;
    });
    text.clear();
    json_end(json, text);
    answer_put(out, text + "}");
    return r;
}

// The entries: each dictionary headed by its names (when the shelf has more
// than one); the index has left identical copies out.
Status write_entries(Session& s, AnswerOut& out, std::vector<ShelfAnswer> const& found) {
    if (s.json) answer_put(out, "[");
    size_t objects = 0;
    bool const headed = s.shelf.books.size() > 1;
    size_t last_book = s.index.books.size();
    for (ShelfAnswer const& a : found) {
        if (s.json) {
            if (Status r = write_json_entry(s, out, a, objects); !status_ok(r)) return r;
            continue;
        }
        if (headed && a.book != last_book)
            answer_put(out, heading_of(s, s.shelf.books[s.listed[a.book]]));
        last_book = a.book;
        if (Status r = write_entry(s, out, a); !status_ok(r)) return r;
    }
    if (s.json) answer_put(out, "]\n");
    return {};
}

// The distinct headwords of `found`, for saying what is shown instead.
std::string headwords_of(std::vector<ShelfAnswer> const& found) {
    std::vector<std::string_view> seen;
    for (ShelfAnswer const& a : found)
        if (std::find(seen.begin(), seen.end(), a.headword) == seen.end())
            seen.push_back(a.headword);
    std::string text;
    for (std::string_view const h : seen) text += (text.empty() ? "" : ", ") + printable(h);
    return text;
}

// Where notes about an answer go: with the answer when it is read by a
// person, on standard error when the output is for a program.
void note(Session& s, AnswerOut& out, std::string const& text) {
    if (s.json || s.format == Format::raw)
        say(text);
    else
        answer_put(out, text + "\n");
}

void show(Session& s, std::string const& answer) {
    AnswerOut out;
    answer_begin(out, s.out, s.use_pager, s.pager);
    answer_put(out, answer);
    answer_end(out);
}

// One word looked up, tier by tier (the headword, another case, the same
// search key, a word form, else the nearest headwords); an answer from a
// later tier says so. The answer is written and flushed.
int look_up(Session& s, std::string const& word) {
    ShelfAnswers found;
    Status problem;
    if (!g_utf8_validate(word.data(), static_cast<gssize>(word.size()), nullptr))
        problem = {StatusCode::failed, Part::none, "the word is not valid UTF-8"};
    else if (!index_ready(s))
        problem = {StatusCode::unreadable, Part::none, {}};
    else
        problem = shelf_look_up(s.index, word, {}, found);
    if (!status_ok(problem)) {
        if (!problem.message.empty()) say(printable(problem.message));
        // A program reading one answer per word waits for this one too.
        if (s.line_mode) put(s.out, s.json ? "[]\n" : "\n");
        flush(s.out);
        return status_trouble;
    }
    AnswerOut out;
    answer_begin(out, s.out, s.use_pager, s.pager);
    if (!found.entries.empty() && found.entries[0].tier != Tier::exact)
        note(s, out,
             "no entry for " + printable(word) + "; showing " + headwords_of(found.entries) + " (" +
                 tier_name(found.entries[0].tier) + ")");
    int status = status_found;
    if (found.entries.empty()) {
        std::string text = "no entry for \"" + printable(word) + "\"";
        if (!found.suggestions.empty()) text += "; the nearest headwords:";
        for (ShelfSuggestion const& n : found.suggestions) text += "\n  " + printable(n.headword);
        note(s, out, text);
        status = status_absent;
    }
    if (s.json || !found.entries.empty()) {
        if (Status const r = write_entries(s, out, found.entries); !status_ok(r)) {
            say(printable(r.message));
            status = status_trouble;
            if (s.json) answer_put(out, "]\n"); // the array closed, for a program reading lines
        }
    }
    // Read one per line, each answer ends with an empty line (no line of an
    // answer is empty), so a program knows when it has all of it.
    if (s.line_mode && !s.json) answer_put(out, "\n");
    answer_end(out);
    flush(s.out);
    return status;
}

// -m: the headwords of each dictionary that match, as `dict -m` lists them
// (short name, then the headwords in quotes), or each once (--bare).
int list_matches(Session& s, Strategy strategy, std::string const& text, bool bare) {
    Matcher m;
    if (Status const r = make_matcher(strategy, text, m); !status_ok(r))
        return usage_error(r.message);
    MatchLimits limits{most_listed_matches, g_get_monotonic_time() + longest_match_search_us};
    MatchResult all;
    std::vector<size_t> ends; // where each dictionary's headwords end in `all`
    bool any_read = false;
    for (size_t i = 0; i < s.shelf.books.size(); ++i) {
        any_read = match_in_book(s, i, m, limits, all) || any_read;
        ends.push_back(all.headwords.size());
    }
    std::string answer = s.json ? "[" : "";
    std::set<std::string_view> seen;
    size_t objects = 0, start = 0;
    for (size_t i = 0; i < ends.size(); start = ends[i++]) {
        if (start == ends[i]) continue;
        if (!bare && !s.json) answer += printable(s.shelf.books[i].short_name) + ":";
        for (size_t k = start; k < ends[i]; ++k) {
            std::string const& h = all.headwords[k];
            std::string const shown = s.format == Format::raw ? h : printable(h, printable_whole);
            if (s.json) {
                append_json_object(answer, objects, s.shelf.books[i].book, h, nullptr);
            } else if (!bare) {
                answer += "  \"" + shown + "\"";
            } else if (seen.insert(h).second) {
                answer += shown + "\n";
            }
        }
        if (!bare && !s.json) answer += "\n";
    }
    if (s.json) answer += "]\n";
    if (all.cut_short)
        say("the search stopped at its limit (" + std::to_string(most_listed_matches) +
            " headwords or " + std::to_string(longest_match_search_us / G_USEC_PER_SEC) +
            " s): make the pattern narrower");
    show(s, answer);
    flush(s.out);
    if (!any_read && !s.shelf.books.empty()) return status_trouble;
    return all.headwords.empty() ? status_absent : status_found;
}

int list_books(Session& s) {
    for (ListedBook const& b : s.shelf.books)
        put(s.out, printable(b.short_name) + "\t" + printable(b.book) + "\t" +
                       printable(b.wordcount) + "\t" + printable(b.path, printable_whole) + "\n");
    flush(s.out);
    return s.shelf.books.empty() ? status_absent : status_found;
}

int list_strategies(Session& s) {
    for (StrategyInfo const& info : match_strategies())
        put(s.out, std::string(info.name) + "\t" + std::string(info.description) + "\n");
    flush(s.out);
    return status_found;
}

// The worse of two statuses: trouble over a miss over found.
int worse(int a, int b) {
    return std::max(a, b);
}

std::string trimmed_line(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                             line.back() == '\t'))
        line.pop_back();
    size_t const start = line.find_first_not_of(" \t");
    return start == line.npos ? std::string() : line.substr(start);
}

// One word per line from a pipe or a file, each answered before the next
// is read.
int answer_lines(Session& s) {
    s.line_mode = true;
    int status = status_found;
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, stdin) >= 0) {
        std::string const word = trimmed_line(line);
        if (!word.empty()) status = worse(status, look_up(s, word));
    }
    std::free(line);
    return status;
}

// The history file's folder made (private) where it is missing.
void make_history_folder(std::string const& path) {
    std::string const dir = std::filesystem::path(path).parent_path().string();
    std::string partial;
    for (std::string_view rest = dir; !rest.empty();) {
        size_t const slash = rest.find('/', 1);
        partial += rest.substr(0, slash);
        rest.remove_prefix(slash == rest.npos ? rest.size() : slash);
        (void)mkdir(partial.c_str(), 0700);
    }
}

// The interactive session: a prompt with line editing and history; each
// line looked up; Ctrl-D ends it.
int interact(Session& s, std::string const& history) {
    using_history();
    if (!history.empty()) {
        make_history_folder(history);
        (void)read_history(history.c_str());
    }
    int status = status_found;
    while (char* line = readline("lexaloom> ")) {
        std::string const word = trimmed_line(line);
        std::free(line);
        if (word.empty()) continue;
        add_history(word.c_str());
        // Saved after each word, so that a session ended by a signal keeps it.
        if (!history.empty()) (void)write_history(history.c_str());
        std::fflush(stdout);
        status = worse(status, look_up(s, word) == status_trouble ? status_trouble : status_found);
    }
    put(s.out, "\n");
    flush(s.out);
    return status;
}

// What --format (or the configuration) says, or on a terminal color (text
// where NO_COLOR asks for no colour or the terminal is dumb), elsewhere text.
bool choose_format(std::string const& name, Format& format, bool& json) {
    if (name == "raw")
        format = Format::raw;
    else if (name == "text")
        format = Format::text;
    else if (name == "color" || name == "colour")
        format = Format::color;
    else if (name == "json")
        json = true;
    else if (!name.empty())
        return false;
    if (!name.empty() && name != "json") return true;
    if (!isatty(STDOUT_FILENO)) {
        format = Format::text;
        return true;
    }
    char const* no_color = std::getenv("NO_COLOR");
    char const* term = std::getenv("TERM");
    bool const plain = (no_color && *no_color) || (term && std::string_view(term) == "dumb");
    format = plain ? Format::text : Format::color;
    return true;
}

// The options; false (after a message) when they are wrong. Values are
// taken as bytes, whatever the locale.
bool parse_options(int& argc, char**& argv, Options& o, bool& help, bool& version) {
    gchar** folders = nullptr;
    gchar** names = nullptr;
    gchar* strategy = nullptr;
    gchar* format = nullptr;
    gboolean list_books = FALSE, list_strategies = FALSE, match = FALSE, bare = FALSE;
    gboolean json = FALSE, no_pager = FALSE, want_help = FALSE, want_version = FALSE;
    GOptionEntry const entries[] = {
        {"path", 'p', 0, G_OPTION_ARG_FILENAME_ARRAY, &folders, nullptr, nullptr},
        {"dict", 'd', 0, G_OPTION_ARG_FILENAME_ARRAY, &names, nullptr, nullptr},
        {"dbs", 'D', 0, G_OPTION_ARG_NONE, &list_books, nullptr, nullptr},
        {"strats", 'S', 0, G_OPTION_ARG_NONE, &list_strategies, nullptr, nullptr},
        {"strategy", 's', 0, G_OPTION_ARG_FILENAME, &strategy, nullptr, nullptr},
        {"match", 'm', 0, G_OPTION_ARG_NONE, &match, nullptr, nullptr},
        {"bare", 0, 0, G_OPTION_ARG_NONE, &bare, nullptr, nullptr},
        {"format", 0, 0, G_OPTION_ARG_FILENAME, &format, nullptr, nullptr},
        {"json", 0, 0, G_OPTION_ARG_NONE, &json, nullptr, nullptr},
        {"no-pager", 0, 0, G_OPTION_ARG_NONE, &no_pager, nullptr, nullptr},
        {"help", 'h', 0, G_OPTION_ARG_NONE, &want_help, nullptr, nullptr},
        {"version", 'V', 0, G_OPTION_ARG_NONE, &want_version, nullptr, nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext* context = g_option_context_new(nullptr);
    g_option_context_set_help_enabled(context, FALSE);
    g_option_context_add_main_entries(context, entries, nullptr);
    GError* error = nullptr;
    bool const parsed = g_option_context_parse(context, &argc, &argv, &error);
    g_option_context_free(context);
    if (!parsed) {
        (void)usage_error(error ? error->message : "wrong options");
        g_clear_error(&error);
    }
    for (gchar** p = folders; p && *p; ++p) o.folders.emplace_back(*p);
    for (gchar** p = names; p && *p; ++p) o.names.emplace_back(*p);
    if (strategy) o.strategy = strategy;
    if (format) o.format = format;
    g_strfreev(folders);
    g_strfreev(names);
    g_free(strategy);
    g_free(format);
    o.list_books = list_books, o.list_strategies = list_strategies, o.match = match;
    o.bare = bare, o.json = json, o.no_pager = no_pager;
    help = want_help, version = want_version;
    return parsed;
}

int print_and_finish(std::string_view text) {
    Output out;
    put(out, text);
    flush(out);
    return out.error ? status_trouble : status_found;
}

// The session for `o`: the shelf found, chosen and opened lazily; false
// after a message when it cannot be had.
bool open_session(Options const& o, ShelfEnvironment const& env, Session& s) {
    ShelfConfig config;
    std::string const config_file = config_path(env);
    if (Status const r = read_config(config_file, config); !status_ok(r)) say(printable(r.message));
    for (std::string const& w : config.warnings) say(printable(config_file + ": " + w));
    std::string const format = o.format.empty() ? config.format : o.format;
    if (!choose_format(format, s.format, s.json)) {
        (void)usage_error("unknown format " + format + " (color, text, raw or json)");
        return false;
    }
    s.json = s.json || o.json;
    s.use_pager = !o.no_pager && !s.json;
    s.pager = pager_command(config.pager_set, config.pager);
    if (s.pager.empty()) s.use_pager = false;
    std::vector<std::string> const folders = shelf_folders(env, o.folders);
    s.shelf = list_shelf(folders, config);
    for (ShelfProblem const& p : s.shelf.problems)
        say(printable(p.path, printable_whole) + ": " + printable(p.message));
    if (Status const r = choose_books(s.shelf, o.names); !status_ok(r)) {
        say(printable(r.message) + " (lexaloom -D lists them)");
        return false;
    }
    s.cache_dir = table_cache_path(env);
    s.index_cache = default_shelf_cache_dir(env.xdg_cache_home.c_str(), env.home.c_str());
    if (s.shelf.books.empty() && !o.list_books && !o.list_strategies) {
        std::string where;
        for (std::string const& f : folders) where += (where.empty() ? "" : ", ") + f;
        say(printable("no dictionary in " + where, printable_whole) +
            " (set LEXALOOM_PATH or use -p DIR)");
        return false;
    }
    return true;
}

int run(Options const& o) {
    ShelfEnvironment const env = process_environment();
    Session s;
    if (!open_session(o, env, s)) return status_trouble;
    if (o.list_strategies) return list_strategies(s);
    if (o.list_books) return list_books(s);
    bool const match = o.match || !o.strategy.empty() || o.bare;
    if (match) {
        Strategy strategy = Strategy::exact;
        if (!o.strategy.empty() && !strategy_by_name(o.strategy, strategy))
            return usage_error("unknown strategy " + o.strategy + " (lexaloom -S lists them)");
        if (o.words.size() != 1) return usage_error("-m needs one TEXT to match");
        return list_matches(s, strategy, o.words[0], o.bare);
    }
    if (!o.words.empty()) {
        int status = status_found;
        for (std::string const& w : o.words) status = worse(status, look_up(s, w));
        return status;
    }
    if (isatty(STDIN_FILENO)) return interact(s, history_path(env));
    return answer_lines(s);
}
} // namespace

int main(int argc, char** argv) {
    std::set_new_handler(on_out_of_memory);
    Options o;
    bool help = false, version = false;
    if (!parse_options(argc, argv, o, help, version)) return status_trouble;
    if (help) return print_and_finish(usage_text);
    if (version) return print_and_finish("lexaloom " LEXALOOM_VERSION "\n");
    // GOption leaves the program's name first and takes "--" away.
    for (int i = 1; i < argc; ++i) o.words.emplace_back(argv[i]);
    return run(o);
}
