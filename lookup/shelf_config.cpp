// SPDX-License-Identifier: MIT
#include "shelf_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <glib.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
namespace fs = std::filesystem;

// An unset variable and one set to the empty string both give "", so callers never need to tell
// the two apart.
std::string variable(char const* name) {
    char const* value = std::getenv(name);
    return value ? value : "";
}

// An XDG base directory: the variable when it is an absolute path, else
// `fallback` under the home (none without a home).
std::string xdg_dir(std::string const& value, std::string const& home, char const* fallback) {
    // A relative value is passed over, and so is a relative home. For example,
    // XDG_CONFIG_HOME="cfg" with HOME="/home/a" gives "/home/a/.config". With no absolute home the
    // result is empty, and each caller turns that into "no path".
    if (!value.empty() && value[0] == '/') return value;
    if (!home.empty() && home[0] == '/') return home + "/" + fallback;
    return {};
}

// Carriage returns count as blanks, so a file with CRLF line ends parses like one with LF ends. A
// string of nothing but blanks becomes empty.
std::string trimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\r";
    size_t const start = s.find_first_not_of(blanks);
    if (start == s.npos) return {};
    size_t const end = s.find_last_not_of(blanks);
    return std::string(s.substr(start, end - start + 1));
}

// Pieces that are empty after trimming are dropped. For example, " a, ,b," gives {"a", "b"}.
std::vector<std::string> comma_list(std::string_view value) {
    std::vector<std::string> names;
    while (!value.empty()) {
        size_t const comma = value.find(',');
        std::string name = trimmed(value.substr(0, comma));
        if (!name.empty()) names.push_back(std::move(name));
        value.remove_prefix(comma == value.npos ? value.size() : comma + 1);
    }
    return names;
}

// The case-folded form GLib gives, for comparing names ignoring case; bytes
// that are not UTF-8 are compared as they are.
std::string folded(std::string_view text) {
    // Only valid UTF-8 reaches g_utf8_casefold. Other bytes come back unchanged, so such a name
    // still matches itself exactly.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::string(text);
    gchar* f = g_utf8_casefold(text.data(), static_cast<gssize>(text.size()));
    std::string out(f);
    g_free(f);
    return out;
}

// The short name of `path` with `folders` of its folders in front.
std::string name_with_folders(std::string const& path, size_t folders) {
    // stem() drops only the last extension, so "/d/wikt/en-de.ifo" with 1 folder gives
    // "wikt/en-de". The loop stops at the root or an empty parent, so asking for more folders than
    // the path has returns the same name again.
    fs::path p(path);
    std::string name = p.stem().string();
    fs::path dir = p.parent_path();
    for (size_t i = 0; i < folders && !dir.empty() && dir != dir.root_path(); ++i) {
        name = dir.filename().string() + "/" + name;
        dir = dir.parent_path();
    }
    return name;
}

// The same file reached through two folders of the shelf.
bool same_file(struct stat const& a, struct stat const& b) {
    // Device and inode together identify a file, whatever path or hard link reached it.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void apply_skip(std::vector<ListedBook>& books, std::vector<std::string> const& skip) {
    // A book is removed if any skip name names it, by short name or book name, ignoring case.
    std::erase_if(books, [&skip](ListedBook const& b) {
        return std::any_of(skip.begin(), skip.end(),
                           [&b](std::string const& n) { return names_book(b, n); });
    });
}

// Books named in `order` first, in that order; the rest by book name
// ignoring case, then by path.
void apply_order(std::vector<ListedBook>& books, std::vector<std::string> const& order) {
    // A book's rank is the position of the first order name that names it. Books that no name
    // names get order.size(), so they sort after every named one.
    auto const rank = [&order](ListedBook const& b) {
        for (size_t i = 0; i < order.size(); ++i)
            if (names_book(b, order[i])) return i;
        return order.size();
    };
    std::vector<std::pair<size_t, std::string>> keys;
    // Each book's rank and folded name are computed once, not again in every comparison.
    for (ListedBook const& b : books) keys.emplace_back(rank(b), folded(b.book));
    std::vector<size_t> at(books.size());
    for (size_t i = 0; i < at.size(); ++i) at[i] = i;
    // An index permutation is sorted rather than the books themselves. Ties on the folded name
    // fall back to the raw book name and then the path, so the order is total.
    std::sort(at.begin(), at.end(), [&](size_t x, size_t y) {
        if (keys[x] != keys[y]) return keys[x] < keys[y];
        if (books[x].book != books[y].book) return books[x].book < books[y].book;
        return books[x].path < books[y].path;
    });
    std::vector<ListedBook> sorted;
    sorted.reserve(books.size());
    for (size_t const i : at) sorted.push_back(std::move(books[i]));
    books = std::move(sorted);
}
} // namespace

