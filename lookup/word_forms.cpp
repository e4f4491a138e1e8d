// SPDX-License-Identifier: MIT
#include "word_forms.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <glib.h>
#include <hunspell.h>

struct WordFormsDictionary {
    Hunhandle* handle = nullptr;
    std::string encoding; // of the words Hunspell takes and gives
    ~WordFormsDictionary() {
        if (handle) Hunspell_destroy(handle);
    }
};

WordForms::WordForms() = default;
WordForms::WordForms(WordForms&&) noexcept = default;
WordForms& WordForms::operator=(WordForms&&) noexcept = default;
WordForms::~WordForms() = default;

namespace {
// Hunspell's own limit on a word (MAXWORDLEN is 100 characters).
constexpr size_t longest_stemmed_word = 400;

// The real path of a file, so that links to one dictionary load it once.
std::string real_path(std::string const& path) {
    char* const real = realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out = real;
    std::free(real);
    return out;
}

bool is_utf8(std::string const& encoding) {
    return encoding.empty() || g_ascii_strcasecmp(encoding.c_str(), "UTF-8") == 0;
}

// `text` from one encoding to another; empty when it cannot be said there.
std::string convert(std::string_view text, char const* to, char const* from) {
    gsize written = 0;
    gchar* const out = g_convert(text.data(), static_cast<gssize>(text.size()), to, from, nullptr,
                                 &written, nullptr);
    if (!out) return {};
    std::string result(out, written);
    g_free(out);
    return result;
}
} // namespace

WordForms open_word_forms(std::string const& dir) {
    WordForms forms;
    DIR* const d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d) return forms;
    std::vector<std::string> names;
    while (dirent const* e = readdir(d)) {
        std::string_view const name = e->d_name;
        if (name.ends_with(".dic")) names.emplace_back(name.substr(0, name.size() - 4));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    std::vector<std::string> loaded; // real paths of the .dic files
    for (std::string const& name : names) {
        std::string const dic = real_path(dir + "/" + name + ".dic");
        std::string const aff = real_path(dir + "/" + name + ".aff");
        if (dic.empty() || aff.empty()) continue;
        if (std::find(loaded.begin(), loaded.end(), dic) != loaded.end()) continue;
        auto dictionary = std::make_unique<WordFormsDictionary>();
        dictionary->handle = Hunspell_create(aff.c_str(), dic.c_str());
        if (!dictionary->handle) continue;
        char const* const encoding = Hunspell_get_dic_encoding(dictionary->handle);
        dictionary->encoding = encoding ? encoding : "";
        loaded.push_back(dic);
        forms.names.push_back(name);
        forms.dictionaries.push_back(std::move(dictionary));
    }
    return forms;
}

std::vector<std::string> word_stems(WordForms const& forms, std::string_view word) {
    std::vector<std::string> stems;
    if (word.empty() || word.size() > longest_stemmed_word) return stems;
    for (auto const& d : forms.dictionaries) {
        bool const utf8 = is_utf8(d->encoding);
        std::string const asked =
            utf8 ? std::string(word) : convert(word, d->encoding.c_str(), "UTF-8");
        if (asked.empty()) continue;
        char** list = nullptr;
        int const n = Hunspell_stem(d->handle, &list, asked.c_str());
        for (int i = 0; i < n; ++i) {
            std::string stem =
                utf8 ? std::string(list[i]) : convert(list[i], "UTF-8", d->encoding.c_str());
            if (stem.empty() || stem == word) continue;
            if (std::find(stems.begin(), stems.end(), stem) == stems.end())
                stems.push_back(std::move(stem));
        }
        if (list) Hunspell_free_list(d->handle, &list, n);
    }
    return stems;
}
