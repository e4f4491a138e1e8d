// SPDX-License-Identifier: MIT
#include "shelf_part.h"
#include "write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr char part_magic[8] = {'L', 'X', 'S', 'H', 'E', 'L', 'F', '1'};
// Changed whenever the folding or the layout changes, so old parts are rebuilt.
constexpr uint32_t part_version = 3;
// Keys per sample.
constexpr uint64_t sample_step = 64;

// The samples of a part of `keys` keys: one for every sample_step-th.
uint64_t samples_of(uint64_t keys) {
    return (keys + sample_step - 1) / sample_step;
}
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
    uint64_t stems;
    uint64_t stem_text_size;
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
    // A buffer shorter than the header cannot be a part; this check also lets the later `size -
    // at` subtractions start from an `at` that is within the buffer.
    if (part.bytes.size() < sizeof(PartHeader)) return false;
    PartHeader h;
    // The header is copied out rather than read in place, so reading it needs no particular
    // alignment of the buffer.
    std::memcpy(&h, part.bytes.data(), sizeof h);
    if (std::memcmp(h.magic, part_magic, sizeof part_magic) != 0 || h.version != part_version)
        return false;
    uint64_t const size = part.bytes.size();
    uint64_t at = sizeof h;
    // Each bound is written as `x > size - at` rather than `at + x > size`, so an oversized count
    // from a damaged header cannot wrap the sum; `at` never exceeds `size` at these points.
    if (h.path_size > size - at) return false;
    part.path = part.bytes.substr(at, h.path_size);
    at += padded(h.path_size);
    // Keeping the counts below UINT32_MAX keeps the byte sizes below from overflowing 64 bits, and
    // keeps the uint32_t `first` fields able to name every key and posting. The padding just added
    // can put `at` past `size`, hence the last test.
    if (h.keys >= UINT32_MAX || h.postings >= UINT32_MAX || h.stems >= UINT32_MAX || at > size)
        return false;
    // Example: 130 keys give 3 samples (keys 0, 64 and 128), which is 24 bytes.
    uint64_t const samples_bytes = samples_of(h.keys) * sizeof(uint64_t);
    if (samples_bytes > size - at) return false;
    part.samples = reinterpret_cast<uint64_t const*>(part.bytes.data() + at);
    at += samples_bytes;
    uint64_t const keys_bytes = (h.keys + 1) * sizeof(PartKey);
    uint64_t const stems_bytes = (h.stems + 1) * sizeof(PartKey);
    uint64_t const postings_bytes = h.postings * sizeof(uint32_t);
    uint64_t const fixed = keys_bytes + stems_bytes + postings_bytes;
    // The two text sections must fill the rest of the buffer exactly. A file with bytes missing or
    // left over is refused, not read partly.
    if (fixed > size - at || h.text_size > size - at - fixed ||
        h.stem_text_size != size - at - fixed - h.text_size)
        return false;
    char const* const base = part.bytes.data();
    part.source = h.source;
    part.keys = h.keys;
    part.postings = h.postings;
    part.stems = h.stems;
    part.key_table = reinterpret_cast<PartKey const*>(base + at);
    part.stem_table = reinterpret_cast<PartKey const*>(base + at + keys_bytes);
    part.positions = reinterpret_cast<uint32_t const*>(base + at + keys_bytes + stems_bytes);
    // The views point into `part.bytes`, so they stay valid only while the mapping or the owned
    // string lives.
    part.text = part.bytes.substr(at + fixed, h.text_size);
    part.stem_text = part.bytes.substr(at + fixed + h.text_size);
    return true;
}

using Posting = PartPosting;

uint64_t prefix_of(std::string_view key) {
    // Keys shorter than 8 bytes are zero-padded, so "ab" and "ab\0" give the same word; the full
    // comparison in sort_postings settles such ties.
    unsigned char bytes[8] = {};
    std::memcpy(bytes, key.data(), std::min(key.size(), sizeof bytes));
    return key_prefix_word(bytes);
}

