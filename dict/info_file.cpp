#include "info_file.h"

#include <ctime>

#include "out_file.h"
#include "run_values.h"

namespace {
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

std::string info_file_text(uint64_t wordcount, uint64_t idxfilesize, std::string_view date) {
    std::string text = "Lexaloom's dict ifo file\nversion=2.4.2\n";
    text += "wordcount=" + std::to_string(wordcount) + "\n";
    text += "idxfilesize=" + std::to_string(idxfilesize) + "\n";
    text += "bookname=" + one_line(dsl_book_name.value_or(std::string())) + "\n";
    text += "date=";
    text += date;
    text += "\nsametypesequence=a\n";
    return text;
}

WriteResult write_info_file(std::string const& base, uint64_t wordcount, uint64_t idxfilesize,
                            OutFile& file) {
    if (out_open(file, base + ".ifo")) {
        std::string const text = info_file_text(wordcount, idxfilesize, today());
        out_write(file, text.data(), text.size());
    }
    if (!out_close(file)) return {WriteStatus::failed, 0, out_failure(file)};
    return {WriteStatus::ok};
}
