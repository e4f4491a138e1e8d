// SPDX-License-Identifier: MIT
// lexaloom-dump: prints a Lexaloom dictionary, looks headwords up in it, or
// checks it. See usage_text below and man/lexaloom-dump.1.in.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <glib.h>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dict_format.h"
#include "dict_lookup.h"
#include "dict_reader.h"
#include "dict_shelf.h"
#include "dict_suggest.h"
#include "json_text.h"
#include "markup_render.h"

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

// A mapped file that shrinks, or a block of it that cannot be read, raises
// SIGBUS at the byte: the reader says which file and stops.
void on_bus_error(int, siginfo_t* info, void*) {
    char const* path = nullptr;
    bool shrank = false;
    if (!mapped_file_fault(info->si_addr, &path, &shrank)) {
        signal(SIGBUS, SIG_DFL); // not a file of ours: a fault like any other
        return;
    }
    char const* const parts[] = {"lexaloom-dump: ", path,
                                 shrank ? ": the file shrank while it was read\n"
                                        : ": Input/output error\n"};
    for (char const* part : parts) {
        ssize_t const ignored = write(STDERR_FILENO, part, std::strlen(part));
        (void)ignored;
    }
    _exit(status_trouble);
}

void catch_bus_errors() {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGBUS, &action, nullptr);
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
    size_t done = 0;
    while (done < out.buffer.size() && !out.error) {
        ssize_t const n = write(STDOUT_FILENO, out.buffer.data() + done, out.buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) out.error = errno;
        if (n > 0) done += static_cast<size_t>(n);
    }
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

void print_entry(Output& out, std::string_view headword, std::string_view definition) {
    put(out, headword);
    put(out, "\n");
    while (!definition.empty()) {
        size_t const end = definition.find('\n');
        put(out, "\t");
        put(out, definition.substr(0, end));
        put(out, "\n");
        definition.remove_prefix(end == definition.npos ? definition.size() : end + 1);
    }
}

int report(std::string const (&paths)[3], Part part, std::string const& message) {
    std::fprintf(stderr, "lexaloom-dump: %s: %s\n", paths[file_slot(part)].c_str(),
                 message.c_str());
    return status_trouble;
}

// Where tables of record positions are kept between runs: the user's cache,
// or nowhere.
std::string table_cache_dir() {
    char const* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/lexaloom-dump";
    char const* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/lexaloom-dump";
    return {};
}

// Below this size the pass over an index costs less than reading a table.
constexpr size_t smallest_cached_index = size_t{1} << 20;

// The three files mapped, their information checked, and the table of
// record positions at hand.
struct OpenDictionary {
    std::string paths[3];
    Dictionary files;
    RecordTable table;
    bool table_from_cache = false;
    IndexView view() const { return {files.idx, files.dict}; }
};

Status build_table(OpenDictionary& d, IndexIdentity const& id, std::string const& cache) {
    d.table_from_cache = false;
    if (Status r = build_record_table(d.view(), d.table); r.code != StatusCode::ok) return r;
    if (Status r = check_wordcount(d.files.info, d.table.count); r.code != StatusCode::ok) return r;
    if (d.files.idx.size() >= smallest_cached_index) save_record_table(cache, id, d.table);
    return {};
}

// The table again from the index itself, after a saved one failed a check.
int rebuild_table(OpenDictionary& d) {
    struct stat st;
    if (fstat(d.files.files[file_slot(Part::index)].fd, &st) != 0)
        return report(d.paths, Part::index, std::strerror(errno));
    Status const r = build_table(d, identity_of(st), table_cache_dir());
    return r.code == StatusCode::ok ? 0 : report(d.paths, r.part, r.message);
}

// 0 when the dictionary is open, otherwise the status after the message.
int open_for_lookup(std::string const& ifo_path, OpenDictionary& d) {
    if (!dictionary_paths(ifo_path, d.paths))
        return report({ifo_path, ifo_path, ifo_path}, Part::info, "not an information file (.ifo)");
    if (Status const r = map_dictionary(ifo_path, d.files); r.code != StatusCode::ok)
        return report(d.paths, r.part, r.message);
    std::string problem;
    if (!parse_info(d.files.ifo, d.files.info, problem))
        return report(d.paths, Part::info, problem);
    if (Status const r = check_info_values(d.files.info, d.files.idx.size());
        r.code != StatusCode::ok)
        return report(d.paths, r.part, r.message);
    struct stat st;
    if (fstat(d.files.files[file_slot(Part::index)].fd, &st) != 0)
        return report(d.paths, Part::index, std::strerror(errno));
    IndexIdentity const id = identity_of(st);
    std::string const cache = table_cache_dir();
    if (d.files.idx.size() >= smallest_cached_index && load_record_table(cache, id, d.table) &&
        check_wordcount(d.files.info, d.table.count).code == StatusCode::ok) {
        d.table_from_cache = true;
        return 0;
    }
    Status const r = build_table(d, id, cache);
    return r.code == StatusCode::ok ? 0 : report(d.paths, r.part, r.message);
}