void add_posting(std::vector<Posting>& postings, std::string& arena, std::string const& key,
                 size_t position) {
    // The uint32_t casts hold because collect_postings stops the arena well below UINT32_MAX.
    postings.push_back({prefix_of(key), static_cast<uint32_t>(arena.size()),
                        static_cast<uint32_t>(key.size()), static_cast<uint32_t>(position)});
    arena += key;
}

// Every (key, position) of the index, checked as a pass of the reader checks it.
Status collect_postings(KeyFolder const& folder, IndexView v, std::vector<Posting>& postings,
                        std::string& arena, uint64_t& records) {
    // The scan is the reader's own walk over the index, so every record collected here has passed
    // the same checks a lookup applies.
    IndexScan scan{v, false, 0, {}};
    Status problem;
    SearchKeys keys;
    // Keys are about as long as headwords; a record is a headword and nine bytes.
    arena.reserve(std::min(v.idx.size(), size_t{16} << 20));
    // (bounded: an index of a few huge headwords holds few records).
    postings.reserve(std::min(v.idx.size() / 16, size_t{1} << 20));
    while (scan_next(scan, problem)) {
        make_search_keys(folder, scan.last.headword, keys);
        // A headword gives its kept key and, when folding dropped something, a second key. Both
        // point at the same record start, so either spelling finds it.
        add_posting(postings, arena, keys.kept, scan.last.start);
        if (!keys.dropped.empty()) add_posting(postings, arena, keys.dropped, scan.last.start);
        // Half of UINT32_MAX leaves room for the text offsets and the zero bytes lay_out adds
        // later, all held in uint32_t.
        if (arena.size() >= UINT32_MAX / 2)
            return {StatusCode::failed, Part::index, "too many headwords to index"};
    }
    // A scan that stops on a bad record reports it here; scan_finish then checks what only the end
    // of the scan can show.
    if (problem.code != StatusCode::ok) return problem;
    records = scan.count;
    return scan_finish(scan);
}

void sort_postings(std::vector<Posting>& postings, std::string const& arena) {
    std::sort(postings.begin(), postings.end(), [&arena](Posting const& a, Posting const& b) {
        // The big-endian prefixes order keys the way their first 8 bytes do, so most comparisons
        // end without touching the arena.
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        int const c = std::string_view(arena)
                          .substr(a.text, a.length)
                          .compare(std::string_view(arena).substr(b.text, b.length));
        if (c != 0) return c < 0;
        // Equal keys end up next to each other with their positions ascending, which lay_out
        // relies on both to merge duplicates and to write each key's positions in order.
        return a.position < b.position;
    });
}

template <class T> void put_raw(char*& at, T const& value) {
    std::memcpy(at, &value, sizeof value);
    at += sizeof value;
}

// The first stem_characters characters of `key`.
std::string_view stem_of(std::string_view key) {
    size_t at = 0;
    // The loop counts characters, not bytes: "déjà" gives the 4 bytes of "déj", since 'é' takes 2
    // bytes.
    for (size_t n = 0; n < stem_characters && at < key.size(); ++n) {
        auto const byte = static_cast<unsigned char>(key[at]);
        size_t const length = byte < 0x80 ? 1 : static_cast<size_t>(g_utf8_skip[byte]);
        // Clamping keeps a multibyte sequence that is cut off at the end of the key from reaching
        // past it.
        at = std::min(key.size(), at + length);
    }
    return key.substr(0, at);
}

