// SPDX-License-Identifier: MIT
#include "shelf_part.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr char part_magic[8] = {'L', 'X', 'S', 'H', 'E', 'L', 'F', '1'};
// Changed whenever the folding or the layout changes, so old parts are rebuilt.
constexpr uint32_t part_version = 1;
constexpr char part_prefix[] = "part-";
constexpr char part_suffix[] = ".lxs";

struct PartHeader {
    char magic[8];
    uint32_t version;
    uint32_t path_size;
    PartSource source;
    uint64_t keys;
    uint64_t postings;
    uint64_t text_size;
};

size_t padded(size_t n) {
    return (n + 7) & ~size_t{7};
}

// The name of the part of a dictionary: a hash of its information file's path.
std::string part_file(std::string const& cache_dir, std::string_view ifo_path) {
    uint64_t h = 14695981039346656037ull; // FNV-1a
    for (char const c : ifo_path) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "/%s%016llx%s", part_prefix,
                  static_cast<unsigned long long>(h), part_suffix);
    return cache_dir + name;
}

// The header and sections of `part.bytes` in place; false when they do not fit.
bool take_layout(ShelfPart& part) {
    if (part.bytes.size() < sizeof(PartHeader)) return false;
    PartHeader h;
    std::memcpy(&h, part.bytes.data(), sizeof h);
    if (std::memcmp(h.magic, part_magic, sizeof part_magic) != 0 || h.version != part_version)
        return false;
    uint64_t const size = part.bytes.size();
    uint64_t at = sizeof h;
    if (h.path_size > size - at) return false;
    part.path = part.bytes.substr(at, h.path_size);
    at += padded(h.path_size);
    if (h.keys >= UINT32_MAX || h.postings >= UINT32_MAX || at > size) return false;
    uint64_t const keys_bytes = (h.keys + 1) * sizeof(PartKey);
    uint64_t const postings_bytes = h.postings * sizeof(uint32_t);
    if (keys_bytes > size - at || postings_bytes > size - at - keys_bytes ||
        h.text_size != size - at - keys_bytes - postings_bytes)
        return false;
    char const* const base = part.bytes.data();
    part.source = h.source;
    part.keys = h.keys;
    part.postings = h.postings;
    part.key_table = reinterpret_cast<PartKey const*>(base + at);
    part.positions = reinterpret_cast<uint32_t const*>(base + at + keys_bytes);
    part.text = part.bytes.substr(at + keys_bytes + postings_bytes);
    return true;
}

struct Posting {
    uint64_t prefix; // the key's first 8 bytes, big-endian: most comparisons end here
    uint32_t text;   // where the key is in the arena
    uint32_t length;
    uint32_t position;
};

uint64_t prefix_of(std::string_view key) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, key.data(), std::min(key.size(), sizeof bytes));
    return key_prefix_word(bytes);
}

void add_posting(std::vector<Posting>& postings, std::string& arena, std::string const& key,
                 size_t position) {
    postings.push_back({prefix_of(key), static_cast<uint32_t>(arena.size()),
                        static_cast<uint32_t>(key.size()), static_cast<uint32_t>(position)});
    arena += key;
}

// Every (key, position) of the index, checked as a pass of the reader checks it.
Status collect_postings(KeyFolder const& folder, IndexView v, std::vector<Posting>& postings,
                        std::string& arena, uint64_t& records) {
    IndexScan scan{v, false, 0, {}};
    Status problem;
    SearchKeys keys;
    while (scan_next(scan, problem)) {
        make_search_keys(folder, scan.last.headword, keys);
        add_posting(postings, arena, keys.kept, scan.last.start);
        if (!keys.dropped.empty()) add_posting(postings, arena, keys.dropped, scan.last.start);
        if (arena.size() >= UINT32_MAX / 2)
            return {StatusCode::failed, Part::index, "too many headwords to index"};
    }
    if (problem.code != StatusCode::ok) return problem;
    records = scan.count;
    return scan_finish(scan);
}

void sort_postings(std::vector<Posting>& postings, std::string const& arena) {
    std::sort(postings.begin(), postings.end(), [&arena](Posting const& a, Posting const& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        int const c = std::string_view(arena)
                          .substr(a.text, a.length)
                          .compare(std::string_view(arena).substr(b.text, b.length));
        if (c != 0) return c < 0;
        return a.position < b.position;
    });
}

template <class T> void append_raw(std::string& out, T const& value) {
    out.append(reinterpret_cast<char const*>(&value), sizeof value);
}