// What a reading through the table says: a problem, or that the table does
// not describe the index.
struct TableAnswer {
    Status problem;
    bool stale;
};

// Runs `ask`, which reads through the table. A table from the cache that
// fails a check is built anew from the index, and `ask` runs again, once;
// 0 or the status after a message.
template <class Ask> int through_table(OpenDictionary& d, Ask ask) {
    for (;;) {
        TableAnswer const a = ask();
        if ((a.stale || a.problem.code != StatusCode::ok) && d.table_from_cache) {
            if (int const status = rebuild_table(d)) return status;
            continue;
        }
        if (a.problem.code != StatusCode::ok)
            return report(d.paths, a.problem.part, a.problem.message);
        if (a.stale) return report(d.paths, Part::index, "the index changed while it was read");
        return 0;
    }
}

// The first record not before `word`.
int first_record(OpenDictionary& d, std::string_view word, Match how, size_t& position) {
    return through_table(d, [&] {
        Lookup const found = find_first(d.view(), d.table, word, how);
        position = found.position;
        return TableAnswer{found.problem, found.stale};
    });
}

// Calls `take` for each record from the first not before `word` while
// `belongs` holds; the status says whether any was taken.
template <class Belongs, class Take>
int walk(OpenDictionary& d, std::string_view word, Match how, Belongs belongs, Take take) {
    size_t position = 0;
    if (int const status = first_record(d, word, how, position)) return status;
    IndexView const v = d.view();
    if (position >= v.idx.size()) return status_absent;
    IndexRecord r;
    if (Status const read = read_index_record(v, position, true, 0, r); read.code != StatusCode::ok)
        return report(d.paths, read.part, read.message);
    int status = status_absent;
    for (;;) {
        if (!belongs(r.headword)) break;
        if (!take(r)) return status_trouble;
        status = status_found;
        if (r.next >= v.idx.size()) break;
        IndexRecord next;
        Status read = read_index_record(v, r.next, true, 0, next);
        if (read.code == StatusCode::ok) read = check_follows(r, next, true, 0);
        if (read.code != StatusCode::ok) return report(d.paths, read.part, read.message);
        r = next;
    }
    return status;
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

std::string book_name(std::map<std::string, std::string> const& info, std::string const& path) {
    auto const it = info.find(std::string(ifo_key_bookname));
    if (it != info.end()) return it->second;
    return std::filesystem::path(path).stem().string();
}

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

// One object of the JSON array: the book, the headword and, for a lookup,
// the stored definition.
bool answer_json(Answers& a, std::string_view headword, std::string_view const* definition) {
    std::string object = a.json_objects++ ? ",\n{\"dict\": " : "\n{\"dict\": ";
    append_json_string(object, a.book);
    object += ", \"word\": ";
    append_json_string(object, headword);
    if (definition) {
        object += ", \"definition\": ";
        append_json_string(object, *definition);
    }
    object += "}";
    put(a.out, object);
    return a.out.error == 0;
}

bool answer_entry(Answers& a, std::string_view headword, std::string_view definition) {
    if (a.json) return answer_json(a, headword, &definition);
    heading(a);
    if (a.format == Format::raw) {
        print_entry(a.out, headword, definition);
    } else {
        bool const color = a.format == Format::color;
        std::string const shown =
            color ? "\x1b[1m" + render_plain(headword) + "\x1b[0m" : render_plain(headword);
        print_entry(a.out, shown,
                    render_markup(definition, color ? RenderStyle::color : RenderStyle::text));
    }
    return a.out.error == 0;
}

bool answer_headword(Answers& a, std::string_view headword) {
    if (a.json) return answer_json(a, headword, nullptr);
    heading(a);
    put(a.out, headword);
    put(a.out, "\n");
    return a.out.error == 0;
}

// The entries whose headword is `word`, then, unless `exact`, those whose
// headword is `word` in another case.
int look_up(std::string const& ifo_path, std::string const& word, bool exact, Answers& a) {
    OpenDictionary d;
    if (int const status = open_for_lookup(ifo_path, d)) return status;
    start_dictionary(a, book_name(d.files.info, ifo_path));
    auto const print = [&d, &a](IndexRecord const& r) {
        return answer_entry(a, r.headword, record_definition(d.files, r));
    };
    int const same = walk(
        d, word, Match::exact, [&word](std::string_view h) { return h == word; }, print);
    if (same == status_trouble || exact) return same;
    bool any_other = false;
    int const other_case = walk(
        d, word, Match::ignoring_case,
        [&word](std::string_view h) { return compare_lower_forms(h, word) == 0; },
        [&](IndexRecord const& r) {
            if (r.headword == word) return true; // printed above
            any_other = true;
            return print(r);
        });
    if (other_case == status_trouble) return other_case;
    return same == status_found || any_other ? status_found : status_absent;
}

int list_prefix(std::string const& ifo_path, std::string const& text, Answers& a) {
    OpenDictionary d;
    if (int const status = open_for_lookup(ifo_path, d)) return status;
    start_dictionary(a, book_name(d.files.info, ifo_path));
    std::string_view last;
    bool any = false;
    return walk(
        d, text, Match::ignoring_case,
        [&text](std::string_view h) { return lower_form_starts_with(h, text); },
        [&](IndexRecord const& r) {
            if (any && r.headword == last) return true; // identical headwords are side by side
            any = true;
            last = r.headword;
            return answer_headword(a, r.headword);
        });
}

// The whole dictionary read and checked, every byte of it; prints every
// entry unless `quiet`.
int read_all(std::string const& ifo_path, bool quiet, Answers& a) {
    std::string paths[3] = {ifo_path, ifo_path, ifo_path};
    (void)dictionary_paths(ifo_path, paths);
    Dictionary d;
    if (Status const r = load_dictionary(ifo_path, d, false); r.code != StatusCode::ok)
        return report(paths, r.part, r.message);
    touch_every_page(d.dict);
    if (quiet) return status_found;
    start_dictionary(a, book_name(d.info, ifo_path));
    IndexScan scan{{d.idx, d.dict}, false, 0, {}};
    Status problem;
    while (scan_next(scan, problem))
        if (!answer_entry(a, scan.last.headword, record_definition(d, scan.last))) break;
    if (problem.code != StatusCode::ok) return report(paths, problem.part, problem.message);
    return a.out.error ? status_trouble : status_found;
}

// The headwords of the dictionary at `ifo_path` near `word`, merged into
// `near`. A table from the cache that fails a check is built anew, once.
int suggest_from(std::string const& ifo_path, std::string const& word,
                 std::vector<Suggestion>& near) {
    OpenDictionary d;
    if (int const status = open_for_lookup(ifo_path, d)) return status;
    std::vector<Suggestion> found;
    int const status = through_table(d, [&] {
        found.clear();
        SuggestResult const r = suggest(d.view(), d.table, word, found);
        return TableAnswer{r.problem, r.stale};
    });
    if (status) return status;
    merge_suggestions(near, found);
    return 0;
}

// Says that no dictionary has `word` and which headwords are near it.
void say_not_found(std::string const& word, std::vector<std::string> const& paths) {
    std::vector<Suggestion> near;
    for (std::string const& path : paths) (void)suggest_from(path, word, near);
    std::string text = "lexaloom-dump: no entry for \"" + printable(word) + "\"";
    text += near.empty() ? "\n" : "; the nearest headwords:\n";
    for (Suggestion const& s : near) text += "  " + printable(s.headword) + "\n";
    std::fputs(text.c_str(), stderr);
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
        std::fprintf(stderr, "lexaloom-dump: %s: %s\n", p.path.c_str(), p.message.c_str());
    unreadable = shelf.problems.size();
    if (!q.books.empty()) keep_books(shelf, q.books);
    found = std::move(shelf.entries);
    if (!found.empty() || unreadable) return true;
    std::fprintf(stderr, "lexaloom-dump: %s: no dictionary%s\n", q.dictionaries.c_str(),
                 q.books.empty() ? " (.ifo)" : " of the book names given");
    return false;
}

int list_dictionaries(std::vector<ShelfEntry> const& found, Answers& a) {
    for (ShelfEntry const& e : found) {
        put(a.out, printable(e.book) + "\t" + printable(e.wordcount) + "\t" + e.path + "\n");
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
    return list_prefix(path, q.word, a);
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
    if (a.json) put(a.out, a.json_objects ? "\n]\n" : "]\n");
    int const status = answered ? status_found : readable.empty() ? status_trouble : status_absent;
    if (status == status_absent && q.mode == Mode::look_up) say_not_found(q.word, readable);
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

    catch_bus_errors();
    return run(q);
}
