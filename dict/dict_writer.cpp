// SPDX-License-Identifier: MIT
#include "dict_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "dict_format.h"
#include "headword_order.h"

bool data_fits_index(uint64_t data_size) {
    return data_size <= max_data_file_size;
}

namespace {
// The bytes of one output, gathered here and handed over a megabyte or more
// at a time, which out_write passes to the file without a copy of its own.
// A record's pieces are a few dozen bytes each: a call to out_write for each
// cost more than the copy.
class Gathered {
  public:
    explicit Gathered(OutFile& file)
        : file_(file), bytes_(std::make_unique_for_overwrite<char[]>(out_buffer_size + room_)) {}
    Gathered(Gathered const&) = delete;
    Gathered& operator=(Gathered const&) = delete;

    void put(char const* bytes, size_t size) {
        if (size > room_) {
            hand_over();
            out_write(file_, bytes, size);
            return;
        }
        std::memcpy(bytes_.get() + used_, bytes, size);
        advance(size);
    }
    // Room for up to `room_` bytes, kept with advance.
    char* at() { return bytes_.get() + used_; }
    void advance(size_t size) {
        used_ += size;
        if (used_ >= out_buffer_size) hand_over();
    }
    void hand_over() {
        if (used_) out_write(file_, bytes_.get(), used_);
        used_ = 0;
    }

  private:
    static constexpr size_t room_ = size_t{64} << 10; // beyond out_buffer_size
    OutFile& file_;
    std::unique_ptr<char[]> bytes_;
    size_t used_ = 0;
};

// The three outputs of the records, and where the next definition goes in
// the data file.
struct Records {
    Gathered index, data, words;
    uint64_t offset = 0;
    uint64_t index_bytes = 0;

    Records(OutFile& index_file, OutFile& data_file, OutFile& words_file)
        : index(index_file), data(data_file), words(words_file) {}
};

void put_record(Records& r, std::string_view headword, std::string_view definition) {
    r.words.put(headword.data(), headword.size());
    *r.words.at() = '\n';
    r.words.advance(1);
    r.data.put(definition.data(), definition.size());
    // The headword's terminating NUL is part of the record.
    r.index.put(headword.data(), headword.size() + 1);
    char* const place = r.index.at();
    put_be32(place, static_cast<uint32_t>(r.offset));
    put_be32(place + 4, static_cast<uint32_t>(definition.size()));
    r.index.advance(record_tail_size);
    r.index_bytes += headword.size() + 1 + record_tail_size;
    r.offset += definition.size();
}

void hand_over(Records& r) {
    for (Gathered* g : {&r.words, &r.data, &r.index}) g->hand_over();
}

Part part_of(OutFile const& file, DictionaryFiles const& files) {
    if (&file == &files.index) return Part::index;
    if (&file == &files.data) return Part::data;
    if (&file == &files.words) return Part::words;
    return Part::info;
}

Status failure_of(OutFile const& file, DictionaryFiles const& files) {
    return {StatusCode::failed, part_of(file, files), out_failure(file)};
}

Status data_too_large(std::string const& data_name, uint64_t total) {
    return {StatusCode::failed, Part::data,
            "cannot write " + data_name + ": its " + std::to_string(total) +
                " bytes pass the index's limit of " + std::to_string(max_data_file_size)};
}

// Closes the three outputs of the records, in this order whatever happened,
// so that no descriptor leaks.
Status close_records(DictionaryFiles& files) {
    bool const words_closed = out_close(files.words);
    bool const data_closed = out_close(files.data);
    bool const index_closed = out_close(files.index);
    if (words_closed && data_closed && index_closed) return {};
    for (OutFile const* f : {&files.index, &files.data, &files.words})
        if (f->out.error) return failure_of(*f, files);
    return {};
}

// The entries of a chunk sorted by their index, which is their place in
// the source, in three passes of eleven bits: a chunk holds hundreds of
// thousands of them, and a comparison sort took longer than writing them.
void sort_by_index(std::vector<EntryWanted>& wanted, std::vector<EntryWanted>& spare) {
    constexpr unsigned digit_bits = 11;
    constexpr size_t digits = size_t{1} << digit_bits;
    spare.resize(wanted.size());
    for (unsigned shift = 0; shift < 32; shift += digit_bits) {
        size_t count[digits + 1] = {};
        for (EntryWanted const& w : wanted) ++count[(w.index >> shift & (digits - 1)) + 1];
        if (count[(wanted.front().index >> shift & (digits - 1)) + 1] == wanted.size()) continue;
        for (size_t d = 1; d <= digits; ++d) count[d] += count[d - 1];
        for (EntryWanted const& w : wanted) spare[count[w.index >> shift & (digits - 1)]++] = w;
        wanted.swap(spare);
    }
}

// The text a chunk of the index may make at once. Each chunk reads through
// the source once, so fewer and larger chunks read less; the sort's keys are
// gone by then, so a chunk may take what they took beyond the order
// (sizeof(SortKey) - 4 bytes an entry), or an eighth of the source when that
// is more, and never less than a few megabytes.
size_t chunk_text_budget(SourceEntries const& list) {
    constexpr size_t fewest = size_t{8} << 20;
    constexpr size_t source_share = 8;
    size_t const keys = list.entries.size() * (sizeof(SortKey) - sizeof(uint32_t));
    return std::max({fewest, keys, list.source.end / source_share});
}
} // namespace

