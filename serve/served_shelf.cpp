// SPDX-License-Identifier: MIT
#include "served_shelf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>

#include <glib.h>

#include "dict_shelf.h"
#include "headword_key.h"
#include "shelf_config.h"

namespace {

FileStamp stamp_of(struct stat const& st) {
    return {st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Stamps of the files behind the three names now; false when one is gone.
bool stamps_by_name(std::string const (&paths)[3], FileStamp (&out)[3]) {
    for (int i = 0; i < 3; ++i) {
        struct stat st;
        if (stat(paths[i].c_str(), &st) != 0) return false;
        out[i] = stamp_of(st);
    }
    return true;
}

} // namespace

std::string dict_word_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        auto const u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7f || c == '"' || c == '\'' || c == '\\') c = '_';
    }
    return out.empty() ? std::string("_") : out;
}

namespace {

// The descriptors of the three files opened, by file_slot.
void open_descriptors(ServedDictionary const& d, int (&fds)[3]) {
    fds[file_slot(Part::info)] = d.open.info_file.fd;
    fds[file_slot(Part::index)] = d.open.index_file.fd;
    fds[file_slot(Part::data)] = d.open.data.fd;
}

// The sizes the three files had when opened, by file_slot.
void opened_sizes(ServedDictionary const& d, uint64_t (&sizes)[3]) {
    sizes[file_slot(Part::info)] = d.open.info_file.size;
    sizes[file_slot(Part::index)] = d.open.index_file.size;
    sizes[file_slot(Part::data)] = d.open.data.size;
}

} // namespace

Status open_served(std::string const& ifo_path, ServedDictionary& d) {
    d.ifo_path = ifo_path;
    size_t const slash = ifo_path.rfind('/');
    d.folder = slash == std::string::npos ? std::string(".") : ifo_path.substr(0, slash + 1);
    // No table cache: a server builds each table once and keeps it, and
    // reads no file the user's other programs could leave behind.
    OpenSettings settings;
    settings.cache_dir.clear();
    if (Status r = open_dictionary(ifo_path, settings, d.open); !status_ok(r)) return r;
    int fds[3];
    open_descriptors(d, fds);
    for (int i = 0; i < 3; ++i) {
        struct stat st;
        if (fstat(fds[i], &st) != 0)
            return {StatusCode::unreadable, dictionary_parts[i], std::strerror(errno)};
        d.stamps[i] = stamp_of(st);
    }
    // The table's pass read the whole index; a match reads it again as it
    // goes, so the pages need not stay counted as this process's memory.
    MappedFile const& index = d.open.index_file;
    if (index.data) (void)madvise(index.data, index.size, MADV_DONTNEED);
    d.book = d.open.book;
    return {};
}

namespace {

// Whether the files `d` opened are still as long as when opened, so that
// it may go on answering while its replacement cannot be opened yet.
bool still_whole(ServedDictionary const& d) {
    int fds[3];
    uint64_t sizes[3];
    open_descriptors(d, fds);
    opened_sizes(d, sizes);
    for (int i = 0; i < 3; ++i) {
        struct stat st;
        if (fstat(fds[i], &st) != 0 || static_cast<uint64_t>(st.st_size) < sizes[i]) return false;
    }
    return true;
}

} // namespace

bool served_changed(ServedDictionary const& d) {
    std::string paths[3];
    if (!dictionary_paths(d.ifo_path, paths)) return true;
    FileStamp now[3];
    if (!stamps_by_name(paths, now) || !std::equal(now, now + 3, d.stamps)) return true;
    return !still_whole(d);
}

namespace {

// The project's one rule for short names (shelf_config.h), each then made
// a word a DICT command line can carry.
void give_short_names(std::vector<std::shared_ptr<ServedDictionary>>& dicts) {
    std::vector<ListedBook> books;
    for (auto const& d : dicts) books.push_back({{}, d->book, {}, d->ifo_path});
    assign_short_names(books);
    for (size_t i = 0; i < dicts.size(); ++i)
        dicts[i]->short_name = dict_word_name(books[i].short_name);
}

} // namespace

bool shelf_rescan(ServedShelf& shelf) {
    Shelf const found = read_shelf(shelf.dir);
    std::map<std::string, std::shared_ptr<ServedDictionary>> before;
    for (auto& d : shelf.dicts) before[d->ifo_path] = d;
    std::vector<std::shared_ptr<ServedDictionary>> now;
    std::vector<std::string> problems;
    bool changed = found.entries.size() != shelf.dicts.size();
    for (ShelfProblem const& p : found.problems) problems.push_back(p.path + ": " + p.message);
    for (ShelfEntry const& e : found.entries) {
        auto const old = before.find(e.path);
        if (old != before.end() && !served_changed(*old->second)) {
            now.push_back(old->second);
            continue;
        }
        // Changed on the disk, even when kept below: the index may already
        // answer from the new files, and no answer kept from before may
        // outlive this scan.
        changed = true;
        auto fresh = std::make_shared<ServedDictionary>();
        Status const r = open_served(e.path, *fresh);
        if (r.code == StatusCode::ok) {
            now.push_back(std::move(fresh));
            changed = true;
            continue;
        }
        problems.push_back(e.path + ": " + r.message);
        // The earlier generation answers until the new one can be opened.
        if (old != before.end() && still_whole(*old->second)) {
            now.push_back(old->second);
        } else {
            changed = true;
        }
    }
    std::stable_sort(now.begin(), now.end(), [](auto const& a, auto const& b) {
        return a->book != b->book ? a->book < b->book : a->ifo_path < b->ifo_path;
    });
    give_short_names(now);
    changed = changed || now != shelf.dicts;
    shelf.dicts = std::move(now);
    shelf.problems = std::move(problems);
    if (changed) ++shelf.generation;
    return changed;
}

ServedDictionary const* find_served(ServedShelf const& shelf, std::string_view short_name) {
    for (auto const& d : shelf.dicts)
        if (d->short_name == short_name) return d.get();
    // Short names are unique ignoring case, and are typed in any case.
    for (auto const& d : shelf.dicts)
        if (d->short_name.size() == short_name.size() &&
            g_ascii_strncasecmp(d->short_name.c_str(), short_name.data(), short_name.size()) == 0)
            return d.get();
    return nullptr;
}
