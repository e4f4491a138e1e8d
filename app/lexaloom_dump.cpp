// SPDX-License-Identifier: MIT
// lexaloom-dump: prints a Lexaloom dictionary, looks headwords up in it, or
// checks it. See usage_text below and man/lexaloom-dump.1.in.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <glib.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dict_open.h"
#include "dict_shelf.h"
#include "json_text.h"
#include "markup_render.h"
#include "shelf_index.h"
#include "terminal_text.h"
#include "write_all.h"

#ifndef LEXALOOM_VERSION
#define LEXALOOM_VERSION "unknown"
#endif

namespace {
constexpr int status_found = 0;
constexpr int status_absent = 1;
constexpr int status_trouble = 2;

constexpr char const* usage_text =
    "Usage: lexaloom-dump DICT.ifo               print every entry\n"
    "       lexaloom-dump DICT.ifo WORD          the entries whose headword is WORD, then\n"
    "                                            those of WORD in another case\n"
    "       lexaloom-dump --prefix DICT.ifo TEXT the headwords that start with TEXT,\n"
    "                                            in any case, one per line\n"
    "       lexaloom-dump --check DICT.ifo       check the dictionary, print nothing\n"
    "       lexaloom-dump --list DIR             book name, entry count and path of\n"
    "                                            each dictionary under DIR\n"
    "       lexaloom-dump --help | --version\n"
    "DICT.ifo may be a directory: every dictionary under it, by book name.\n"
    "Options:\n"
    "  --exact      only the headwords that are exactly WORD\n"
    "  --dict NAME  only the dictionaries of that book name in a directory\n"
    "               (repeatable)\n"
    "  --format=color|text|raw  definitions with their markup shown as styles,\n"
    "               as plain text, or as stored (default: color on a terminal,\n"
    "               raw elsewhere)\n"
    "  --json       a lookup or --prefix as one JSON array of objects with dict,\n"
    "               word and (for a lookup) the stored definition\n"
    "Status: 0 found or printed, 1 not found, 2 wrong arguments, unreadable or\n"
    "damaged dictionary (in a directory: when none could be read).\n";

void on_out_of_memory() {
    constexpr char message[] = "lexaloom-dump: out of memory\n";
    ssize_t const ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(status_trouble);
}

int usage_error(char const* what) {
    std::fprintf(stderr, "lexaloom-dump: %s\n%s", what, usage_text);
    return status_trouble;
}

// Standard output, written with write(2) so that a failure is seen with its
// reason: a closed pipe ends the reader as it ends cat, quietly; anything
// else is reported.
struct Output {
    std::string buffer;
    int error = 0;
};

void flush(Output& out) {
    if (!out.error) out.error = write_all(STDOUT_FILENO, out.buffer);
    out.buffer.clear();
    if (out.error == EPIPE) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
        _exit(status_trouble);
    }
}

void put(Output& out, std::string_view bytes) {
    constexpr size_t flush_at = 1 << 16;
    out.buffer.append(bytes);
    if (out.buffer.size() >= flush_at) flush(out);
}

// The status to end with once everything is written.
int finish(Output& out, int status) {
    flush(out);
    if (!out.error) return status;
    std::fprintf(stderr, "lexaloom-dump: cannot write to standard output: %s\n",
                 std::strerror(out.error));
    return status_trouble;
}

// A definition as lines each after a tab, written as its pieces come.
struct TabbedLines {
    Output& out;
    bool line_start = true;
};

void put_piece(TabbedLines& t, std::string_view piece) {
    while (!piece.empty()) {
        if (t.line_start) put(t.out, "\t");
        size_t const end = piece.find('\n');
        size_t const n = end == piece.npos ? piece.size() : end + 1;
        put(t.out, piece.substr(0, n));
        t.line_start = end != piece.npos;
        piece.remove_prefix(n);
    }
}

void end_lines(TabbedLines& t) {
    if (!t.line_start) put(t.out, "\n");
}

// The message for a status about one of the dictionary's files.
int report(OpenDictionary const& d, Status const& s) {
    std::fprintf(stderr, "lexaloom-dump: %s: %s\n", printable(dictionary_path(d, s.part)).c_str(),
                 s.message.c_str());
    return status_trouble;
}

// The status of a request: trouble after a message, found or absent.
int outcome(OpenDictionary const& d, Status const& s, uint64_t found) {
    if (!status_ok(s)) return report(d, s);
    return found ? status_found : status_absent;
}