uint64_t write_dictionary_records(std::span<Entry const> entries, BigVector<uint32_t> const& order,
                                  OutFile& index_file, OutFile& data_file, OutFile& words_file) {
    // The entries are visited in index order while they and their text lie
    // in source order: each is a cache miss unless asked for ahead of time,
    // the record first and its text once the record has arrived.
    constexpr size_t record_ahead = 32;
    constexpr size_t text_ahead = 16;
    constexpr size_t text_prefetched = 512; // bytes of a definition asked for ahead
    constexpr size_t cache_line = 64;
    size_t const n = order.size();
    Records r(index_file, data_file, words_file);
    for (size_t i = 0; i < n; ++i) {
        if (i + record_ahead < n) __builtin_prefetch(&entries[order[i + record_ahead]]);
        if (i + text_ahead < n) {
            Entry const& next = entries[order[i + text_ahead]];
            for (size_t line = 0; line < next.definition.size() && line < text_prefetched;
                 line += cache_line)
                __builtin_prefetch(next.definition.data() + line);
            __builtin_prefetch(next.headword.data());
        }
        Entry const& e = entries[order[i]];
        put_record(r, e.headword, e.definition);
    }
    hand_over(r);
    return r.index_bytes;
}

DictionaryFiles::~DictionaryFiles() {
    for (OutFile* f : {&index, &data, &words, &info}) out_discard(*f);
}

Status open_dictionary_files(std::string const& base, DictionaryFiles& files) {
    struct Output {
        OutFile& file;
        std::string name;
    } const outputs[] = {{files.index, base + ".idx"},
                         {files.data, base + ".dict"},
                         {files.words, "words"},
                         {files.info, base + ".ifo"}};
    for (Output const& o : outputs)
        if (!out_open(o.file, o.name)) return failure_of(o.file, files);
    return {};
}

namespace {
Status too_many_entries(std::string const& base) {
    return {StatusCode::failed, Part::index,
            "cannot write " + base + ".idx: more than " + std::to_string(max_sorted_entries) +
                " entries"};
}
} // namespace

Status check_dictionary_limits(std::string const& base, EntryList const& list) {
    if (list.entries.size() > max_sorted_entries) return too_many_entries(base);
    uint64_t total = 0;
    for (Entry const& e : list.entries) total += e.definition.size();
    if (!data_fits_index(total)) return data_too_large(base + ".dict", total);
    return {};
}

Status check_dictionary_limits(std::string const& base, SourceEntries const& list) {
    if (list.entries.size() > max_sorted_entries) return too_many_entries(base);
    return {};
}

Status write_index_and_data(std::span<Entry const> entries, BigVector<uint32_t> const& order,
                            DictionaryFiles& files, uint64_t& index_size) {
    index_size = write_dictionary_records(entries, order, files.index, files.data, files.words);
    return close_records(files);
}

Status write_index_and_data(SourceEntries& list, BigVector<uint32_t> const& order,
                            DictionaryFiles& files, uint64_t& index_size, size_t chunk_budget) {
    // The index is written a chunk at a time: the chunk's definitions are
    // made from the source in source order (one pass through it, rather than
    // a jump for every entry), then written in index order.
    size_t const n = order.size();
    size_t const budget = chunk_budget ? chunk_budget : chunk_text_budget(list);
    // The first chunk is a guess from the source's bytes an entry, kept small
    // as entries of one card each have their definition made; the chunks
    // after it go by what the last one made.
    constexpr size_t first_guess_share = 4;
    size_t const source_per_entry = n ? std::max<size_t>(1, list.source.end / n) : 1;
    size_t chunk = std::max<size_t>(1, budget / source_per_entry / first_guess_share);
    Records r(files.index, files.data, files.words);
    std::vector<EntryWanted> wanted, spare;
    std::vector<std::string_view> definitions;
    TextStore text;
    // Past what the index can address, definitions are only counted, so that
    // the message can say how large the data file would have been; a chunk
    // that would pass it is not written at all.
    uint64_t total = 0;
    for (size_t at = 0; at < n;) {
        size_t const count = std::min(chunk, n - at);
        wanted.resize(count);
        for (size_t k = 0; k < count; ++k) wanted[k] = {order[at + k], static_cast<uint32_t>(k)};
        sort_by_index(wanted, spare);
        definitions.resize(count);
        text_clear(text);
        list.decode(list, wanted, definitions.data(), text);
        for (std::string_view d : definitions) total += d.size();
        if (data_fits_index(total))
            for (size_t k = 0; k < count; ++k)
                put_record(r, list.entries[order[at + k]].headword, definitions[k]);
        // The next chunk as large as this one's text says fits the budget.
        double const scale =
            static_cast<double>(budget) / static_cast<double>(std::max<size_t>(1, text_size(text)));
        chunk = static_cast<size_t>(std::max(1.0, static_cast<double>(count) * scale));
        at += count;
    }
    hand_over(r);
    index_size = r.index_bytes;
    Status closed = close_records(files);
    if (!data_fits_index(total)) return data_too_large(files.data.path, total);
    return closed;
}

Status commit_dictionary(DictionaryFiles& files, volatile sig_atomic_t& committed,
                         LockWaitNotice waiting) {
    OutFile* const in_order[] = {&files.index, &files.data, &files.words, &files.info};
    CommitResult const r = out_commit_together(in_order, committed, waiting);
    if (!r.ok) return {StatusCode::failed, Part::none, r.message};
    return {StatusCode::ok, Part::none, r.warning};
}