// The part's bytes from the sorted postings, in one buffer of the exact size.
void lay_out(PartScratch& scratch, PartSource const& source, std::string const& ifo_path) {
    std::vector<Posting> const& postings = scratch.postings;
    std::string_view const all(scratch.arena);
    auto const key_of = [&](size_t i) { return all.substr(postings[i].text, postings[i].length); };
    uint64_t keys = 0, text_size = 0, stems = 0, stem_text_size = 0;
    std::string_view last_stem;
    // This first pass only sizes the sections, so the buffer can be allocated once at its exact
    // size. Since the keys are sorted, duplicate keys and keys sharing a stem sit next to each
    // other, and comparing with the one before is enough.
    for (size_t i = 0; i < postings.size(); ++i) {
        if (i > 0 && key_of(i) == key_of(i - 1)) continue;
        ++keys;
        text_size += postings[i].length + 1;
        std::string_view const stem = stem_of(key_of(i));
        if (stems > 0 && stem == last_stem) continue;
        ++stems;
        stem_text_size += stem.size() + 1;
        last_stem = stem;
    }
    PartHeader h{};
    std::memcpy(h.magic, part_magic, sizeof part_magic);
    h.version = part_version;
    h.path_size = static_cast<uint32_t>(ifo_path.size());
    h.source = source;
    h.keys = keys;
    h.postings = postings.size();
    h.text_size = text_size;
    h.stems = stems;
    h.stem_text_size = stem_text_size;
    size_t const samples_at = sizeof h + padded(ifo_path.size());
    size_t const keys_at = samples_at + samples_of(keys) * sizeof(uint64_t);
    size_t const stems_at = keys_at + (keys + 1) * sizeof(PartKey);
    size_t const positions_at = stems_at + (stems + 1) * sizeof(PartKey);
    size_t const text_at = positions_at + postings.size() * sizeof(uint32_t);
    size_t const stem_text_at = text_at + text_size;
    // The buffer is zero-filled, so the zero byte ending each key and stem, and the path's
    // padding, need no writing.
    scratch.bytes.assign(stem_text_at + stem_text_size, '\0');
    char* const base = scratch.bytes.data();
    std::memcpy(base, &h, sizeof h);
    std::memcpy(base + sizeof h, ifo_path.data(), ifo_path.size());
    char* sample_at = base + samples_at;
    char* key_at = base + keys_at;
    char* stem_at = base + stems_at;
    char* position_at = base + positions_at;
    uint32_t text_used = 0, stem_text_used = 0, key_number = 0;
    last_stem = {};
    for (size_t i = 0; i < postings.size(); ++i) {
        // Every posting writes its position, duplicates included; only the first of a run of equal
        // keys gets a key entry, whose `first` is that posting's index.
        put_raw(position_at, postings[i].position);
        if (i > 0 && key_of(i) == key_of(i - 1)) continue;
        // A sample is written for keys 0, 64, 128 and so on, counting distinct keys, matching
        // samples_of(keys).
        if (key_number % sample_step == 0) put_raw(sample_at, postings[i].prefix);
        put_raw(key_at, PartKey{text_used, static_cast<uint32_t>(i)});
        std::memcpy(base + text_at + text_used, key_of(i).data(), postings[i].length);
        text_used += postings[i].length + 1; // its zero byte is there already
        std::string_view const stem = stem_of(key_of(i));
        if (key_number == 0 || stem != last_stem) {
            put_raw(stem_at, PartKey{stem_text_used, key_number});
            std::memcpy(base + stem_text_at + stem_text_used, stem.data(), stem.size());
            stem_text_used += static_cast<uint32_t>(stem.size() + 1);
            last_stem = stem;
        }
        ++key_number;
    }
    // The closing entries give the last key and the last stem an end, so part_key and part_stem
    // can always read entries k and k + 1.
    put_raw(key_at, PartKey{text_used, static_cast<uint32_t>(postings.size())});
    put_raw(stem_at, PartKey{stem_text_used, key_number});
}

