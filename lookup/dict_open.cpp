// SPDX-License-Identifier: MIT
#include "dict_open.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dict_format.h"

namespace {
Status unreadable(Part part, int error) {
    return {StatusCode::unreadable, part, std::strerror(error)};
}

// The converter holds its directory's lock for the milliseconds of a
// commit; a lock held much longer is no converter's, and is not waited for.
constexpr int lock_tries = 200;
constexpr useconds_t lock_pause_us = 5000;

// A shared lock on the directory of `path`, so that no commit runs while the
// three files are opened; -1 where there is none to take.
int lock_directory_of(std::string const& path) {
    size_t const slash = path.rfind('/');
    std::string const dir = slash == path.npos ? std::string(".") : path.substr(0, slash + 1);
    int const fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    for (int t = 0; t < lock_tries; ++t) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        usleep(lock_pause_us);
    }
    close(fd);
    return -1;
}

// Whether each path still names the file opened from it: a replacement
// that ran while they were opened would show here (without the lock, where
// the directory could not be locked).
bool still_named(OpenDictionary const& d) {
    int const fds[3] = {d.info_file.fd, d.index_file.fd, d.data.fd};
    for (int slot = 0; slot < 3; ++slot) {
        struct stat named, opened;
        if (stat(d.paths[slot].c_str(), &named) != 0 || fstat(fds[slot], &opened) != 0)
            return false;
        if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return false;
    }
    return true;
}

void close_files(OpenDictionary& d) {
    release_file(d.info_file);
    release_file(d.index_file);
    if (d.data.fd >= 0) close(d.data.fd);
    d.data = {};
}

Status open_files(OpenDictionary& d) {
    std::string error;
    for (Part part : dictionary_parts) {
        std::string const& path = d.paths[file_slot(part)];
        if (part == Part::data) {
            d.data.fd = open_dictionary_file(path, error);
            struct stat st;
            if (d.data.fd >= 0 && fstat(d.data.fd, &st) != 0) error = std::strerror(errno);
            if (!error.empty()) return {StatusCode::unreadable, part, error};
            d.data.size = static_cast<uint64_t>(st.st_size);
            continue;
        }
        MappedFile& file = part == Part::info ? d.info_file : d.index_file;
        if (std::string const e = map_dictionary_file(path, file); !e.empty())
            return {StatusCode::unreadable, part, e};
    }
    return {};
}

// The records from the last mark of the table to the end: they must follow
// on and fill the data file, which proves that this data file is the one
// the index describes (the pass that built a table proved it already).
Status check_tail(OpenDictionary const& d) {
    IndexView const v = d.view();
    if (d.table.marks.empty()) return scan_finish({v, false, 0, {}});
    IndexRecord r;
    if (Status s = read_index_record(v, d.table.marks.back().position, true, 0, r); !status_ok(s))
        return {StatusCode::stale, Part::index, s.message};
    while (r.next < v.idx.size()) {
        IndexRecord next;
        Status s = read_index_record(v, r.next, true, 0, next);
        if (status_ok(s)) s = check_follows(r, next, true, 0);
        if (!status_ok(s)) return {StatusCode::stale, Part::index, s.message};
        r = next;
    }
    IndexScan const last{v, false, 1, r};
    return scan_finish(last);
}

Status build_table(OpenDictionary& d, IndexIdentity const& id) {
    d.table_from_cache = false;
    if (Status r = build_record_table(d.view(), d.table); !status_ok(r)) return r;
    if (Status r = check_wordcount(d.info, d.table.count); !status_ok(r)) return r;
    if (d.index_file.size >= smallest_cached_index)
        save_record_table(d.settings.cache_dir, id, d.table, d.paths[file_slot(Part::index)]);
    return {};
}

Status index_identity(OpenDictionary const& d, IndexIdentity& id) {
    struct stat st;
    if (fstat(d.index_file.fd, &st) != 0) return unreadable(Part::index, errno);
    id = identity_of(st);
    return {};
}

Status take_table(OpenDictionary& d) {
    IndexIdentity id;
    if (Status s = index_identity(d, id); !status_ok(s)) return s;
    if (d.index_file.size >= smallest_cached_index &&
        load_record_table(d.settings.cache_dir, id, d.table) &&
        status_ok(check_wordcount(d.info, d.table.count))) {
        d.table_from_cache = true;
        if (Status s = check_tail(d); s.code != StatusCode::stale) return s;
    }
    return build_table(d, id);
}

// One attempt at opening: the files of one generation, their values checked.
Status open_once(OpenDictionary& d) {
    int const lock = lock_directory_of(d.paths[file_slot(Part::info)]);
    Status s = open_files(d);
    if (lock >= 0) close(lock);
    if (!status_ok(s)) return s;
    std::string problem;
    if (!parse_info(d.info_file.view(), d.info, problem))
        return {StatusCode::damaged, Part::info, problem};
    auto const name = d.info.find(std::string(ifo_key_bookname));
    d.book = name != d.info.end()
                 ? name->second
                 : std::filesystem::path(d.paths[file_slot(Part::info)]).stem().string();
    // Read through from the first record, the records are checked before the
    // values that describe them (read_every_record), as the full check does.
    if (!d.settings.table) return {};
    if (s = check_info_values(d.info, d.index_file.size); !status_ok(s)) return s;
    return take_table(d);
}