ShelfEnvironment process_environment() {
    return {variable("LEXALOOM_PATH"),  variable("XDG_DATA_HOME"),  variable("XDG_CONFIG_HOME"),
            variable("XDG_STATE_HOME"), variable("XDG_CACHE_HOME"), variable("HOME")};
}

std::vector<std::string> shelf_folders(ShelfEnvironment const& env,
                                       std::vector<std::string> const& chosen) {
    // Folders given with -p replace $LEXALOOM_PATH and the default folders entirely.
    if (!chosen.empty()) return chosen;
    std::vector<std::string> folders;
    // Once $LEXALOOM_PATH is non-empty it alone is used, even if it names no folder. For example,
    // "a::b:" gives {"a", "b"}, and ":" gives an empty list.
    if (!env.lexaloom_path.empty()) {
        std::string_view rest = env.lexaloom_path;
        while (!rest.empty()) {
            size_t const colon = rest.find(':');
            // An empty part (a stray colon) names no folder, not the current one.
            if (colon != 0) folders.emplace_back(rest.substr(0, colon));
            rest.remove_prefix(colon == rest.npos ? rest.size() : colon + 1);
        }
        return folders;
    }
    // Without a usable data home, only the two system folders are listed.
    std::string const data = xdg_dir(env.xdg_data_home, env.home, ".local/share");
    if (!data.empty()) folders.push_back(data + "/lexaloom");
    folders.emplace_back("/usr/local/share/lexaloom");
    folders.emplace_back("/usr/share/lexaloom");
    return folders;
}

std::string config_path(ShelfEnvironment const& env) {
    std::string const dir = xdg_dir(env.xdg_config_home, env.home, ".config");
    return dir.empty() ? dir : dir + "/lexaloom/config";
}

std::string history_path(ShelfEnvironment const& env) {
    std::string const dir = xdg_dir(env.xdg_state_home, env.home, ".local/state");
    return dir.empty() ? dir : dir + "/lexaloom/history";
}

std::string table_cache_path(ShelfEnvironment const& env) {
    // The tables are those lexaloom-dump keeps: one pass over an index
    // serves both programs.
    std::string const dir = xdg_dir(env.xdg_cache_home, env.home, ".cache");
    return dir.empty() ? dir : dir + "/lexaloom-dump";
}

ShelfConfig parse_config(std::string_view text) {
    ShelfConfig config;
    // Blank and comment lines are counted too, so a warning's line number is the line's number in
    // the file.
    size_t number = 0;
    while (!text.empty()) {
        size_t const end = text.find('\n');
        std::string const line = trimmed(text.substr(0, end));
        // A last line with no newline is still read.
        text.remove_prefix(end == text.npos ? text.size() : end + 1);
        ++number;
        // A line is a comment only when '#' is its first non-blank character. A '#' after a value
        // is part of the value.
        if (line.empty() || line[0] == '#') continue;
        // The first '=' splits the line, so a value such as a pager command may itself contain
        // '='.
        size_t const eq = line.find('=');
        std::string const where = "line " + std::to_string(number) + ": ";
        if (eq == line.npos) {
            config.warnings.push_back(where + "no \"key = value\"");
            continue;
        }
        std::string const key = trimmed(std::string_view(line).substr(0, eq));
        std::string const value = trimmed(std::string_view(line).substr(eq + 1));
        // Repeated order and skip lines add to the lists, while a repeated pager or format line
        // replaces the earlier value. pager_set tells "pager =" (no pager) apart from no pager
        // line at all.
        if (key == "order") {
            std::vector<std::string> const names = comma_list(value);
            config.order.insert(config.order.end(), names.begin(), names.end());
        } else if (key == "skip") {
            std::vector<std::string> const names = comma_list(value);
            config.skip.insert(config.skip.end(), names.begin(), names.end());
        } else if (key == "pager") {
            config.pager_set = true;
            config.pager = value;
        } else if (key == "format") {
            config.format = value;
        } else {
            config.warnings.push_back(where + "unknown key \"" + key + "\"");
        }
    }
    return config;
}

