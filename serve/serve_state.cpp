// SPDX-License-Identifier: MIT
#include "serve_state.h"

#include <algorithm>

#include <gio/gio.h>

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

} // namespace

void serve_open(ServeState& s, std::string const& dir, ShelfOptions const& options) {
    s.shelf.dir = dir;
    (void)shelf_rescan(s.shelf);
    // No dictionary yet is not a failure for a server: the index is open,
    // empty, and the next scans take in what comes.
    (void)open_shelf({dir}, options, s.index);
    add_index_problems(s);
    name_index_books(s);
}

bool serve_rescan(ServeState& s) {
    // The served shelf first: a change it sees, the index sees too, as it
    // looks later; one the index alone sees moves the generation on here and
    // the served shelf follows at the next scan.
    bool changed = shelf_rescan(s.shelf);
    std::vector<ShelfBook> const before = s.index.books;
    (void)update_shelf(s.index);
    if (!same_books(before, s.index.books) && !changed) {
        ++s.shelf.generation;
        changed = true;
    }
    add_index_problems(s);
    name_index_books(s);
    return changed;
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