// Opens a file of the cache as the rules for it say: no link followed, no
// FIFO waited for, the user's own regular file.
int open_cache_file(std::string const& path, size_t& size) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a link. The checks
    // that follow are made on the opened descriptor, so the file checked is the file read.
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
// Saves the bytes of a part, replacing the one saved before at once.
bool save_part(std::string const& cache_dir, std::string const& ifo_path, std::string_view bytes) {
    if (cache_dir.empty()) return false;
    std::string const path = part_file(cache_dir, ifo_path);
    std::string temporary = path + ".XXXXXX";
    // The temporary file sits in the same directory as the part, so rename replaces the old part
    // in one step and readers see either the old file or the new one whole.
    int const fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool const written = write_all_in_pieces(fd, bytes) == 0;
    // close is checked as well, since a write error can first show up there. On any failure the
    // temporary file is removed and the previous part stays.
    if (close(fd) == 0 && written && rename(temporary.c_str(), path.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}
} // namespace

void give_back_pages(ShelfPart const& part) {
    if (part.mapped) (void)madvise(part.mapped, part.mapped_size, MADV_DONTNEED);
}

ShelfPart::~ShelfPart() {
    if (mapped) munmap(mapped, mapped_size);
}

Status build_part(KeyFolder const& folder, IndexView v, PartSource const& source,
                  std::string const& ifo_path, std::string const& cache_dir, PartScratch& scratch,
                  ShelfPart& part) {
    // Positions are stored as uint32_t, so an index this large could not be described.
    if (v.idx.size() >= UINT32_MAX)
        return {StatusCode::failed, Part::index, "too large an index for the shelf"};
    scratch.postings.clear();
    scratch.arena.clear();
    PartSource made = source;
    if (Status s = collect_postings(folder, v, scratch.postings, scratch.arena, made.records);
        !status_ok(s))
        return s;
    sort_postings(scratch.postings, scratch.arena);
    lay_out(scratch, made, ifo_path);
    // Reading the part back from the file replaces the in-memory bytes with a mapping of them.
    // When saving or reloading fails, the part is kept in `owned` and viewed from there.
    if (save_part(cache_dir, ifo_path, scratch.bytes) && load_part(cache_dir, ifo_path, made, part))
        return {};
    part.owned = scratch.bytes;
    part.bytes = part.owned;
    // A part just laid out can fail take_layout only where its counts reach UINT32_MAX.
    if (!take_layout(part)) return {StatusCode::failed, Part::index, "too many headwords to index"};
    return {};
}

bool load_part(std::string const& cache_dir, std::string const& ifo_path, PartSource const& source,
               ShelfPart& part) {
    if (cache_dir.empty()) return false;
    size_t size = 0;
    int const fd = open_cache_file(part_file(cache_dir, ifo_path), size);
    if (fd < 0) return false;
    // An empty file is treated as a failed mapping, since mmap of zero bytes fails anyway.
    void* const map = size ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (map == MAP_FAILED) return false;
    // Lookups touch a few pages of a part here and there: reading ahead
    // would only fill memory.
    madvise(map, size, MADV_RANDOM);
    madvise(map, size, MADV_NOHUGEPAGE);
    part.mapped = map;
    part.mapped_size = size;
    part.bytes = std::string_view(static_cast<char const*>(map), size);
    // A part made for another path (a hash collision of file names) or from other index or data
    // files is unmapped and refused.
    if (take_layout(part) && part.path == ifo_path && part.source.idx == source.idx &&
        part.source.dict == source.dict)
        return true;
    munmap(map, size);
    part.mapped = nullptr;
    part.bytes = {};
    return false;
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
        // Only the header and the path are read, not the whole part. `path_size < size` keeps a
        // damaged size from asking for a huge string.
        bool known = pread(fd, &h, sizeof h, 0) == sizeof h &&
                     std::memcmp(h.magic, part_magic, sizeof part_magic) == 0 && h.path_size < size;
        if (known) {
            ifo.resize(h.path_size);
            known = pread(fd, ifo.data(), ifo.size(), sizeof h) == static_cast<ssize_t>(ifo.size());
        }
        close(fd);
        struct stat st;
        // A part is removed when it cannot be read, is of another version, or its information file
        // no longer exists.
        if (!known || h.version != part_version || stat(ifo.c_str(), &st) != 0)
            unlinkat(dirfd(dir), e->d_name, 0);
    }
    closedir(dir);
}

bool usable_cache_dir(std::string const& dir) {
    if (dir.empty() || dir[0] != '/') return false;
    // Each ancestor is created in turn: for "/a/b" the steps are "/a" and then "/a/b", the last
    // when find returns npos.
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string const step = dir.substr(0, slash);
        if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat st;
    // lstat does not follow a link, so a link in place of the directory is refused.
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           !(st.st_mode & (S_IWGRP | S_IWOTH));
}