Status read_config(std::string const& path, ShelfConfig& config) {
    // The configuration is cleared first, so on every early return, failure or missing file, the
    // caller holds an empty configuration.
    config = {};
    if (path.empty()) return {};
    // O_NONBLOCK stops the open from waiting on a FIFO before fstat rejects it.
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) return {};
    if (fd < 0) return {StatusCode::failed, Part::none, path + ": " + std::strerror(errno)};
    struct stat st;
    // A configuration is a few lines; a FIFO or a device is not one.
    constexpr off_t largest_config = 1 << 20;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largest_config) {
        close(fd);
        return {StatusCode::failed, Part::none, path + ": not a configuration file"};
    }
    // The buffer is sized from fstat. The loop retries reads interrupted by a signal and stops at
    // end of file or on an error.
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        ssize_t const n = read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // errno is captured before close, which could overwrite it.
    int const error = done < text.size() ? errno : 0;
    close(fd);
    if (done < text.size())
        return {StatusCode::failed, Part::none,
                path + ": " + (error ? std::strerror(error) : "the file shrank while it was read")};
    config = parse_config(text);
    return {};
}

void assign_short_names(std::vector<ListedBook>& books) {
    // Every book starts with zero folders, that is, its bare file name without extension.
    std::vector<size_t> folders(books.size(), 0);
    // Each round gives the colliding names one more folder; a name can take
    // no more folders than its path has, so the rounds end.
    for (size_t round = 0; round < 64; ++round) {
        std::multiset<std::string> taken;
        std::vector<std::string> names;
        for (size_t i = 0; i < books.size(); ++i) {
            names.push_back(name_with_folders(books[i].path, folders[i]));
            // The multiset counts each case-folded name, so names differing only in case count as
            // a collision.
            taken.insert(folded(names.back()));
        }
        bool changed = false;
        for (size_t i = 0; i < books.size(); ++i) {
            books[i].short_name = names[i];
            // Only names held by two or more books get another folder. For example, "/a/x/en.ifo"
            // and "/b/y/en.ifo" both start as "en" and become "x/en" and "y/en" in the next round.
            if (taken.count(folded(names[i])) < 2) continue;
            std::string const longer = name_with_folders(books[i].path, folders[i] + 1);
            // A book whose path has no folder left keeps its name. When no book gains a folder,
            // the names are final and the function returns.
            if (longer == names[i]) continue;
            ++folders[i];
            changed = true;
        }
        if (!changed) return;
    }
}

bool names_book(ListedBook const& book, std::string_view name) {
    // Folding both sides lets "EN-DE" match a short name "en-de".
    std::string const want = folded(name);
    return folded(book.short_name) == want || folded(book.book) == want;
}

BookList list_shelf(std::vector<std::string> const& folders, ShelfConfig const& config) {
    BookList list;
    std::vector<struct stat> seen;
    for (std::string const& folder : folders) {
        std::error_code error;
        // A folder that does not exist is passed over silently. The error_code keeps fs::exists
        // from throwing on unreadable paths.
        if (!fs::exists(folder, error)) continue;
        Shelf shelf = read_shelf(folder);
        for (ShelfProblem& p : shelf.problems) list.problems.push_back(std::move(p));
        for (ShelfEntry& e : shelf.entries) {
            struct stat st;
            // A file that stat cannot see is listed without the duplicate check.
            if (stat(e.path.c_str(), &st) == 0) {
                if (std::any_of(seen.begin(), seen.end(),
                                [&st](struct stat const& s) { return same_file(s, st); }))
                    continue;
                seen.push_back(st);
            }
            // short_name stays empty here; assign_short_names fills it in next.
            list.books.push_back({{}, std::move(e.book), std::move(e.wordcount), e.path});
        }
    }
    // Short names are given to all books before skip runs, so skip and order names can use short
    // names. This also means the books later skipped still count when deciding collisions.
    assign_short_names(list.books);
    apply_skip(list.books, config.skip);
    apply_order(list.books, config.order);
    return list;
}

Status choose_books(BookList& list, std::vector<std::string> const& names) {
    // With no names given, every book is kept.
    if (names.empty()) return {};
    // All names are checked before anything is erased, so on failure the list is left exactly as
    // it was.
    for (std::string const& name : names) {
        if (std::none_of(list.books.begin(), list.books.end(),
                         [&name](ListedBook const& b) { return names_book(b, name); }))
            return {StatusCode::failed, Part::none, "no dictionary called \"" + name + "\""};
    }
    // The books keep their shelf order; the order of `names` does not matter.
    std::erase_if(list.books, [&names](ListedBook const& b) {
        return std::none_of(names.begin(), names.end(),
                            [&b](std::string const& n) { return names_book(b, n); });
    });
    return {};
}
