// SPDX-License-Identifier: MIT
#include "dict_reader.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dict_format.h"
#include "headword_order.h"

namespace {
// Every fault found in the files' contents goes through here, so a damaged status always names the
// file it concerns.
Status damaged(Part part, std::string message) {
    return {StatusCode::damaged, part, std::move(message)};
}

// Where a record is, for messages: its number when a scan from the start
// knows it, else its byte.
std::string record_name(uint64_t number, size_t position, std::string_view headword) {
    // Number 0 means only the byte is known, so 0 gives "the record at byte 812 (…)" and 3 gives
    // "record 3 (…)".
    std::string name = number ? "record " + std::to_string(number)
                              : "the record at byte " + std::to_string(position);
    return name + " (" + printable(headword) + ")";
}

} // namespace

MappedFile::~MappedFile() {
    release_file(*this);
}

// Resets every field after unmapping and closing, so a second call, or the destructor after an
// explicit release, does nothing.
void release_file(MappedFile& file) {
    if (file.data) munmap(file.data, file.size);
    if (file.fd >= 0) close(file.fd);
    file.data = nullptr;
    file.size = 0;
    file.fd = -1;
}

int open_dictionary_file(std::string const& path, std::string& error) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // `error` must be empty on entry: any text already in it makes the function close the
    // descriptor and return -1.
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // A directory gets the EISDIR message rather than "not a regular file", so the message reads
    // as the system's own.
    struct stat st;
    if (fstat(fd, &st) != 0)
        error = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        error = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        error = "not a regular file";
    if (error.empty()) return fd;
    close(fd);
    return -1;
}

std::string map_open_file(int fd, MappedFile& file) {
    // The descriptor is owned from here even when mapping fails, so release_file or the destructor
    // closes it on every path.
    file.fd = fd;
    struct stat st;
    if (fstat(fd, &st) != 0) return std::strerror(errno);
    // An empty file stays unmapped (data null, size 0), since mmap refuses a length of zero; its
    // view is then empty.
    if (st.st_size == 0) return {};
    size_t const size = static_cast<size_t>(st.st_size);
    void* const p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return std::strerror(errno);
    file.data = p;
    file.size = size;
    return {};
}

std::string map_dictionary_file(std::string const& path, MappedFile& file) {
    std::string error;
    int const fd = open_dictionary_file(path, error);
    if (fd < 0) return error;
    return map_open_file(fd, file);
}

Status check_still_whole(MappedFile const& file, Part part) {
    struct stat st;
    // Nothing mapped means nothing can fault. A file that grew still passes; only one shorter than
    // its mapping is damaged.
    if (file.fd < 0 || file.size == 0) return {};
    if (fstat(file.fd, &st) != 0) return {StatusCode::unreadable, part, std::strerror(errno)};
    if (static_cast<uint64_t>(st.st_size) < file.size)
        return damaged(part, "the file shrank while it was read");
    return {};
}