OpenSettings settings_for(bool table) {
    return {default_table_cache_dir(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")), table};
}

bool valid_word(std::string const& word) {
    if (g_utf8_validate(word.c_str(), -1, nullptr)) return true;
    std::fprintf(stderr, "lexaloom-dump: the word is not valid UTF-8\n");
    return false;
}

// What a run prints its answers through: with more than one dictionary in
// use, the answers of each are headed by its book name.
enum class Format { raw, text, color };

struct Answers {
    Output out;
    Format format = Format::raw;
    bool json = false;       // one JSON array of objects instead
    size_t json_objects = 0; // written so far
    bool headed = false;
    std::string book;        // of the dictionary answering now
    bool book_shown = false; // its heading printed
};

void start_dictionary(Answers& a, std::string book) {
    a.book = std::move(book);
    a.book_shown = false;
}

void heading(Answers& a) {
    if (!a.headed || a.book_shown) return;
    a.book_shown = true;
    put(a.out, "==> ");
    put(a.out, printable(a.book));
    put(a.out, " <==\n");
}

// The start of one object of the JSON array: the book and the headword;
// the object ends with "}" after, for a lookup, the stored definition.
void start_json_object(Answers& a, std::string_view headword) {
    std::string object = a.json_objects++ ? ",\n{\"dict\": " : "\n{\"dict\": ";
    append_json_string(object, a.book);
    object += ", \"word\": ";
    append_json_string(object, headword);
    put(a.out, object);
}

// Where the pieces of a definition go, in the run's format.
struct DefinitionOutput {
    Answers& a;
    TabbedLines lines;
    MarkupRender render;
    JsonText json;
    std::string bytes; // rendered or encoded, not yet put
};

void begin_definition(DefinitionOutput& o, std::string_view headword) {
    if (o.a.json) {
        put(o.a.out, ", \"definition\": ");
        json_begin(o.json, o.bytes);
    } else if (o.a.format != Format::raw) {
        render_begin(o.render, o.a.format == Format::color ? RenderStyle::color : RenderStyle::text,
                     headword);
    }
}

void definition_piece(DefinitionOutput& o, std::string_view piece) {
    if (o.a.format == Format::raw && !o.a.json) {
        put_piece(o.lines, piece);
        return;
    }
    if (o.a.json) {
        json_piece(o.json, piece, o.bytes);
        put(o.a.out, o.bytes);
    } else {
        render_piece(o.render, piece, o.bytes);
        put_piece(o.lines, o.bytes);
    }
    o.bytes.clear();
}

void end_definition(DefinitionOutput& o) {
    if (o.a.json) {
        json_end(o.json, o.bytes);
        put(o.a.out, o.bytes);
        return;
    }
    if (o.a.format != Format::raw) {
        render_end(o.render, o.bytes);
        put_piece(o.lines, o.bytes);
    }
    end_lines(o.lines);
}

// How an entry's definition is read: its pieces handed to a taker.
using ReadPieces = std::function<Status(std::function<bool(std::string_view)> const&)>;

// The entry, its definition read and written piece by piece in the chosen
// format, so that memory stays bounded whatever its length; false when it
// could not be read (after `complain` said why) or written.
bool answer_stored(Answers& a, std::string_view headword, ReadPieces const& read,
                   std::function<void(Status const&)> const& complain) {
    if (a.json) {
        start_json_object(a, headword);
    } else {
        heading(a);
        if (a.format == Format::raw) {
            put(a.out, headword);
        } else {
            if (a.format == Format::color) put(a.out, "\x1b[1m");
            put(a.out, printable(headword, printable_whole));
            if (a.format == Format::color) put(a.out, "\x1b[0m");
        }
        put(a.out, "\n");
    }
    DefinitionOutput o{a, {a.out}, {}, {}, {}};
    begin_definition(o, headword);
    Status const s = read([&](std::string_view piece) {
        definition_piece(o, piece);
        return a.out.error == 0;
    });
    if (!status_ok(s)) {
        complain(s);
        return false;
    }
    end_definition(o);
    if (a.json) put(a.out, "}");
    return a.out.error == 0;
}

bool answer_entry(Answers& a, OpenDictionary const& d, IndexRecord const& r) {
    return answer_stored(
        a, r.headword,
        [&](auto const& take) { return read_definition(d.data, r.offset, r.size, take); },
        [&](Status const& s) { (void)report(d, s); });
}

bool answer_headword(Answers& a, std::string_view headword) {
    if (a.json) {
        start_json_object(a, headword);
        put(a.out, "}");
        return a.out.error == 0;
    }
    heading(a);
    put(a.out,
        a.format == Format::raw ? std::string(headword) : printable(headword, printable_whole));
    put(a.out, "\n");
    return a.out.error == 0;
}

// The entries whose headword is `word`, then, unless `exact`, those whose
// headword is `word` in another case.
int look_up(std::string const& ifo_path, std::string const& word, bool exact, Answers& a) {
    OpenDictionary d;
    if (Status const s = open_dictionary(ifo_path, settings_for(true), d); !status_ok(s))
        return report(d, s);
    start_dictionary(a, d.book);
    bool failed = false;
    uint64_t found = 0;
    Status const s = with_fresh_table(d, [&] {
        return look_up_word(
            d, word, exact,
            [&](IndexRecord const& r) {
                failed = !answer_entry(a, d, r);
                return !failed;
            },
            found);
    });
    if (failed) return status_trouble;
    return outcome(d, s, found);
}

int list_headwords(std::string const& ifo_path, std::string const& text, Answers& a) {
    OpenDictionary d;
    if (Status const s = open_dictionary(ifo_path, settings_for(true), d); !status_ok(s))
        return report(d, s);
    start_dictionary(a, d.book);
    bool failed = false;
    uint64_t found = 0;
    Status const s = with_fresh_table(d, [&] {
        return list_prefix(
            d, text,
            [&](std::string_view headword) {
                failed = !answer_headword(a, headword);
                return !failed;
            },
            found);
    });
    if (failed) return status_trouble;
    return outcome(d, s, found);
}

// The whole dictionary read and checked, every byte of it; prints every
// entry unless `quiet`, once all is known to be sound.
int read_all(std::string const& ifo_path, bool quiet, Answers& a) {
    OpenDictionary d;
    if (Status const s = open_dictionary(ifo_path, settings_for(false), d); !status_ok(s))
        return report(d, s);
    if (Status const s = read_every_record(d, nullptr); !status_ok(s)) return report(d, s);
    if (quiet) return status_found;
    start_dictionary(a, d.book);
    bool failed = false;
    Status const s = read_every_record(d, [&](IndexRecord const& r) {
        failed = !answer_entry(a, d, r);
        return !failed;
    });
    if (failed) return status_trouble;
    return outcome(d, s, 1);
}

// The headwords of the dictionary at `ifo_path` near `word`, merged into
// `near`.
void suggest_from(std::string const& ifo_path, std::string const& word,
                  std::vector<Suggestion>& near) {
    OpenDictionary d;
    if (Status const s = open_dictionary(ifo_path, settings_for(true), d); !status_ok(s)) {
        report(d, s);
        return;
    }
    if (Status const s = with_fresh_table(d, [&] { return suggest_near(d, word, near); });
        !status_ok(s))
        report(d, s);
}

void say_nearest(std::string const& word, std::vector<std::string> const& near) {
    std::string text = "lexaloom-dump: no entry for \"" + printable(word) + "\"";
    text += near.empty() ? "\n" : "; the nearest headwords:\n";
    for (std::string const& h : near) text += "  " + printable(h) + "\n";
    std::fputs(text.c_str(), stderr);
}

// Says that no dictionary has `word` and which headwords are near it.
void say_not_found(std::string const& word, std::vector<std::string> const& paths) {
    std::vector<Suggestion> near;
    for (std::string const& path : paths) suggest_from(path, word, near);
    std::vector<std::string> headwords;
    for (Suggestion const& s : near) headwords.push_back(s.headword);
    say_nearest(word, headwords);
}

// When no dictionary has `word` as it is or in another case: the entries
// under its search key or a word form of it, from the shelf's index over
// the same dictionaries, or its suggestions. The status of the run; without
// a shelf, the dictionaries' own suggestions.
int answer_from_shelf(std::string const& word, std::vector<std::string> const& paths, Answers& a) {
    ShelfOptions options;
    options.cache_dir = default_shelf_cache_dir(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
    ShelfIndex shelf;
    ShelfAnswers answers;
    if (!status_ok(open_shelf(paths, options, shelf)) ||
        !status_ok(shelf_look_up(shelf, word, {}, answers))) {
        say_not_found(word, paths);
        return status_absent;
    }
    std::vector<std::string> headwords;
    for (ShelfSuggestion const& s : answers.suggestions) headwords.push_back(s.headword);
    if (answers.entries.empty()) {
        say_nearest(word, headwords);
        return status_absent;
    }
    std::string shown;
    for (ShelfAnswer const& e : answers.entries) {
        start_dictionary(a, shelf.books[e.book].book);
        auto const complain = [&](Status const& s) {
            std::fprintf(stderr, "lexaloom-dump: %s\n", printable(s.message).c_str());
        };
        if (!answer_stored(
                a, e.headword, [&](auto const& take) { return shelf_definition(shelf, e, take); },
                complain))
            return status_trouble;
        std::string one = "\"";
        one += printable(e.headword);
        one += "\" (";
        one += tier_name(e.tier);
        one += ")";
        if (shown.find(one) != std::string::npos) continue;
        if (!shown.empty()) shown += ", ";
        shown += one;
    }
    std::fprintf(stderr, "lexaloom-dump: no entry for \"%s\"; showing %s\n",
                 printable(word).c_str(), shown.c_str());
    return status_found;
}

enum class Mode { print_all, look_up, prefix, check, list };

struct Request {
    Mode mode = Mode::print_all;
    std::string dictionaries; // DICT.ifo or a directory
    std::string word;         // WORD or TEXT
    bool exact = false;
    std::vector<std::string> books; // --dict
    Format format = Format::raw;
    bool json = false;
};

// What --format says, or on a terminal color (text where NO_COLOR asks for
// no colour or the terminal is dumb), elsewhere raw, so that scripts see
// what is stored.
bool choose_format(std::string const& name, Format& format) {
    if (name == "raw")
        format = Format::raw;
    else if (name == "text")
        format = Format::text;
    else if (name == "color" || name == "colour")
        format = Format::color;
    else if (!name.empty())
        return false;
    else if (!isatty(STDOUT_FILENO))
        format = Format::raw;
    else {
        char const* no_color = std::getenv("NO_COLOR");
        char const* term = std::getenv("TERM");
        bool const plain = (no_color && *no_color) || (term && std::string_view(term) == "dumb");
        format = plain ? Format::text : Format::color;
    }
    return true;
}

// Whether `name` names a folder of dictionaries: a directory, unless its
// name is an information file's (which is then refused as not a file).
bool names_folder(std::string const& name) {
    struct stat st;
    return !name.ends_with(".ifo") && stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The dictionaries `name` stands for: itself, or every one under it when it
// is a directory (those whose information file cannot be read reported and
// counted in `unreadable`). False, after a message, when there is none.
bool dictionaries_of(Request const& q, std::vector<ShelfEntry>& found, size_t& unreadable) {
    if (!names_folder(q.dictionaries) && q.mode != Mode::list) {
        found.push_back({q.dictionaries, {}, {}});
        return true;
    }
    Shelf shelf = read_shelf(q.dictionaries);
    for (ShelfProblem const& p : shelf.problems)
        std::fprintf(stderr, "lexaloom-dump: %s: %s\n", printable(p.path).c_str(),
                     p.message.c_str());
    unreadable = shelf.problems.size();
    if (!q.books.empty()) keep_books(shelf, q.books);
    found = std::move(shelf.entries);
    if (!found.empty() || unreadable) return true;
    std::fprintf(stderr, "lexaloom-dump: %s: no dictionary%s\n", printable(q.dictionaries).c_str(),
                 q.books.empty() ? " (.ifo)" : " of the book names given");
    return false;
}

int list_dictionaries(std::vector<ShelfEntry> const& found, Answers& a) {
    for (ShelfEntry const& e : found) {
        put(a.out, printable(e.book) + "\t" + printable(e.wordcount) + "\t" +
                       printable(e.path, printable_whole) + "\n");
        if (a.out.error) return status_trouble;
    }
    return found.empty() ? status_trouble : status_found;
}

int answer_from(Request const& q, std::string const& path, Answers& a) {
    switch (q.mode) {
    case Mode::print_all:
        return read_all(path, false, a);
    case Mode::check:
        return read_all(path, true, a);
    case Mode::look_up:
        return look_up(path, q.word, q.exact, a);
    case Mode::prefix:
    case Mode::list:
        break;
    }
    return list_headwords(path, q.word, a);
}

// Every dictionary asked in turn: found when one has the word, trouble only
// when none could be read (for --check, when any is damaged).
int run(Request const& q) {
    if ((q.mode == Mode::look_up || q.mode == Mode::prefix) && !valid_word(q.word))
        return status_trouble;
    std::vector<ShelfEntry> found;
    size_t troubled = 0;
    if (!dictionaries_of(q, found, troubled)) return status_trouble;
    Answers a;
    a.format = q.format;
    if (q.mode == Mode::list) {
        int const status = list_dictionaries(found, a);
        return finish(a.out, status);
    }
    a.headed = found.size() + troubled > 1;
    a.json = q.json;
    if (a.json) put(a.out, "[");
    size_t answered = 0;
    std::vector<std::string> readable; // the dictionaries that did not have the word
    for (ShelfEntry const& e : found) {
        int const status = answer_from(q, e.path, a);
        if (a.out.error) break;
        answered += status == status_found;
        troubled += status == status_trouble;
        if (status == status_absent) readable.push_back(e.path);
    }
    if (q.mode == Mode::check) return finish(a.out, troubled ? status_trouble : status_found);
    int status = answered ? status_found : readable.empty() ? status_trouble : status_absent;
    if (status == status_absent && q.mode == Mode::look_up)
        status = q.exact ? (say_not_found(q.word, readable), status)
                         : answer_from_shelf(q.word, readable, a);
    if (a.json) put(a.out, a.json_objects ? "\n]\n" : "]\n");
    return finish(a.out, status);
}
} // namespace

int main(int argc, char** argv) {
    std::set_new_handler(on_out_of_memory);
    std::vector<std::string> args;
    Request q;
    bool prefix = false, check = false, list = false, options_done = false;
    std::string format;
    for (int i = 1; i < argc; ++i) {
        std::string const a = argv[i];
        if (options_done || a.empty() || a[0] != '-' || a == "-") {
            args.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--help" || a == "-h") {
            Output out;
            put(out, usage_text);
            return finish(out, status_found);
        } else if (a == "--version") {
            Output out;
            put(out, "lexaloom-dump " LEXALOOM_VERSION "\n");
            return finish(out, status_found);
        } else if (a == "--prefix") {
            prefix = true;
        } else if (a == "--check") {
            check = true;
        } else if (a == "--list") {
            list = true;
        } else if (a == "--json") {
            q.json = true;
        } else if (a == "--exact") {
            q.exact = true;
        } else if (a == "--dict" && i + 1 < argc) {
            q.books.push_back(argv[++i]);
        } else if (a == "--format" && i + 1 < argc) {
            format = argv[++i];
        } else if (a.starts_with("--format=")) {
            format = a.substr(std::strlen("--format="));
            if (format.empty()) return usage_error("--format needs color, text or raw");
        } else if (a.starts_with("--dict=")) {
            q.books.push_back(a.substr(std::strlen("--dict=")));
        } else {
            return usage_error(("unknown option " + a).c_str());
        }
    }
    if (prefix + check + list > 1)
        return usage_error("--prefix, --check and --list do not go together");
    if (prefix && args.size() != 2) return usage_error("--prefix needs DICT.ifo and TEXT");
    if (check && args.size() != 1) return usage_error("--check needs DICT.ifo alone");
    if (list && args.size() != 1) return usage_error("--list needs DIR alone");
    if (args.empty() || args.size() > 2) return usage_error("wrong number of arguments");
    q.mode = prefix             ? Mode::prefix
             : check            ? Mode::check
             : list             ? Mode::list
             : args.size() == 2 ? Mode::look_up
                                : Mode::print_all;
    if (q.exact && q.mode != Mode::look_up)
        return usage_error("--exact goes with a lookup of WORD");
    if (!q.books.empty() && !names_folder(args[0]))
        return usage_error("--dict goes with a directory of dictionaries");
    if (q.json && q.mode != Mode::look_up && q.mode != Mode::prefix)
        return usage_error("--json goes with a lookup of WORD or --prefix");
    if (!choose_format(format, q.format))
        return usage_error(("unknown format " + format + " (color, text or raw)").c_str());
    q.dictionaries = args[0];
    if (args.size() == 2) q.word = args[1];

    return run(q);
}
