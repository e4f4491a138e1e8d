// SPDX-License-Identifier: MIT
#include "info_file.h"

#include <ctime>

#include "dict_format.h"
#include "out_file.h"

namespace {
// The string is built from the count strftime reports, so an empty result comes back as an empty
// string rather than whatever the array held.
std::string today() {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[100];
    size_t const n = std::strftime(date, sizeof date, "%Y.%m.%d", &local);
    return std::string(date, n);
}

// A book name must never add lines to the file.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}
} // namespace

// After the first line, each line is "key=value\n" in a fixed order. For example, wordcount 12
// gives its key followed by "=12".
std::string info_file_text(uint64_t wordcount, uint64_t idxfilesize, std::string_view date,
                           std::optional<std::string> const& book_name) {
    auto line = [](std::string_view key, std::string_view value) {
        std::string l(key);
        l += '=';
        l += value;
        l += '\n';
        return l;
    };
    std::string text(ifo_first_line);
    text += '\n';
    text += line(ifo_key_version, ifo_version);
    text += line(ifo_key_wordcount, std::to_string(wordcount));
    text += line(ifo_key_idxfilesize, std::to_string(idxfilesize));
    // A missing book name gives an empty value. CR and LF become spaces, so the file keeps its
    // line count.
    text += line(ifo_key_bookname, one_line(book_name.value_or(std::string())));
    text += line(ifo_key_date, date);
    text += line(ifo_key_sametypesequence, ifo_sametypesequence);
    return text;
}

Status write_info_file(OutFile& file, uint64_t wordcount, uint64_t idxfilesize,
                       SourceValues const& values) {
    // Only out_close's result is checked. A failed out_write is kept in the buffer and reported by
    // the close.
    std::string const text = info_file_text(wordcount, idxfilesize, today(), values.book_name);
    out_write(file, text.data(), text.size());
    if (!out_close(file)) return {StatusCode::failed, Part::info, out_failure(file)};
    return {};
}