bool part_key(ShelfPart const& part, uint64_t k, std::string_view& key, uint32_t const*& first,
              uint32_t const*& last) {
    if (k >= part.keys) return false;
    PartKey const a = part.key_table[k];
    PartKey const b = part.key_table[k + 1];
    // Each key has at least its zero byte, so text offsets must rise strictly; positions may
    // repeat only if a key had none.
    if (a.text >= b.text || b.text > part.text.size() || a.first > b.first ||
        b.first > part.postings)
        return false;
    key = part.text.substr(a.text, b.text - a.text - 1); // without its zero byte
    first = part.positions + a.first;
    last = part.positions + b.first;
    return true;
}

namespace {
// Whether the key at `k` comes before `key`. A key that does not hold
// together counts as before any other: a search still ends, and what it
// finds is checked by the reader.
bool key_before(ShelfPart const& part, uint64_t k, std::string_view key) {
    std::string_view found;
    uint32_t const *first, *last;
    // A damaged key counts as before any other, so a search moves past it and still ends.
    return !part_key(part, k, found, first, last) || found < key;
}
} // namespace

bool part_stem(ShelfPart const& part, uint64_t k, std::string_view& stem, uint64_t& first,
               uint64_t& last) {
    if (k >= part.stems) return false;
    PartKey const a = part.stem_table[k];
    PartKey const b = part.stem_table[k + 1];
    // Each stem names at least one key, so its range of keys must not be empty.
    if (a.text >= b.text || b.text > part.stem_text.size() || a.first >= b.first ||
        b.first > part.keys)
        return false;
    stem = part.stem_text.substr(a.text, b.text - a.text - 1);
    first = a.first;
    last = b.first;
    return true;
}

namespace {
// The keys [low, high) among which the first not before `key` lies (or
// `high`, when all are before it), from the samples: the key of a sample
// smaller than the key's first 8 bytes comes before it, that of a greater
// one after. Samples that are not in order narrow nothing wrongly: what a
// search finds is checked where it is read.
void sampled_range(ShelfPart const& part, std::string_view key, uint64_t& low, uint64_t& high) {
    // `below` counts the samples smaller than the word, and `above` is the first sample greater
    // than it. Samples equal to the word lie between the two.
    uint64_t const n = samples_of(part.keys);
    uint64_t const word = prefix_of(key);
    uint64_t below = 0, above = n; // samples < word: [0, below); > word: [above, n)
    for (uint64_t l = 0, h = n; l < h;) {
        uint64_t const mid = l + (h - l) / 2;
        if (part.samples[mid] < word)
            l = below = mid + 1;
        else
            h = mid;
    }
    for (uint64_t l = below, h = n; l < h;) {
        uint64_t const mid = l + (h - l) / 2;
        if (part.samples[mid] <= word)
            l = mid + 1;
        else
            h = above = mid;
    }
    // Example with 200 keys: if samples 0 and 1 are smaller than the word and sample 2 greater,
    // then below = above = 2, giving keys [65, 128). Key 64 is before `key`, and key 128 is not.
    low = below == 0 ? 0 : (below - 1) * sample_step + 1;
    high = std::min(part.keys, above * sample_step);
    // This keeps the range well formed even if the samples are out of order.
    if (low > high) low = high;
}
} // namespace

uint64_t part_lower_bound(ShelfPart const& part, std::string_view key, uint64_t from) {
    uint64_t low = from, high = part.keys;
    if (from == 0 && part.samples) {
        sampled_range(part, key, low, high);
    } else {
        // Gallop from `from`: what is sought is usually near.
        uint64_t step = 1;
        // With from > 0 the keys tried are from, from+1, from+2, from+4 and so on, each found
        // before `key` raising `low`; the first that is not bounds the binary search below. With
        // from == 0 and no samples, the whole part is searched.
        high = from ? from : part.keys;
        while (high < part.keys && key_before(part, high, key)) {
            low = high + 1;
            high = from + step;
            step *= 2;
        }
        high = std::min(high, part.keys);
    }
    while (low < high) {
        uint64_t const mid = low + (high - low) / 2;
        if (key_before(part, mid, key))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}