// The part's bytes from the sorted postings.
std::string lay_out(std::vector<Posting> const& postings, std::string const& arena,
                    PartSource const& source, std::string const& ifo_path) {
    std::vector<PartKey> keys;
    std::string text;
    std::string_view const all(arena);
    for (size_t i = 0; i < postings.size(); ++i) {
        std::string_view const key = all.substr(postings[i].text, postings[i].length);
        if (i > 0 && key == all.substr(postings[i - 1].text, postings[i - 1].length)) continue;
        keys.push_back({static_cast<uint32_t>(text.size()), static_cast<uint32_t>(i)});
        text += key;
        text += '\0';
    }
    keys.push_back({static_cast<uint32_t>(text.size()), static_cast<uint32_t>(postings.size())});
    PartHeader h{};
    std::memcpy(h.magic, part_magic, sizeof part_magic);
    h.version = part_version;
    h.path_size = static_cast<uint32_t>(ifo_path.size());
    h.source = source;
    h.keys = keys.size() - 1;
    h.postings = postings.size();
    h.text_size = text.size();
    std::string out;
    out.reserve(sizeof h + padded(ifo_path.size()) + keys.size() * sizeof(PartKey) +
                postings.size() * sizeof(uint32_t) + text.size());
    append_raw(out, h);
    out += ifo_path;
    out.resize(padded(out.size()), '\0');
    out.append(reinterpret_cast<char const*>(keys.data()), keys.size() * sizeof(PartKey));
    for (Posting const& p : postings) append_raw(out, p.position);
    out += text;
    return out;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t const n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Opens a file of the cache as the rules for it say: no link followed, no
// FIFO waited for, the user's own regular file.
int open_cache_file(std::string const& path, size_t& size) {
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) || st.st_size < 0) {
        close(fd);
        return -1;
    }
    size = static_cast<size_t>(st.st_size);
    return fd;
}
} // namespace

ShelfPart::~ShelfPart() {
    if (mapped) munmap(mapped, mapped_size);
}

Status build_part(KeyFolder const& folder, IndexView v, PartSource const& source,
                  std::string const& ifo_path, ShelfPart& part) {
    if (v.idx.size() >= UINT32_MAX)
        return {StatusCode::failed, Part::index, "too large an index for the shelf"};
    std::vector<Posting> postings;
    std::string arena;
    PartSource made = source;
    if (Status s = collect_postings(folder, v, postings, arena, made.records); !status_ok(s))
        return s;
    sort_postings(postings, arena);
    part.owned = lay_out(postings, arena, made, ifo_path);
    part.bytes = part.owned;
    if (!take_layout(part)) return {StatusCode::failed, Part::index, "too many headwords to index"};
    return {};
}

bool load_part(std::string const& cache_dir, std::string const& ifo_path, PartSource const& source,
               ShelfPart& part) {
    if (cache_dir.empty()) return false;
    size_t size = 0;
    int const fd = open_cache_file(part_file(cache_dir, ifo_path), size);
    if (fd < 0) return false;
    void* const map = size ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    if (map == MAP_FAILED) return false;
    part.mapped = map;
    part.mapped_size = size;
    part.bytes = std::string_view(static_cast<char const*>(map), size);
    if (take_layout(part) && part.path == ifo_path && part.source.idx == source.idx &&
        part.source.dict == source.dict)
        return true;
    munmap(map, size);
    part.mapped = nullptr;
    part.bytes = {};
    return false;
}

void save_part(std::string const& cache_dir, ShelfPart const& part) {
    if (cache_dir.empty()) return;
    std::string const path = part_file(cache_dir, part.path);
    std::string temporary = path + ".XXXXXX";
    int const fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return;
    bool const written = write_all(fd, part.bytes);
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0)
        unlink(temporary.c_str());
}

void prune_parts(std::string const& cache_dir) {
    DIR* const dir = cache_dir.empty() ? nullptr : opendir(cache_dir.c_str());
    if (!dir) return;
    while (dirent const* e = readdir(dir)) {
        std::string_view const name = e->d_name;
        if (!name.starts_with(part_prefix) || !name.ends_with(part_suffix)) continue;
        std::string const path = cache_dir + "/" + e->d_name;
        size_t size = 0;
        int const fd = open_cache_file(path, size);
        if (fd < 0) continue;
        PartHeader h{};
        std::string ifo;
        bool known = pread(fd, &h, sizeof h, 0) == sizeof h &&
                     std::memcmp(h.magic, part_magic, sizeof part_magic) == 0 && h.path_size < size;
        if (known) {
            ifo.resize(h.path_size);
            known = pread(fd, ifo.data(), ifo.size(), sizeof h) == static_cast<ssize_t>(ifo.size());
        }
        close(fd);
        struct stat st;
        if (!known || h.version != part_version || stat(ifo.c_str(), &st) != 0)
            unlinkat(dirfd(dir), e->d_name, 0);
    }
    closedir(dir);
}

bool usable_cache_dir(std::string const& dir) {
    if (dir.empty() || dir[0] != '/') return false;
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string const step = dir.substr(0, slash);
        if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat st;
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           !(st.st_mode & (S_IWGRP | S_IWOTH));
}

bool part_key(ShelfPart const& part, uint64_t k, std::string_view& key, uint32_t const*& first,
              uint32_t const*& last) {
    if (k >= part.keys) return false;
    PartKey const a = part.key_table[k];
    PartKey const b = part.key_table[k + 1];
    if (a.text >= b.text || b.text > part.text.size() || a.first > b.first ||
        b.first > part.postings)
        return false;
    key = part.text.substr(a.text, b.text - a.text - 1); // without its zero byte
    first = part.positions + a.first;
    last = part.positions + b.first;
    return true;
}

uint64_t part_lower_bound(ShelfPart const& part, std::string_view key) {
    uint64_t low = 0, high = part.keys;
    while (low < high) {
        uint64_t const mid = low + (high - low) / 2;
        std::string_view k;
        uint32_t const *first, *last;
        // A key that does not hold together counts as before any other: the
        // search still ends, and what it finds is checked by the reader.
        if (part_key(part, mid, k, first, last) && k >= key)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}
