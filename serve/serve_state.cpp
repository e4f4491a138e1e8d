// SPDX-License-Identifier: MIT
#include "serve_state.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include <gio/gio.h>

#include "resident_pages.h"

namespace {

bool same_books(std::vector<ShelfBook> const& a, std::vector<ShelfBook> const& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto const& x, auto const& y) {
        return x.path == y.path && x.book == y.book && x.words == y.words;
    });
}

// The short names of the index's books, from the served shelf's one rule;
// a book the served shelf could not open (yet) keeps its book name as a word.
void name_index_books(ServeState& s) {
    s.index_names.clear();
    for (ShelfBook const& b : s.index.books) {
        auto const it = std::find_if(s.shelf.dicts.begin(), s.shelf.dicts.end(),
                                     [&b](auto const& d) { return d->ifo_path == b.path; });
        s.index_names.push_back(it != s.shelf.dicts.end() ? (*it)->short_name
                                                          : dict_word_name(b.book));
    }
}

void add_index_problems(ServeState& s) {
    for (ShelfProblem const& p : s.index.problems) {
        std::string line = p.path + ": " + p.message;
        if (std::find(s.shelf.problems.begin(), s.shelf.problems.end(), line) ==
            s.shelf.problems.end())
            s.shelf.problems.push_back(std::move(line));
    }
}

bool stamp_path(std::string const& path, FileStamp& out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    out = {st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size),
           static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

void watch(ServeState& s, std::string const& path) {
    FileStamp stamp;
    if (stamp_path(path, stamp)) s.watched.emplace_back(path, stamp);
}

// What serve_rescan_if_changed compares, first the folders as the shelf's
// scan walks them (links to folders followed), stamped before a scan so
// that a change during the scan is seen at the next look.
void watch_folders(ServeState& s) {
    namespace fs = std::filesystem;
    s.watched.clear();
    watch(s, s.shelf.dir);
    std::error_code e;
    for (fs::recursive_directory_iterator it(s.shelf.dir,
                                             fs::directory_options::follow_directory_symlink |
                                                 fs::directory_options::skip_permission_denied,
                                             e),
         end;
         !e && it != end; it.increment(e)) {
        if (it.depth() > 16) it.disable_recursion_pending();
        std::error_code type_error;
        if (it->is_directory(type_error)) watch(s, it->path().string());
    }
}

// Then the dictionaries' files, after the scan. A file that is no longer
// the one the served shelf opened changed since: nothing is watched, so
// that the next look scans again.
void watch_files(ServeState& s) {
    for (auto const& d : s.shelf.dicts) {
        std::string paths[3];
        if (!dictionary_paths(d->ifo_path, paths)) continue;
        for (int i = 0; i < 3; ++i) {
            FileStamp now;
            if (!stamp_path(paths[i], now) || !(now == d->stamps[i])) {
                s.watched.clear();
                return;
            }
            s.watched.emplace_back(paths[i], now);
        }
    }
    for (ShelfBook const& b : s.index.books) {
        std::string paths[3];
        if (dictionary_paths(b.path, paths))
            for (std::string const& p : paths) watch(s, p);
    }
}

} // namespace

void serve_open(ServeState& s, std::string const& dir, ShelfOptions const& options) {
    s.shelf.dir = dir;
    watch_folders(s);
    (void)shelf_rescan(s.shelf);
    // No dictionary yet is not a failure for a server: the index is open,
    // empty, and the next scans take in what comes.
    // Suggestions read most of every part; the server gives pages back past
    // a bound after each answer anyway (resident_pages.h), so each part is
    // given back as soon as it is walked, and one walk never holds them all.
    ShelfOptions lean = options;
    lean.give_back_walked_pages = true;
    (void)open_shelf({dir}, lean, s.index);
    // As the kernel names the mapped files: links resolved (the folder is
    // made by the opening when it was missing).
    s.index_cache_dir.clear();
    if (char* real =
            options.cache_dir.empty() ? nullptr : realpath(options.cache_dir.c_str(), nullptr)) {
        s.index_cache_dir = real;
        std::free(real);
    }
    add_index_problems(s);
    name_index_books(s);
    watch_files(s);
    read_dictionaries_at_random(s.index_cache_dir);
}

bool serve_rescan(ServeState& s) {
    // The served shelf first: a change it sees, the index sees too, as it
    // looks later; one the index alone sees moves the generation on here and
    // the served shelf follows at the next scan.
    watch_folders(s);
    bool changed = shelf_rescan(s.shelf);
    std::vector<ShelfBook> const before = s.index.books;
    (void)update_shelf(s.index);
    if (!same_books(before, s.index.books) && !changed) {
        ++s.shelf.generation;
        changed = true;
    }
    add_index_problems(s);
    name_index_books(s);
    watch_files(s);
    if (changed) read_dictionaries_at_random(s.index_cache_dir);
    return changed;
}

bool serve_rescan_if_changed(ServeState& s) {
    bool same = !s.watched.empty();
    for (auto const& [path, stamp] : s.watched) {
        FileStamp now;
        if (!stamp_path(path, now) || !(now == stamp)) {
            same = false;
            break;
        }
    }
    // A dictionary the last scan could not take (a replacement between
    // two exchanges) is tried again at every look.
    if (same && s.shelf.problems.empty()) return false;
    return serve_rescan(s);
}

std::string const& index_short_name(ServeState const& s, size_t book) {
    return s.index_names.at(book);
}

bool admit_connection(ServeState& s, std::string const& address) {
    if (s.finishing || s.open_connections >= s.connections.total) return false;
    size_t& mine = s.by_address[address];
    if (mine >= s.connections.per_address) return false;
    ++mine;
    ++s.open_connections;
    return true;
}

void release_connection(ServeState& s, std::string const& address) {
    auto const it = s.by_address.find(address);
    if (it != s.by_address.end() && --it->second == 0) s.by_address.erase(it);
    --s.open_connections;
}

std::string peer_address(GSocketAddress* address) {
    if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return {};
    GInetAddress* inet = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address));
    gchar* text = g_inet_address_to_string(inet);
    std::string out(text);
    g_free(text);
    return out;
}

bool choose_books(ServeState const& s, std::vector<std::string> const& names, BookFilter& out,
                  std::string& unknown) {
    out.clear();
    if (names.empty()) return true;
    out.assign(s.index.books.size(), false);
    for (std::string const& name : names) {
        ServedDictionary const* d = find_served(s.shelf, name);
        if (!d) {
            unknown = name;
            return false;
        }
        for (size_t i = 0; i < s.index.books.size(); ++i)
            if (s.index.books[i].path == d->ifo_path) out[i] = true;
    }
    return true;
}
