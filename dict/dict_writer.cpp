// SPDX-License-Identifier: MIT
#include "dict_writer.h"
#include "terminal_text.h"
#include "write_all.h"

#include <cstring>
#include <memory>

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

// Returns the bytes the entry's index record takes.
uint64_t write_entry(Entry const& e, uint64_t offset, Gathered& index, Gathered& data,
                     Gathered& words) {
    words.put(e.headword.data(), e.headword.size());
    *words.at() = '\n';
    words.advance(1);
    data.put(e.definition.data(), e.definition.size());
    // The headword's terminating NUL is part of the record.
    index.put(e.headword.data(), e.headword.size() + 1);
    char* const place = index.at();
    put_be32(place, static_cast<uint32_t>(offset));
    put_be32(place + 4, static_cast<uint32_t>(e.definition.size()));
    index.advance(record_tail_size);
    return e.headword.size() + 1 + record_tail_size;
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
    Gathered index(index_file), data(data_file), words(words_file);
    uint64_t offset = 0;
    uint64_t index_bytes = 0;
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
        index_bytes += write_entry(e, offset, index, data, words);
        offset += e.definition.size();
    }
    for (Gathered* g : {&words, &data, &index}) g->hand_over();
    return index_bytes;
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
    // Readers map the index and read a record here and there; the data file
    // they read with pread.
    files.index.out.piece = mapped_file_piece;
    return {};
}

Status check_dictionary_limits(std::string const& base, EntryList const& list) {
    if (list.entries.size() > max_sorted_entries)
        return {StatusCode::failed, Part::index,
                "cannot write " + printable(base + ".idx", printable_whole) + ": more than " +
                    std::to_string(max_sorted_entries) + " entries"};
    uint64_t total = 0;
    for (Entry const& e : list.entries) total += e.definition.size();
    if (!data_fits_index(total))
        return {StatusCode::failed, Part::data,
                "cannot write " + printable(base + ".dict", printable_whole) + ": its " +
                    std::to_string(total) + " bytes pass the index's limit of " +
                    std::to_string(max_data_file_size)};
    return {};
}

Status write_index_and_data(std::span<Entry const> entries, BigVector<uint32_t> const& order,
                            DictionaryFiles& files, uint64_t& index_size) {
    index_size = write_dictionary_records(entries, order, files.index, files.data, files.words);
    // Closed in this order whatever happened, so that no descriptor leaks.
    bool const words_closed = out_close(files.words);
    bool const data_closed = out_close(files.data);
    bool const index_closed = out_close(files.index);
    if (words_closed && data_closed && index_closed) return {};
    for (OutFile const* f : {&files.index, &files.data, &files.words})
        if (f->out.error) return failure_of(*f, files);
    return {};
}

Status commit_dictionary(DictionaryFiles& files, volatile sig_atomic_t& committed,
                         LockWaitNotice waiting) {
    OutFile* const in_order[] = {&files.index, &files.data, &files.words, &files.info};
    CommitResult const r = out_commit_together(in_order, committed, waiting);
    if (!r.ok) return {StatusCode::failed, Part::none, r.message};
    return {StatusCode::ok, Part::none, r.warning};
}