Status read_definition_piece(DefinitionSource const& from, uint64_t offset, size_t size,
                             std::string& into) {
    into.resize(size);
    size_t done = 0;
    // pread may return fewer bytes than asked, so it is repeated from where the last one ended.
    // EINTR is retried, and 0 means the file ends before the bytes asked for.
    while (done < size) {
        ssize_t const n =
            pread(from.fd, into.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {StatusCode::unreadable, Part::data, std::strerror(errno)};
        if (n == 0) return damaged(Part::data, "the file shrank while it was read");
        done += static_cast<size_t>(n);
    }
    return {};
}

size_t utf8_char_size(char const* p) {
    // The length comes from GLib's table indexed by the first byte alone; the bytes after it are
    // not looked at.
    return static_cast<size_t>(g_utf8_skip[static_cast<unsigned char>(*p)]);
}

std::string info_value(std::map<std::string, std::string> const& keys, std::string_view key) {
    auto const it = keys.find(std::string(key));
    // An absent key gives "(none)", which matches none of the values that check_info_values and
    // check_wordcount compare against, so a missing key is reported with that text.
    return it == keys.end() ? std::string("(none)") : it->second;
}

Status check_info_values(std::map<std::string, std::string> const& keys, size_t index_size) {
    // The digit count is checked before std::stoull is called, so a longer run of digits is
    // refused here instead of making stoull throw.
    constexpr size_t most_digits = 19; // every number of that many digits fits 64 bits
    auto const value = [&keys](std::string_view key) { return printable(info_value(keys, key)); };
    if (value(ifo_key_version) != ifo_version)
        return damaged(Part::info, "unknown version " + value(ifo_key_version));
    if (value(ifo_key_idxfilesize) != std::to_string(index_size))
        return damaged(Part::info, std::string(ifo_key_idxfilesize) + "=" +
                                       value(ifo_key_idxfilesize) + " but the index file holds " +
                                       std::to_string(index_size) + " bytes");
    if (value(ifo_key_sametypesequence) != ifo_sametypesequence)
        return damaged(Part::info, std::string(ifo_key_sametypesequence) + "=" +
                                       value(ifo_key_sametypesequence));
    std::string const count = value(ifo_key_wordcount);
    // The wordcount must be all digits, at most index_size / smallest_record, and zero exactly
    // when the index is empty. For a 0-byte index only "0" passes; for any non-empty index "0" is
    // refused.
    if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos ||
        count.size() > most_digits || std::stoull(count) > index_size / smallest_record ||
        (std::stoull(count) == 0) != (index_size == 0))
        return damaged(Part::info, std::string(ifo_key_wordcount) + "=" + count +
                                       " does not fit an index of " + std::to_string(index_size) +
                                       " bytes");
    return {};
}

