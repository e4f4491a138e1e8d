// SPDX-License-Identifier: MIT
#include "dict_lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <string>
#include <unistd.h>

#include "dict_format.h"
#include "headword_order.h"
#include "write_all.h"

namespace {
uint32_t headword_hash(std::string_view headword) {
    uint32_t h = 2166136261u; // FNV-1a
    for (char const c : headword) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

TableMark mark_of(IndexRecord const& r) {
    return {r.start, r.offset, headword_hash(r.headword)};
}

bool matches(IndexRecord const& r, TableMark const& m) {
    return r.start == m.position && r.offset == m.offset && headword_hash(r.headword) == m.hash;
}

// The next character of a valid UTF-8 text, lower-cased, and the text after it.
char32_t next_lower(std::string_view& text) {
    char32_t const c = g_utf8_get_char(text.data());
    text.remove_prefix(utf8_char_size(text.data()));
    return headword_lower(c);
}

// Whether the record's headword comes before `word`.
bool comes_before(std::string_view headword, std::string const& word, Match how) {
    // Headwords read from the index are followed by their zero byte.
    if (how == Match::exact) return compare_headwords(headword.data(), word.c_str()) < 0;
    return compare_lower_forms(headword, word) < 0;
}

// The cache file of an index: one per device and inode.
std::string table_path(std::string const& cache_dir, IndexIdentity const& id) {
    char name[64];
    std::snprintf(name, sizeof name, "/idx-%llx-%llx.table",
                  static_cast<unsigned long long>(id.device),
                  static_cast<unsigned long long>(id.inode));
    return cache_dir + name;
}

// After the marks, a table holds the path of the index it was made for, so
// that the cache can tell which tables still describe an index on the disk.
constexpr char table_magic[8] = {'L', 'X', 'L', 'M', 'T', 'B', 'L', '2'};

struct TableHeader {
    char magic[8];
    IndexIdentity id;
    uint64_t count;
    uint64_t step;
    uint64_t marks;
    uint64_t path_size;
};

// Longer than any path the system takes: a header saying more is not ours.
constexpr uint64_t longest_path = 4096;

bool read_all(int fd, void* to, size_t size) {
    auto* p = static_cast<char*>(to);
    while (size) {
        ssize_t const n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_bytes(int fd, void const* from, size_t size) {
    return write_all_in_pieces(fd, std::string_view(static_cast<char const*>(from), size)) == 0;
}

// A table's marks must be what a pass over an index of that size could give.
bool holds_together(RecordTable const& t, uint64_t index_size) {
    if (t.marks.size() != (t.count + table_step - 1) / table_step) return false;
    for (size_t k = 0; k < t.marks.size(); ++k) {
        if (t.marks[k].position >= index_size) return false;
        if (k > 0 && (t.marks[k].position <= t.marks[k - 1].position ||
                      t.marks[k].offset < t.marks[k - 1].offset))
            return false;
    }
    return t.marks.empty() || t.marks[0].position == 0;
}

// Another user could change what the file says, or put something else in
// its place: only the user's own, unshared files are read or replaced.
bool owned_alone(struct stat const& st) {
    return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens a table file of the cache: no link followed, no FIFO waited for,
// the user's own regular file; -1 otherwise.
int open_table(std::string const& path) {
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && owned_alone(st)) return fd;
    close(fd);
    return -1;
}

// Whether the table at `name` in the cache still describes an index on the
// disk: the index at the path it names is the very file it was made from.
bool table_still_needed(std::string const& cache_dir, char const* name) {
    int const fd = open_table(cache_dir + "/" + name);
    if (fd < 0) return true; // not ours to judge
    TableHeader h;
    std::string path;
    bool needed = read_all(fd, &h, sizeof h) && std::memcmp(h.magic, table_magic, 8) == 0 &&
                  h.path_size > 0 && h.path_size <= longest_path && h.step == table_step &&
                  h.marks == (h.count + table_step - 1) / table_step &&
                  h.marks <= h.id.size / smallest_record;
    if (needed) {
        path.resize(h.path_size);
        needed =
            lseek(fd, static_cast<off_t>(sizeof h + h.marks * sizeof(TableMark)), SEEK_SET) >= 0 &&
            read_all(fd, path.data(), path.size());
    }
    close(fd);
    struct stat st;
    return needed && path.find('\0') == std::string::npos && stat(path.c_str(), &st) == 0 &&
           identity_of(st) == h.id;
}

// The cache keeps the tables of the indexes that are still there as they
// were: one per index, however many there are, and none for an index
// removed or replaced.
void prune_cache(std::string const& cache_dir) {
    DIR* const dir = opendir(cache_dir.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    while (dirent const* e = readdir(dir)) {
        std::string_view const name = e->d_name;
        if (name.starts_with("idx-") && name.ends_with(".table") &&
            !table_still_needed(cache_dir, e->d_name))
            stale.emplace_back(name);
    }
    closedir(dir);
    for (std::string const& name : stale) unlink((cache_dir + "/" + name).c_str());
}

bool make_private_directories(std::string const& dir) {
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string const part = dir.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

} // namespace

int compare_lower_forms(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        char32_t const x = next_lower(a);
        char32_t const y = next_lower(b);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.empty() ? (b.empty() ? 0 : -1) : 1;
}

bool lower_form_starts_with(std::string_view text, std::string_view prefix) {
    while (!prefix.empty()) {
        if (text.empty() || next_lower(text) != next_lower(prefix)) return false;
    }
    return true;
}

Status build_record_table(IndexView v, RecordTable& table) {
    table = {};
    IndexScan scan{v, true, 0, {}};
    Status problem;
    while (scan_next(scan, problem))
        if ((scan.count - 1) % table_step == 0) table.marks.push_back(mark_of(scan.last));
    if (problem.code != StatusCode::ok) return problem;
    if (Status end = scan_finish(scan); end.code != StatusCode::ok) return end;
    table.count = scan.count;
    return {};
}

IndexIdentity identity_of(struct stat const& st) {
    return {static_cast<uint64_t>(st.st_dev),
            static_cast<uint64_t>(st.st_ino),
            static_cast<uint64_t>(st.st_size),
            st.st_mtim.tv_sec,
            st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec};
}

bool cache_directory_usable(std::string const& cache_dir, bool create) {
    if (cache_dir.empty() || cache_dir[0] != '/') return false;
    if (create && !make_private_directories(cache_dir)) return false;
    int const fd = open(cache_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool const ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && owned_alone(st);
    close(fd);
    return ok;
}

bool load_record_table(std::string const& cache_dir, IndexIdentity const& id, RecordTable& table) {
    if (!cache_directory_usable(cache_dir, false)) return false;
    int const fd = open_table(table_path(cache_dir, id));
    if (fd < 0) return false;
    TableHeader h;
    struct stat st;
    bool ok =
        read_all(fd, &h, sizeof h) && std::memcmp(h.magic, table_magic, 8) == 0 && h.id == id &&
        h.step == table_step && h.marks == (h.count + table_step - 1) / table_step &&
        h.marks <= id.size / smallest_record && h.path_size <= longest_path &&
        fstat(fd, &st) == 0 && // a table cut short, or with more after it, is damaged
        static_cast<uint64_t>(st.st_size) == sizeof h + h.marks * sizeof(TableMark) + h.path_size;
    if (ok) {
        table.count = h.count;
        table.marks.resize(h.marks);
        ok = read_all(fd, table.marks.data(), h.marks * sizeof(TableMark)) &&
             holds_together(table, id.size);
    }
    close(fd);
    if (!ok) table = {};
    return ok;
}

void save_record_table(std::string const& cache_dir, IndexIdentity const& id,
                       RecordTable const& table, std::string const& index_file) {
    // Named as the system finds it from anywhere, so that pruning can look.
    char* const real = realpath(index_file.c_str(), nullptr);
    std::string const index_path = real ? real : "";
    std::free(real);
    if (index_path.empty() || index_path.size() > longest_path ||
        !cache_directory_usable(cache_dir, true))
        return;
    std::string temp = cache_dir + "/.table.XXXXXX";
    int const fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return;
    TableHeader h{};
    std::memcpy(h.magic, table_magic, sizeof h.magic);
    h.id = id;
    h.count = table.count;
    h.step = table_step;
    h.marks = table.marks.size();
    h.path_size = index_path.size();
    bool const ok = write_bytes(fd, &h, sizeof h) &&
                    write_bytes(fd, table.marks.data(), table.marks.size() * sizeof(TableMark)) &&
                    write_bytes(fd, index_path.data(), index_path.size());
    if (close(fd) != 0 || !ok || rename(temp.c_str(), table_path(cache_dir, id).c_str()) != 0) {
        unlink(temp.c_str());
        return;
    }
    prune_cache(cache_dir);
}

Lookup find_first(IndexView v, RecordTable const& table, std::string_view word_view, Match how) {
    std::string const word(word_view);
    Lookup result;
    Status const stale{StatusCode::stale, Part::index, "the table does not describe the index"};
    if (table.marks.empty()) {
        result.position = v.idx.size();
        if (!v.idx.empty()) result.status = stale;
        return result;
    }
    // The first mark whose record does not come before the word; the answer
    // lies after the mark before it, and at or before this one.
    size_t low = 0, high = table.marks.size();
    while (low < high) {
        size_t const mid = low + (high - low) / 2;
        IndexRecord r;
        if (!status_ok(read_index_record(v, table.marks[mid].position, true, 0, r)) ||
            !matches(r, table.marks[mid])) {
            result.status = stale;
            return result;
        }
        if (comes_before(r.headword, word, how))
            low = mid + 1;
        else
            high = mid;
    }
    size_t const from = low == 0 ? 0 : low - 1;
    IndexRecord r;
    if (!status_ok(read_index_record(v, table.marks[from].position, true, 0, r)) ||
        !matches(r, table.marks[from])) {
        result.status = stale;
        return result;
    }
    // At most table_step records on, one after the other.
    for (uint64_t walked = 0; comes_before(r.headword, word, how); ++walked) {
        if (r.next >= v.idx.size() || walked > table_step) {
            result.position = v.idx.size();
            if (r.next < v.idx.size()) result.status = stale; // a mark was promised within reach
            return result;
        }
        IndexRecord next;
        result.status = read_index_record(v, r.next, true, 0, next);
        if (status_ok(result.status)) result.status = check_follows(r, next, true, 0);
        if (!status_ok(result.status)) return result;
        r = next;
    }
    result.position = r.start;
    return result;
}
