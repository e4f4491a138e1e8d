// SPDX-License-Identifier: MIT
// Where the user's dictionaries are and how the user wants them read, for
// every program that reads a shelf rather than one named file.
//
// The shelf is a list of folders: those given on the command line (-p), else
// $LEXALOOM_PATH (folders separated by colons), else $XDG_DATA_HOME/lexaloom
// (~/.local/share/lexaloom when unset) followed by /usr/local/share/lexaloom
// and /usr/share/lexaloom. Folders that do not exist are passed over without
// a word: the defaults usually do not all exist.
//
// The configuration file, $XDG_CONFIG_HOME/lexaloom/config
// (~/.config/lexaloom/config), holds `key = value` lines; `#` starts a
// comment line, blank lines are ignored. Keys:
//   order  = NAME, NAME, ...  dictionaries answering first, in this order
//   skip   = NAME, NAME, ...  dictionaries never read
//   pager  = COMMAND          the pager (an empty value: none)
//   format = color|text|raw|json  the default way to show answers
// NAME is a short name or a book name, in any case. An unknown key or a
// line without `=` is a warning, never a failure: an old program must still
// read a newer file.
//
// Each dictionary has a short name to type: its information file's name
// without ".ifo". Where two or more share one (compared ignoring case), each
// of them is named by its folder and that name ("wikt/en-de"), taking more
// folders from its path until the names differ.
//
// Nothing here prints or exits; values come in as arguments and go out as
// results.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dict_shelf.h"
#include "status.h"

// The environment variables the rules above read, as the process has them
// (an unset variable and an empty one are alike).
struct ShelfEnvironment {
    std::string lexaloom_path;   // $LEXALOOM_PATH
    std::string xdg_data_home;   // $XDG_DATA_HOME
    std::string xdg_config_home; // $XDG_CONFIG_HOME
    std::string xdg_state_home;  // $XDG_STATE_HOME
    std::string xdg_cache_home;  // $XDG_CACHE_HOME
    std::string home;            // $HOME
};

// The variables above read from the process's environment.
ShelfEnvironment process_environment();

// The folders of the shelf, in the order they are searched: `chosen` (from
// -p) when not empty, else as described above. Relative XDG values are
// ignored, as the XDG rules say.
std::vector<std::string> shelf_folders(ShelfEnvironment const& env,
                                       std::vector<std::string> const& chosen);

// The configuration file's path; empty when neither XDG_CONFIG_HOME nor
// HOME gives one.
std::string config_path(ShelfEnvironment const& env);

// The file of the interactive mode's history, $XDG_STATE_HOME/lexaloom/history
// (~/.local/state/lexaloom/history); empty when there is no home.
std::string history_path(ShelfEnvironment const& env);

// Where readers keep the tables of record positions between runs (the
// user's cache); empty for nowhere.
std::string table_cache_path(ShelfEnvironment const& env);

struct ShelfConfig {
    std::vector<std::string> order;    // names, as written
    std::vector<std::string> skip;     // names, as written
    bool pager_set = false;            // a `pager` line was read
    std::string pager;                 // its value; empty means no pager
    std::string format;                // empty when not set
    std::vector<std::string> warnings; // "line N: what", for the program to show
};

// The configuration read from `text` (the file's bytes); never fails: what
// it cannot use becomes a warning.
ShelfConfig parse_config(std::string_view text);

// The file at `path` read and parsed. A missing file is an empty
// configuration; one that cannot be read is a `failed` status.
[[nodiscard]] Status read_config(std::string const& path, ShelfConfig& config);

// One dictionary of the shelf, as a reader lists and chooses it.
struct ListedBook {
    std::string short_name; // unique on the shelf, ignoring case
    std::string book;       // book name from the information file
    std::string wordcount;  // as the information file says
    std::string path;       // of the information file
};

struct BookList {
    std::vector<ListedBook> books;      // in the order they answer
    std::vector<ShelfProblem> problems; // information files or folders not read
};

// Every dictionary under each of `folders` (subfolders included; the same
// file reached twice counted once), short names given, then `config`'s skip
// and order applied: the books named in `order` first in that order, the
// others after them by book name ignoring case, then by path.
BookList list_shelf(std::vector<std::string> const& folders, ShelfConfig const& config);

// Gives each book its short name by the rule above (books in any order).
void assign_short_names(std::vector<ListedBook>& books);

// Whether `name` names `book`: its short name or its book name, ignoring case.
bool names_book(ListedBook const& book, std::string_view name);

// Keeps the books that one of `names` names, in the shelf's order. A name
// that names no book is a `failed` status whose message says which; the
// list is then left as it was.
[[nodiscard]] Status choose_books(BookList& list, std::vector<std::string> const& names);