bool parse_info(std::string_view ifo, std::map<std::string, std::string>& keys,
                std::string& problem) {
    if (ifo.size() > max_info_file_size) {
        problem = "the information file holds " + std::to_string(ifo.size()) +
                  " bytes, more than an information file can (" +
                  std::to_string(max_info_file_size) + ")";
        return false;
    }
    // The first line must be followed by a newline. A file holding only that line without one
    // gives an empty substring and is refused.
    if (!ifo.starts_with(ifo_first_line) || ifo.substr(ifo_first_line.size(), 1) != "\n") {
        problem =
            "the information file does not start with \"" + std::string(ifo_first_line) + "\"";
        return false;
    }
    // Keys are cleared only once the first line is accepted, so a refused file leaves `keys` as it
    // was.
    keys.clear();
    for (size_t p = ifo_first_line.size() + 1; p < ifo.size();) {
        size_t end = ifo.find('\n', p);
        if (end == ifo.npos) end = ifo.size();
        std::string_view const line = ifo.substr(p, end - p);
        size_t const eq = line.find('=');
        // Lines without '=' are skipped, the value is everything after the first '=', and a
        // repeated key keeps its last value. A last line without a newline is still read.
        if (eq != line.npos)
            keys[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
        p = end + 1;
    }
    return true;
}

namespace {
// What can be wrong with one record, found without building any message, as
// the pass over a whole index meets millions of sound records.
enum class Fault { none, no_record, cut_short, not_utf8, past_data, offset, order };

// The zero byte that ends the headword starting at `from`: most headwords
// are short, and a call costs more than looking at them, sixteen bytes at a
// time where the index holds that many more.
[[gnu::always_inline]] inline char const* headword_end(char const* from, char const* end) {
    constexpr ptrdiff_t block = 16;
#if defined(__SSE2__)
    // Each step compares sixteen bytes with zero at once. `from` follows the blocks, so memchr
    // covers only the tail: with 40 bytes left, two blocks cover 32 and memchr the last 8.
    for (char const* p = from; end - p >= block; p += block) {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        auto const zeros =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
        if (zeros) return p + __builtin_ctz(zeros);
        from = p + block;
    }
#endif
    // Null when the index holds no zero byte from `from` on.
    return static_cast<char const*>(std::memchr(from, 0, static_cast<size_t>(end - from)));
}

// Inlined where the pass calls it for every record of the index.
[[gnu::always_inline]] inline Fault read_record(IndexView v, size_t position, bool check_text,
                                                IndexRecord& out) {
    // The callers set out.start before calling, so a fault found before it is filled still has its
    // byte for the message.
    if (position >= v.idx.size()) return Fault::no_record;
    char const* const z = headword_end(v.idx.data() + position, v.idx.data() + v.idx.size());
    if (!z) return Fault::cut_short;
    size_t const zero = static_cast<size_t>(z - v.idx.data());
    // The offset and size are the two 32-bit values read one and five bytes past the zero byte, so
    // the whole tail must lie inside the index.
    if (zero + smallest_record > v.idx.size()) return Fault::cut_short;
    out.headword = std::string_view(v.idx.data() + position, zero - position);
    out.offset = get_be32(z + 1);
    out.size = get_be32(z + 5);
    out.start = position;
    out.next = zero + smallest_record;
    if (check_text && !g_utf8_validate_len(out.headword.data(), out.headword.size(), nullptr))
        return Fault::not_utf8;
    // The sum is taken in 64 bits, so an offset near the 32-bit limit plus a size cannot wrap
    // around and pass.
    if (uint64_t{out.offset} + out.size > v.data_size) return Fault::past_data;
    return Fault::none;
}

Fault follows(IndexRecord const& previous, IndexRecord const& r, bool check_order) {
    // Definitions lie back to back: after offset 100 with size 20, the next record must start at
    // offset 120.
    if (r.offset != uint64_t{previous.offset} + previous.size) return Fault::offset;
    // Headwords read from the index are followed by their zero byte.
    if (check_order && compare_headwords(previous.headword.data(), r.headword.data()) > 0)
        return Fault::order;
    return Fault::none;
}

// The message for a fault of record `r` (`previous` the one before it, if
// any; `number` counted from 1, or 0 where only the byte is known).
[[gnu::cold, gnu::noinline]] Status describe(Fault fault, IndexRecord const& r,
                                             IndexRecord const* previous, uint64_t number) {
    std::string const name = record_name(number, r.start, r.headword);
    switch (fault) {
    case Fault::none:
        return {};
    case Fault::no_record:
        return damaged(Part::index, "no record at byte " + std::to_string(r.start));
    // No headword is named here: the record was cut short before its headword was set.
    case Fault::cut_short:
        return damaged(Part::index, (number ? "record " + std::to_string(number)
                                            : "the record at byte " + std::to_string(r.start)) +
                                        " is cut short");
    case Fault::not_utf8:
        return damaged(Part::index, name + ": the headword is not valid UTF-8");
    case Fault::past_data:
        return damaged(Part::index, name + ": the definition runs past the end of the data file");
    case Fault::offset: {
        // With no previous record the expected offset is 0, as for the first record of a scan.
        uint64_t const expected = previous ? uint64_t{previous->offset} + previous->size : 0;
        return damaged(Part::index, name + ": offset " + std::to_string(r.offset) + ", expected " +
                                        std::to_string(expected));
    }
    case Fault::order:
        return damaged(Part::index, name + ": out of order after \"" +
                                        printable(previous ? previous->headword : "") + "\"");
    }
    return {};
}
} // namespace

Status read_index_record(IndexView v, size_t position, bool check_text, uint64_t number,
                         IndexRecord& out) {
    // Set first so that a message for a record cut short still names its byte.
    out.start = position;
    Fault const fault = read_record(v, position, check_text, out);
    return fault == Fault::none ? Status{} : describe(fault, out, nullptr, number);
}

Status check_follows(IndexRecord const& previous, IndexRecord const& r, bool check_order,
                     uint64_t number) {
    Fault const fault = follows(previous, r, check_order);
    return fault == Fault::none ? Status{} : describe(fault, r, &previous, number);
}

bool scan_next(IndexScan& scan, Status& problem) {
    // The first call starts at byte 0, and each later one where the record read last ends.
    size_t const position = scan.count ? scan.last.next : 0;
    if (position >= scan.v.idx.size()) return false;
    IndexRecord r;
    r.start = position;
    Fault fault = read_record(scan.v, position, scan.check_text, r);
    // Only the first record is held to offset 0; each later one is held to its predecessor by
    // follows.
    if (fault == Fault::none && scan.count == 0 && r.offset != 0) fault = Fault::offset;
    // The order check comes with check_text, so a scan without it checks only the offsets and the
    // bounds.
    if (fault == Fault::none && scan.count > 0) fault = follows(scan.last, r, scan.check_text);
    if (fault != Fault::none) {
        problem = describe(fault, r, scan.count ? &scan.last : nullptr, scan.count + 1);
        return false;
    }
    // Only a sound record replaces `last` and counts, so after a fault `last` is still the record
    // before it.
    scan.last = r;
    ++scan.count;
    return true;
}

Status scan_finish(IndexScan const& scan) {
    // An index with no records uses no data. Otherwise the last record's end must be the data
    // file's size: offset 120 with size 30 needs a file of exactly 150 bytes.
    uint64_t const used = scan.count ? uint64_t{scan.last.offset} + scan.last.size : 0;
    if (used != scan.v.data_size)
        return damaged(Part::data, "the definitions take " + std::to_string(used) +
                                       " bytes but the data file holds " +
                                       std::to_string(scan.v.data_size));
    return {};
}

Status check_dictionary(Dictionary& d, bool keep_records) {
    std::string problem;
    if (!parse_info(d.ifo, d.info, problem)) return damaged(Part::info, problem);
    // Cleared before the scan, so on a fault `records` holds only the records read before it.
    d.records.clear();
    // The data size is that of the bytes in `dict`; text and order are checked, and the count
    // starts at 0.
    IndexScan scan{{d.idx, d.dict.size()}, true, 0, {}};
    Status r;
    while (scan_next(scan, r))
        if (keep_records) d.records.push_back(scan.last);
    // The order below is index structure, data size, information values, then wordcount, so the
    // first problem found is the one reported.
    if (r.code != StatusCode::ok) return r;
    if (Status const end = scan_finish(scan); end.code != StatusCode::ok) return end;
    if (Status const values = check_info_values(d.info, d.idx.size());
        values.code != StatusCode::ok)
        return values;
    return check_wordcount(d.info, scan.count);
}

Status check_wordcount(std::map<std::string, std::string> const& keys, uint64_t records) {
    std::string const count = info_value(keys, ifo_key_wordcount);
    // Compared as text, so "0042" does not match 42 records, and a missing key ("(none)") never
    // matches.
    if (count == std::to_string(records)) return {};
    return damaged(Part::info, std::string(ifo_key_wordcount) + "=" + printable(count) +
                                   " but the index holds " + std::to_string(records) + " records");
}

bool dictionary_paths(std::string const& ifo_path, std::string (&paths)[3]) {
    std::string_view const ending = ".ifo";
    // ".ifo" alone is refused, since it leaves no name for the other two files.
    if (!std::string_view(ifo_path).ends_with(ending) || ifo_path.size() == ending.size())
        return false;
    // "dir/en-ru.ifo" gives "dir/en-ru.idx" and "dir/en-ru.dict".
    std::string const base = ifo_path.substr(0, ifo_path.size() - ending.size());
    paths[file_slot(Part::info)] = ifo_path;
    paths[file_slot(Part::index)] = base + ".idx";
    paths[file_slot(Part::data)] = base + ".dict";
    return true;
}

Status map_dictionary(std::string const& ifo_path, Dictionary& d) {
    std::string paths[3];
    if (!dictionary_paths(ifo_path, paths))
        return {StatusCode::unreadable, Part::info, "not an information file (.ifo)"};
    // The loop stops at the first file that cannot be mapped. Files mapped before it stay in
    // d.files until they are released or destroyed, and the views below stay unset.
    for (int part = 0; part < 3; ++part)
        if (std::string const error = map_dictionary_file(paths[part], d.files[part]);
            !error.empty())
            return {StatusCode::unreadable, dictionary_parts[part], error};
    d.ifo = d.files[file_slot(Part::info)].view();
    d.idx = d.files[file_slot(Part::index)].view();
    d.dict = d.files[file_slot(Part::data)].view();
    return {};
}

Status load_dictionary(std::string const& ifo_path, Dictionary& d, bool keep_records) {
    // Mapping reads nothing, so every content check happens in check_dictionary.
    if (Status r = map_dictionary(ifo_path, d); r.code != StatusCode::ok) return r;
    return check_dictionary(d, keep_records);
}