// The first record not before `word`, and each after it while `belongs`
// says so, handed to `take`.
template <class Belongs, class Take>
Status walk(OpenDictionary const& d, std::string_view word, Match how, Belongs belongs, Take take) {
    IndexView const v = d.view();
    Lookup const first = find_first(v, d.table, word, how);
    if (!status_ok(first.status)) return first.status;
    if (first.position >= v.idx.size()) return {};
    IndexRecord r;
    if (Status s = read_index_record(v, first.position, true, 0, r); !status_ok(s)) return s;
    for (;;) {
        if (!belongs(r.headword) || !take(r) || r.next >= v.idx.size()) return {};
        IndexRecord next;
        Status s = read_index_record(v, r.next, true, 0, next);
        if (status_ok(s)) s = check_follows(r, next, true, 0);
        if (!status_ok(s)) return s;
        r = next;
    }
}
} // namespace

OpenDictionary::~OpenDictionary() {
    if (data.fd >= 0) close(data.fd);
}

std::string default_table_cache_dir(char const* xdg_cache_home, char const* home) {
    if (xdg_cache_home && xdg_cache_home[0] == '/')
        return std::string(xdg_cache_home) + "/lexaloom-dump";
    if (home && home[0] == '/') return std::string(home) + "/.cache/lexaloom-dump";
    return {};
}

Status open_dictionary(std::string const& ifo_path, OpenSettings const& settings,
                       OpenDictionary& d) {
    d.settings = settings;
    if (!dictionary_paths(ifo_path, d.paths)) {
        for (std::string& p : d.paths) p = ifo_path;
        return {StatusCode::unreadable, Part::info, "not an information file (.ifo)"};
    }
    // A replacement seen while opening: the files are opened again, a few
    // times; a dictionary replaced without end is given up on.
    constexpr int attempts = 5;
    Status s;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        close_files(d);
        s = open_once(d);
        if (d.data.fd >= 0 && d.index_file.fd >= 0 && d.info_file.fd >= 0 && still_named(d))
            return s;
        if (s.code == StatusCode::unreadable) return s;
    }
    return {StatusCode::damaged, Part::info, "the dictionary was replaced while it was opened"};
}

std::string const& dictionary_path(OpenDictionary const& d, Part part) {
    return d.paths[file_slot(part)];
}

Status rebuild_table(OpenDictionary& d) {
    IndexIdentity id;
    if (Status s = index_identity(d, id); !status_ok(s)) return s;
    return build_table(d, id);
}

Status look_up_word(OpenDictionary const& d, std::string_view word, bool exact,
                    RecordTake const& take, uint64_t& found) {
    found = 0;
    if (Status s = check_still_whole(d.index_file, Part::index); !status_ok(s)) return s;
    bool stopped = false;
    auto const counted = [&](IndexRecord const& r) {
        ++found;
        stopped = !take(r);
        return !stopped;
    };
    Status s = walk(
        d, word, Match::exact, [word](std::string_view h) { return h == word; }, counted);
    if (!status_ok(s) || exact || stopped) return s;
    return walk(
        d, word, Match::ignoring_case,
        [word](std::string_view h) { return compare_lower_forms(h, word) == 0; },
        [&](IndexRecord const& r) { return r.headword == word || counted(r); });
}

Status list_prefix(OpenDictionary const& d, std::string_view text, HeadwordTake const& take,
                   uint64_t& found) {
    found = 0;
    if (Status s = check_still_whole(d.index_file, Part::index); !status_ok(s)) return s;
    std::string_view last;
    return walk(
        d, text, Match::ignoring_case,
        [text](std::string_view h) { return lower_form_starts_with(h, text); },
        [&](IndexRecord const& r) {
            if (found && r.headword == last) return true; // identical headwords are side by side
            ++found;
            last = r.headword;
            return take(r.headword);
        });
}

Status suggest_near(OpenDictionary const& d, std::string_view word, std::vector<Suggestion>& near) {
    if (Status s = check_still_whole(d.index_file, Part::index); !status_ok(s)) return s;
    std::vector<Suggestion> found;
    if (Status s = suggest(d.view(), d.table, word, found); !status_ok(s)) return s;
    merge_suggestions(near, found);
    return {};
}

Status read_every_record(OpenDictionary const& d, RecordTake const& take) {
    if (Status s = check_still_whole(d.index_file, Part::index); !status_ok(s)) return s;
    IndexScan scan{d.view(), true, 0, {}};
    Status problem;
    while (scan_next(scan, problem))
        if (take && !take(scan.last)) return {};
    if (!status_ok(problem)) return problem;
    if (Status s = scan_finish(scan); !status_ok(s)) return s;
    if (Status s = check_info_values(d.info, d.index_file.size); !status_ok(s)) return s;
    if (Status s = check_wordcount(d.info, scan.count); !status_ok(s)) return s;
    if (take) return {};
    // Every byte of the data file read once, so that a block that cannot be
    // read is found by the check rather than by a later lookup.
    return read_definition(d.data, 0, d.data.size, [](std::string_view) { return true; });
}
